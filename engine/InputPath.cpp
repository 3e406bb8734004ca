#include "InputPath.h"

#include "platform/PathMap.h"

#include <cctype>

namespace engine {

std::string InputPathToPosix(const std::string& path)
{
    // A drive path is a letter, a colon and a backslash, as the window's entries are. Anything
    // else, "c:song.mp3" too, is a POSIX name: on Linux that is a file named so in the working folder.
    const bool drivePath = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':'
        && path[2] == '\\';
    if (!drivePath)
        return path;
    // A path that does not resolve is opened as given, and fails with the system's reason.
    return platform::ToPosixPath(path).value_or(path);
}

} // namespace engine
