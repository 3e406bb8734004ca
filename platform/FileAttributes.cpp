#include "platform/FileAttributes.h"

#include "platform/Drives.h"
#include "platform/LastError.h"
#include "platform/PathMap.h"
#include "platform/PathSyntax.h"

#include <cerrno>
#include <optional>

#include <sys/stat.h>

namespace platform {

uint32_t AttributesOf(const std::string& name, unsigned mode)
{
    uint32_t a = 0;
    if (S_ISDIR(mode))
        a |= FILE_ATTRIBUTE_DIRECTORY;
    if (!name.empty() && name.front() == '.' && name != "." && name != "..")
        a |= FILE_ATTRIBUTE_HIDDEN;
    if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        a |= FILE_ATTRIBUTE_READONLY;
    return a ? a : FILE_ATTRIBUTE_NORMAL;
}

namespace {

// The POSIX path of path and the status of what it leads to (links followed); nothing, with the
// last error set, when it cannot be reached.
std::optional<std::string> statusOf(const std::string& path, struct stat& st)
{
    auto posix = ToPosixPath(path);
    if (posix && stat(posix->c_str(), &st) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return std::nullopt;
    }
    return posix;
}

} // namespace

uint32_t GetFileAttributesA(const std::string& path)
{
    struct stat st;
    const auto posix = statusOf(path, st);
    if (!posix)
        return INVALID_FILE_ATTRIBUTES;
    // A drive's root is never hidden, whatever its folder is called.
    const bool driveRoot = IsDriveRoot(path);
    const size_t slash = posix->rfind('/');
    const std::string name = driveRoot || slash == std::string::npos ? std::string() : posix->substr(slash + 1);
    return AttributesOf(name, st.st_mode);
}

bool GetFileIdentity(const std::string& path, uint64_t* device, uint64_t* inode, std::string* fileSystem)
{
    struct stat st;
    const auto posix = statusOf(path, st);
    if (!posix)
        return false;
    if (fileSystem)
        *fileSystem = FileSystemTypeOf(uint64_t(st.st_dev), *posix);
    if (device)
        *device = uint64_t(st.st_dev);
    if (inode)
        *inode = uint64_t(st.st_ino);
    return true;
}

} // namespace platform
