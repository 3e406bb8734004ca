// Folder listings kept between calls and checked by what their folder's file system can promise;
// what they weigh together is bounded, the least recently used going first. Internal to the
// platform library: path mapping and the folder search read through it.
//
// A listing is current while its folder's device, inode and modification time are unchanged, on
// file systems whose folder times follow every change of their entries (platform/Drives.h:
// KeepsFolderTimes). On the others (FAT never changes its root folder's time and keeps 2 s steps
// elsewhere; exFAT, NTFS, FUSE, optical media, unknown types), a listing serves while an inotify
// watch set before it was read sees no change, and where no watch can be set or see the changes
// (network file systems), for kUnwatchedMilliseconds after it was read. Every change of the
// mount table forgets all listings (platform/Drives.cpp), so a medium swapped for another with
// the same folder times shows its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace platform {

struct Listing {
    struct Entry {
        std::string name;
        unsigned char type;   // d_type of readdir: DT_DIR, DT_REG, DT_LNK, DT_UNKNOWN, ...
    };
    // The index by name ignoring case: a 32-bit hash of the upper-case name and the entry's place
    // in entries, in order of both; eight bytes an entry, and no upper-case copy of each name.
    struct Keyed {
        uint32_t hash;
        uint32_t index;
    };
    std::vector<Entry> entries;   // in byte order of names, without "." and ".."
    std::vector<Keyed> byUpper;
    std::string folder;           // the POSIX folder it lists, as it was asked for
    // False for the listing of a folder-only search of a big folder: entries then holds only the
    // entries that may be folders, byUpper is empty, and the listing is never kept.
    bool whole = true;

    // The entry of component: the exact name if present, else the first that matches ignoring
    // case in byte order; nullptr when none matches.
    const Entry* Find(std::string_view component) const;
    // The places in entries of the entries whose upper-case name is upper, in byte order; none
    // when the listing is not whole.
    std::vector<uint32_t> Alike(std::string_view upper) const;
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
constexpr int kUnwatchedMilliseconds = 2000;
std::shared_ptr<const Listing> ListingOf(const std::string& dir, int& err, bool check = false,
                                         struct stat* current = nullptr, int* fd = nullptr,
                                         int64_t* trustedUntil = nullptr);

// While since is not 0 on this thread: a kept listing checked at or after since (on
// SteadyNanoseconds()) is handed out without another check, however long ago; 0 ends it. For
// PathMap.h's CheckEachFolderOnce.
void TrustListingsCheckedSince(int64_t since);

// For a search that wants only folders: the kept listing of dir when it is still current, else
// the folder read afresh. The whole listing is gathered while it weighs at most
// kMaxGatheredBytes; past that only the entries that may be folders (DT_DIR, DT_LNK,
// DT_UNKNOWN). A listing that lost no entry that way is kept like any other; one that did is
// not whole and not kept, so that a probe of a big folder of files holds next to nothing. err,
// current and fd as for ListingOf with check set.
constexpr size_t kMaxGatheredBytes = size_t(256) << 10;
std::shared_ptr<const Listing> FolderListingOf(const std::string& dir, int& err, struct stat* current = nullptr,
                                               int* fd = nullptr);

// The kept listings weigh at most this much together, by ListingWeight: some 35,000 entries
// with names of album-track length, so the folders of a music library that one browses (an
// album holds a few dozen entries, an artist a few albums) fit many times over. The listings
// used longest ago go first to make room.
constexpr size_t kMaxKeptListingBytes = size_t(4) << 20;

// A listing heavier than the whole bound (a folder of 100,000 files) is not kept but held, only
// while it is in use: until the cache is asked again after it went unused for this long, or
// another such listing is read. Expanding such a folder, or resolving its entries one after
// another, then reads it once.
constexpr int kHoldMilliseconds = 1000;

// The heap a listing takes: its records, its index and the heap blocks of its names.
size_t ListingWeight(const Listing& listing);

// What the kept listings weigh together, by ListingWeight; the held one is not among them.
size_t KeptListingBytes();

// What the held listing weighs; 0 when none is held.
size_t HeldListingBytes();

// Whether the listing of the POSIX folder dir is kept (not merely held). Reads nothing.
bool IsListingKept(const std::string& dir);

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
