#include "InputPath.h"

#include "platform/PathMap.h"

#include <cctype>

namespace engine {

std::string InputPathToPosix(const std::string& path)
{
    const bool drivePath = path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
    if (!drivePath)
        return path;
    // A path that does not resolve is opened as given, and fails with the system's reason.
    return platform::ToPosixPath(path).value_or(path);
}

} // namespace engine
