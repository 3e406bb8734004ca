// Folder listings kept between calls and checked against the folder's modification time.
// Internal to the platform library: path mapping and the folder search read through it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>

namespace platform {

struct Listing {
    struct Entry {
        std::string name;
        unsigned char type;   // d_type of readdir: DT_DIR, DT_REG, DT_LNK, DT_UNKNOWN, ...
    };
    std::vector<Entry> entries;                                     // in byte order of names, without "." and ".."
    std::unordered_map<std::string, std::vector<uint32_t>> byUpper; // upper-case name -> indexes in entries, in order

    // The entry of component: the exact name if present, else the first that matches ignoring
    // case in byte order; nullptr when none matches.
    const Entry* Find(std::string_view component) const;
};

// The listing of the POSIX folder dir. A listing whose folder was checked within the last
// kTrustMilliseconds is handed out without a new check unless check is set; path lookups pass
// check when a name was not found, a search always does. On failure returns null and sets err
// to the errno of the failing stat or opendir (ENOTDIR for a file). With check set, current
// (when given) receives the folder's status as just checked. With fd given, a listing read now
// leaves its folder open and hands over the descriptor, which the caller closes; otherwise fd
// receives -1. trustedUntil (when given) receives the time on SteadyNanoseconds() until which
// the listing may be used without a check (0 when it may not). Thread-safe; the listing stays
// valid while held.
constexpr int kTrustMilliseconds = 20;
std::shared_ptr<const Listing> ListingOf(const std::string& dir, int& err, bool check = false,
                                         struct stat* current = nullptr, int* fd = nullptr,
                                         int64_t* trustedUntil = nullptr);

// The monotonic clock in nanoseconds.
int64_t SteadyNanoseconds();

// A count that grows whenever a kept listing is read again, put aside or forgotten: what was
// concluded from listings still holds while the count is what it was and their trust lasts.
uint64_t ListingGeneration();

// The kept listing of the POSIX folder dir and the folder's status as taken when that listing
// was last read or checked, when that was within the last kTrustMilliseconds; null otherwise.
// Reads nothing from disk.
std::shared_ptr<const Listing> RecentListing(const std::string& dir, struct stat& status);

// Forgets every kept listing.
void ForgetAllListings();

} // namespace platform
