#include "DirTree.h"

#include "BusyCursor.h"
#include "CriticalErrorsOff.h"
#include "ScopeExit.h"

#include "platform/Collation.h"
#include "platform/Drives.h"
#include "platform/FileAttributes.h"
#include "platform/LastError.h"
#include "platform/ShellInfo.h"
#include "platform/Text.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTreeWidget>

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

namespace {

constexpr std::uint32_t kDirectory = platform::FILE_ATTRIBUTE_DIRECTORY;
constexpr std::uint32_t kHidden = platform::FILE_ATTRIBUTE_HIDDEN;
constexpr std::uint32_t kSystem = platform::FILE_ATTRIBUTE_SYSTEM;
constexpr std::uint32_t kArchive = platform::FILE_ATTRIBUTE_ARCHIVE;

// Closes a search once its loop is over, also when a handler's exception ends it. A handle that
// is zero (an OnFindDir handler searched on its own) or invalid (the search never started) is
// not handed to the platform.
class SearchCloser {
public:
    explicit SearchCloser(const TDirRec& rec) : rec_(rec) {}
    ~SearchCloser()
    {
        if (rec_.FindHandle != 0 && rec_.FindHandle != platform::INVALID_HANDLE_VALUE)
            platform::FindClose(rec_.FindHandle);
    }
    SearchCloser(const SearchCloser&) = delete;
    SearchCloser& operator=(const SearchCloser&) = delete;

private:
    const TDirRec& rec_;
};

// What a handler finds when it fails to set AResult on its first call: the end of the search.
constexpr std::int32_t kNoResult = std::int32_t(platform::ERROR_NO_MORE_FILES);

// The recycle-bin folders, lower case, between backslashes.
constexpr std::string_view kRecycled = "\\recycled\\";
constexpr std::string_view kRecycler = "\\recycler\\";

} // namespace

bool TDirTree::MatchesDirTypes(std::uint32_t attributes) const
{
    if (FDirTypes.Contains(dtAll))
        return true;
    if ((attributes & kHidden) && !FDirTypes.Contains(dtHidden))
        return false;
    if ((attributes & kSystem) && !FDirTypes.Contains(dtSystem))
        return false;
    if ((attributes & kArchive) && !FDirTypes.Contains(dtArchive))
        return false;
    if (FDirTypes.Contains(dtNormal))
        return true;
    return (attributes & (kHidden | kSystem | kArchive)) != 0;
}

bool TDirTree::CanAddDir(const std::string& path)
{
    bool doAdd = true;
    if (!FGoBelowRecycleBin) {
        // Whether bin stands at i, the path's ASCII letters taken in lower case (which keeps every
        // byte at its place; the names sought are ASCII).
        const auto binAt = [&path](std::size_t i, std::string_view bin) {
            if (i + bin.size() > path.size())
                return false;
            for (std::size_t k = 0; k < bin.size(); ++k) {
                const char c = path[i + k];
                if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != bin[k])
                    return false;
            }
            return true;
        };
        // Something follows a recycle-bin folder's own name: the folder itself is listed,
        // nothing below it. Both names are looked at, so that a folder named like the one bin
        // inside the other is not let through.
        for (std::size_t i = path.find('\\'); i != std::string::npos; i = path.find('\\', i + 1))
            for (std::string_view bin : {kRecycled, kRecycler})
                if (binAt(i, bin) && i + bin.size() < path.size())
                    doAdd = false;
    }
    if (doAdd && FOnAddDir)
        FOnAddDir(this, path, doAdd);
    return doAdd;
}

bool TDirTree::IsAdmitted(const std::string& parentPath, const TDirRec& rec)
{
    return (std::uint32_t(rec.Attr) & kDirectory) != 0 && rec.Name != "." && rec.Name != ".."
        && CanAddDir(parentPath + rec.Name + "\\") && MatchesDirTypes(std::uint32_t(rec.Attr));
}

bool TDirTree::IsScanned(const TTreeNode* node) const
{
    try {
        const TDirEntry* entry = EntryOf(node);
        return entry && entry->Scanned;
    } catch (...) {
        return false;
    }
}

void TDirTree::ReadChildren(TTreeNode* node)
{
    if (Designing() || !node || IsScanned(node) || !HasEntry(node))
        return;
    std::vector<std::pair<std::string, void*>> found;
    const std::string path = NodePath(node);
    node->DeleteChildren();
    EntryOf(node)->Scanned = true;

    // Names from the default search are spelled as on disk; a handler's names are looked up.
    const bool fromDisk = !FOnFindDir;
    TDirRec rec;
    rec.UserData = EntryOf(node)->UserData;
    {
        SearchCloser closer(rec);
        CriticalErrorsOff quiet;
        // Only folders are admitted, so files need not even be looked at.
        std::int32_t result = kNoResult;
        if (FOnFindDir)
            FOnFindDir(this, path, rec, result, true);
        else
            result = DirFindFirst(path + "*.*", rec, true);
        while (result == 0) {
            if (IsAdmitted(path, rec))
                found.emplace_back(rec.Name, rec.UserData);
            if (FOnFindDir) {
                rec.UserData = EntryOf(node)->UserData;
                FOnFindDir(this, path, rec, result, false);
            } else {
                result = DirFindNext(rec);
            }
        }
    }

    // In the order CompareStringA ignoring case gives; each name is prepared for comparing once.
    std::vector<platform::CaseInsensitiveKey> keys;
    keys.reserve(found.size());
    for (const auto& item : found)
        keys.emplace_back(item.first);
    std::vector<std::size_t> order(found.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    const auto before = [&keys](std::size_t a, std::size_t b) { return keys[a].Compare(keys[b]) < 0; };
    // Names come in byte order, which often is that order already: one pass finds it so.
    if (!std::is_sorted(order.begin(), order.end(), before))
        std::sort(order.begin(), order.end(), before);
    for (const std::size_t i : order)
        AddFolderNode(node, path + found[i].first, found[i].second, fromDisk ? &found[i].first : nullptr);
}

void TDirTree::ProbeNode(TTreeNode* node)
{
    if (Designing() || !node || IsScanned(node) || !HasEntry(node))
        return;
    const std::string path = NodePath(node);
    TDirRec rec;
    rec.UserData = EntryOf(node)->UserData;

    SearchCloser closer(rec);
    CriticalErrorsOff quiet;
    const auto callHandler = [&](std::int32_t& result, bool first) {
        rec.UserData = EntryOf(node)->UserData;
        FOnFindDir(this, path, rec, result, first);
        EntryOf(node)->UserData = rec.UserData;
    };
    std::int32_t result = kNoResult;
    if (FOnFindDir)
        callHandler(result, true);
    else
        result = DirFindFirst(path + "*.*", rec, true);
    while (result == 0) {
        if (IsAdmitted(path, rec)) {
            Items()->AddChild(node, std::string());
            break;
        }
        if (FOnFindDir)
            callHandler(result, false);
        else
            result = DirFindNext(rec);
    }
}

void TDirTree::ProbeChildren(TTreeNode* node)
{
    if (Designing() || !node)
        return;
    for (TTreeNode* child = node->GetFirstChild(); child; child = child->GetNextSibling())
        ProbeNode(child);
}

void TDirTree::ResetNode(TTreeNode* node)
{
    if (!node)
        return;
    node->DeleteChildren();
    if (TDirEntry* entry = EntryOf(node))
        entry->Scanned = false;
    ProbeNode(node);
}

TTreeNode* TDirTree::AddFolderNode(TTreeNode* parent, const std::string& folder, void* userData,
                                   const std::string* nameOnDisk)
{
    if (!parent)
        return nullptr;
    const std::string path = AddBackslash(folder);
    // A name that the search read from the disk is a folder's, and the shell gives every folder
    // that is no drive root the plain folder icon: only a handler's name needs the question.
    int icon = platform::kImageFolder;
    if (!nameOnDisk) {
        platform::SHFILEINFOA info;
        platform::SHGetFileInfoA(path, 0, &info, sizeof(info),
                                 platform::SHGFI_SYSICONINDEX | platform::SHGFI_DISPLAYNAME | platform::SHGFI_SMALLICON);
        icon = info.iIcon;
    }
    // The caption is the last component of ProperCasePath(path), which is DiskName of the whole
    // path; asking only for that spares one disk lookup per ancestor, and a name the caller read
    // from the disk is already what DiskName would find.
    const std::string caption = nameOnDisk ? *nameOnDisk : RemoveBackslash(DiskName(path));
    TTreeNode* node = Items()->AddChild(parent, caption);
    AttachEntry(node, path, false, userData);
    SetNodeIcons(node, icon);
    return node;
}

void TDirTree::SetNodeIcons(TTreeNode* node, int icon)
{
    node->SetImageIndex(icon);
    if (icon == FClosedFolderIcon) {
        node->SetSelectedIndex(FOpenFolderIcon);
    } else {
        platform::SHFILEINFOA info;
        platform::SHGetFileInfoA(NodePath(node), 0, &info, sizeof(info),
                                 platform::SHGFI_SYSICONINDEX | platform::SHGFI_OPENICON | platform::SHGFI_SMALLICON);
        node->SetSelectedIndex(info.iIcon);
    }
    if (FOnGetIcon)
        FOnGetIcon(this, node);
}

bool TDirTree::CanExpand(TTreeNode* node)
{
    if (FExpandingSubtree && !MayExpandInSubtree(node))
        return false;
    {
        BusyCursor busy;
        ReadChildren(node);
        ProbeChildren(node);
    }
    return TCustomTreeView::CanExpand(node);
}

bool TDirTree::ExpandSubtreeKey(QEvent* event)
{
    if (event->type() != QEvent::KeyPress || FExpandingSubtree || !HandleAllocated()
        || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Asterisk)
        return false;
    FExpandingSubtree = true;
    ScopeExit done([this] {
        FExpandingSubtree = false;
        FFolderIds.clear();
        FSubtreeExpanded.clear();
    });
    // The base handles the key as ever, with the hook now knowing what the expansions are for.
    QCoreApplication::sendEvent(Handle(), event);
    return true;
}

bool TDirTree::MayExpandInSubtree(TTreeNode* node)
{
    const auto identity = [this](const TTreeNode* n) -> const FolderId* {
        const std::string path = NodePath(n);
        if (path.empty())
            return nullptr;
        auto it = FFolderIds.find(path);
        if (it == FFolderIds.end()) {
            FolderId folder;
            std::string fileSystem;
            CriticalErrorsOff quiet;
            if (!platform::GetFileIdentity(path, &folder.id.first, &folder.id.second, &fileSystem))
                return nullptr;
            folder.kernelInterface = platform::IsKernelFileSystem(fileSystem);
            it = FFolderIds.emplace(path, folder).first;
        }
        return &it->second;
    };
    const FolderId* own = identity(node);
    if (!own)
        return true;
    // The kernel's interfaces hold no music, and /sys alone unfolds without end through its links.
    if (own->kernelInterface)
        return false;
    // A link back up would unfold the same folders below themselves again, without end; a
    // folder reached twice (through links that leave the tree) would unfold all it holds again.
    for (const TTreeNode* up = node->Parent(); up; up = up->Parent())
        if (const FolderId* id = identity(up); id && id->id == own->id)
            return false;
    return FSubtreeExpanded.insert(own->id).second;
}
