/*
 * Rebuilds a path component by component, so that the network root holding each one is asked
 * before lstat or readlink touches it. ResolvePath gives resolveLinks the whole path, or with Dots
 * only the part before each "..", and ResolveEntry gives it a single name on a folder already
 * resolved. Inside, the root folder is the empty string, so that adding "/" and a name does not
 * double the slash.
 */
#include "platform/RealPath.h"

#include "platform/Drives.h"
#include "platform/LastError.h"
#include "platform/NetworkProbe.h"

#include <cerrno>
#include <climits>
#include <deque>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// As the kernel's limit of links followed in one lookup.
constexpr int kMaxLinks = 40;

std::optional<std::string> fail(uint32_t code, uint32_t* error)
{
    if (error)
        *error = code;
    return std::nullopt;
}

// The components of s between slashes, "" and "." left out.
std::deque<std::string> componentsOf(std::string_view s)
{
    std::deque<std::string> parts;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == '/')
            ++i;
        const size_t start = i;
        while (i < s.size() && s[i] != '/')
            ++i;
        const std::string_view c = s.substr(start, i - start);
        if (!c.empty() && c != ".")
            parts.emplace_back(c);
    }
    return parts;
}

// The folder above the link-free path p ("" standing for "/").
void toParent(std::string& p)
{
    // "/a" becomes "", and "" stays "", so ".." at the root remains there.
    const size_t slash = p.rfind('/');
    p.resize(slash == std::string::npos ? 0 : slash);
}

// The link target of path (a link), read whole.
std::optional<std::string> readLink(const std::string& path)
{
    std::vector<char> buffer(PATH_MAX);
    const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
    // readlink cuts a long target without an error, so a completely filled buffer is taken as a
    // target that may be cut.
    if (n < 0 || size_t(n) >= buffer.size())
        return std::nullopt;
    return std::string(buffer.data(), size_t(n));
}

// Resolves the components of pending onto the link-free folder result ("" standing for "/").
std::optional<std::string> resolveLinks(std::string result, std::deque<std::string> pending, uint32_t* error)
{
    int links = 0;
    // Once false it stays false: the remaining names are appended without a look, and ".." just
    // removes the last one.
    bool lookedAt = true;   // false from the first component that could not be looked at
    while (!pending.empty()) {
        std::string c = std::move(pending.front());
        pending.pop_front();
        // result holds no links as far as it was looked at, so dropping its last name gives the
        // same folder as the kernel's "..".
        if (c == "..") {
            toParent(result);
            continue;
        }
        std::string next = result + "/" + c;
        if (next.size() >= PATH_MAX)
            return fail(ERROR_FILENAME_EXCED_RANGE, error);
        if (!lookedAt) {
            result = std::move(next);
            continue;
        }
        // This has to come before lstat, which could hang on a mount that does not answer.
        if (!RealPathAnswers(next))
            return fail(ERROR_BAD_NETPATH, error);
        struct stat st;
        const bool found = lstat(next.c_str(), &st) == 0;
        if (!found || !S_ISLNK(st.st_mode)) {
            lookedAt = found;
            result = std::move(next);
            continue;
        }
        // The count runs over the whole lookup, nested links included; the 41st link fails, which
        // ends loops.
        if (++links > kMaxLinks)
            return fail(ERROR_CANT_RESOLVE_FILENAME, error);
        const auto target = readLink(next);
        if (!target) {
            lookedAt = false;
            result = std::move(next);
            continue;
        }
        // An absolute target starts again at the root. A relative one goes on from result, which
        // is still the folder holding the link.
        if (!target->empty() && target->front() == '/')
            result.clear();
        std::deque<std::string> inner = componentsOf(*target);
        // The target's components go before the rest of the path: in "/home/u", a link to "../nas"
        // followed by "a" leaves "..", "nas", "a" and ends at "/home/nas/a".
        pending.insert(pending.begin(), inner.begin(), inner.end());
    }
    return result.empty() ? std::string("/") : result;
}

} // namespace

std::optional<std::string> ResolvePath(std::string_view posix, Resolve how, uint32_t* error)
{
    if (posix.empty() || posix.front() != '/')
        return fail(ERROR_INVALID_NAME, error);
    if (how == Resolve::Links)
        return resolveLinks(std::string(), componentsOf(posix), error);
    // Only the part before each ".." is looked at, and only when there is one.
    std::string written;
    for (std::string& c : componentsOf(posix)) {
        if (c == "..") {
            if (written.empty())
                continue;
            // The ".." must leave the link's target, not its name: with "/a/link" leading to
            // "/x/y", "/a/link/../b" becomes "/x/y", then "/x", then "/x/b".
            auto real = resolveLinks(std::string(), componentsOf(written), error);
            if (!real)
                return std::nullopt;
            written = *real == "/" ? std::string() : std::move(*real);
            toParent(written);
            continue;
        }
        written += '/';
        written += c;
        if (written.size() >= PATH_MAX)
            return fail(ERROR_FILENAME_EXCED_RANGE, error);
    }
    return written.empty() ? std::string("/") : written;
}

std::optional<std::string> ResolveEntry(const std::string& realFolder, std::string_view name, unsigned char kind,
                                        uint32_t* error)
{
    std::string path = realFolder == "/" ? std::string() : realFolder;
    // A listed entry that is no link adds none to a link-free folder, so the joined path is the
    // answer without a look at the disk.
    if (kind != DT_LNK && kind != DT_UNKNOWN) {
        path += '/';
        path += name;
        return path;
    }
    std::deque<std::string> pending;
    pending.emplace_back(name);
    return resolveLinks(std::move(path), std::move(pending), error);
}

bool RealPathAnswers(std::string_view real)
{
    const std::string root = NetworkRootHolding(real);
    return root.empty() || RootAnswers(root);
}

} // namespace platform
