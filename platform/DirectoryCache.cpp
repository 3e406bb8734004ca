#include "platform/DirectoryCache.h"

#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace platform {

namespace {

// A listing read within this time of the folder's last change may have missed a second change
// in the same clock tick of the file system, so it is read again next time.
constexpr int64_t kRacyNanoseconds = 50'000'000;
constexpr size_t kMaxFolders = 512;

struct Kept {
    std::shared_ptr<const Listing> listing;
    dev_t dev;
    ino_t ino;
    timespec mtime;
    bool racy;
    int64_t checkedAt;   // steady clock
    int64_t usedAt;      // steady clock, last handed out
};

std::mutex gMutex;
// Guarded by gMutex.
std::unordered_map<std::string, Kept> gKept;

int64_t nanos(const timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

int64_t steadyNow()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return nanos(t);
}

std::shared_ptr<const Listing> readListing(const std::string& dir, int& err)
{
    DIR* d = opendir(dir.c_str());
    if (!d) {
        err = errno;
        return nullptr;
    }
    auto listing = std::make_shared<Listing>();
    errno = 0;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        listing->entries.push_back({name, e->d_type});
    }
    closedir(d);
    std::sort(listing->entries.begin(), listing->entries.end(),
        [](const Listing::Entry& a, const Listing::Entry& b) { return a.name < b.name; });
    listing->byUpper.reserve(listing->entries.size());
    for (const auto& e : listing->entries)
        listing->byUpper[CharUpper(e.name)].push_back(e.name);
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
}

} // namespace

const std::string* Listing::Find(const std::string& component) const
{
    const auto it = byUpper.find(CharUpper(component));
    if (it == byUpper.end())
        return nullptr;
    for (const std::string& n : it->second)
        if (n == component)
            return &n;
    return &it->second.front();
}

std::shared_ptr<const Listing> ListingOf(const std::string& dir, int& err, bool check)
{
    if (!check) {
        std::lock_guard lock(gMutex);
        const auto it = gKept.find(dir);
        if (it != gKept.end() && !it->second.racy
            && steadyNow() - it->second.checkedAt < int64_t(kTrustMilliseconds) * 1'000'000) {
            it->second.usedAt = steadyNow();
            return it->second.listing;
        }
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
        err = errno;
        return nullptr;
    }
    if (!S_ISDIR(st.st_mode)) {
        err = ENOTDIR;
        return nullptr;
    }
    {
        std::lock_guard lock(gMutex);
        const auto it = gKept.find(dir);
        if (it != gKept.end() && !it->second.racy && it->second.dev == st.st_dev && it->second.ino == st.st_ino
            && nanos(it->second.mtime) == nanos(st.st_mtim)) {
            it->second.checkedAt = it->second.usedAt = steadyNow();
            return it->second.listing;
        }
    }
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    auto listing = readListing(dir, err);
    if (!listing)
        return nullptr;
    std::lock_guard lock(gMutex);
    if (gKept.size() >= kMaxFolders)
        forgetLeastUsedHalf();
    const int64_t kept = steadyNow();
    gKept[dir] = Kept{listing, st.st_dev, st.st_ino, st.st_mtim, nanos(now) - nanos(st.st_mtim) < kRacyNanoseconds,
                      kept, kept};
    return listing;
}

void ForgetAllListings()
{
    std::lock_guard lock(gMutex);
    gKept.clear();
}

} // namespace platform
