// Folder search: find first, find next, find close over a pattern "FOLDER\MASK".
//
// Entries are handed out by the names drive paths give them (platform/PathMap.h): the name on
// disk, or the mangled name where that name would lead to another entry; in a folder given as a
// POSIX path, by their names on disk. The mask matches those names ignoring case: '*' any run of characters, '?' one character (or none at the end of a name
// or before a dot), "*.*" every name. A mask without wildcards finds the one entry that a drive
// path component of that text names; in a folder that may be entered but not read, the entry of
// that name, if there is one. Entries come in byte order of their names on disk, after "." and
// ".." (not at a drive root). An entry's attributes are read when it is handed out, so stopping
// early costs nothing more; an entry that is the root of a network mount that does not answer is
// handed out as a folder without being looked at. A folder handed out by its own name keeps its
// name's upper-case form against names alike to it that appear later (platform/PathMap.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using HANDLE = std::intptr_t;
constexpr HANDLE INVALID_HANDLE_VALUE = -1;

// The find-data record of one entry.
struct WIN32_FIND_DATAA {
    uint32_t dwFileAttributes = 0;
    int64_t ftLastWriteTime = 0;   // seconds since 1970-01-01 UTC
    uint64_t nFileSize = 0;
    std::string cFileName;         // the entry's drive-path name, bytes kept
};

// Starts a search. On success returns its handle and fills data with the first entry. On failure
// returns INVALID_HANDLE_VALUE and sets the last error: ERROR_FILE_NOT_FOUND (the folder holds no
// match), ERROR_PATH_NOT_FOUND (the folder does not exist), ERROR_ACCESS_DENIED (unreadable), or
// the other failures of ToPosixPath.
HANDLE FindFirstFileA(const std::string& pattern, WIN32_FIND_DATAA* data);

// How far a search may narrow itself. FindExSearchLimitToDirectories is advisory: entries that are
// surely not folders (by the kind the folder's listing tells) are left out, without looking at
// them; links and entries of unknown kind still come, so the caller checks the attribute. Over a
// wildcard it also spares memory: the files of a big folder are neither gathered nor kept.
enum FINDEX_SEARCH_OPS { FindExSearchNameMatch, FindExSearchLimitToDirectories };

// FindFirstFileA, narrowed by searchOp. With literalName, the pattern's last component is one
// entry's name, "*" and "?" in it standing for themselves (both are legal in names here).
HANDLE FindFirstFileExA(const std::string& pattern, WIN32_FIND_DATAA* data, FINDEX_SEARCH_OPS searchOp,
                        bool literalName = false);

// Fills data with the next entry and returns non-zero; at the end returns 0 with
// ERROR_NO_MORE_FILES; 0 with ERROR_INVALID_HANDLE for a handle that is not open.
int FindNextFileA(HANDLE handle, WIN32_FIND_DATAA* data);

// Ends a search. Returns non-zero; 0 with ERROR_INVALID_HANDLE for 0, INVALID_HANDLE_VALUE or a
// handle already closed (never a crash).
int FindClose(HANDLE handle);

// Every entry of folder that matches mask, "." and ".." left out; filesOnly leaves out folders.
// Empty when the folder cannot be read (the last error says why).
std::vector<WIN32_FIND_DATAA> ListFolder(const std::string& folder, const std::string& mask, bool filesOnly);

// The drive-path names of folder's entries that match mask (as a search matches) and are plain
// files (no folders, FIFOs, sockets or devices) that are not hidden, in byte order. The kind
// comes from the folder's listing; only links and entries of unknown kind are looked at, so a
// large folder costs one read. Empty when the folder cannot be read (the last error says why).
std::vector<std::string> ListFileNames(const std::string& folder, const std::string& mask);

// Whether name matches mask, as the search matches.
bool MaskMatches(std::string_view mask, std::string_view name);

} // namespace platform
