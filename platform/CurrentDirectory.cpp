/*
 * Reads or changes the process's own directory, translating between POSIX and drive paths through
 * PathMap. No path is stored here, so each call asks the system afresh. A failed change is
 * reported through the last error, while the two getters fall back to a fixed form of answer.
 */
#include "platform/CurrentDirectory.h"

#include "platform/Drives.h"
#include "platform/LastError.h"
#include "platform/PathMap.h"
#include "platform/PathSyntax.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::string withoutTrailingBackslash(std::string p)
{
    // "C:\" keeps its backslash, while "C:\Music\" becomes "C:\Music".
    if (!p.empty() && p.back() == '\\' && !IsDriveRoot(p))
        p.pop_back();
    return p;
}

} // namespace

std::string GetCurrentDirectoryA()
{
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf)) {
        if (const auto drive = ToDrivePath(buf))
            return withoutTrailingBackslash(*drive);
    }
    // Reached when getcwd fails, as for a deleted directory, as well as when the directory lies on
    // no drive.
    const auto drives = Drives();
    return DriveRootOf(drives.empty() ? 'C' : drives.front().letter);
}

int SetCurrentDirectoryA(const std::string& path)
{
    const auto posix = ToPosixPath(path);
    if (!posix)
        return 0;
    struct stat st;
    if (stat(posix->c_str(), &st) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return 0;
    }
    // Tested before chdir, so that a file gives ERROR_DIRECTORY and not whatever ENOTDIR maps to.
    if (!S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return 0;
    }
    if (chdir(posix->c_str()) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return 0;
    }
    return 1;
}

std::string GetWindowsDirectoryA()
{
    const char* home = std::getenv("HOME");
    const char* tmp = std::getenv("TMPDIR");
    // An unset TMPDIR gives /tmp, but an empty one is skipped, as is an unset or empty HOME.
    for (const char* candidate : {"/usr", home, tmp ? tmp : "/tmp"}) {
        if (!candidate || !*candidate)
            continue;
        struct stat st;
        if (stat(candidate, &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        if (const auto drive = ToDrivePath(candidate)) {
            if (!IsDriveRoot(*drive))
                return *drive;
        }
    }
    return "C:\\WINDOWS";
}

} // namespace platform
