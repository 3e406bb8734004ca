// Empty bodies until the drive-node work replaces them; they keep the library linking.
#include "DirTree.h"

std::uint32_t TDirTree::GetShownDrives() { return 0; }
void TDirTree::ReadDrives() {}
bool TDirTree::UpdateDrives() { return false; }
void TDirTree::AddDriveNode(TTreeNode*& node, const std::string&, void*) { node = nullptr; }
void TDirTree::InsertDriveNode(TTreeNode*& node, const std::string&, void*) { node = nullptr; }
void TDirTree::DriveCaption(char, std::int32_t& serial, std::string& caption) { serial = -1; caption.clear(); }
std::int32_t TDirTree::DriveSerial(char) { return -1; }
int TDirTree::ShareOverlayIndex(TTreeNode*) { return -1; }
void TDirTree::ApplyShareOverlay(TTreeNode*) {}
void TDirTree::SetDriveTypes(TDriveTypes value) { FDriveTypes = value; }
void TDirTree::SetShowShareOverlay(bool value) { FShowShareOverlay = value; }
