#include "InputPath.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace engine {

namespace {

// The root of a drive letter: QUILLO_DRIVES ("C=/,T=/srv/music:removable") when set, else C: is "/".
std::string driveRoot(char letter)
{
    letter = char(std::toupper(static_cast<unsigned char>(letter)));
    if (const char* table = std::getenv("QUILLO_DRIVES")) {
        std::string_view rest(table);
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            std::string_view entry = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            if (entry.size() >= 3 && std::toupper(static_cast<unsigned char>(entry[0])) == letter && entry[1] == '=') {
                std::string_view root = entry.substr(2);
                return std::string(root.substr(0, root.find(':')));
            }
        }
        return {};
    }
    return letter == 'C' ? "/" : std::string();
}

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The name on disk for component in folder: the exact name, else the first match ignoring case
// in byte order, else the component as given.
std::string nameOnDisk(const std::string& folder, const std::string& component)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir)
        return component;
    std::vector<std::string> matches;
    while (dirent* e = readdir(dir.get())) {
        if (component == e->d_name)
            return component;
        if (equalIgnoringCase(component, e->d_name))
            matches.emplace_back(e->d_name);
    }
    if (matches.empty())
        return component;
    return *std::min_element(matches.begin(), matches.end());
}

} // namespace

std::string InputPathToPosix(const std::string& path)
{
    if (path.size() < 2 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':')
        return path;
    std::string result = driveRoot(path[0]);
    if (result.empty())
        return path;
    size_t pos = 2;
    while (pos < path.size()) {
        const size_t end = path.find_first_of("\\/", pos);
        const std::string component = path.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? path.size() : end + 1;
        if (component.empty())
            continue;
        if (result.back() != '/')
            result += '/';
        result += nameOnDisk(result, component);
    }
    return result;
}

} // namespace engine
