/*
 * Judges paths by their characters alone and keeps no state. The drive tests rest on
 * DriveLetterOf, so they take a letter of either case, while the POSIX tests know only "/" as a
 * separator.
 */
#include "platform/PathSyntax.h"

namespace platform {

namespace {

constexpr bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

constexpr char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

} // namespace

std::optional<char> DriveLetterOf(std::string_view path)
{
    if (path.size() < 2 || path[1] != ':' || !isAsciiLetter(path[0]))
        return std::nullopt;
    return asciiUpper(path[0]);
}

bool IsDriveRoot(std::string_view path)
{
    if (!DriveLetterOf(path))
        return false;
    // "C:" leaves nothing to test and counts as a root; "C:\a" fails at index 3.
    for (size_t i = 2; i < path.size(); ++i)
        if (!IsPathSeparator(path[i]))
            return false;
    return true;
}

std::string DriveRootOf(char letter)
{
    return {asciiUpper(letter), ':', '\\'};
}

bool IsFullDrivePath(std::string_view path)
{
    return path.size() >= 3 && DriveLetterOf(path) && path[2] == '\\';
}

bool IsPosixForm(std::string_view path)
{
    return !path.empty() && path.front() == '/' && path.find('\\') == std::string_view::npos;
}

bool IsAtOrBelow(std::string_view path, std::string_view folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.remove_suffix(1);
    if (path.empty() || path.front() != '/' || folder.empty())
        return false;
    if (folder == "/")
        return true;
    // The character after the prefix must be a slash, or "/music2" would count as below "/music".
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

} // namespace platform
