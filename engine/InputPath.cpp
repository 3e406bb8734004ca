#include "InputPath.h"

#include "platform/PathMap.h"
#include "platform/PathSyntax.h"

namespace engine {

std::string InputPathToPosix(const std::string& path)
{
    // A drive path as the window's entries are; anything else, "c:song.mp3" too, is a POSIX name.
    if (!platform::IsFullDrivePath(path))
        return path;
    // A path that does not resolve is opened as given, and fails with the system's reason.
    return platform::ToPosixPath(path).value_or(path);
}

} // namespace engine
