#include "platform/DirectoryCache.h"

#include "platform/Drives.h"
#include "platform/Text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <functional>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/inotify.h>
#include <sys/stat.h>

namespace platform {

namespace {

// A listing read within this time of the folder's last change may have missed a second change
// in the same clock tick of the file system, so it is read again next time.
constexpr int64_t kRacyNanoseconds = 50'000'000;

// The share of one kept listing besides its entries: the listing, the cache's record and path.
constexpr size_t kListingBytes = 512;

// How long a listing of a folder whose time cannot be trusted, and that no watch guards, serves.
constexpr int64_t kUnwatchedNanoseconds = int64_t(kUnwatchedMilliseconds) * 1'000'000;

// How a listing just read can be known to be current later.
struct Freshness {
    bool timed = true;      // its folder's time follows every change of its entries
    int watch = -1;         // else the inotify watch that sees its changes, if one could be set
    int64_t watchedAt = 0;  // steady clock, just before the watch was set
};

struct Kept {
    std::shared_ptr<const Listing> listing;
    struct stat status;  // of the folder, when the listing was last read or checked
    bool racy;
    int64_t checkedAt;   // steady clock
    int64_t readAt;      // steady clock
    Freshness fresh;
    size_t weight;
    bool held;           // heavier than the bound: held while in use, outside gUse and gKeptBytes
    std::list<std::string>::iterator use;   // its place in gUse, unless held
};

std::mutex gMutex;
// Guarded by gMutex.
std::unordered_map<std::string, Kept> gKept;
std::list<std::string> gUse;   // the folders of gKept that are not held, the one used last first
size_t gKeptBytes = 0;
std::string gHeld;             // the folder of the held listing, empty when none is held

// How the held listing is in use: the listings handed out that are still held by their callers,
// and when it was last handed out or let go by one (steady clock). The callers' releases update
// it from any thread, without the lock.
struct HeldUse {
    std::atomic<int> leases{0};
    std::atomic<int64_t> lastUse{0};
};
std::shared_ptr<HeldUse> gHeldUse;
std::atomic<uint64_t> gGeneration{0};
std::unordered_map<int, int> gWatchUses;       // inotify watch -> listings it guards
std::unordered_map<int, int64_t> gWatchSaw;    // inotify watch -> when a change it saw was taken

// The inotify instance of the watches; -1 when the system gives none.
int inotifyFd()
{
    static const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return fd;
}

constexpr int64_t kTrustNanoseconds = int64_t(kTrustMilliseconds) * 1'000'000;
constexpr int64_t kHoldNanoseconds = int64_t(kHoldMilliseconds) * 1'000'000;

int64_t nanos(const timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

int64_t steadyNow()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return nanos(t);
}

uint32_t upperHash(std::string_view upper) { return uint32_t(std::hash<std::string_view>{}(upper)); }

// Whether upper is CharUpper(name), without building that where name is ASCII.
bool upperEquals(std::string_view name, std::string_view upper)
{
    for (const char c : name)
        if (static_cast<unsigned char>(c) >= 0x80)
            return CharUpper(name) == upper;
    if (name.size() != upper.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i)
        if ((name[i] >= 'a' && name[i] <= 'z' ? char(name[i] - 32) : name[i]) != upper[i])
            return false;
    return true;
}

// The heap block of a name: none up to the 15 bytes a string holds in place, else malloc's
// 16-byte steps with its 8-byte header.
size_t nameBytes(const std::string& name) { return name.size() < 16 ? 0 : (name.size() + 1 + 8 + 15) & ~size_t(15); }

size_t entryWeight(const std::string& name) { return sizeof(Listing::Entry) + sizeof(Listing::Keyed) + nameBytes(name); }

// Whether the kind a listing gives leaves open that the entry is a folder.
bool mayBeFolder(unsigned char type) { return type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN; }

// Lets go of a watch that guarded one kept listing; the last one removes it.
// Caller holds gMutex.
void releaseWatch(int watch)
{
    if (watch < 0)
        return;
    const auto it = gWatchUses.find(watch);
    if (it != gWatchUses.end() && --it->second > 0)
        return;
    if (it != gWatchUses.end())
        gWatchUses.erase(it);
    gWatchSaw.erase(watch);
    inotify_rm_watch(inotifyFd(), watch);
}

// Opens dir before looking at it, so that a folder not kept costs no stat by path: st receives
// the open folder's status and now the time just before its entries are read. The entries are
// read with getdents64 directly, which spares the second status opendir would take. With keep
// given, the folder stays open and *keep receives its descriptor. With foldersOnly, entries
// that are surely not folders are gathered only while the listing weighs at most
// kMaxGatheredBytes; past that they are dropped, and if any was, the listing is not whole.
std::shared_ptr<Listing> readListing(const std::string& dir, int& err, struct stat& st, timespec& now, int* keep,
                                     Freshness& fresh, bool foldersOnly = false)
{
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return nullptr;
    }
    const auto fail = [&] {
        err = errno;
        close(fd);
        if (fresh.watch >= 0) {
            std::lock_guard lock(gMutex);
            releaseWatch(fresh.watch);
            fresh.watch = -1;
        }
        return nullptr;
    };
    if (fstat(fd, &st) != 0)
        return fail();
    // Where the folder's time says nothing, a watch set before the entries are read sees every
    // change after; a network file system's changes happen elsewhere, unseen by a watch.
    const std::string type = FileSystemTypeOf(uint64_t(st.st_dev), dir);
    fresh.timed = KeepsFolderTimes(type);
    if (!fresh.timed && !IsNetworkFileSystem(type) && inotifyFd() >= 0) {
        // Counted at once: the same folder's watch of another listing may go meanwhile.
        std::lock_guard lock(gMutex);
        fresh.watchedAt = steadyNow();
        fresh.watch = inotify_add_watch(inotifyFd(), ("/proc/self/fd/" + std::to_string(fd)).c_str(),
                                        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF
                                            | IN_MOVE_SELF | IN_ONLYDIR);
        if (fresh.watch >= 0)
            ++gWatchUses[fresh.watch];
    }
    clock_gettime(CLOCK_REALTIME, &now);
    auto listing = std::make_shared<Listing>();
    listing->folder = dir;
    auto& entries = listing->entries;
    size_t gathered = kListingBytes;
    bool sparing = false;   // past kMaxGatheredBytes: surely-not-folders are dropped
    alignas(dirent64) char buffer[32768];
    for (;;) {
        const ssize_t got = getdents64(fd, buffer, sizeof buffer);
        if (got < 0)
            return fail();
        if (got == 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
            at += e->d_reclen;
            const std::string_view name = e->d_name;
            if (name == "." || name == "..")
                continue;
            if (sparing && !mayBeFolder(e->d_type)) {
                listing->whole = false;
                continue;
            }
            entries.push_back({std::string(name), e->d_type});
            if (foldersOnly && !sparing && (gathered += entryWeight(entries.back().name)) > kMaxGatheredBytes) {
                sparing = true;
                if (std::erase_if(entries, [](const Listing::Entry& entry) { return !mayBeFolder(entry.type); }) > 0)
                    listing->whole = false;
                entries.shrink_to_fit();
            }
        }
    }
    if (keep)
        *keep = fd;
    else
        close(fd);
    std::sort(entries.begin(), entries.end(),
        [](const Listing::Entry& a, const Listing::Entry& b) { return a.name < b.name; });
    entries.shrink_to_fit();
    if (listing->whole) {
        auto& byUpper = listing->byUpper;
        byUpper.reserve(entries.size());
        for (uint32_t i = 0; i < entries.size(); ++i)
            byUpper.push_back({upperHash(CharUpper(entries[i].name)), i});
        std::sort(byUpper.begin(), byUpper.end(), [](const Listing::Keyed& a, const Listing::Keyed& b) {
            return a.hash != b.hash ? a.hash < b.hash : a.index < b.index;
        });
    }
    return listing;
}

// Caller holds gMutex for all of these.

// Marks kept used and returns its listing to hand out. The held listing goes out on a lease
// that marks when the caller lets go of it, so the time it may go unused runs from then.
std::shared_ptr<const Listing> handOut(Kept& kept)
{
    if (!kept.held) {
        gUse.splice(gUse.begin(), gUse, kept.use);
        return kept.listing;
    }
    std::shared_ptr<HeldUse> use = gHeldUse;
    ++use->leases;
    use->lastUse = steadyNow();
    return std::shared_ptr<const Listing>(kept.listing.get(), [owner = kept.listing, use](const Listing*) {
        use->lastUse = steadyNow();
        --use->leases;
    });
}

void forget(std::unordered_map<std::string, Kept>::iterator it)
{
    releaseWatch(it->second.fresh.watch);
    if (it->second.held) {
        gHeld.clear();
    } else {
        gKeptBytes -= it->second.weight;
        gUse.erase(it->second.use);
    }
    gKept.erase(it);
    ++gGeneration;
}

// Lets go of the held listing once no caller holds it and none has for kHoldNanoseconds.
void releaseUnusedHold()
{
    if (!gHeld.empty() && gHeldUse->leases == 0 && steadyNow() - gHeldUse->lastUse >= kHoldNanoseconds)
        forget(gKept.find(gHeld));
}

// Keeps a listing just read in place of what was kept for dir, making room by forgetting the
// listings used longest ago, and returns it to hand out. A listing heavier than the whole bound
// is held in place of the one held before; a listing that is not whole only puts the old one
// aside.
std::shared_ptr<const Listing> keep(const std::string& dir, std::shared_ptr<const Listing> listing,
                                    const struct stat& st, bool racy, int64_t checkedAt, Freshness fresh)
{
    if (const auto it = gKept.find(dir); it != gKept.end())
        forget(it);
    if (!listing->whole) {
        releaseWatch(fresh.watch);
        return listing;
    }
    const size_t weight = ListingWeight(*listing);
    const bool held = weight > kMaxKeptListingBytes;
    if (held) {
        if (!gHeld.empty())
            forget(gKept.find(gHeld));
        gHeld = dir;
        gHeldUse = std::make_shared<HeldUse>();
    } else {
        while (gKeptBytes + weight > kMaxKeptListingBytes)
            forget(gKept.find(gUse.back()));
        gUse.push_front(dir);
        gKeptBytes += weight;
    }
    const auto it = gKept.emplace(dir, Kept{std::move(listing), st, racy, checkedAt, checkedAt, fresh, weight, held,
                                            held ? std::list<std::string>::iterator{} : gUse.begin()}).first;
    return handOut(it->second);
}

// Forgets the kept listings whose folders' watches saw a change; all watched ones when the
// kernel dropped events.
void takeWatchEvents()
{
    if (gWatchUses.empty())
        return;
    alignas(inotify_event) char buffer[8192];
    std::vector<int> changed;
    bool overflow = false;
    for (;;) {
        const ssize_t got = read(inotifyFd(), buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW)
                overflow = true;
            else
                changed.push_back(e->wd);
        }
    }
    if (!overflow && changed.empty())
        return;
    // A listing being read meanwhile, not kept yet, learns of it when it is kept.
    const int64_t now = steadyNow();
    for (const int watch : changed)
        if (gWatchUses.count(watch))
            gWatchSaw[watch] = now;
    if (overflow)
        for (const auto& [watch, uses] : gWatchUses)
            gWatchSaw[watch] = now;
    for (auto it = gKept.begin(); it != gKept.end();) {
        const int watch = it->second.fresh.watch;
        const auto next = std::next(it);
        if (watch >= 0 && (overflow || std::find(changed.begin(), changed.end(), watch) != changed.end()))
            forget(it);
        it = next;
    }
}

// Whether the kept listing still serves by what its folder's file system can promise: a folder
// whose time follows its entries, by its status; another under a watch, while the watch saw no
// change (see takeWatchEvents); another still, only for a short time after it was read.
bool stillServes(const Kept& kept, const struct stat& st, int64_t now)
{
    if (kept.racy || kept.status.st_dev != st.st_dev || kept.status.st_ino != st.st_ino
        || nanos(kept.status.st_mtim) != nanos(st.st_mtim))
        return false;
    return kept.fresh.timed || kept.fresh.watch >= 0 || now - kept.readAt < kUnwatchedNanoseconds;
}

// See TrustListingsCheckedSince.
thread_local int64_t tTrustedSince = 0;

// The kept listing of dir, checked against the folder's status now unless trusted (check not
// set, checked within kTrustNanoseconds, not racy); null when none is kept or it is out of date.
// See ListingOf for the rest.
std::shared_ptr<const Listing> keptListing(const std::string& dir, int& err, bool check, struct stat* current,
                                           int64_t* trustedUntil, bool& failed)
{
    failed = false;
    {
        std::lock_guard lock(gMutex);
        releaseUnusedHold();
        const auto it = gKept.find(dir);
        if (it == gKept.end())
            return nullptr;
        const bool trusted = steadyNow() - it->second.checkedAt < kTrustNanoseconds
            || (tTrustedSince != 0 && it->second.checkedAt >= tTrustedSince);
        if (!check && !it->second.racy && trusted) {
            if (trustedUntil)
                *trustedUntil = it->second.checkedAt + kTrustNanoseconds;
            return handOut(it->second);
        }
    }
    struct stat st;
    failed = true;
    if (stat(dir.c_str(), &st) != 0) {
        err = errno;
        return nullptr;
    }
    if (!S_ISDIR(st.st_mode)) {
        err = ENOTDIR;
        return nullptr;
    }
    failed = false;
    std::lock_guard lock(gMutex);
    takeWatchEvents();
    const auto it = gKept.find(dir);
    const int64_t now = steadyNow();
    if (it == gKept.end() || !stillServes(it->second, st, now))
        return nullptr;
    it->second.status = st;
    it->second.checkedAt = now;
    if (current)
        *current = st;
    if (trustedUntil)
        *trustedUntil = it->second.checkedAt + kTrustNanoseconds;
    return handOut(it->second);
}

// Reads dir and keeps what was read (see keep); the rest as for ListingOf.
std::shared_ptr<const Listing> freshListing(const std::string& dir, int& err, struct stat* current, int* fd,
                                            int64_t* trustedUntil, bool foldersOnly)
{
    struct stat st;
    timespec now;
    Freshness fresh;
    std::shared_ptr<const Listing> listing = readListing(dir, err, st, now, fd, fresh, foldersOnly);
    if (!listing)
        return nullptr;
    if (current)
        *current = st;
    std::lock_guard lock(gMutex);
    const int64_t checkedAt = steadyNow();
    // A watched folder's changes after the watch was set are seen whatever its time says; one
    // the watch saw while it was read was taken before the listing is kept.
    const auto saw = gWatchSaw.find(fresh.watch);
    const bool racy = fresh.watch < 0 ? nanos(now) - nanos(st.st_mtim) < kRacyNanoseconds
                                      : saw != gWatchSaw.end() && saw->second >= fresh.watchedAt;
    if (trustedUntil && !racy)
        *trustedUntil = checkedAt + kTrustNanoseconds;
    return keep(dir, std::move(listing), st, racy, checkedAt, fresh);
}

} // namespace

const Listing::Entry* Listing::Find(std::string_view component) const
{
    const std::string upper = CharUpper(component);
    const uint32_t hash = upperHash(upper);
    const Entry* first = nullptr;
    auto it = std::lower_bound(byUpper.begin(), byUpper.end(), hash,
                               [](const Keyed& k, uint32_t h) { return k.hash < h; });
    for (; it != byUpper.end() && it->hash == hash; ++it) {
        const Entry& e = entries[it->index];
        if (e.name == component)
            return &e;
        if (!first && upperEquals(e.name, upper))
            first = &e;
    }
    return first;
}

std::vector<uint32_t> Listing::Alike(std::string_view upper) const
{
    std::vector<uint32_t> alike;
    const uint32_t hash = upperHash(upper);
    auto it = std::lower_bound(byUpper.begin(), byUpper.end(), hash,
                               [](const Keyed& k, uint32_t h) { return k.hash < h; });
    for (; it != byUpper.end() && it->hash == hash; ++it)
        if (upperEquals(entries[it->index].name, upper))
            alike.push_back(it->index);
    return alike;
}

int64_t SteadyNanoseconds() { return steadyNow(); }

uint64_t ListingGeneration() { return gGeneration.load(); }

std::shared_ptr<const Listing> ListingOf(const std::string& dir, int& err, bool check, struct stat* current, int* fd,
                                         int64_t* trustedUntil)
{
    if (fd)
        *fd = -1;
    if (trustedUntil)
        *trustedUntil = 0;
    bool failed = false;
    if (auto listing = keptListing(dir, err, check, current, trustedUntil, failed); listing || failed)
        return listing;
    return freshListing(dir, err, current, fd, trustedUntil, false);
}

std::shared_ptr<const Listing> FolderListingOf(const std::string& dir, int& err, struct stat* current, int* fd)
{
    if (fd)
        *fd = -1;
    bool failed = false;
    if (auto listing = keptListing(dir, err, true, current, nullptr, failed); listing || failed)
        return listing;
    return freshListing(dir, err, current, fd, nullptr, true);
}

size_t ListingWeight(const Listing& listing)
{
    size_t weight = kListingBytes + listing.entries.capacity() * sizeof(Listing::Entry)
        + listing.byUpper.capacity() * sizeof(Listing::Keyed);
    for (const auto& e : listing.entries)
        weight += nameBytes(e.name);
    return weight;
}

size_t KeptListingBytes()
{
    std::lock_guard lock(gMutex);
    return gKeptBytes;
}

size_t HeldListingBytes()
{
    std::lock_guard lock(gMutex);
    releaseUnusedHold();
    return gHeld.empty() ? 0 : gKept.find(gHeld)->second.weight;
}

bool IsListingKept(const std::string& dir)
{
    std::lock_guard lock(gMutex);
    releaseUnusedHold();
    const auto it = gKept.find(dir);
    return it != gKept.end() && !it->second.held;
}

std::shared_ptr<const Listing> RecentListing(const std::string& dir, struct stat& status)
{
    std::lock_guard lock(gMutex);
    const auto it = gKept.find(dir);
    if (it == gKept.end() || steadyNow() - it->second.checkedAt >= kTrustNanoseconds)
        return nullptr;
    status = it->second.status;
    return it->second.listing;
}

void TrustListingsCheckedSince(int64_t since) { tTrustedSince = since; }

void ForgetAllListings()
{
    std::lock_guard lock(gMutex);
    while (!gKept.empty())
        forget(gKept.begin());
    ++gGeneration;
}

} // namespace platform
