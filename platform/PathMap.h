// Drive paths (C:\DATA\MUSIC\) to POSIX paths and back.
//
// A drive path maps through its letter's root; each component is matched against the names on
// disk ignoring case: the exact name first, otherwise the first match in byte order. Listings
// used for this are cached and checked against the folder's modification time, so resolving N
// siblings reads their parent once. A listing checked in the last 20 ms is used without a check;
// a name not found in it, or a walk that fails, checks again, so new names are found at once,
// while a folder renamed in those 20 ms can still map under its old name (and then not exist).
// Names that are not valid UTF-8 keep their bytes both ways.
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
// ERROR_BAD_NETPATH (network drive not answering), ERROR_CANT_RESOLVE_FILENAME (symbolic link
// loop), ERROR_FILENAME_EXCED_RANGE (too long), ERROR_ACCESS_DENIED.
std::optional<std::string> ToPosixPath(std::string_view path, uint32_t* error = nullptr);

// As above; listed (when given) receives the kind of the last component as its folder's listing
// gives it (a d_type of readdir: DT_DIR, DT_REG, DT_LNK, ...), DT_UNKNOWN when the component
// is missing, the path has none or was given in POSIX form. The listing may be as old as the
// listings the mapping trusts.
std::optional<std::string> ToPosixPath(std::string_view path, uint32_t* error, unsigned char* listed);

// The drive path of a POSIX path under the longest drive root that contains it, with the case
// given (on-disk case for paths that come from the disk): "/srv/music/Rock" under T=/srv/music
// is "T:\Rock"; a root maps to "T:\". Nothing when no drive contains it or a name holds a
// backslash.
std::optional<std::string> ToDrivePath(std::string_view posixPath);

// Forgets every cached listing (tests that change folders within one clock tick do not need it:
// a listing read in the same tick as the folder's change is read again).
void ForgetListings();

} // namespace platform
