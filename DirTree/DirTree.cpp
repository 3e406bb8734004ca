/*
 * Builds the folder tree and takes it down again, and manages the data that hangs on its nodes.
 * The constructor fetches the shared icons and gives each drive letter a starting folder. After
 * that, AttachEntry puts a heap-allocated TDirEntry on a node and ReleaseEntry takes it off,
 * called from NodeDeleted for a single node or from ClearNodes for the whole tree. FChangeLock
 * brackets bulk work: LockChange lowers it, UnlockChange raises it and runs Change once it is back
 * at 0.
 */
#include "DirTree.h"

#include "platform/CurrentDirectory.h"
#include "platform/PathSyntax.h"
#include "platform/ShellInfo.h"
#include "platform/Text.h"

namespace {

// The program-wide small-icon list as the tree's image source; the list stays the platform's.
class SystemImageSource : public toolkit::TImageSource {
public:
    explicit SystemImageSource(const platform::SystemImageList* list) : list_(list) {}
    int Count() const override { return list_->Count(); }
    QIcon Icon(int index) const override { return list_->Icon(index); }
    int OverlayImage(int overlay) const override { return list_->OverlayImage(overlay); }

private:
    const platform::SystemImageList* list_;
};

// The static is built on the first call, so a later call returns the same source whatever handle
// it passes.
const toolkit::TImageSource* systemImageSource(std::uintptr_t handle)
{
    // The handle is the address of the one program-wide list.
    static const SystemImageSource source(reinterpret_cast<const platform::SystemImageList*>(handle));
    return &source;
}

} // namespace

TDirTree::TDirTree(TComponent* AOwner) : TCustomTreeView(AOwner)
{
    FSysImages = std::make_unique<toolkit::TImageList>();
    FWindowsDir = AddBackslash(platform::GetWindowsDirectoryA());

    platform::SHFILEINFOA info;
    std::uintptr_t images = platform::SHGetFileInfoA(FWindowsDir, 0, &info, sizeof(info),
                                                     platform::SHGFI_SYSICONINDEX | platform::SHGFI_SMALLICON);
    if (images != 0) {
        FClosedFolderIcon = info.iIcon;
        info = {};
        platform::SHGetFileInfoA(FWindowsDir, 0, &info, sizeof(info),
                                 platform::SHGFI_SYSICONINDEX | platform::SHGFI_OPENICON | platform::SHGFI_SMALLICON);
        FOpenFolderIcon = info.iIcon;
    } else {
        // The system folder lies on no drive (a drive table without it): the tree would show no
        // icons at all, so it takes the program-wide list and its plain folder icons directly.
        images = reinterpret_cast<std::uintptr_t>(&platform::SystemImageList::Instance());
        FClosedFolderIcon = platform::kImageFolder;
        FOpenFolderIcon = platform::kImageFolderOpen;
    }
    FSysImages->ShareImages(systemImageSource(images));
    SetImages(FSysImages.get());

    OnDeletion = [this](TObject* Sender, TTreeNode* node) { NodeDeleted(Sender, node); };

    const std::string current = platform::GetCurrentDirectoryA();
    FInitialDirectory = current;
    for (int i = 0; i < 26; ++i)
        FDriveDirs[std::size_t(i)] = platform::DriveRootOf(char('A' + i));
    try {
        // A current directory of c:\data gives index 2, and that entry becomes C:\DATA in place of
        // the root; one that begins with no letter gives -1 and leaves the 26 roots as they are.
        const int letter = current.empty() ? -1 : LetterIndex(current[0]);
        if (letter >= 0)
            FDriveDirs[std::size_t(letter)] = platform::CharUpper(current);
    } catch (...) {
        // The entry keeps its root.
    }

    SetSortType(toolkit::TSortType::stNone);
    SetHideSelection(false);
    FDrivesFolder = platform::ShellFolder::Drives();
    FDropFiles = std::make_unique<TStringList>();
}

// The nodes go while the members that their deletion notices use still exist. SetImages(nullptr)
// comes before the reset so that the base holds no pointer to a freed list, and the event filter
// is taken off the owner's widget before it is destroyed.
TDirTree::~TDirTree()
{
    FChangeLock = 0;
    ClearNodes();
    SetImages(nullptr);
    FSysImages.reset();
    FDropFiles.reset();
    if (FOwnerHandle && FOwnerHookProc)
        FOwnerHandle->removeEventFilter(FOwnerHookProc.get());
    FOwnerHookProc.reset();
}

int TDirTree::LetterIndex(char letter)
{
    if (letter >= 'a' && letter <= 'z')
        return letter - 'a';
    if (letter >= 'A' && letter <= 'Z')
        return letter - 'A';
    return -1;
}

TDirEntry* TDirTree::EntryOf(const TTreeNode* node)
{
    return node ? static_cast<TDirEntry*>(node->Data()) : nullptr;
}

bool TDirTree::HasEntry(const TTreeNode* node)
{
    return EntryOf(node) != nullptr;
}

void TDirTree::AttachEntry(TTreeNode* node, const std::string& path, bool scanned, void* userData)
{
    if (!node)
        return;
    auto* entry = new TDirEntry;
    entry->Path = platform::CharUpper(path);
    entry->Scanned = scanned;
    entry->UserData = userData;
    // SetData replaces the pointer without freeing an old entry, so the node must carry none. It
    // has to come before the overlay step, because ShareOverlayIndex reads the entry back through
    // EntryOf.
    node->SetData(entry);
    if (FShowShareOverlay)
        node->SetOverlayIndex(ShareOverlayIndex(node));
}

void TDirTree::ReleaseEntry(TTreeNode* node)
{
    TDirEntry* entry = EntryOf(node);
    node->SetData(nullptr);
    if (!entry)
        return;
    entry->Path.clear();
    entry->ShellFolder.reset();
    entry->ItemIdList.reset();
    delete entry;
}

void TDirTree::ClearNodes()
{
    LockChange();
    const bool window = HandleAllocated();
    if (window)
        Items()->BeginUpdate();
    const int count = window ? Items()->Count() : 0;
    for (int i = 0; i < count; ++i) {
        TTreeNode* node = Items()->Item(i);
        try {
            if (HasEntry(node))
                ReleaseEntry(node);
        } catch (...) {
            // The node is left without data below whatever happened.
        }
        node->SetData(nullptr);
    }
    Items()->Clear();
    UnlockChange();
    if (window)
        Items()->EndUpdate();
}

void TDirTree::LockChange()
{
    --FChangeLock;
}

// Calls nest: inside ReadDrives the counter is -1, ClearNodes takes it to -2 and back to -1, and
// Change is not run. A surplus call would give 1, which the change hook would take for locked, so
// it is cut back to 0.
void TDirTree::UnlockChange()
{
    ++FChangeLock;
    if (FChangeLock > 0)
        FChangeLock = 0;
    if (FChangeLock == 0)
        Change(Selected());
}

TDirTree::NodeWatch::NodeWatch(TDirTree& tree, TTreeNode* watched) : node(watched), tree_(tree)
{
    tree_.FWatches.push_back(this);
}

TDirTree::NodeWatch::~NodeWatch()
{
    std::erase(tree_.FWatches, this);
}

void TDirTree::NodeDeleted(TObject* Sender, TTreeNode* node)
{
    if (HasEntry(node))
        ReleaseEntry(node);
    // Several watches may hold the same node, so the loop does not stop at a match.
    for (NodeWatch* watch : FWatches)
        if (watch->node == node)
            watch->node = nullptr;
    if (FOnDeleteItem)
        FOnDeleteItem(Sender, node);
}

bool TDirTree::WndProc(QEvent* event)
{
    return DropEvent(event) || ExpandSubtreeKey(event) || TCustomTreeView::WndProc(event);
}
