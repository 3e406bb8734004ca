// The engine takes drive paths ("C:\MUSIC\A.MP3") as the window speaks them, and POSIX paths.
#pragma once

#include <string>

namespace engine {

// The POSIX path of path: a drive path is mapped through the platform's drive table, matching
// each component on disk ignoring case; anything else is returned as it is.
std::string InputPathToPosix(const std::string& path);

} // namespace engine
