// TDirTree: the folder-tree control. Its top level holds one node per drive, below a drive one node
// per folder, nested as on disk. Folders are read lazily: a node whose sub-folders have not been
// read carries a placeholder child (a child without a TDirEntry) that gives it an expand button.
//
// Paths are drive paths in the tree's form: upper case, ending in a backslash (C:\ for a drive,
// C:\DATA\MUSIC\ for a folder); "?" stands for no folder. The platform layer maps them to POSIX
// paths (platform/PathMap.h) and stands in for the shell and kernel services named here.
//
// The class is one unit split into files by concern:
//   DirTree.cpp         construction, destruction, node data, the change-suppression counter,
//                       the window's events
//   PathHelpers.cpp     the path helpers, the folder search, FindNode
//   FolderReading.cpp   admission of folders, reading, probing, folder nodes and icons, the expanding
//                       hook and the "*" key
//   DriveNodes.cpp      which drives show, reading and updating them, captions, serials, share overlays
//   PathNavigation.cpp  SelectedDirectory, RefreshTree, the change hook, Click, device notices, media
//   DropFiles.cpp       files dropped on a node
//   Loading.cpp         Loaded, CreateWnd, DestroyWnd and the hook on the owner's widget
//
// Everything runs on the UI thread. FChangeLock is the only guard: while it is not 0 the change
// hook does nothing, so OnChange is not raised in the middle of a bulk operation.
#pragma once

#include "platform/Drop.h"
#include "platform/FindFile.h"
#include "platform/ShareInfo.h"
#include "toolkit/ImageList.h"
#include "toolkit/Sets.h"
#include "toolkit/StringList.h"
#include "toolkit/TreeView.h"

#include <QPointer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class QEvent;
class QObject;
class QWidget;

using toolkit::TComponent;
using toolkit::TObject;
using toolkit::TShiftState;
using toolkit::TStringList;
using toolkit::TStrings;
using toolkit::TTreeNode;
using toolkit::TTVExpandedEvent;

// Which folders are listed (FolderReading.cpp, MatchesDirTypes). Bit n of the set is ordinal n.
enum TDirType : std::uint8_t { dtReadOnly, dtHidden, dtSystem, dtArchive, dtNormal, dtAll };
using TDirTypes = toolkit::TSet<TDirType>;

// Which drive kinds are listed (DriveNodes.cpp, GetShownDrives). Bit n of the set is ordinal n.
enum TDriveType : std::uint8_t { drtUnknown, drtRemovable, drtFixed, drtRemote, drtCDRom, drtRamDisk };
using TDriveTypes = toolkit::TSet<TDriveType>;

// The search record of OnFindDir and of the default folder search.
struct TDirRec {
    std::int32_t Attr = 0;                       // attributes of the entry found
    std::string Name;                            // the entry's name as found
    platform::HANDLE FindHandle = 0;             // the open search
    platform::WIN32_FIND_DATAA FindData;         // everything the search reported for the entry
    void* UserData = nullptr;                    // in: the folder's UserData; out: the sub-folder's
};

// The data of every drive and folder node, owned by its node; placeholders carry none.
struct TDirEntry {
    std::string Path;                            // upper case, ending in a backslash
    bool Scanned = false;                        // the sub-folders have been read
    void* UserData = nullptr;                    // what an OnFindDir handler attached; nil otherwise
    // The folder's own shell folder, bound while its share overlay is worked out; nil otherwise.
    std::shared_ptr<platform::ShellFolder> ShellFolder;
    // The folder's item relative to its parent's shell folder (the drives folder for a drive),
    // obtained while its share overlay is worked out; nil before that.
    std::unique_ptr<platform::ItemIdList> ItemIdList;
};

// DoAdd arrives true; set it false to leave the drive or folder out.
using TAddFileEvent = std::function<void(TObject* Sender, const std::string& AFileName, bool& DoAdd)>;
// Delivers one entry per call by filling ARec (at least Attr and Name) and setting AResult to 0;
// any other AResult ends the search. AResult's value on entry is undefined.
using TFindDirEvent = std::function<void(TObject* Sender, const std::string& APath, TDirRec& ARec,
                                         std::int32_t& AResult, bool AFirst)>;
using TDropFilesEvent = std::function<void(TObject* Sender, std::int32_t X, std::int32_t Y, const std::string& aDropDir,
                                           TStrings* aDropFiles, TShiftState Shift)>;

class TDirTree : public toolkit::TCustomTreeView {
public:
    explicit TDirTree(TComponent* AOwner = nullptr);
    ~TDirTree() override;

    // ---- Published properties (setters with work act only on a change of value)
    bool ReadOnStart() const { return FReadOnStart; }
    void SetReadOnStart(bool value) { FReadOnStart = value; }
    TDirTypes DirTypes() const { return FDirTypes; }
    void SetDirTypes(TDirTypes value);                       // RefreshTree on a change
    bool GoBelowRecycleBin() const { return FGoBelowRecycleBin; }
    void SetGoBelowRecycleBin(bool value);                   // RefreshTree on a change
    bool FastLoad() const { return FFastLoad; }
    void SetFastLoad(bool value) { FFastLoad = value; }
    const std::string& InitialDirectory() const { return FInitialDirectory; }
    void SetInitialDirectory(const std::string& value);      // while designing also selects it
    TDriveTypes DriveTypes() const { return FDriveTypes; }
    void SetDriveTypes(TDriveTypes value);                   // UpdateDrives on a change
    bool ShowShareOverlay() const { return FShowShareOverlay; }
    void SetShowShareOverlay(bool value);
    bool AcceptDropFiles() const { return FAcceptDropFiles; }
    void SetAcceptDropFiles(bool value);

    // The selected folder's path, or "?" when none is selected (never fails).
    std::string SelectedDirectory() const;
    // Opens the tree down to the folder and selects it; "?" does nothing; a path that does not
    // exist goes to the current drive's root. Throws std::runtime_error("Invalid Path Name")
    // for an empty text.
    void SetSelectedDirectory(const std::string& value);

    // ---- Published events of its own (the fields below, under their property names)
    TAddFileEvent& OnAddDir = FOnAddDir;
    TFindDirEvent& OnFindDir = FOnFindDir;
    TTVExpandedEvent& OnGetIcon = FOnGetIcon;
    // Raised for every node deleted, placeholders included, after its entry is released (Data is
    // nil); Sender is the node collection.
    TTVExpandedEvent& OnDeleteItem = FOnDeleteItem;
    TDropFilesEvent& OnDropFiles = FOnDropFiles;

    // Lists the drives when ReadOnStart is on, then selects InitialDirectory, or the current
    // directory when that is no folder (Loading.cpp).
    void Loaded() override;

    // ---- Path helpers (PathHelpers.cpp): text in, text out, no access to the tree
    static int CountBackslashes(const std::string& s);
    // s up to and including its n-th backslash (n >= 1); s itself when it has fewer.
    static std::string PathPrefix(const std::string& s, int n);
    static std::string AddBackslash(const std::string& s);      // not to an empty text
    static std::string RemoveBackslash(const std::string& s);   // one trailing backslash
    // The Path of the node's entry; empty for nil or a node without an entry.
    static std::string NodePath(const TTreeNode* node);
    // The platform reports attributes for s (file or folder); critical errors suppressed.
    static bool PathExists(const std::string& s);
    // The last component of s with its on-disk case, then a backslash; empty stays empty.
    static std::string DiskName(const std::string& s);
    // The shell's display name of the last component of s, then a backslash; empty stays empty.
    static std::string ShellDisplayName(const std::string& s);
    // s (below a drive root) with an upper-case drive letter and each component in its on-disk
    // case, no trailing backslash; a component not found keeps its letters.
    static std::string ProperCasePath(const std::string& s);
    // 0 when an entry was found, else the platform's error code; FindHandle is the search's
    // handle (the invalid handle after a failed start). Neither closes the handle. foldersOnly
    // lets the search leave out entries that are surely no folders, unlooked at; others still
    // come, so the caller checks the attribute. literalName takes the pattern's last component
    // as one entry's name, "*" and "?" in it standing for themselves.
    static std::int32_t DirFindFirst(const std::string& pattern, TDirRec& rec, bool foldersOnly = false,
                                     bool literalName = false);
    static std::int32_t DirFindNext(TDirRec& rec);

protected:
    // ---- Core (DirTree.cpp)
    // Gives node a new entry: Path upper-cased, ShellFolder nil; the share overlay when it shows.
    void AttachEntry(TTreeNode* node, const std::string& path, bool scanned, void* userData);
    static bool HasEntry(const TTreeNode* node);
    static TDirEntry* EntryOf(const TTreeNode* node);
    // Releases every entry, then deletes all nodes; ends with UnlockChange.
    void ClearNodes();
    void LockChange();
    // Raises FChangeLock towards 0 (never above); at 0 runs the change step for the selection.
    void UnlockChange();
    // The base's deletion notice: releases the node's entry, clears the watches on it, then
    // raises OnDeleteItem.
    void NodeDeleted(TObject* Sender, TTreeNode* node);
    // Holds a node while handlers run that may delete it: node is nullptr once it has gone.
    class NodeWatch {
    public:
        NodeWatch(TDirTree& tree, TTreeNode* watched);
        ~NodeWatch();
        NodeWatch(const NodeWatch&) = delete;
        NodeWatch& operator=(const NodeWatch&) = delete;
        TTreeNode* node;

    private:
        TDirTree& tree_;
    };
    // Clears Path, releases ShellFolder and ItemIdList, frees the entry, sets Data nil.
    static void ReleaseEntry(TTreeNode* node);

    // ---- Lookup (PathHelpers.cpp)
    // The node whose Path is exactly p (upper-cased, backslash added); reads nothing.
    TTreeNode* FindNode(const std::string& p);

    // ---- Folder reading (FolderReading.cpp)
    bool MatchesDirTypes(std::uint32_t attributes) const;
    // The recycle-bin rule, then OnAddDir; path is a full path ending in a backslash.
    bool CanAddDir(const std::string& path);
    // Whether rec is an admitted sub-folder of the folder parentPath (directory bit, not "." or
    // "..", CanAddDir, MatchesDirTypes, in this order).
    bool IsAdmitted(const std::string& parentPath, const TDirRec& rec);
    // Reads the node's sub-folders into sorted child nodes (no expand buttons); marks it Scanned.
    void ReadChildren(TTreeNode* node);
    // Adds one placeholder child when the node has an admitted sub-folder.
    void ProbeNode(TTreeNode* node);
    void ProbeChildren(TTreeNode* node);
    bool IsScanned(const TTreeNode* node) const;
    // Deletes the children, clears Scanned and probes again.
    void ResetNode(TTreeNode* node);
    // A new last child of parent for the folder path: caption the folder's name as stored on
    // disk, entry, icons. nameOnDisk, when the caller read it from the disk, spares the lookup.
    TTreeNode* AddFolderNode(TTreeNode* parent, const std::string& path, void* userData,
                             const std::string* nameOnDisk = nullptr);
    // Normal icon, selected icon (the open folder for the closed folder, else the shell's
    // open-state icon), then OnGetIcon.
    void SetNodeIcons(TTreeNode* node, int icon);
    // The expanding hook: reads the node, probes its children, then raises OnExpanding. While the
    // "*" key expands a subtree, a node whose folder is one of its ancestors' is refused unread.
    bool CanExpand(TTreeNode* node) override;
    // The "*" key: the base expands the selected node's whole subtree through the expanding hook,
    // which meanwhile expands each folder (device and inode) once, follows no link back up and
    // enters none of the kernel's interfaces (proc, sysfs, ...). True when the key was handled.
    bool ExpandSubtreeKey(QEvent* event);
    // Whether the "*" key's expansion may expand the node: its folder is not one of its
    // ancestors', was not expanded by this key before, and is no kernel interface.
    bool MayExpandInSubtree(TTreeNode* node);

    // ---- Drive nodes (DriveNodes.cpp)
    std::uint32_t GetShownDrives();
    // Clears the tree and lists the shown drives (nothing without a window or while loading).
    void ReadDrives();
    // Follows drives that came or went; true when a drive node was removed or added.
    bool UpdateDrives();
    void AddDriveNode(TTreeNode*& node, const std::string& root, void* userData);
    // As AddDriveNode, inserted in letter order among the drive nodes.
    void InsertDriveNode(TTreeNode*& node, const std::string& root, void* userData);
    // The steps of AddDriveNode after the node is made: caption, serial, entry and icons.
    void FinishDriveNode(TTreeNode* node, const std::string& path, int icon, const std::string& displayName,
                         void* userData);
    // A drive whose medium changed: reset, caption and serial made again, and an expand button
    // when the new serial is not -1.
    void RefreshDriveNode(TTreeNode* node, char letter, std::int32_t serial);
    // "LABEL (C:)", or "(C:)" without volume information (serial -1); the shell's display name
    // for removable and remote drives.
    void DriveCaption(char letter, std::int32_t& serial, std::string& caption);
    // The drive's serial, -1 when not available; FDriveSerials is left alone.
    std::int32_t DriveSerial(char letter);
    // 0 when the node's folder is shared, else -1; binds the entry's ShellFolder and ItemIdList.
    int ShareOverlayIndex(TTreeNode* node);
    // Sets the share overlay of node and its next siblings, and below every Scanned one.
    void ApplyShareOverlay(TTreeNode* node);

    // ---- Path navigation (PathNavigation.cpp)
    // The first top-level node (or child of parent) whose Path equals part ignoring case, read if
    // not Scanned; the scan stops at the first node without an entry.
    TTreeNode* FindTopNode(const std::string& part);
    TTreeNode* FindChildNode(TTreeNode* parent, const std::string& part);
    // The node of the folder path below parent, added, where parent's folder may be entered but
    // not listed (so its reading found nothing) and the folder is there and admitted; else nil.
    TTreeNode* PassedThroughNode(TTreeNode* parent, const std::string& path);
    // Rebuilds the tree and selects the old path, its drive root, or a drive's last folder.
    void RefreshTree();
    // The change hook: quiet while destroying or FChangeLock is not 0; follows media changes,
    // records the drive's last folder in FDriveDirs, then raises OnChange.
    void Change(TTreeNode* node) override;
    // The click override: OnClick only when the selected node's drive still has its medium.
    void Click() override;
    // Takes the owner's device notices (true: the owner does not see them); every other event
    // passes untouched (false).
    bool OwnerWndProc(QEvent* event);
    // Refreshes the node of the highest drive whose serial changed; passes over letters without
    // a drive node.
    void CheckMedia();

    // ---- Dropped files (DropFiles.cpp)
    // The files-dropped message: the drop handle made from a Qt drop on the tree's window. True
    // when the drop was taken (on a node, with names, OnDropFiles assigned), which raises
    // OnDropFiles.
    bool WMDropFiles(platform::HDROP drop);
    std::string DropTargetPath() const;
    TShiftState KeyShiftState() const;
    // Turns Qt drops of files on the window into WMDropFiles when AcceptDropFiles is on, and
    // confirms to the dragging program only the drops that were taken. True when handled.
    bool DropEvent(QEvent* event);

    // The window's events: drops of files, and the "*" key (DirTree.cpp).
    bool WndProc(QEvent* event) override;

    // ---- Window (Loading.cpp)
    // Hooks the owner's widget, reads the drives while designing, selects the saved path after a
    // re-creation (reading the drives first), registers drops.
    void CreateWnd() override;
    // Withdraws drops, saves the selected path, clears the nodes, unhooks the owner.
    void DestroyWnd() override;

    // ---- Fields, in declaration order
    // The owner's widget whose events are hooked; null until hooked or once it is gone.
    QPointer<QWidget> FOwnerHandle;
    // The event filter installed on the owner's widget; it hands events to OwnerWndProc. A filter
    // that does not take an event leaves it to the owner's own handling, so no previous procedure
    // needs keeping.
    std::unique_ptr<QObject> FOwnerHookProc;
    bool FFastLoad = false;
    // Shares the program-wide small-icon image list without owning it; the tree's images.
    std::unique_ptr<toolkit::TImageList> FSysImages;
    std::array<std::string, 26> FDriveDirs;        // per letter, the folder last selected on it
    std::array<std::int32_t, 26> FDriveSerials{};  // per letter, the serial last read; -1 none, 0 never
    TAddFileEvent FOnAddDir;
    TTVExpandedEvent FOnDeleteItem;
    TTVExpandedEvent FOnGetIcon;
    TFindDirEvent FOnFindDir;
    int FOpenFolderIcon = 0;
    int FClosedFolderIcon = 0;
    bool FReadOnStart = true;
    int FChangeLock = 0;                            // 0 idle, negative during bulk operations
    TDirTypes FDirTypes{dtNormal, dtAll};
    bool FGoBelowRecycleBin = false;
    std::string FWindowsDir;                        // with a trailing backslash
    std::string FInitialDirectory;
    std::uint32_t FDriveMask = 0;                   // drives shown at the last reading or update
    TDriveTypes FDriveTypes{drtUnknown, drtRemovable, drtFixed, drtRemote, drtCDRom, drtRamDisk};
    std::shared_ptr<platform::ShellFolder> FDrivesFolder;
    bool FShowShareOverlay = false;
    bool FAcceptDropFiles = false;
    std::unique_ptr<TStringList> FDropFiles;
    TDropFilesEvent FOnDropFiles;
    bool FRecreating = false;
    std::string FSavedPath;
    std::vector<NodeWatch*> FWatches;               // nodes held while handlers run
    // While the "*" key expands a subtree: each folder looked at by Path, and the folders it expanded.
    struct FolderId {
        std::pair<std::uint64_t, std::uint64_t> id;   // device and inode
        bool kernelInterface = false;
    };
    bool FExpandingSubtree = false;
    std::unordered_map<std::string, FolderId> FFolderIds;
    std::set<std::pair<std::uint64_t, std::uint64_t>> FSubtreeExpanded;

    // The index of a drive letter (either case) in FDriveDirs and FDriveSerials; -1 for none.
    static int LetterIndex(char letter);
};
