// Empty bodies until the path-navigation work replaces them; they keep the library linking.
#include "DirTree.h"

std::string TDirTree::SelectedDirectory() const { return "?"; }
void TDirTree::SetSelectedDirectory(const std::string&) {}
TTreeNode* TDirTree::FindTopNode(const std::string&) { return nullptr; }
TTreeNode* TDirTree::FindChildNode(TTreeNode*, const std::string&) { return nullptr; }
void TDirTree::RefreshTree() {}
void TDirTree::SetDirTypes(TDirTypes value) { FDirTypes = value; }
void TDirTree::SetGoBelowRecycleBin(bool value) { FGoBelowRecycleBin = value; }
void TDirTree::SetInitialDirectory(const std::string& value) { FInitialDirectory = value; }
void TDirTree::Change(TTreeNode* node)
{
    if (Destroying() || FChangeLock != 0)
        return;
    TCustomTreeView::Change(node);
}
void TDirTree::Click() { TCustomTreeView::Click(); }
bool TDirTree::OwnerWndProc(QEvent*) { return false; }
void TDirTree::CheckMedia() {}
