// Empty bodies until the loading and window work replaces them; they keep the library linking.
#include "DirTree.h"

void TDirTree::Loaded() { TCustomTreeView::Loaded(); }
void TDirTree::CreateWnd() { TCustomTreeView::CreateWnd(); }
void TDirTree::DestroyWnd() { TCustomTreeView::DestroyWnd(); }
