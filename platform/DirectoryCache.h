// Folder listings kept between calls and checked by what their folder's file system can promise;
// what they weigh together is bounded, the least recently used going first. Internal to the
// platform library: path mapping and the folder search read through it.
//
// A listing is current while its folder's device, inode, modification time and change time are
// unchanged, on file systems whose folder times follow every change of their entries
// (platform/Drives.h: KeepsFolderTimes). The change time (st_ctim) counts beside the
// modification time because the latter can be set back after an entry arrived (tar -x, rsync -a,
// cp -a and touch -r restore folder times); the change time cannot be set. A listing read within
// 50 ms of the later of the two may have missed a second change in the same clock tick and is
// read again next time. On the other file systems (FAT never changes its root folder's time and
// keeps 2 s steps elsewhere; exFAT, NTFS, FUSE, optical media, unknown types), a listing serves
// while an inotify watch set before it was read sees no change, and where no watch can be set or
// see the changes (network file systems), for kUnwatchedMilliseconds after it was read. Every
// change of the mount table forgets all listings (platform/Drives.cpp), so a medium swapped for
// another with the same folder times shows its own.
#pragma once

#include "platform/Clock.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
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

// What a cache hands out for a folder.
struct ListingResult {
    std::shared_ptr<const Listing> listing;   // null on failure
    int error = 0;             // on failure: the errno of the failing stat or open (ENOTDIR for a file)
    struct stat status {};     // the folder's, as taken when the listing was last read or checked
    int fd = -1;               // Descriptor::Keep and the listing read now: the open folder, the caller's to close
    int64_t trustedUntil = 0;  // on the cache's clock: until when the listing serves without a check; 0: it does not
};

// Check::Now checks a kept listing against its folder even when it was checked a moment ago.
enum class Check { WhenUntrusted, Now };
// Descriptor::Keep leaves a folder read for the call open for the caller (ListingResult::fd).
enum class Descriptor { Close, Keep };

constexpr int kTrustMilliseconds = 20;
constexpr int kUnwatchedMilliseconds = 2000;

// For a search that wants only folders: the whole listing is gathered while it weighs at most
// this much; past that only the entries that may be folders (DT_DIR, DT_LNK, DT_UNKNOWN).
constexpr size_t kMaxGatheredBytes = size_t(256) << 10;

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

// Listings kept on one clock: the program's on the system clock (Listings()), tests' on a
// virtual one. Thread-safe; a listing handed out stays valid while held.
//
// Lock order: the drive table's lock (platform/Drives.cpp) comes before the cache's. The drive
// table forgets every listing while it holds its own lock; the cache asks the drive table for a
// folder's file system before it takes its lock and calls nothing of another platform file while
// it holds it.
class DirectoryCache {
public:
    // clock outlives the cache and the listings it hands out.
    explicit DirectoryCache(const Clock& clock);
    ~DirectoryCache();
    DirectoryCache(const DirectoryCache&) = delete;
    DirectoryCache& operator=(const DirectoryCache&) = delete;

    // The listing of the POSIX folder dir. A listing whose folder was checked within the last
    // kTrustMilliseconds is handed out without a new check unless check is Check::Now; path
    // lookups ask for that when a name was not found, a search always does.
    ListingResult Of(const std::string& dir, Check check = Check::WhenUntrusted,
                     Descriptor descriptor = Descriptor::Close);

    // For a search that wants only folders: the kept listing of dir when it is still current,
    // else the folder read afresh, gathered as kMaxGatheredBytes says. A listing that lost no
    // entry that way is kept like any other; one that did is not whole and not kept, so that a
    // probe of a big folder of files holds next to nothing. Always checked.
    ListingResult FoldersOf(const std::string& dir, Descriptor descriptor = Descriptor::Close);

    // The kept listing of dir and the folder's status as taken when that listing was last read
    // or checked, when that was within the last kTrustMilliseconds; a null listing otherwise.
    // Reads nothing from disk.
    ListingResult Recent(const std::string& dir);

    // What the kept listings weigh together, by ListingWeight; the held one is not among them.
    size_t KeptBytes();
    // What the held listing weighs; 0 when none is held.
    size_t HeldBytes();
    // Whether the listing of dir is kept (not merely held). Reads nothing.
    bool IsKept(const std::string& dir);

    // A count that grows whenever a kept listing is read again, put aside or forgotten: what was
    // concluded from listings still holds while the count is what it was and their trust lasts.
    uint64_t Generation() const { return generation_.load(); }

    // Forgets every kept listing.
    void ForgetAll();

    // The cache's steady time, which ListingResult::trustedUntil counts on.
    int64_t Now() const { return clock_.SteadyNs(); }

    // While since is not 0 on this thread: a kept listing checked at or after since (on the
    // cache's clock) is handed out without another check, however long ago; 0 ends it. For
    // PathMap.h's CheckEachFolderOnce.
    static void TrustCheckedSince(int64_t since);

private:
    // How a listing just read can be known to be current later.
    struct Freshness {
        bool timed = true;      // its folder's time follows every change of its entries
        int watch = -1;         // else the inotify watch that sees its changes, if one could be set
        int64_t watchedAt = 0;  // just before the watch was set
    };
    // How the held listing is in use: the listings handed out that are still held by their
    // callers, and when it was last handed out or let go by one. The callers' releases update it
    // from any thread, without the lock.
    struct HeldUse {
        std::atomic<int> leases{0};
        std::atomic<int64_t> lastUse{0};
    };
    struct Kept {
        std::shared_ptr<const Listing> listing;
        struct stat status;  // of the folder, when the listing was last read or checked
        bool racy;           // read within the folder's last clock tick: read again next time
        int64_t checkedAt;
        int64_t readAt;
        Freshness fresh;
        size_t weight;
        bool held;           // heavier than the bound: held while in use, outside use_ and keptBytes_
        std::list<std::string>::iterator use;   // its place in use_, unless held
    };
    using KeptMap = std::unordered_map<std::string, Kept>;

    std::shared_ptr<Listing> read(const std::string& dir, ListingResult& result, bool keepOpen, Freshness& fresh,
                                  int64_t& readAtWall, bool foldersOnly);
    ListingResult checkKept(const std::string& dir, bool check, bool& failed);
    ListingResult readAndKeep(const std::string& dir, bool keepOpen, bool foldersOnly);
    static bool stillServes(const Kept& kept, const struct stat& st, int64_t now);

    // Caller holds mutex_ for these.
    std::shared_ptr<const Listing> handOut(Kept& kept);
    void forget(KeptMap::iterator it);
    void releaseUnusedHold();
    void releaseWatch(int watch);
    void takeWatchEvents();
    std::shared_ptr<const Listing> keep(const std::string& dir, std::shared_ptr<const Listing> listing,
                                        const struct stat& st, bool racy, int64_t checkedAt, const Freshness& fresh);

    const Clock& clock_;
    const int inotify_;   // the instance of the watches; -1 when the system gives none
    std::atomic<uint64_t> generation_{0};

    std::mutex mutex_;
    // Guarded by mutex_.
    KeptMap kept_;
    std::list<std::string> use_;   // the folders of kept_ that are not held, the one used last first
    size_t keptBytes_ = 0;
    std::string held_;             // the folder of the held listing, empty when none is held
    std::shared_ptr<HeldUse> heldUse_;
    std::unordered_map<int, int> watchUses_;      // inotify watch -> listings it guards
    std::unordered_map<int, int64_t> watchSaw_;   // inotify watch -> when a change it saw was taken
};

// The listings that path mapping and the folder search share, on the system clock.
DirectoryCache& Listings();

} // namespace platform
