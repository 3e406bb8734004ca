#include "platform/DirectoryCache.h"

#include "platform/Text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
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
constexpr size_t kMaxFolders = 512;

struct Kept {
    std::shared_ptr<const Listing> listing;
    struct stat status;  // of the folder, when the listing was last read or checked
    bool racy;
    int64_t checkedAt;   // steady clock
    int64_t usedAt;      // steady clock, last handed out
};

std::mutex gMutex;
// Guarded by gMutex.
std::unordered_map<std::string, Kept> gKept;
std::atomic<uint64_t> gGeneration{0};

constexpr int64_t kTrustNanoseconds = int64_t(kTrustMilliseconds) * 1'000'000;

int64_t nanos(const timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

int64_t steadyNow()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return nanos(t);
}

// Opens dir before looking at it, so that a folder not kept costs no stat by path: st receives
// the open folder's status and now the time just before its entries are read. The entries are
// read with getdents64 directly, which spares the second status opendir would take. With keep
// given, the folder stays open and *keep receives its descriptor.
std::shared_ptr<const Listing> readListing(const std::string& dir, int& err, struct stat& st, timespec& now,
                                           int* keep)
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
            listing->entries.push_back({std::string(name), e->d_type});
        }
    }
    if (keep)
        *keep = fd;
    else
        close(fd);
    std::sort(listing->entries.begin(), listing->entries.end(),
        [](const Listing::Entry& a, const Listing::Entry& b) { return a.name < b.name; });
    listing->byUpper.reserve(listing->entries.size());
    for (uint32_t i = 0; i < listing->entries.size(); ++i)
        listing->byUpper[CharUpper(listing->entries[i].name)].push_back(i);
    return listing;
}

// Forgets the half of the kept listings used longest ago: probing thousands of sub-folders one
// after another then keeps their parent's listing, which every one of them is resolved through,
// instead of reading and sorting it again after every few hundred. Caller holds gMutex.
void forgetLeastUsedHalf()
{
    std::vector<int64_t> used;
    used.reserve(gKept.size());
    for (const auto& [dir, kept] : gKept)
        used.push_back(kept.usedAt);
    const auto middle = used.begin() + std::ptrdiff_t(used.size() / 2);
    std::nth_element(used.begin(), middle, used.end());
    const int64_t cut = *middle;
    std::erase_if(gKept, [cut](const auto& item) { return item.second.usedAt <= cut; });
    ++gGeneration;
}

} // namespace

const Listing::Entry* Listing::Find(std::string_view component) const
{
    const auto it = byUpper.find(CharUpper(component));
    if (it == byUpper.end())
        return nullptr;
    for (const uint32_t i : it->second)
        if (entries[i].name == component)
            return &entries[i];
    return &entries[it->second.front()];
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
    bool known = false;
    {
        std::lock_guard lock(gMutex);
        const auto it = gKept.find(dir);
        known = it != gKept.end();
        const int64_t now = steadyNow();
        if (known && !check && !it->second.racy && now - it->second.checkedAt < kTrustNanoseconds) {
            it->second.usedAt = now;
            if (trustedUntil)
                *trustedUntil = it->second.checkedAt + kTrustNanoseconds;
            return it->second.listing;
        }
    }
    struct stat st;
    if (known) {
        if (stat(dir.c_str(), &st) != 0) {
            err = errno;
            return nullptr;
        }
        if (!S_ISDIR(st.st_mode)) {
            err = ENOTDIR;
            return nullptr;
        }
        std::lock_guard lock(gMutex);
        const auto it = gKept.find(dir);
        if (it != gKept.end() && !it->second.racy && it->second.status.st_dev == st.st_dev
            && it->second.status.st_ino == st.st_ino && nanos(it->second.status.st_mtim) == nanos(st.st_mtim)) {
            it->second.status = st;
            it->second.checkedAt = it->second.usedAt = steadyNow();
            if (current)
                *current = st;
            if (trustedUntil)
                *trustedUntil = it->second.checkedAt + kTrustNanoseconds;
            return it->second.listing;
        }
    }
    timespec now;
    auto listing = readListing(dir, err, st, now, fd);
    if (!listing)
        return nullptr;
    if (current)
        *current = st;
    std::lock_guard lock(gMutex);
    if (gKept.size() >= kMaxFolders)
        forgetLeastUsedHalf();
    const int64_t kept = steadyNow();
    const bool racy = nanos(now) - nanos(st.st_mtim) < kRacyNanoseconds;
    const auto [it, added] = gKept.insert_or_assign(dir, Kept{listing, st, racy, kept, kept});
    if (!added)
        ++gGeneration;
    if (trustedUntil && !racy)
        *trustedUntil = kept + kTrustNanoseconds;
    return listing;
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
    ++gGeneration;
}

} // namespace platform
