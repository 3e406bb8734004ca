// Empty bodies until the dropped-files work replaces them; they keep the library linking.
#include "DirTree.h"

void TDirTree::SetAcceptDropFiles(bool value) { FAcceptDropFiles = value; }
void TDirTree::WMDropFiles(platform::HDROP) {}
std::string TDirTree::DropTargetPath() const { return {}; }
TShiftState TDirTree::KeyShiftState() const { return {}; }
bool TDirTree::WndProc(QEvent* event) { return TCustomTreeView::WndProc(event); }
