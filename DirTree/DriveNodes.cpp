// The drive level: which drives show, building and updating their nodes, their captions and
// serial numbers, and the shared-folder overlay of drives and folders.
#include "DirTree.h"

#include "BusyCursor.h"
#include "CriticalErrorsOff.h"
#include "ScopeExit.h"

#include "platform/Drives.h"
#include "platform/PathSyntax.h"
#include "platform/ShellInfo.h"
#include "platform/Text.h"
#include "platform/VolumeInfo.h"

#include <QCoreApplication>

namespace {

constexpr int kLetters = 26;
// The buffer sizes the caption asks the volume information with.
constexpr std::uint32_t kVolumeNameSize = 24;
constexpr std::uint32_t kFileSystemNameSize = 499;

// The root of the drive of bit n of a drive mask.
std::string rootOf(int n)
{
    return platform::DriveRootOf(char('A' + n));
}

// Kinds that no member of TDriveTypes stands for (no root, above RAM disk) always show.
bool kindShown(std::uint32_t kind, TDriveTypes types)
{
    switch (kind) {
    case platform::DRIVE_UNKNOWN: return types.Contains(drtUnknown);
    case platform::DRIVE_NO_ROOT_DIR: return true;
    case platform::DRIVE_REMOVABLE: return types.Contains(drtRemovable);
    case platform::DRIVE_FIXED: return types.Contains(drtFixed);
    case platform::DRIVE_REMOTE: return types.Contains(drtRemote);
    case platform::DRIVE_CDROM: return types.Contains(drtCDRom);
    case platform::DRIVE_RAMDISK: return types.Contains(drtRamDisk);
    default: return true;
    }
}

// Fixed, network and RAM drives (and kinds above RAM disk) are searched for an expand button;
// removable, optical, unknown and rootless drives get a placeholder without their medium being
// touched.
bool probedKind(std::uint32_t kind)
{
    return kind == platform::DRIVE_FIXED || kind == platform::DRIVE_REMOTE || kind == platform::DRIVE_RAMDISK
        || kind > platform::DRIVE_RAMDISK;
}

// The last component of a Path ("C:\DATA\MUSIC\" gives "MUSIC").
std::string folderName(const std::string& path)
{
    const std::string t = TDirTree::RemoveBackslash(path);
    const std::size_t pos = t.find_last_of('\\');
    return pos == std::string::npos ? t : t.substr(pos + 1);
}

} // namespace

std::uint32_t TDirTree::GetShownDrives()
{
    CriticalErrorsOff quiet;
    // Bit 0 is A. With A, C and D present the mask is 1 + 4 + 8 = 13; if A is of a kind not in
    // FDriveTypes, its bit is cleared and 12 remains.
    std::uint32_t mask = platform::GetLogicalDrives();
    for (int n = 0; n < kLetters; ++n)
        if ((mask & (1u << n)) && !kindShown(platform::GetDriveTypeA(rootOf(n)), FDriveTypes))
            mask &= ~(1u << n);
    return mask;
}

void TDirTree::ReadDrives()
{
    if (!HandleAllocated() || Loading())
        return;
    --FChangeLock;
    BusyCursor busy;
    Items()->BeginUpdate();
    // Raises the counter directly instead of through UnlockChange, so the end of the reading does
    // not itself run Change. As a scope guard it also restores the counter and the update state
    // when something below throws.
    ScopeExit finish([this] {
        ++FChangeLock;
        Items()->EndUpdate();
        if (Selected())
            Selected()->MakeVisible();
    });
    ClearNodes();
    QCoreApplication::processEvents();
    // A device notice handled just now listed drives against the old mask: all are listed below.
    if (Items()->GetFirstNode())
        ClearNodes();
    const std::uint32_t mask = GetShownDrives();
    // Drives that CanAddDir refuses below keep their bit here, so UpdateDrives does not take them
    // for newly arrived ones.
    FDriveMask = mask;
    for (int n = 0; n < kLetters; ++n) {
        if (!(mask & (1u << n)))
            continue;
        const std::string root = rootOf(n);
        if (!CanAddDir(root))
            continue;
        TTreeNode* node = nullptr;
        AddDriveNode(node, root, nullptr);
        if (FFastLoad || !probedKind(platform::GetDriveTypeA(root)))
            Items()->AddChild(node, "");
        else
            ProbeNode(node);
    }
}

// Compares FDriveMask with the present mask in two passes, first the drives that went, then those
// that came. From C and D (4 + 8 = 12) to C and E (4 + 16 = 20), D is deleted, E is inserted and C
// keeps its node with what was read below it.
bool TDirTree::UpdateDrives()
{
    bool changed = false;
    --FChangeLock;
    Items()->BeginUpdate();
    {
        ScopeExit finish([this] {
            ++FChangeLock;
            Items()->EndUpdate();
            Repaint();
        });
        const std::uint32_t mask = GetShownDrives();
        for (int n = 0; n < kLetters; ++n) {
            const std::uint32_t bit = 1u << n;
            if (!(FDriveMask & bit) || (mask & bit))
                continue;
            if (TTreeNode* node = FindNode(rootOf(n))) {
                ResetNode(node);
                node->Delete();
                changed = true;
            }
        }
        for (int n = 0; n < kLetters; ++n) {
            const std::uint32_t bit = 1u << n;
            if ((FDriveMask & bit) || !(mask & bit))
                continue;
            const std::string root = rootOf(n);
            TTreeNode* node = nullptr;
            InsertDriveNode(node, root, nullptr);
            if (FFastLoad || !probedKind(platform::GetDriveTypeA(root)))
                Items()->AddChild(node, "");
            else
                ProbeNode(node);
            changed = true;
        }
        FDriveMask = mask;
    }
    // Stands outside the block so that finish has raised FChangeLock again; inside it the change
    // hook would do nothing.
    if (changed)
        Change(Selected());
    return changed;
}

void TDirTree::SetDriveTypes(TDriveTypes value)
{
    if (value == FDriveTypes)
        return;
    FDriveTypes = value;
    UpdateDrives();
}

void TDirTree::AddDriveNode(TTreeNode*& node, const std::string& root, void* userData)
{
    const std::string path = AddBackslash(root);
    platform::SHFILEINFOA info;
    platform::SHGetFileInfoA(path, 0, &info, sizeof(info),
                             platform::SHGFI_SYSICONINDEX | platform::SHGFI_DISPLAYNAME | platform::SHGFI_SMALLICON);
    node = Items()->Add(nullptr, "");
    FinishDriveNode(node, path, info.iIcon, info.szDisplayName, userData);
}

void TDirTree::InsertDriveNode(TTreeNode*& node, const std::string& root, void* userData)
{
    const std::string path = AddBackslash(root);
    platform::SHFILEINFOA info;
    platform::SHGetFileInfoA(path, 0, &info, sizeof(info),
                             platform::SHGFI_SYSICONINDEX | platform::SHGFI_DISPLAYNAME | platform::SHGFI_SMALLICON);
    // Drive nodes stay in letter order: the new one goes before the first with a greater Path.
    const std::string key = platform::CharUpper(root);
    TTreeNode* before = nullptr;
    for (TTreeNode* n = Items()->GetFirstNode(); n && HasEntry(n); n = n->GetNextSibling())
        if (EntryOf(n)->Path > key) {
            before = n;
            break;
        }
    // With C and E listed, D goes before E, whose Path is the first greater one; F finds none and
    // is added at the end.
    node = before ? Items()->Insert(before, "") : Items()->Add(nullptr, "");
    FinishDriveNode(node, path, info.iIcon, info.szDisplayName, userData);
}

// path must not be empty, since its first character is the drive letter. serial refers straight
// into FDriveSerials, so what DriveCaption or DriveSerial gives is recorded there; a first
// character that is no letter writes to scratch instead.
void TDirTree::FinishDriveNode(TTreeNode* node, const std::string& path, int icon, const std::string& displayName,
                               void* userData)
{
    const char letter = path[0];
    const int index = LetterIndex(letter);
    std::int32_t scratch = 0;
    std::int32_t& serial = index >= 0 ? FDriveSerials[std::size_t(index)] : scratch;
    std::string caption;
    if (platform::GetDriveTypeA(platform::DriveRootOf(letter)) == platform::DRIVE_REMOVABLE) {
        caption = displayName;
        // The serial is recorded for removable drives too, so that the first folder selected on
        // one is not taken for a changed medium (which would reset the drive and drop the selection).
        serial = DriveSerial(letter);
    } else {
        DriveCaption(letter, serial, caption);
    }
    node->SetText(caption);
    AttachEntry(node, path, false, userData);
    // Comes last because it raises OnGetIcon, whose handler can then read the node's caption and
    // entry.
    SetNodeIcons(node, icon);
}

void TDirTree::DriveCaption(char letter, std::int32_t& serial, std::string& caption)
{
    const std::string root = platform::DriveRootOf(letter);
    const std::string upper = platform::CharUpper(std::string(1, letter));
    std::string label;
    std::string fileSystem;
    std::uint32_t number = 0;
    if (platform::GetVolumeInformationA(root, &label, kVolumeNameSize, &number, nullptr, nullptr, &fileSystem,
                                        kFileSystemNameSize)
        != 0) {
        caption = label + " (" + upper + ":)";
        // The 32 bits are kept but read as signed: 0x80000001 is stored as -2147483647.
        serial = std::int32_t(number);
    } else {
        caption = "(" + upper + ":)";
        serial = -1;
    }
    const std::uint32_t kind = platform::GetDriveTypeA(root);
    if (kind == platform::DRIVE_REMOVABLE || kind == platform::DRIVE_REMOTE) {
        // Replaces the caption built above, while serial keeps the value from the volume query.
        // ShellDisplayName ends its text in a backslash, which is cut off; it may also return an
        // empty text, on which pop_back would be undefined.
        caption = ShellDisplayName(platform::DriveRootOf(letter) + '\\');
        if (!caption.empty())
            caption.pop_back();
    }
}

std::int32_t TDirTree::DriveSerial(char letter)
{
    std::int32_t serial = -1;
    std::string caption;
    // Runs the whole caption step for its serial and drops the caption. The local takes the value,
    // so a caller can compare it with the recorded one.
    DriveCaption(letter, serial, caption);
    return serial;
}

int TDirTree::ShareOverlayIndex(TTreeNode* node)
{
    TDirEntry* entry = EntryOf(node);
    if (!entry)
        return -1;
    std::shared_ptr<platform::ShellFolder> folder = FDrivesFolder;
    std::string name = entry->Path;
    if (TDirEntry* parent = EntryOf(node->Parent())) {
        folder = parent->ShellFolder;
        name = folderName(entry->Path);
    }
    if (!folder)
        return -1;
    entry->ShellFolder.reset();
    entry->ItemIdList = std::make_unique<platform::ItemIdList>();
    if (folder->ParseDisplayName(name, entry->ItemIdList.get()) < 0)
        return -1;
    // Bound even when the folder turns out not to be shared, because its children are looked up
    // through it.
    if (folder->BindToObject(*entry->ItemIdList, &entry->ShellFolder) < 0)
        return -1;
    std::uint32_t attributes = platform::SFGAO_SHARE;
    if (folder->GetAttributesOf(*entry->ItemIdList, &attributes) >= 0 && (attributes & platform::SFGAO_SHARE))
        return 0;
    return -1;
}

void TDirTree::ApplyShareOverlay(TTreeNode* node)
{
    for (; node && HasEntry(node); node = node->GetNextSibling()) {
        // The node comes before its children, which need the ShellFolder bound here. The recursion
        // goes one call deeper per folder level and passes over nodes not yet read.
        node->SetOverlayIndex(ShareOverlayIndex(node));
        if (EntryOf(node)->Scanned)
            ApplyShareOverlay(node->GetFirstChild());
    }
}

void TDirTree::SetShowShareOverlay(bool value)
{
    if (value == FShowShareOverlay)
        return;
    FShowShareOverlay = value;
    // In an empty tree the flag is enough: AttachEntry works out the overlay for nodes made later.
    if (Items()->Count() == 0)
        return;
    Items()->BeginUpdate();
    ScopeExit endUpdate([this] { Items()->EndUpdate(); });
    if (value) {
        ApplyShareOverlay(Items()->GetFirstNode());
    } else {
        // Clearing needs no parent-first order, so a flat walk by index reaches the nodes of all
        // depths. The bound shell folders stay with their entries.
        const int count = Items()->Count();
        for (int i = 0; i < count; ++i)
            Items()->Item(i)->SetOverlayIndex(-1);
    }
}
