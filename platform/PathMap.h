// Drive paths (C:\DATA\MUSIC\) to POSIX paths and back.
//
// A drive path maps through its letter's root; each component names one entry of the folder
// above it, by one rule: every entry that the tree or the file list shows maps back to exactly
// that entry.
// - A plain component is matched against the names on disk ignoring case. A component spelled
//   otherwise than its upper-case form names the entry spelled exactly so first. Of the names
//   alike ignoring case, the upper-case form names the one handed out under it before (while it
//   is there), else the one spelled as that form, else the first in byte order; that one is shown
//   by its own name. So a folder shown once (its Path in the tree is the upper-case form) keeps
//   leading to itself when a name alike to it appears or goes.
// - Every other entry is shown by its mangled name: its shape (the name without its extension,
//   "\" and "~" made "_"), "~", 8 hex digits of a hash of its bytes (FNV-1a), then its extension,
//   as "music~1A2B3C4D" or "a_b~0F1E2D3C.mp3". So are names with a "\", and names that have the
//   form of a mangled name themselves (so no shown name is ever taken for a mangled one).
// - A component of the mangled form names the entry whose mangled name it is, ignoring case,
//   whether the entry goes by it now or not (so a mangled name handed out keeps its entry when
//   the name alike to it goes); an entry spelled exactly so only where no entry has that mangled
//   name. Two entries whose mangled names are alike ignoring case (a clash of hashes) have no
//   name: neither is shown, so none leads to the other.
// - In a folder that may be entered but not read (mode --x), a component names the entry of its
//   own name, or of the name handed out under its upper-case form.
// The folder search (platform/FindFile.h) hands out these names, so tree captions and paths, the
// file list, playlist entries and the paths the engine opens all use them.
//
// Listings used for this are cached (platform/DirectoryCache.h says how they are checked), so
// resolving N siblings reads their parent once. A listing checked in the last 20 ms is used
// without a check; a name not found in it, or a walk that fails, checks again, so new names are
// found at once, while a folder renamed in those 20 ms can still map under its old name (and then
// not exist). Names that are not valid UTF-8 keep their bytes both ways.
// Folders on a network file system (a network drive, or a network mount or automount point below
// any drive, also where a link on the way leads there) are touched only once their mount answers
// within the deadline of platform/NetworkProbe.h.
// All functions are thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The POSIX path of path: a drive path ("C:\Data", "c:/data/", "C:"), a path relative to the
// current directory ("SUB\X.MP3", "\DATA" on the current drive) or a POSIX path ("/srv/x",
// returned as given). Every folder on the way must exist; the last component may be missing and
// then keeps its spelling. On failure returns nothing and sets error (and the last error) to
// ERROR_INVALID_NAME (empty), ERROR_PATH_NOT_FOUND (no such drive or folder on the way),
// ERROR_DIRECTORY (a file where a folder is expected), ERROR_NOT_READY (no medium),
// ERROR_BAD_NETPATH (network drive or mount not answering), ERROR_CANT_RESOLVE_FILENAME
// (symbolic link loop), ERROR_FILENAME_EXCED_RANGE (too long), ERROR_ACCESS_DENIED.
std::optional<std::string> ToPosixPath(std::string_view path, uint32_t* error = nullptr);

// As above; listed (when given) receives the kind of the last component as its folder's listing
// gives it (a d_type of readdir: DT_DIR, DT_REG, DT_LNK, ...), DT_UNKNOWN when the component
// is missing, the path has none or was given in POSIX form. The listing may be as old as the
// listings the mapping trusts.
std::optional<std::string> ToPosixPath(std::string_view path, uint32_t* error, unsigned char* listed);

// The drive path of a POSIX path under the longest drive root that contains it, each existing
// component by its entry's name as above: "/srv/music/Rock" under T=/srv/music is "T:\Rock"; a
// root maps to "T:\". A component not on disk keeps its spelling. Nothing when no drive contains
// it, or a component has no drive-path name (a missing name that its upper-case form or the
// mangled form would take for another entry, an entry whose mangled name is shared).
std::optional<std::string> ToDrivePath(std::string_view posixPath);

// The drive path (with a letter) that names the same entries as path, each component spelled as
// its entry's name as above: "t:\case\abc" gives "T:\Case\abc~0A1B2C3D" when abc has a
// mangled name. Nothing when path has no drive letter or does not lead to an entry.
std::optional<std::string> DrivePathSpelling(std::string_view path);

// While one lives on a thread, each folder that path mapping and the folder search on that thread
// read is checked against the disk at most once, and a walk takes the folders the walks before it
// found on the way as they were found (while no kept listing was read again or forgotten): work
// that maps one deep path again and again, level by level (the window's start, the folder tree
// selecting a deep folder), reads each folder on the way once instead of once for every level
// below it. What changes on disk meanwhile is seen once the outermost one has gone.
class CheckEachFolderOnce {
public:
    CheckEachFolderOnce();
    ~CheckEachFolderOnce();
    CheckEachFolderOnce(const CheckEachFolderOnce&) = delete;
    CheckEachFolderOnce& operator=(const CheckEachFolderOnce&) = delete;
};

// Forgets every cached listing (tests that change folders within one clock tick do not need it:
// a listing read in the same tick as the folder's change is read again).
void ForgetListings();

} // namespace platform
