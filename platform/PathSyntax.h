// The syntax of paths, written once: what a drive letter, a drive root and a full drive path are,
// and when a POSIX path lies at or below a folder. Text only: nothing here looks at the disk or
// the drive table.
//
// A drive path starts with its letter ('A' to 'Z', either case) and a colon. Its separators are
// "\" and "/", and a run of them counts as one, as the mapping to POSIX paths takes them
// (platform/PathMap.h). So a drive's root is its letter and colon followed by separators or
// nothing: "C:\", its plain form "C:" (the root less its backslash), "c:/", "C:\\".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Whether c separates the components of a drive path.
constexpr bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// The drive letter of path in upper case, when it starts with a letter and a colon ("c:x" gives 'C').
std::optional<char> DriveLetterOf(std::string_view path);

// Whether path is a drive's root (see above).
bool IsDriveRoot(std::string_view path);

// The root of the drive of letter (either case): "C:\".
std::string DriveRootOf(char letter);

// Whether path is a full drive path in the window's own form: a drive letter, a colon and a
// backslash ("C:\MUSIC\A.MP3", "C:\"). Where POSIX names may come too (the engine's inputs,
// names handed over from outside), only this form is taken for a drive path: "c:song.mp3" and
// "c:/song.mp3" are POSIX names on Linux, a file in the working folder and one in its folder "c:".
bool IsFullDrivePath(std::string_view path);

// Whether path is in POSIX form: absolute, with no backslash (which only drive paths use).
bool IsPosixForm(std::string_view path);

// Whether the absolute POSIX path path is folder or lies below it; "/" holds every absolute path,
// and a trailing "/" of folder is no part of it. Text only: "/a/../b" is below "/a".
bool IsAtOrBelow(std::string_view path, std::string_view folder);

} // namespace platform
