#include "platform/DirectoryCache.h"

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
#include <sys/stat.h>

namespace platform {

namespace {

// A listing read within this time of the folder's last change may have missed a second change
// in the same clock tick of the file system, so it is read again next time.
constexpr int64_t kRacyNanoseconds = 50'000'000;

// The share of one kept listing besides its entries: the listing, the cache's record and path.
constexpr size_t kListingBytes = 512;

struct Kept {
    std::shared_ptr<const Listing> listing;
    struct stat status;  // of the folder, when the listing was last read or checked
    bool racy;
    int64_t checkedAt;   // steady clock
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

// Opens dir before looking at it, so that a folder not kept costs no stat by path: st receives
// the open folder's status and now the time just before its entries are read. The entries are
// read with getdents64 directly, which spares the second status opendir would take. With keep
// given, the folder stays open and *keep receives its descriptor. With foldersOnly, entries
// that are surely not folders are gathered only while the listing weighs at most
// kMaxGatheredBytes; past that they are dropped, and if any was, the listing is not whole.
std::shared_ptr<Listing> readListing(const std::string& dir, int& err, struct stat& st, timespec& now, int* keep,
                                     bool foldersOnly = false)
{
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return nullptr;
    }
    const auto fail = [&] {
        err = errno;
        close(fd);
        return nullptr;
    };
    if (fstat(fd, &st) != 0)
        return fail();
    clock_gettime(CLOCK_REALTIME, &now);
    auto listing = std::make_shared<Listing>();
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
                                    const struct stat& st, bool racy, int64_t checkedAt)
{
    if (const auto it = gKept.find(dir); it != gKept.end())
        forget(it);
    if (!listing->whole)
        return listing;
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
    const auto it = gKept.emplace(dir, Kept{std::move(listing), st, racy, checkedAt, weight, held,
                                            held ? std::list<std::string>::iterator{} : gUse.begin()}).first;
    return handOut(it->second);
}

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
        if (!check && !it->second.racy && steadyNow() - it->second.checkedAt < kTrustNanoseconds) {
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
    const auto it = gKept.find(dir);
    if (it == gKept.end() || it->second.racy || it->second.status.st_dev != st.st_dev
        || it->second.status.st_ino != st.st_ino || nanos(it->second.status.st_mtim) != nanos(st.st_mtim))
        return nullptr;
    it->second.status = st;
    it->second.checkedAt = steadyNow();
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
    std::shared_ptr<const Listing> listing = readListing(dir, err, st, now, fd, foldersOnly);
    if (!listing)
        return nullptr;
    if (current)
        *current = st;
    std::lock_guard lock(gMutex);
    const int64_t checkedAt = steadyNow();
    const bool racy = nanos(now) - nanos(st.st_mtim) < kRacyNanoseconds;
    if (trustedUntil && !racy)
        *trustedUntil = checkedAt + kTrustNanoseconds;
    return keep(dir, std::move(listing), st, racy, checkedAt);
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

void ForgetAllListings()
{
    std::lock_guard lock(gMutex);
    gKept.clear();
    gUse.clear();
    gKeptBytes = 0;
    gHeld.clear();
    ++gGeneration;
}

} // namespace platform
