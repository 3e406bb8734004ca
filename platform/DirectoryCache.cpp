#include "platform/DirectoryCache.h"

#include "platform/Drives.h"
#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <functional>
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
constexpr int64_t kTrustNanoseconds = int64_t(kTrustMilliseconds) * 1'000'000;
constexpr int64_t kHoldNanoseconds = int64_t(kHoldMilliseconds) * 1'000'000;

int64_t nanos(const timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// The last time a folder's entries can have changed: its change time, unless its modification
// time was set later than that.
int64_t lastChange(const struct stat& st) { return std::max(nanos(st.st_mtim), nanos(st.st_ctim)); }

// See DirectoryCache::TrustCheckedSince.
thread_local int64_t tTrustedSince = 0;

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

} // namespace

DirectoryCache::DirectoryCache(const Clock& clock) : clock_(clock), inotify_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
}

DirectoryCache::~DirectoryCache()
{
    if (inotify_ >= 0)
        close(inotify_);
}

// Lets go of a watch that guarded one kept listing; the last one removes it.
void DirectoryCache::releaseWatch(int watch)
{
    if (watch < 0)
        return;
    const auto it = watchUses_.find(watch);
    if (it != watchUses_.end() && --it->second > 0)
        return;
    if (it != watchUses_.end())
        watchUses_.erase(it);
    watchSaw_.erase(watch);
    inotify_rm_watch(inotify_, watch);
}

// Opens dir before looking at it, so that a folder not kept costs no stat by path:
// result.status receives the open folder's status and readAtWall the wall time just before its
// entries are read. The entries are read with getdents64 directly, which spares the second
// status opendir would take. With keepOpen, the folder stays open in result.fd. With
// foldersOnly, entries that are surely not folders are gathered only while the listing weighs at
// most kMaxGatheredBytes; past that they are dropped, and if any was, the listing is not whole.
std::shared_ptr<Listing> DirectoryCache::read(const std::string& dir, ListingResult& result, bool keepOpen,
                                              Freshness& fresh, int64_t& readAtWall, bool foldersOnly)
{
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        result.error = errno;
        return nullptr;
    }
    const auto fail = [&] {
        result.error = errno;
        close(fd);
        if (fresh.watch >= 0) {
            std::lock_guard lock(mutex_);
            releaseWatch(fresh.watch);
            fresh.watch = -1;
        }
        return nullptr;
    };
    const struct stat& st = result.status;
    if (fstat(fd, &result.status) != 0)
        return fail();
    // Where the folder's time says nothing, a watch set before the entries are read sees every
    // change after; a network file system's changes happen elsewhere, unseen by a watch. The
    // drive table is asked before this cache's lock is taken (see the lock order).
    const std::string type = FileSystemTypeOf(uint64_t(st.st_dev), dir);
    fresh.timed = KeepsFolderTimes(type);
    if (!fresh.timed && !IsNetworkFileSystem(type) && inotify_ >= 0) {
        // Counted at once: the same folder's watch of another listing may go meanwhile.
        std::lock_guard lock(mutex_);
        fresh.watchedAt = clock_.SteadyNs();
        fresh.watch = inotify_add_watch(inotify_, ("/proc/self/fd/" + std::to_string(fd)).c_str(),
                                        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF
                                            | IN_MOVE_SELF | IN_ONLYDIR);
        if (fresh.watch >= 0)
            ++watchUses_[fresh.watch];
    }
    readAtWall = clock_.WallNs();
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
    if (keepOpen)
        result.fd = fd;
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

// Marks kept used and returns its listing to hand out. The held listing goes out on a lease
// that marks when the caller lets go of it, so the time it may go unused runs from then.
std::shared_ptr<const Listing> DirectoryCache::handOut(Kept& kept)
{
    if (!kept.held) {
        use_.splice(use_.begin(), use_, kept.use);
        return kept.listing;
    }
    std::shared_ptr<HeldUse> use = heldUse_;
    ++use->leases;
    use->lastUse = clock_.SteadyNs();
    return std::shared_ptr<const Listing>(kept.listing.get(),
                                          [owner = kept.listing, use, clock = &clock_](const Listing*) {
                                              use->lastUse = clock->SteadyNs();
                                              --use->leases;
                                          });
}

void DirectoryCache::forget(KeptMap::iterator it)
{
    releaseWatch(it->second.fresh.watch);
    if (it->second.held) {
        held_.clear();
    } else {
        keptBytes_ -= it->second.weight;
        use_.erase(it->second.use);
    }
    kept_.erase(it);
    ++generation_;
}

// Lets go of the held listing once no caller holds it and none has for kHoldNanoseconds.
void DirectoryCache::releaseUnusedHold()
{
    if (!held_.empty() && heldUse_->leases == 0 && clock_.SteadyNs() - heldUse_->lastUse >= kHoldNanoseconds)
        forget(kept_.find(held_));
}

// Keeps a listing just read in place of what was kept for dir, making room by forgetting the
// listings used longest ago, and returns it to hand out. A listing heavier than the whole bound
// is held in place of the one held before; a listing that is not whole only puts the old one
// aside.
std::shared_ptr<const Listing> DirectoryCache::keep(const std::string& dir, std::shared_ptr<const Listing> listing,
                                                    const struct stat& st, bool racy, int64_t checkedAt,
                                                    const Freshness& fresh)
{
    if (const auto it = kept_.find(dir); it != kept_.end())
        forget(it);
    if (!listing->whole) {
        releaseWatch(fresh.watch);
        return listing;
    }
    const size_t weight = ListingWeight(*listing);
    const bool held = weight > kMaxKeptListingBytes;
    if (held) {
        if (!held_.empty())
            forget(kept_.find(held_));
        held_ = dir;
        heldUse_ = std::make_shared<HeldUse>();
    } else {
        while (keptBytes_ + weight > kMaxKeptListingBytes)
            forget(kept_.find(use_.back()));
        use_.push_front(dir);
        keptBytes_ += weight;
    }
    const auto it = kept_.emplace(dir, Kept{std::move(listing), st, racy, checkedAt, checkedAt, fresh, weight, held,
                                            held ? std::list<std::string>::iterator{} : use_.begin()}).first;
    return handOut(it->second);
}

// Forgets the kept listings whose folders' watches saw a change; all watched ones when the
// kernel dropped events.
void DirectoryCache::takeWatchEvents()
{
    if (watchUses_.empty())
        return;
    alignas(inotify_event) char buffer[8192];
    std::vector<int> changed;
    bool overflow = false;
    for (;;) {
        const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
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
    const int64_t now = clock_.SteadyNs();
    for (const int watch : changed)
        if (watchUses_.count(watch))
            watchSaw_[watch] = now;
    if (overflow)
        for (const auto& [watch, uses] : watchUses_)
            watchSaw_[watch] = now;
    for (auto it = kept_.begin(); it != kept_.end();) {
        const int watch = it->second.fresh.watch;
        const auto next = std::next(it);
        if (watch >= 0 && (overflow || std::find(changed.begin(), changed.end(), watch) != changed.end()))
            forget(it);
        it = next;
    }
}

// Whether the kept listing still serves by what its folder's file system can promise: a folder
// whose times follow its entries, by its status; another under a watch, while the watch saw no
// change (see takeWatchEvents); another still, only for a short time after it was read.
bool DirectoryCache::stillServes(const Kept& kept, const struct stat& st, int64_t now)
{
    const struct stat& was = kept.status;
    if (kept.racy || was.st_dev != st.st_dev || was.st_ino != st.st_ino || nanos(was.st_mtim) != nanos(st.st_mtim)
        || nanos(was.st_ctim) != nanos(st.st_ctim))
        return false;
    return kept.fresh.timed || kept.fresh.watch >= 0 || now - kept.readAt < kUnwatchedNanoseconds;
}

// The kept listing of dir, checked against the folder's status now unless trusted (check not
// set, checked within kTrustNanoseconds, not racy); a null listing when none is kept or it is out
// of date, with failed set when the folder could not be looked at.
ListingResult DirectoryCache::checkKept(const std::string& dir, bool check, bool& failed)
{
    ListingResult result;
    failed = false;
    {
        std::lock_guard lock(mutex_);
        releaseUnusedHold();
        const auto it = kept_.find(dir);
        if (it == kept_.end())
            return result;
        Kept& kept = it->second;
        const bool trusted = clock_.SteadyNs() - kept.checkedAt < kTrustNanoseconds
            || (tTrustedSince != 0 && kept.checkedAt >= tTrustedSince);
        if (!check && !kept.racy && trusted) {
            result.status = kept.status;
            result.trustedUntil = kept.checkedAt + kTrustNanoseconds;
            result.listing = handOut(kept);
            return result;
        }
    }
    struct stat st;
    failed = true;
    if (stat(dir.c_str(), &st) != 0) {
        result.error = errno;
        return result;
    }
    if (!S_ISDIR(st.st_mode)) {
        result.error = ENOTDIR;
        return result;
    }
    failed = false;
    std::lock_guard lock(mutex_);
    takeWatchEvents();
    const auto it = kept_.find(dir);
    const int64_t now = clock_.SteadyNs();
    if (it == kept_.end() || !stillServes(it->second, st, now))
        return result;
    it->second.status = st;
    it->second.checkedAt = now;
    result.status = st;
    result.trustedUntil = now + kTrustNanoseconds;
    result.listing = handOut(it->second);
    return result;
}

// Reads dir and keeps what was read (see keep).
ListingResult DirectoryCache::readAndKeep(const std::string& dir, bool keepOpen, bool foldersOnly)
{
    ListingResult result;
    Freshness fresh;
    int64_t readAtWall = 0;
    std::shared_ptr<const Listing> listing = read(dir, result, keepOpen, fresh, readAtWall, foldersOnly);
    if (!listing)
        return result;
    std::lock_guard lock(mutex_);
    const int64_t checkedAt = clock_.SteadyNs();
    // A watched folder's changes after the watch was set are seen whatever its times say; one
    // the watch saw while it was read was taken before the listing is kept.
    const auto saw = watchSaw_.find(fresh.watch);
    const bool racy = fresh.watch < 0 ? readAtWall - lastChange(result.status) < kRacyNanoseconds
                                      : saw != watchSaw_.end() && saw->second >= fresh.watchedAt;
    if (!racy)
        result.trustedUntil = checkedAt + kTrustNanoseconds;
    result.listing = keep(dir, std::move(listing), result.status, racy, checkedAt, fresh);
    return result;
}

ListingResult DirectoryCache::Of(const std::string& dir, Check check, Descriptor descriptor)
{
    bool failed = false;
    if (ListingResult result = checkKept(dir, check == Check::Now, failed); result.listing || failed)
        return result;
    return readAndKeep(dir, descriptor == Descriptor::Keep, false);
}

ListingResult DirectoryCache::FoldersOf(const std::string& dir, Descriptor descriptor)
{
    bool failed = false;
    if (ListingResult result = checkKept(dir, true, failed); result.listing || failed)
        return result;
    return readAndKeep(dir, descriptor == Descriptor::Keep, true);
}

ListingResult DirectoryCache::Recent(const std::string& dir)
{
    ListingResult result;
    std::lock_guard lock(mutex_);
    const auto it = kept_.find(dir);
    if (it == kept_.end() || clock_.SteadyNs() - it->second.checkedAt >= kTrustNanoseconds)
        return result;
    result.status = it->second.status;
    result.trustedUntil = it->second.checkedAt + kTrustNanoseconds;
    result.listing = it->second.listing;
    return result;
}

size_t DirectoryCache::KeptBytes()
{
    std::lock_guard lock(mutex_);
    return keptBytes_;
}

size_t DirectoryCache::HeldBytes()
{
    std::lock_guard lock(mutex_);
    releaseUnusedHold();
    return held_.empty() ? 0 : kept_.find(held_)->second.weight;
}

bool DirectoryCache::IsKept(const std::string& dir)
{
    std::lock_guard lock(mutex_);
    releaseUnusedHold();
    const auto it = kept_.find(dir);
    return it != kept_.end() && !it->second.held;
}

void DirectoryCache::ForgetAll()
{
    std::lock_guard lock(mutex_);
    while (!kept_.empty())
        forget(kept_.begin());
    ++generation_;
}

void DirectoryCache::TrustCheckedSince(int64_t since) { tTrustedSince = since; }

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

size_t ListingWeight(const Listing& listing)
{
    size_t weight = kListingBytes + listing.entries.capacity() * sizeof(Listing::Entry)
        + listing.byUpper.capacity() * sizeof(Listing::Keyed);
    for (const auto& e : listing.entries)
        weight += nameBytes(e.name);
    return weight;
}

DirectoryCache& Listings()
{
    static const SystemClock clock;
    static DirectoryCache cache(clock);
    return cache;
}

} // namespace platform
