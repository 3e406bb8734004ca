#include "platform/FindFile.h"

#include "platform/DirectoryCache.h"
#include "platform/Drives.h"
#include "platform/EntryNames.h"
#include "platform/FileAttributes.h"
#include "platform/LastError.h"
#include "platform/NetworkProbe.h"
#include "platform/PathMap.h"
#include "platform/PathSyntax.h"
#include "platform/RealPath.h"
#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// An entry a search hands out: its name on disk, the name drive paths give it, and its kind as
// the folder's listing tells it.
struct Found {
    std::string name;
    std::string shown;
    unsigned char type;
};

struct Search {
    std::string folder;                      // POSIX
    std::shared_ptr<const Listing> listing;
    struct stat self;                        // of folder, as checked when the search began
    std::vector<Found> found;                // matching entries, in the order handed out
    std::vector<std::string> networkRoots;   // entries that are roots of network file systems
    uint64_t folderKey = 0;                  // FolderKey(folder); 0 until a name is handed out
    bool realLooked = false;                 // real was looked for: the first time it is needed
    std::optional<std::string> real;         // where folder leads, links resolved
    size_t next = 0;
    int fd = -1;                             // folder, opened when its listing was read or its first entry filled
    std::mutex handing;                      // held while an entry is handed out, for a handle shared by threads

    Search() = default;
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;
    ~Search()
    {
        if (fd >= 0)
            close(fd);
    }

    // The folder's descriptor that entries are looked at through; -1 when it cannot be opened
    // (entries are then looked at by their full paths).
    int folderFd()
    {
        if (fd < 0)
            fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        return fd;
    }
};

// The open searches. The lock guards only the table: an entry is handed out without it, since
// filling one looks at the disk and may wait for a network root to answer (platform/NetworkProbe.h),
// and the searches of other threads go on meanwhile.
std::mutex gMutex;
// Guarded by gMutex.
std::map<HANDLE, std::shared_ptr<Search>> gSearches;
HANDLE gNextHandle = 1;

std::shared_ptr<Search> searchOf(HANDLE handle)
{
    std::lock_guard lock(gMutex);
    const auto it = gSearches.find(handle);
    return it == gSearches.end() ? nullptr : it->second;
}

// Code points of s in upper case; bytes that are not UTF-8 become 0xDC00 + byte, which no
// character of a valid name can equal.
std::u32string upperCodePoints(std::string_view s)
{
    std::u32string out;
    out.reserve(s.size());
    if (IsValidUtf8(s)) {
        for (char32_t cp : CodePoints(s))
            out += UpperCase(cp);
        return out;
    }
    for (unsigned char b : s)
        out += b < 0x80 ? UpperCase(char32_t(b)) : char32_t(0xDC00 + b);
    return out;
}

bool globMatch(const std::u32string& p, const std::u32string& n)
{
    // ok[j]: p[i..] matches n[j..], computed from the end of the pattern backwards.
    std::vector<char> ok(n.size() + 1, 0), prev(n.size() + 1, 0);
    ok[n.size()] = 1;
    for (size_t i = p.size(); i-- > 0;) {
        prev.swap(ok);
        for (size_t j = n.size() + 1; j-- > 0;) {
            const bool more = j < n.size();
            bool m;
            if (p[i] == U'*')
                m = prev[j] || (more && ok[j + 1]);
            else if (p[i] == U'?')
                m = (more && prev[j + 1]) || ((!more || n[j] == U'.') && prev[j]);
            else
                m = more && p[i] == n[j] && prev[j + 1];
            ok[j] = m;
        }
    }
    return ok[0];
}

bool hasWildcards(std::string_view mask) { return mask.find_first_of("*?") != std::string_view::npos; }

// The status of the folder above s's folder. When the folder is a real folder (not a link) in a
// parent whose listing was read or checked in the last few milliseconds, that parent's status
// as then taken serves, with no disk access; otherwise it is looked at.
bool parentStatus(Search& s, struct stat& st)
{
    const size_t slash = s.folder.rfind('/');
    if (slash != std::string::npos && slash + 1 < s.folder.size()) {
        const std::string parent = slash == 0 ? "/" : s.folder.substr(0, slash);
        const std::string name = s.folder.substr(slash + 1);
        if (name != "." && name != "..") {
            const ListingResult recent = Listings().Recent(parent);
            const Listing::Entry* entry = recent.listing ? recent.listing->Find(name) : nullptr;
            if (entry && entry->name == name && entry->type == DT_DIR) {
                st = recent.status;
                return true;
            }
        }
    }
    const int fd = s.folderFd();
    return fd >= 0 ? fstatat(fd, "..", &st, 0) == 0 : stat((s.folder + "/..").c_str(), &st) == 0;
}

// The status of the entry name of s's folder, following a symbolic link where it leads somewhere.
// Taken through the folder's descriptor, it also reaches an entry whose whole path is longer
// than PATH_MAX, where a status by path fails although the entry is there.
bool entryStatus(Search& s, const std::string& name, struct stat& st)
{
    const int fd = s.folderFd();
    if (fd >= 0)
        return fstatat(fd, name.c_str(), &st, 0) == 0 || fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    const std::string full = s.folder == "/" ? "/" + name : s.folder + "/" + name;
    return stat(full.c_str(), &st) == 0 || lstat(full.c_str(), &st) == 0;
}

// Whether what the entry name of s's folder leads to may be looked at: a link (or an entry of
// unknown kind) into a network file system whose mount does not answer may not.
bool leadsWhereAnswered(Search& s, const std::string& name, unsigned char kind)
{
    if (kind != DT_LNK && kind != DT_UNKNOWN)
        return true;
    if (!s.realLooked) {
        s.real = ResolvePath(s.folder, Resolve::Links);
        s.realLooked = true;
    }
    const auto target = s.real ? ResolveEntry(*s.real, name, kind) : std::nullopt;
    return target && RealPathAnswers(*target);
}

// Fills data for the entry e of s's folder; false when the entry has gone meanwhile. "." is the
// folder itself, whose status the search took when it began. An entry that is the root of a
// network mount that does not answer, or a link into one, is not looked at: it counts as a
// folder, as the listing tells or as such links mostly lead.
bool fill(Search& s, const Found& e, WIN32_FIND_DATAA* data)
{
    struct stat st{};
    if (e.name == ".")
        st = s.self;
    else if ((std::find(s.networkRoots.begin(), s.networkRoots.end(), e.name) != s.networkRoots.end()
              && !PathAnswers(s.folder == "/" ? "/" + e.name : s.folder + "/" + e.name))
             || !leadsWhereAnswered(s, e.name, e.type))
        st.st_mode = S_IFDIR | S_IRWXU;
    else if (!(e.name == ".." ? parentStatus(s, st) : entryStatus(s, e.name, st)))
        return false;
    // A folder's own name handed out keeps its upper-case form (a Path in the tree) later.
    if (e.name == e.shown && e.name != "." && e.name != ".." && S_ISDIR(st.st_mode)) {
        if (s.folderKey == 0)
            s.folderKey = FolderKey(s.folder);
        HandOut(s.folderKey, e.name, !s.listing);
    }
    if (data) {
        data->dwFileAttributes = AttributesOf(e.name, st.st_mode);
        data->ftLastWriteTime = st.st_mtim.tv_sec;
        data->nFileSize = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
        data->cFileName = e.shown;
    }
    return true;
}

// Hands out the next entry of s that still exists.
bool advance(Search& s, WIN32_FIND_DATAA* data)
{
    while (s.next < s.found.size()) {
        if (fill(s, s.found[s.next++], data))
            return true;
    }
    return false;
}

// Whether the listing's kind of an entry rules out a folder; a link or an unknown kind may be one.
bool surelyNoFolder(unsigned char type) { return type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN; }

// Appends to found the entries of the listing of the POSIX folder whose names match mask, in
// byte order of their names on disk: the one entry of that name when mask has no wildcards or is
// a literal name. The names are those drive paths give the entries, or with posixNames those on
// disk. foldersOnly leaves out entries that the listing tells are surely no folders.
void appendMatching(const Listing& listing, const std::string& folder, const std::string& mask, bool literal,
                    bool posixNames, bool foldersOnly, std::vector<Found>& found)
{
    if (literal || !hasWildcards(mask)) {
        const Listing::Entry* e = posixNames ? listing.Find(mask) : FindEntry(listing, mask);
        if (e) {
            std::string shown = posixNames ? e->name : DriveNameOf(listing, *e);
            if (!shown.empty())
                found.push_back({e->name, std::move(shown), e->type});
        }
        return;
    }
    std::optional<EntryNames> names;
    if (!posixNames)
        names.emplace(listing, folder);
    found.reserve(found.size() + listing.entries.size());
    for (uint32_t i = 0; i < listing.entries.size(); ++i) {
        const Listing::Entry& e = listing.entries[i];
        const std::string& shown = names ? names->Of(i) : e.name;
        if (!shown.empty() && !(foldersOnly && surelyNoFolder(e.type)) && MaskMatches(mask, shown))
            found.push_back({e.name, shown, e.type});
    }
}

} // namespace

bool MaskMatches(std::string_view mask, std::string_view name)
{
    if (mask == "*" || mask == "*.*")
        return true;
    const std::u32string n = upperCodePoints(name);
    if (mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*"
        && globMatch(upperCodePoints(mask.substr(0, mask.size() - 2)), n))
        return true;
    if (mask.size() >= 2 && mask.back() == '.' && mask != "..")
        return name.find('.') == std::string_view::npos && globMatch(upperCodePoints(mask.substr(0, mask.size() - 1)), n);
    return globMatch(upperCodePoints(mask), n);
}

HANDLE FindFirstFileA(const std::string& pattern, WIN32_FIND_DATAA* data)
{
    return FindFirstFileExA(pattern, data, FindExSearchNameMatch);
}

HANDLE FindFirstFileExA(const std::string& pattern, WIN32_FIND_DATAA* data, FINDEX_SEARCH_OPS searchOp,
                        bool literalName)
{
    size_t cut = pattern.size();
    while (cut > 0 && !IsPathSeparator(pattern[cut - 1]))
        --cut;
    std::string folder = pattern.substr(0, cut);
    std::string mask = pattern.substr(cut);
    if (folder.empty() && DriveLetterOf(mask)) {
        folder.assign(pattern, 0, 2);
        mask.erase(0, 2);
    }
    if (mask.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const bool driveRoot = IsDriveRoot(folder);
    if (folder.empty())
        folder = ".";

    uint32_t error = 0;
    const auto posix = ToPosixPath(folder, &error);
    if (!posix)
        return INVALID_HANDLE_VALUE;
    auto search = std::make_unique<Search>();
    const bool wildcards = !literalName && hasWildcards(mask);
    const bool foldersOnly = searchOp == FindExSearchLimitToDirectories;
    // A search for folders over a wildcard (a probe, a folder's sub-folders) need not gather a
    // big folder's files, nor keep them.
    ListingResult read = foldersOnly && wildcards ? Listings().FoldersOf(*posix, Descriptor::Keep)
                                                  : Listings().Of(*posix, Check::Now, Descriptor::Keep);
    const int err = read.error;
    search->self = read.status;
    search->fd = read.fd;
    auto listing = std::move(read.listing);
    search->folder = *posix;
    if (!listing && !wildcards && (err == EACCES || err == EPERM)) {
        // A folder one may pass through without reading it: one entry by its own name.
        unsigned char kind = DT_UNKNOWN;
        if (auto name = EntryPassedThrough(*posix, mask, kind))
            search->found.push_back({*name, *name, kind});
    } else if (!listing) {
        SetLastError(err == ENOENT ? ERROR_PATH_NOT_FOUND : (err == ENOTDIR ? ERROR_DIRECTORY : ErrorFromErrno(err)));
        return INVALID_HANDLE_VALUE;
    }

    search->networkRoots = NetworkRootsIn(*posix);
    if (wildcards && !driveRoot && *posix != "/") {
        for (const char* dot : {".", ".."})
            if (MaskMatches(mask, dot))
                search->found.push_back({dot, dot, DT_DIR});
    }
    // A folder given in POSIX form is mapped as it stands: its entries go by their names on disk.
    if (listing)
        appendMatching(*listing, *posix, mask, literalName, IsPosixForm(folder), foldersOnly, search->found);
    search->listing = std::move(listing);
    if (!advance(*search, data)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::lock_guard lock(gMutex);
    const HANDLE h = gNextHandle++;
    gSearches[h] = std::move(search);
    return h;
}

int FindNextFileA(HANDLE handle, WIN32_FIND_DATAA* data)
{
    const std::shared_ptr<Search> search = searchOf(handle);
    if (!search) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::lock_guard handing(search->handing);
    if (!advance(*search, data)) {
        SetLastError(ERROR_NO_MORE_FILES);
        return 0;
    }
    return 1;
}

int FindClose(HANDLE handle)
{
    // A search being handed out on another thread meanwhile goes once that is done.
    std::shared_ptr<Search> closed;
    std::lock_guard lock(gMutex);
    if (const auto it = gSearches.find(handle); it != gSearches.end()) {
        closed = std::move(it->second);
        gSearches.erase(it);
    }
    if (!closed) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return 1;
}

std::vector<std::string> ListFileNames(const std::string& folder, const std::string& mask)
{
    std::vector<std::string> names;
    uint32_t error = 0;
    const auto posix = ToPosixPath(folder.empty() ? std::string(".") : folder, &error);
    if (!posix)
        return names;
    Search s;
    s.folder = *posix;
    const ListingResult read = Listings().Of(*posix, Check::Now, Descriptor::Keep);
    s.self = read.status;
    s.fd = read.fd;
    const auto& listing = read.listing;
    if (!listing) {
        const int err = read.error;
        SetLastError(err == ENOENT ? ERROR_PATH_NOT_FOUND : (err == ENOTDIR ? ERROR_DIRECTORY : ErrorFromErrno(err)));
        return names;
    }
    std::vector<Found> found;
    appendMatching(*listing, *posix, mask, false, IsPosixForm(folder), false, found);
    for (Found& e : found) {
        if (AttributesOf(e.name, 0) & FILE_ATTRIBUTE_HIDDEN)
            continue;
        bool plainFile = e.type == DT_REG;
        if (e.type == DT_LNK || e.type == DT_UNKNOWN) {
            // Only these need a look: where a link leads, what the file system did not say; not
            // into a network file system that does not answer.
            struct stat st;
            plainFile = leadsWhereAnswered(s, e.name, e.type) && entryStatus(s, e.name, st) && S_ISREG(st.st_mode);
        }
        // Folders, FIFOs, sockets and devices are no files to play.
        if (plainFile)
            names.push_back(std::move(e.shown));
    }
    SetLastError(ERROR_SUCCESS);
    return names;
}

std::vector<WIN32_FIND_DATAA> ListFolder(const std::string& folder, const std::string& mask, bool filesOnly)
{
    std::vector<WIN32_FIND_DATAA> found;
    std::string pattern = folder;
    if (!pattern.empty() && !IsPathSeparator(pattern.back()))
        pattern += '\\';
    WIN32_FIND_DATAA data;
    const HANDLE h = FindFirstFileA(pattern + mask, &data);
    if (h == INVALID_HANDLE_VALUE)
        return found;
    do {
        if (data.cFileName == "." || data.cFileName == "..")
            continue;
        if (filesOnly && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        found.push_back(data);
    } while (FindNextFileA(h, &data));
    FindClose(h);
    SetLastError(ERROR_SUCCESS);
    return found;
}

} // namespace platform
