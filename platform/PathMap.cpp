#include "platform/PathMap.h"

#include "platform/DirectoryCache.h"
#include "platform/Drives.h"
#include "platform/EntryNames.h"
#include "platform/LastError.h"
#include "platform/NetworkProbe.h"
#include "platform/PathSyntax.h"
#include "platform/RealPath.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The non-empty components of s between separators: "\\" and "/", or "/" alone.
std::vector<std::string_view> splitComponents(std::string_view s, bool slashOnly = false)
{
    const auto separator = [slashOnly](char c) { return c == '/' || (c == '\\' && !slashOnly); };
    std::vector<std::string_view> parts;
    parts.reserve(16);
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && separator(s[i]))
            ++i;
        const size_t start = i;
        while (i < s.size() && !separator(s[i]))
            ++i;
        if (i > start)
            parts.emplace_back(s.substr(start, i - start));
    }
    return parts;
}

std::string join(const std::string& dir, std::string_view name)
{
    std::string path;
    path.reserve(dir.size() + 1 + name.size());
    if (dir != "/")
        path = dir;
    path += '/';
    path += name;
    return path;
}

std::string currentPosixDirectory()
{
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
}

// The drive whose root holds posix, the longest root first.
const DriveInfo* driveHolding(const std::vector<DriveInfo>& drives, const std::string& posix, std::string& rest)
{
    const DriveInfo* best = nullptr;
    size_t bestLength = 0;
    for (const DriveInfo& d : drives) {
        if (d.root.empty())
            continue;
        // A root named through a symbolic link also holds the paths under its real folder. A
        // network root is not resolved: it may not answer, and mount points are real folders.
        std::error_code ec;
        const std::string canonical =
            d.kind == DRIVE_REMOTE ? d.root : std::filesystem::weakly_canonical(d.root, ec).string();
        for (const std::string& root : {d.root, ec ? d.root : canonical}) {
            if (IsAtOrBelow(posix, root) && (!best || root.size() > bestLength)) {
                best = &d;
                bestLength = root.size();
                rest = root == "/" ? posix.substr(1) : posix.substr(std::min(posix.size(), root.size() + 1));
            }
        }
    }
    return best;
}

std::optional<std::string> fail(uint32_t code, uint32_t* error)
{
    SetLastError(code);
    if (error)
        *error = code;
    return std::nullopt;
}

// The error for a folder on the way that could not be listed.
uint32_t folderError(int err)
{
    switch (err) {
    case ENOENT: return ERROR_PATH_NOT_FOUND;
    case ENOTDIR: return ERROR_DIRECTORY;
    }
    return ErrorFromErrno(err);
}

// One folder a walk passed: the component as asked, the folder's POSIX path, and where it
// leads (links resolved).
struct WalkedFolder {
    std::string part;
    std::string folder;
    std::string real;
};

// What the walks on one thread remember. The folders the last walk found: the items of a folder
// are resolved one after another, and each would otherwise look up every folder above it again;
// they serve while no kept listing was read again or forgotten and every listing they came from
// is still trusted (or a CheckEachFolderOnce lives). And where the base of a walk leads, trusted
// as briefly as a listing.
struct WalkMemo {
    std::string base;
    std::vector<WalkedFolder> folders;   // folders[i]: the folder of the components up to i
    uint64_t generation = 0;             // of the listings, when folders were found
    int64_t trustedUntil = 0;            // the trust of the listings folders came from
    std::string resolvedBase;
    std::string realBase;                // where resolvedBase leads
    int64_t realBaseUntil = 0;
    int keepers = 0;                     // how many CheckEachFolderOnce live on the thread
};
thread_local WalkMemo tMemo;

// Whether a listing failed only because the folder may be entered but not read.
bool unreadable(int err) { return err == EACCES || err == EPERM; }

// How many of the folders above the last of parts the memo gives for a walk from base: as far
// as they are the same, while the memo serves; none for a walk that checks every folder.
size_t foldersRemembered(const WalkMemo& memo, const DirectoryCache& listings, const std::string& base,
                         const std::vector<std::string_view>& parts, bool check, uint64_t generation)
{
    if (check || memo.base != base || memo.generation != generation
        || (memo.keepers == 0 && listings.Now() >= memo.trustedUntil))
        return 0;
    const size_t limit = std::min(memo.folders.size(), parts.empty() ? 0 : parts.size() - 1);
    size_t same = 0;
    while (same < limit && memo.folders[same].part == parts[same])
        ++same;
    return same;
}

// Where base leads, links resolved: as the memo has it while that is trusted, else resolved now;
// null (with code) when it cannot be resolved.
const std::string* realBase(WalkMemo& memo, const std::string& base, int64_t now, uint32_t& code)
{
    if (memo.resolvedBase != base || now >= memo.realBaseUntil) {
        auto resolved = ResolvePath(base, Resolve::Links, &code);
        if (!resolved)
            return nullptr;
        memo.resolvedBase = base;
        memo.realBase = std::move(*resolved);
        memo.realBaseUntil = now + int64_t(kTrustMilliseconds) * 1'000'000;
    }
    return &memo.realBase;
}

// The entry a component names in its folder, and its kind as listed.
struct NamedEntry {
    std::shared_ptr<const Listing> listing;   // that entry belongs to
    const Listing::Entry* entry = nullptr;
    std::optional<std::string> passed;        // the name in a folder passed through unread
    unsigned char kind = DT_UNKNOWN;

    // Its name on disk; null where none matches.
    const std::string* name() const { return passed ? &*passed : entry ? &entry->name : nullptr; }
};

// Looks component up in the listing of folder, checked again when the name is not in it
// (check: checked in any case); trustedUntil falls to the listing's trust. False (with code)
// where the folder cannot be listed; first says it is the walk's base, where a folder that is
// not there is a medium that is not.
bool lookUp(DirectoryCache& listings, const std::string& folder, std::string_view component, bool check, bool first,
            NamedEntry& named, int64_t& trustedUntil, uint32_t& code)
{
    ListingResult read = listings.Of(folder, check ? Check::Now : Check::WhenUntrusted);
    trustedUntil = std::min(trustedUntil, read.trustedUntil);
    if (read.listing) {
        const Listing::Entry* entry = FindEntry(*read.listing, component);
        if (!entry && !check) {
            read = listings.Of(folder, Check::Now);
            trustedUntil = std::min(trustedUntil, read.trustedUntil);
            entry = read.listing ? FindEntry(*read.listing, component) : nullptr;
        }
        named.listing = std::move(read.listing);
        named.entry = entry;
        if (entry)
            named.kind = entry->type;
        return true;
    }
    if (unreadable(read.error)) {
        // A folder one may pass through without reading it: its entries by their own names.
        named.passed = EntryPassedThrough(folder, component, named.kind);
        trustedUntil = 0;
        return true;
    }
    code = first && read.error == ENOENT ? ERROR_NOT_READY : folderError(read.error);
    return false;
}

// Why a walk stops at a component that names no entry; ERROR_SUCCESS where it goes on with the
// component as spelled (the last one, within the length of a name). A component is measured
// only where no name on disk matches it: the upper-case form of a name can be longer.
uint32_t unnamedError(std::string_view component, bool last)
{
    if (component.size() > NAME_MAX)
        return ERROR_FILENAME_EXCED_RANGE;
    return last ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
}

// Whether the folder a walk ends in (real: where it leads) can be reached: the root of a network
// mount, or a link into one, answers; a drive root (a walk of no components) is there.
bool reachable(const std::string& folder, const std::string& real, bool driveRoot, uint32_t& code)
{
    if (!RealPathAnswers(real)) {
        code = ERROR_BAD_NETPATH;
        return false;
    }
    if (!driveRoot)
        return true;
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) {
        code = errno == ENOENT ? ERROR_NOT_READY : ErrorFromErrno(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        code = ERROR_DIRECTORY;
        return false;
    }
    return true;
}

// Walks the components from base; check asks every folder's listing to be checked. listed
// receives the listed kind of the last component. Where each folder leads (links resolved) is
// followed beside it, so that a network root reached through a link answers before anything
// below it is touched.
std::optional<std::string> walk(const std::string& base, const std::vector<std::string_view>& parts, bool check,
                                uint32_t& code, unsigned char& listed)
{
    listed = DT_UNKNOWN;
    DirectoryCache& listings = Listings();
    WalkMemo& memo = tMemo;
    const uint64_t generation = listings.Generation();
    const size_t start = foldersRemembered(memo, listings, base, parts, check, generation);
    std::string current = start > 0 ? memo.folders[start - 1].folder : base;
    int64_t trustedUntil = start > 0 ? memo.trustedUntil : INT64_MAX;
    memo.base = base;
    memo.folders.resize(start);
    // Room for every folder of this walk, so that real keeps pointing where it points.
    memo.folders.reserve(parts.size());
    memo.generation = generation;
    memo.trustedUntil = start > 0 ? trustedUntil : 0;
    // Where current leads: a folder of the memo, or own.
    const std::string* real = start > 0 ? &memo.folders[start - 1].real : realBase(memo, base, listings.Now(), code);
    if (!real)
        return std::nullopt;
    std::string own;

    for (size_t i = start; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        if (!RealPathAnswers(*real)) {
            code = ERROR_BAD_NETPATH;
            return std::nullopt;
        }
        NamedEntry named;
        if (!lookUp(listings, current, parts[i], check, i == 0, named, trustedUntil, code))
            return std::nullopt;
        const std::string* name = named.name();
        if (!name && (code = unnamedError(parts[i], last)) != ERROR_SUCCESS)
            return std::nullopt;
        const std::string_view step = name ? std::string_view(*name) : parts[i];
        current = join(current, step);
        if (current.size() >= PATH_MAX) {
            code = ERROR_FILENAME_EXCED_RANGE;
            return std::nullopt;
        }
        if (last && name)
            listed = named.kind;
        // A plain file (or a name not on disk) at the end lies on its folder's file system, which
        // answered: it needs neither resolving nor another question.
        if (last && (!name || named.kind == DT_REG))
            return current;
        auto next = ResolveEntry(*real, step, named.kind, &code);
        if (!next)
            return std::nullopt;
        if (name && memo.folders.size() == i) {
            memo.folders.push_back({std::string(parts[i]), current, std::move(*next)});
            memo.trustedUntil = trustedUntil;
            real = &memo.folders.back().real;
        } else {
            own = std::move(*next);
            real = &own;
        }
    }
    if (!reachable(current, *real, parts.empty(), code))
        return std::nullopt;
    return current;
}

// The drive-path name of the entry name of the POSIX folder folder (real: where it leads, links
// resolved; nothing where a network root on the way did not answer); nothing when it has none.
// A name not on disk, or in a folder that cannot be read, keeps its spelling where no entry,
// plain or mangled, would answer to it. A folder's own name handed out is recorded (see
// HandOut): it keeps its upper-case form.
std::optional<std::string> driveNameIn(const std::string& folder, const std::optional<std::string>& real,
                                       std::string_view name, bool onTheWay, unsigned char& kind)
{
    kind = DT_UNKNOWN;
    const bool ownNameServes = name.find('\\') == std::string_view::npos && !HasMangledForm(name);
    if (!real || !RealPathAnswers(*real))
        return ownNameServes ? std::optional<std::string>(name) : std::nullopt;
    auto listing = Listings().Of(folder).listing;
    const auto exact = [&]() -> const Listing::Entry* {
        const Listing::Entry* e = listing ? listing->Find(name) : nullptr;
        return e && e->name == name ? e : nullptr;
    };
    const Listing::Entry* entry = exact();
    if (!entry && listing) {
        listing = Listings().Of(folder, Check::Now).listing;
        entry = exact();
    }
    if (entry) {
        kind = entry->type;
        std::string drive = DriveNameOf(*listing, *entry);
        if (drive.empty())
            return std::nullopt;
        if (drive == entry->name && (onTheWay || entry->type == DT_DIR || entry->type == DT_LNK || entry->type == DT_UNKNOWN))
            HandOut(FolderKey(folder), drive);
        return drive;
    }
    if (!ownNameServes || (listing && FindEntry(*listing, name)))
        return std::nullopt;
    // A folder that cannot be read: its entries are passed through by the names handed out.
    struct stat st;
    if (!listing && (onTheWay || (lstat(join(folder, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))))
        HandOut(FolderKey(folder), name, true);
    return std::string(name);
}

// The drive path of letter for the POSIX path rest below root, each component by its name.
std::optional<std::string> drivePathBelow(char letter, const std::string& root, std::string_view rest)
{
    std::string drive = DriveRootOf(letter);
    std::string folder = root;
    auto real = ResolvePath(root, Resolve::Links);
    const std::vector<std::string_view> parts = splitComponents(rest, true);
    for (size_t i = 0; i < parts.size(); ++i) {
        unsigned char kind = DT_UNKNOWN;
        const auto name = driveNameIn(folder, real, parts[i], i + 1 < parts.size(), kind);
        if (!name)
            return std::nullopt;
        if (drive.back() != '\\')
            drive += '\\';
        drive += *name;
        folder = join(folder, parts[i]);
        // The listing's kind spares a look at what is no link.
        if (real)
            real = ResolveEntry(*real, parts[i], kind);
    }
    return drive;
}

} // namespace

std::optional<std::string> ToPosixPath(std::string_view path, uint32_t* error)
{
    return ToPosixPath(path, error, nullptr);
}

std::optional<std::string> ToPosixPath(std::string_view path, uint32_t* error, unsigned char* listed)
{
    if (listed)
        *listed = DT_UNKNOWN;
    if (path.empty())
        return fail(ERROR_INVALID_NAME, error);
    if (path.size() >= PATH_MAX)
        return fail(ERROR_FILENAME_EXCED_RANGE, error);
    if (IsPosixForm(path)) {
        if (!PathAnswers(path))
            return fail(ERROR_BAD_NETPATH, error);
        return std::string(path);
    }

    std::string base;
    std::string_view rest = path;
    if (const auto letter = DriveLetterOf(path)) {
        const auto drive = DriveOf(*letter);
        if (!drive)
            return fail(ERROR_PATH_NOT_FOUND, error);
        if (drive->root.empty())
            return fail(ERROR_NOT_READY, error);
        if (drive->kind == DRIVE_REMOTE && !RootAnswers(drive->root))
            return fail(ERROR_BAD_NETPATH, error);
        base = drive->root;
        rest = path.substr(2);
    } else {
        base = currentPosixDirectory();
        if (IsPathSeparator(path.front())) {
            std::string within;
            const auto drives = Drives();
            const DriveInfo* d = driveHolding(drives, base, within);
            base = d ? d->root : "/";
        }
    }

    std::vector<std::string_view> parts = splitComponents(rest);
    size_t kept = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == ".")
            continue;
        if (parts[i] == "..") {
            if (kept > 0)
                --kept;
            continue;
        }
        parts[kept++] = parts[i];
    }
    parts.resize(kept);

    uint32_t code = ERROR_SUCCESS;
    unsigned char kind = DT_UNKNOWN;
    auto result = walk(base, parts, false, code, kind);
    // A listing trusted without a check may be a few milliseconds old: a failure is worth one
    // more walk that checks every folder.
    if (!result && code != ERROR_FILENAME_EXCED_RANGE && code != ERROR_BAD_NETPATH)
        result = walk(base, parts, true, code, kind);
    if (!result)
        return fail(code, error);
    if (error)
        *error = ERROR_SUCCESS;
    if (listed)
        *listed = kind;
    return result;
}

std::optional<std::string> ToDrivePath(std::string_view posixPath)
{
    if (posixPath.empty() || posixPath.front() != '/')
        return std::nullopt;
    std::string normal = "/";
    for (const std::string_view c : splitComponents(posixPath, true)) {
        if (c == ".")
            continue;
        if (c == "..") {
            const size_t slash = normal.rfind('/');
            normal.resize(slash == 0 ? 1 : slash);
            continue;
        }
        normal = join(normal, c);
    }
    std::string rest;
    const auto drives = Drives();
    const DriveInfo* d = driveHolding(drives, normal, rest);
    if (!d)
        return std::nullopt;
    // The root as it was found in the path, which may be the real folder of a linked root.
    std::string root = normal.substr(0, normal.size() - rest.size());
    if (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return drivePathBelow(d->letter, root, rest);
}

std::optional<std::string> DrivePathSpelling(std::string_view path)
{
    const auto letter = DriveLetterOf(path);
    if (!letter)
        return std::nullopt;
    const auto drive = DriveOf(*letter);
    const auto posix = ToPosixPath(path);
    if (!drive || drive->root.empty() || !posix)
        return std::nullopt;
    // The walk joined the drive's root and the names it found.
    const std::string& root = drive->root;
    const std::string rest = *posix == root ? std::string() : posix->substr(root == "/" ? 1 : root.size() + 1);
    return drivePathBelow(drive->letter, root, rest);
}

CheckEachFolderOnce::CheckEachFolderOnce()
{
    if (tMemo.keepers++ == 0)
        DirectoryCache::TrustCheckedSince(Listings().Now());
}

CheckEachFolderOnce::~CheckEachFolderOnce()
{
    if (--tMemo.keepers == 0)
        DirectoryCache::TrustCheckedSince(0);
}

void ForgetListings() { Listings().ForgetAll(); }

} // namespace platform
