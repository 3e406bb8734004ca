// Path navigation: the selected folder's path in both directions, keeping the selection across a
// rebuild, and following drives and media (the change hook, clicks, the owner's device notices).
#include "DirTree.h"

#include "BusyCursor.h"
#include "CriticalErrorsOff.h"
#include "ScopeExit.h"

#include "platform/CurrentDirectory.h"
#include "platform/DeviceMonitor.h"
#include "platform/FileAttributes.h"
#include "platform/LastError.h"
#include "platform/PathMap.h"
#include "platform/PathSyntax.h"
#include "platform/Text.h"

#include <stdexcept>

namespace {

constexpr int kLetters = 26;

} // namespace

std::string TDirTree::SelectedDirectory() const
{
    try {
        const TTreeNode* node = Selected();
        return node ? NodePath(node) : std::string("?");
    } catch (...) {
        return "?";
    }
}

void TDirTree::SetSelectedDirectory(const std::string& value)
{
    if (value.empty())
        throw std::runtime_error("Invalid Path Name");
    if (value == "?")
        return;
    std::string p = AddBackslash(value);
    if (!PathExists(RemoveBackslash(p))) {
        p = platform::DriveRootOf(platform::GetCurrentDirectoryA().front());
    } else {
        // Each component as its entry is named in the tree, so that a name spelled as on disk
        // reaches that entry's node and not a sibling's whose name differs only in case.
        CriticalErrorsOff quiet;
        if (const auto spelled = platform::DrivePathSpelling(RemoveBackslash(p)))
            p = AddBackslash(*spelled);
    }
    const int n = CountBackslashes(p);
    if (n == 0)
        return;
    BusyCursor busy;
    Items()->BeginUpdate();
    ScopeExit resumeRedraw([this] { Items()->EndUpdate(); });
    p = platform::CharUpper(p);
    // Selecting the folder runs the change hook, which resets its drive when the medium changed
    // since it was read and so deletes the folder's node: the walk then runs once more, on the
    // drive as it now reads.
    for (int walk = 0; walk < 2; ++walk) {
        TTreeNode* node = nullptr;
        {
            // Each level reads the folder below it; the folders above it are taken as read.
            const platform::CheckEachFolderOnce walkingDown;
            for (int i = 1; i <= n; ++i) {
                const std::string part = PathPrefix(p, i);
                node = i == 1 ? FindTopNode(part) : FindChildNode(node, part);
                if (!node)
                    return;
            }
        }
        NodeWatch watch(*this, node);
        SetSelected(node);
        if (watch.node) {
            watch.node->MakeVisible();
            return;
        }
    }
}

TTreeNode* TDirTree::FindTopNode(const std::string& part)
{
    return FindChildNode(nullptr, part);
}

TTreeNode* TDirTree::FindChildNode(TTreeNode* parent, const std::string& part)
{
    // lstrcmpiA finds two texts equal when their upper-case forms are; a Path is in upper case
    // already, so the part is converted once instead of both texts at every node.
    const std::string upper = platform::CharUpper(part);
    TTreeNode* node = parent ? parent->GetFirstChild() : Items()->GetFirstNode();
    for (; node && HasEntry(node); node = node->GetNextSibling())
        if (EntryOf(node)->Path == upper) {
            if (!IsScanned(node))
                ReadChildren(node);
            return node;
        }
    node = PassedThroughNode(parent, upper);
    if (node)
        ReadChildren(node);
    return node;
}

TTreeNode* TDirTree::PassedThroughNode(TTreeNode* parent, const std::string& path)
{
    // Only below a folder that may be entered but not listed, whose reading found nothing.
    if (!parent || !HasEntry(parent) || parent->GetFirstChild() || Designing())
        return nullptr;
    CriticalErrorsOff quiet;
    TDirRec rec;
    const std::int32_t result = DirFindFirst(NodePath(parent) + "*.*", rec, true);
    if (result == 0)
        platform::FindClose(rec.FindHandle);
    if (result != std::int32_t(platform::ERROR_ACCESS_DENIED))
        return nullptr;
    const std::uint32_t attributes = platform::GetFileAttributesA(path);
    if (attributes == platform::INVALID_FILE_ATTRIBUTES || !(attributes & platform::FILE_ATTRIBUTE_DIRECTORY)
        || !CanAddDir(path) || !MatchesDirTypes(attributes))
        return nullptr;
    return AddFolderNode(parent, path, nullptr);
}

void TDirTree::RefreshTree()
{
    const std::string old = SelectedDirectory();
    ReadDrives();
    SetSelectedDirectory(old);
    if (Items()->Count() == 0)
        return;
    if (!Selected())
        SetSelectedDirectory(old.substr(0, 3));
    if (Selected())
        return;
    try {
        // The first drive without children or whose first child has been read, else the last one.
        TTreeNode* drive = Items()->GetFirstNode();
        while (drive->GetFirstChild() && !IsScanned(drive->GetFirstChild()) && drive->GetNextSibling())
            drive = drive->GetNextSibling();
        const int index = LetterIndex(NodePath(drive).empty() ? '\0' : NodePath(drive)[0]);
        if (index < 0)
            return;
        const std::string last = FDriveDirs[std::size_t(index)];
        SetSelectedDirectory(last);
        // The entry may be kept in the platform's form (no trailing backslash, as the current
        // directory is recorded at construction); a folder found for it counts as found.
        if (SelectedDirectory() != AddBackslash(platform::CharUpper(last))) {
            SetSelected(drive);
            Change(drive);
        }
    } catch (...) {
        // The last fallback stays silent: the tree then shows its drives with nothing selected.
    }
}

void TDirTree::SetDirTypes(TDirTypes value)
{
    if (value == FDirTypes)
        return;
    FDirTypes = value;
    RefreshTree();
}

void TDirTree::SetGoBelowRecycleBin(bool value)
{
    if (value == FGoBelowRecycleBin)
        return;
    FGoBelowRecycleBin = value;
    RefreshTree();
}

void TDirTree::SetInitialDirectory(const std::string& value)
{
    FInitialDirectory = value;
    if (Designing())
        SetSelectedDirectory(value);
}

void TDirTree::RefreshDriveNode(TTreeNode* node, char letter, std::int32_t serial)
{
    const int index = LetterIndex(letter);
    ResetNode(node);
    std::string caption;
    std::int32_t scratch = 0;
    DriveCaption(letter, index >= 0 ? FDriveSerials[std::size_t(index)] : scratch, caption);
    node->SetText(caption);
    if (serial != -1)
        Items()->AddChild(node, "");
}

void TDirTree::Change(TTreeNode* node)
{
    if (Destroying() || FChangeLock != 0)
        return;
    if (const TDirEntry* entry = EntryOf(node); entry && !entry->Path.empty()) {
        const char letter = entry->Path[0];
        const int index = LetterIndex(letter);
        if (index >= 0) {
            const std::int32_t serial = DriveSerial(letter);
            if (serial != FDriveSerials[std::size_t(index)]) {
                // The medium changed: the drive's node stands in for the node reported. The reset
                // deletes the selected folder, and the selection that moves to the drive node must
                // not run this hook again half-way through.
                node = FindNode(platform::DriveRootOf(letter));
                if (node) {
                    LockChange();
                    ScopeExit unlock([this] { ++FChangeLock; });
                    RefreshDriveNode(node, letter, serial);
                }
            }
        }
        if (const TDirEntry* current = EntryOf(node)) {
            const std::string u = platform::CharUpper(current->Path);
            if (!u.empty())
                if (const int i = LetterIndex(u[0]); i >= 0)
                    FDriveDirs[std::size_t(i)] = u;
        }
    }
    TCustomTreeView::Change(node);
}

void TDirTree::Click()
{
    const TDirEntry* entry = EntryOf(Selected());
    if (!entry || entry->Path.empty())
        return;
    const char letter = entry->Path[0];
    const int index = LetterIndex(letter);
    if (index >= 0 && DriveSerial(letter) != FDriveSerials[std::size_t(index)])
        Change(Selected());
    else
        TCustomTreeView::Click();
}

bool TDirTree::OwnerWndProc(QEvent* event)
{
    if (event->type() != platform::DeviceChangeEventType())
        return false;
    --FChangeLock;
    {
        ScopeExit unlock([this] { ++FChangeLock; });
        if (!UpdateDrives())
            CheckMedia();
    }
    Change(Selected());
    return true;
}

void TDirTree::CheckMedia()
{
    for (int index = kLetters - 1; index >= 0; --index) {
        const char letter = char('A' + index);
        const std::int32_t serial = DriveSerial(letter);
        if (serial == FDriveSerials[std::size_t(index)])
            continue;
        // A letter without a drive node (no drive, or one left out) is passed over, so the
        // drives below it are still checked.
        TTreeNode* node = FindNode(platform::DriveRootOf(letter));
        if (!node)
            continue;
        RefreshDriveNode(node, letter, serial);
        return;
    }
}
