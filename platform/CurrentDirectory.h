// The process's current directory as a drive path, and the folder that stands for the system
// folder.
#pragma once

#include <string>

namespace platform {

// The current directory as a drive path without a trailing backslash except at a root
// with the case stored on disk ("C:\home\ann"). When it lies on no drive: the root of
// the lowest drive ("C:\" when there is none).
std::string GetCurrentDirectoryA();

// Makes path (drive path, relative or POSIX) the current directory. Returns non-zero on success;
// on failure 0, the current directory unchanged and the last error as ToPosixPath states,
// ERROR_DIRECTORY for a file, ERROR_FILE_NOT_FOUND for a missing last folder.
int SetCurrentDirectoryA(const std::string& path);

// A folder present on every system whose shell icon is the plain folder's: the drive path of
// /usr, else of the home folder, else of the temporary folder, without a trailing backslash;
// "C:\WINDOWS" when none lies on a drive.
std::string GetWindowsDirectoryA();

} // namespace platform
