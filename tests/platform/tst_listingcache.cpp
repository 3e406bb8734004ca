// The folder listings kept between calls: bounded by what they weigh together, the one used
// longest ago going first; one heavier than the bound held only while in use; a search for
// folders in a big folder of files keeps nothing; searches and look-ups stay right when a
// listing was dropped; how long a kept listing serves, on a virtual clock.
#include "SearchAll.h"
#include "TempDrives.h"

#include "platform/DirectoryCache.h"
#include "platform/EntryNames.h"
#include "platform/FileAttributes.h"
#include "platform/FindFile.h"
#include "platform/PathMap.h"
#include "platform/Text.h"

#include <QScopeGuard>
#include <QTest>

#include <chrono>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace platform;
using namespace std::chrono_literals;

namespace {

constexpr size_t kNameLength = 250;

// The name of file i of a folder: kNameLength bytes, in mixed case.
std::string fileName(int i)
{
    char number[16];
    std::snprintf(number, sizeof number, "%06d.Mp3", i);
    return "Track " + std::string(kNameLength - 6 - 10, 'x') + number;
}

// How many such files weigh at least share of the bound by their names alone.
int filesFor(double share)
{
    return int(double(kMaxKeptListingBytes) * share / double(kNameLength)) + 1;
}

// Every name a folder-only search over pattern finds, in order, with its attributes.
QStringList folderSearch(const std::string& pattern)
{
    return searchAll(pattern, nullptr, FindExSearchLimitToDirectories);
}

} // namespace

class TestListingCache : public QObject {
    Q_OBJECT

    TempDrives* drives_ = nullptr;

    // A folder rel of count files named by fileName, aged so that its listing is kept as read.
    void makeFolder(const std::string& rel, int count)
    {
        drives_->mkdir(rel);
        const std::string folder = drives_->path(rel) + "/";
        for (int i = 0; i < count; ++i) {
            const int fd = ::open((folder + fileName(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        drives_->age(rel);
    }

    // What the listing of rel weighs, read afresh.
    size_t weightOf(const std::string& rel)
    {
        ForgetListings();
        const auto listing = Listings().Of(drives_->path(rel)).listing;
        const size_t weight = listing ? ListingWeight(*listing) : 0;
        ForgetListings();
        return weight;
    }

    // Looks up file i of rel in upper case and expects its spelling on disk.
    void expectLookUp(const std::string& rel, int i)
    {
        QCOMPARE(ToPosixPath("T:\\" + CharUpper(rel + "\\" + fileName(i))).value_or(""),
                 drives_->path(rel + "/" + fileName(i)));
    }

    // Names the file system of the temporary folder type, in a mount table of its own, until the
    // guard goes.
    [[nodiscard]] auto nameFileSystem(const std::string& type)
    {
        struct stat folder;
        [&] { QVERIFY(stat(drives_->path().c_str(), &folder) == 0); }();
        drives_->file("mountinfo", "90 1 " + std::to_string(major(folder.st_dev)) + ":"
                                       + std::to_string(minor(folder.st_dev)) + " / " + drives_->path()
                                       + " rw,relatime - " + type + " /dev/sdz1 rw\n");
        qputenv("QUILLO_MOUNTINFO", QByteArray::fromStdString(drives_->path("mountinfo")));
        ReloadDrives();
        return qScopeGuard([] {
            qunsetenv("QUILLO_MOUNTINFO");
            ReloadDrives();
        });
    }

private slots:
    void init()
    {
        drives_ = new TempDrives;
        drives_->map("T=@");
        ForgetListings();
    }
    void cleanup()
    {
        delete drives_;
        drives_ = nullptr;
        ForgetListings();
    }

    void folderHeavierThanTheBound()
    {
        const int count = filesFor(1.0);
        makeFolder("Big", count);
        drives_->mkdir("Big/Sub");
        QVERIFY(symlink("Sub", drives_->path("Big/Link").c_str()) == 0);
        drives_->age("Big");
        QVERIFY(weightOf("Big") > kMaxKeptListingBytes);

        // Probed: the folders among the files, links to folders included, and nothing more kept
        // than the way there.
        QVERIFY(ToPosixPath("T:\\BIG"));
        const size_t kept = Listings().KeptBytes();
        QCOMPARE(folderSearch("T:\\BIG\\*.*"), QStringList({".:10", "..:10", "Link:10", "Sub:10"}));
        QVERIFY(!Listings().IsKept(drives_->path("Big")));
        QCOMPARE(Listings().KeptBytes(), kept);

        QCOMPARE(Listings().HeldBytes(), size_t(0));

        // Listed: every file; the listing is held for the look-ups that follow, not kept.
        const auto names = ListFileNames("T:\\BIG", "*.MP3");
        QCOMPARE(int(names.size()), count);
        QCOMPARE(names.front(), fileName(0));
        QCOMPARE(names.back(), fileName(count - 1));
        QVERIFY(!Listings().IsKept(drives_->path("Big")));
        QVERIFY(Listings().HeldBytes() > kMaxKeptListingBytes);
        QVERIFY(Listings().KeptBytes() <= kMaxKeptListingBytes);

        // Looked up ignoring case.
        expectLookUp("Big", 0);
        expectLookUp("Big", count / 2);
        QCOMPARE(GetFileAttributesA("T:\\BIG\\SUB"), FILE_ATTRIBUTE_DIRECTORY);

        // Held while a search over it is open, however long; let go once unused for a while, and
        // a look-up reads it again.
        WIN32_FIND_DATAA data;
        const HANDLE h = FindFirstFileA("T:\\BIG\\*.MP3", &data);
        QVERIFY(h != INVALID_HANDLE_VALUE);
        QTest::qSleep(kHoldMilliseconds + 100);
        QVERIFY(Listings().HeldBytes() > kMaxKeptListingBytes);
        QVERIFY(FindClose(h));
        QVERIFY(Listings().HeldBytes() > kMaxKeptListingBytes);
        QTest::qSleep(kHoldMilliseconds + 100);
        QCOMPARE(Listings().HeldBytes(), size_t(0));
        expectLookUp("Big", count - 1);
        QVERIFY(Listings().KeptBytes() <= kMaxKeptListingBytes);
    }

    // Of the listings heavier than the bound, only the one read last is held.
    void oneHeavyListingHeldAtATime()
    {
        const int count = filesFor(1.0);
        makeFolder("One", count);
        makeFolder("Two", count);
        QCOMPARE(int(ListFileNames("T:\\ONE", "*.*").size()), count);
        const size_t one = Listings().HeldBytes();
        QVERIFY(one > kMaxKeptListingBytes);
        QCOMPARE(int(ListFileNames("T:\\TWO", "*.*").size()), count);
        QCOMPARE(Listings().HeldBytes(), one);
        expectLookUp("One", 5);
        expectLookUp("Two", 6);
        QCOMPARE(Listings().HeldBytes(), one);
        QVERIFY(Listings().KeptBytes() <= kMaxKeptListingBytes);
    }

    void browsingBigFoldersStaysWithinTheBound()
    {
        // Each folder weighs over a third of the bound and at most half: two are kept.
        constexpr int kFolders = 5;
        const int count = filesFor(0.3);
        for (int f = 0; f < kFolders; ++f)
            makeFolder("Album" + std::to_string(f), count);
        const size_t weight = weightOf("Album0");
        QVERIFY(weight > kMaxKeptListingBytes / 3 && weight <= kMaxKeptListingBytes / 2);

        for (int f = 0; f < kFolders; ++f) {
            const std::string folder = "Album" + std::to_string(f);
            QCOMPARE(int(ListFileNames("T:\\" + folder, "*.*").size()), count);
            expectLookUp(folder, count - 1);
            QVERIFY(Listings().IsKept(drives_->path(folder)));
            QVERIFY(Listings().KeptBytes() <= kMaxKeptListingBytes);
        }
        QVERIFY(Listings().IsKept(drives_->path("Album3")));
        QCOMPARE(Listings().HeldBytes(), size_t(0));
        for (int f = 0; f < kFolders - 2; ++f)
            QVERIFY(!Listings().IsKept(drives_->path("Album" + std::to_string(f))));

        // Dropped listings are read again, and what they are read for comes out right.
        expectLookUp("Album0", 1);
        const auto names = ListFileNames("T:\\ALBUM1", "*.mp3");
        QCOMPARE(int(names.size()), count);
        QCOMPARE(names[7], fileName(7));
        QVERIFY(Listings().KeptBytes() <= kMaxKeptListingBytes);
    }

    void leastRecentlyUsedGoFirst()
    {
        const int count = filesFor(0.3);
        for (const char* folder : {"A", "B", "C"})
            makeFolder(folder, count);
        QCOMPARE(int(ListFileNames("T:\\A", "*.*").size()), count);
        QCOMPARE(int(ListFileNames("T:\\B", "*.*").size()), count);
        expectLookUp("A", 3);
        QCOMPARE(int(ListFileNames("T:\\C", "*.*").size()), count);
        QVERIFY(Listings().IsKept(drives_->path("A")));
        QVERIFY(!Listings().IsKept(drives_->path("B")));
        QVERIFY(Listings().IsKept(drives_->path("C")));
        expectLookUp("B", 4);
    }

    // A probe of a small folder keeps its listing, for the look-ups that follow when it is opened.
    void probeOfASmallFolderKeepsIt()
    {
        makeFolder("Album", 12);
        drives_->mkdir("Album/Scans");
        drives_->age("Album");
        QCOMPARE(folderSearch("T:\\ALBUM\\*.*"), QStringList({".:10", "..:10", "Scans:10"}));
        QVERIFY(Listings().IsKept(drives_->path("Album")));
        expectLookUp("Album", 11);
    }

    // A search for folders in a folder that holds nothing else, past what it gathers of files,
    // has lost nothing and keeps the listing for the look-ups of the sub-folders that follow.
    void folderSearchOfSubFoldersOnlyKeepsIt()
    {
        const int count = filesFor(double(kMaxGatheredBytes) / double(kMaxKeptListingBytes));
        drives_->mkdir("Many");
        for (int i = 0; i < count; ++i)
            drives_->mkdir("Many/" + fileName(i));
        drives_->age("Many");
        const QStringList found = folderSearch("T:\\MANY\\*.*");
        QCOMPARE(found.size(), count + 2);
        QCOMPARE(found.last(), QString::fromStdString(fileName(count - 1)) + ":10");
        QVERIFY(Listings().IsKept(drives_->path("Many")));
        expectLookUp("Many", count / 3);
    }

    // A search for folders that left a big folder's files out names the folders as a whole
    // listing does: a folder alike ignoring case to a file goes by its mangled name, which leads
    // to it, and so does one with a backslash.
    void folderSearchOfABigFolderNamesAsAWholeListing()
    {
        makeFolder("Big", filesFor(1.0));
        drives_->mkdir("Big/Sub");
        drives_->file("Big/SUB");
        drives_->mkdir("Big/a\\b");
        drives_->mkdir("Big/Plain");
        drives_->age("Big");
        const QString sub = QString::fromStdString(MangledName("Sub"));
        const QString slash = QString::fromStdString(MangledName("a\\b"));
        // In byte order of the names on disk.
        const QStringList found = folderSearch("T:\\BIG\\*.*");
        QVERIFY(!Listings().IsKept(drives_->path("Big")));
        QCOMPARE(found, QStringList({".:10", "..:10", "Plain:10", sub + ":10", slash + ":10"}));
        QCOMPARE(ToPosixPath("T:\\BIG\\" + sub.toStdString()).value_or(""), drives_->path("Big/Sub"));
        QCOMPARE(ToPosixPath("T:\\BIG\\" + slash.toStdString()).value_or(""), drives_->path("Big/a\\b"));
        QCOMPARE(ToPosixPath("T:\\BIG\\SUB").value_or(""), drives_->path("Big/SUB"));
    }

    // A file that such a search leaves out still shares its mangled name with a folder whose
    // name and hash are alike to its own (FNV-1a): the folder has no name then, as a whole
    // listing gives it none, rather than one that leads nowhere.
    void folderSearchOfABigFolderSeesAClashWithALeftOutFile()
    {
        const std::string kept = "ABcdEfGhIJKlmnopQr";
        const std::string lost = "AbCdefgHIJkLmnOPqr";
        QCOMPARE(CharUpper(MangledName(kept)), CharUpper(MangledName(lost)));
        makeFolder("Big", filesFor(1.0));
        drives_->file("Big/" + kept);
        drives_->mkdir("Big/" + lost);
        drives_->mkdir("Big/Plain");
        drives_->age("Big");
        QCOMPARE(folderSearch("T:\\BIG\\*.*"), QStringList({".:10", "..:10", "Plain:10"}));
        QVERIFY(!Listings().IsKept(drives_->path("Big")));
        QVERIFY(!ToDrivePath(drives_->path("Big/" + lost)));
        QCOMPARE(ToPosixPath("T:\\BIG\\" + kept).value_or(""), drives_->path("Big/" + kept));
    }

    // A probe that finds a kept listing out of date and the folder too big to gather puts the old
    // listing aside: the new entry is found, with its spelling.
    void probeAfterAChangeLeavesNoOldListing()
    {
        const int count = filesFor(double(kMaxGatheredBytes) / double(kMaxKeptListingBytes));
        makeFolder("Big", count);
        QCOMPARE(int(ListFileNames("T:\\BIG", "*.*").size()), count);
        QVERIFY(Listings().IsKept(drives_->path("Big")));
        drives_->file("Big/NewSong.mp3");
        drives_->mkdir("Big/NewFolder");
        drives_->age("Big");
        QCOMPARE(folderSearch("T:\\BIG\\*.*"), QStringList({".:10", "..:10", "NewFolder:10"}));
        QVERIFY(!Listings().IsKept(drives_->path("Big")));
        QCOMPARE(ToPosixPath("T:\\BIG\\NEWSONG.MP3").value_or(""), drives_->path("Big/NewSong.mp3"));
    }

    // How long a listing whose folder did not change serves, on the cache's own clock: without a
    // check until kTrustMilliseconds after it was checked; once checked, as long as its folder
    // stays as it was where the folder's times or a watch tell every change; only until
    // kUnwatchedMilliseconds after it was read where neither can (a network file system without
    // folder times).
    void keptListingServesInVirtualTime_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("servesMs");   // after it was read; 0: as long as its folder stays
        QTest::newRow("folder times follow the entries") << "ext4" << 0;
        QTest::newRow("watched") << "vfat" << 0;
        QTest::newRow("neither") << "fuse.rclone" << kUnwatchedMilliseconds;
    }
    void keptListingServesInVirtualTime()
    {
        QFETCH(QString, type);
        QFETCH(int, servesMs);
        const auto restore = nameFileSystem(type.toStdString());
        makeFolder("Album", 3);
        VirtualClock clock;
        // The folder's times lie well before the cache's wall time: what it reads is not racy.
        clock.Advance(10s);
        DirectoryCache cache(clock);
        const std::string dir = drives_->path("Album");
        const int64_t readAt = clock.SteadyNs();
        const ListingResult first = cache.Of(dir);
        QVERIFY(first.listing);
        QCOMPARE(int(first.listing->entries.size()), 3);
        QCOMPARE(first.trustedUntil, readAt + int64_t(kTrustMilliseconds) * 1'000'000);

        // Trusted without a check until then, checked after.
        clock.Advance(std::chrono::milliseconds(kTrustMilliseconds) - 1ns);
        QCOMPARE(cache.Of(dir).trustedUntil, first.trustedUntil);
        clock.Advance(1ns);
        QCOMPARE(cache.Of(dir).trustedUntil, clock.SteadyNs() + int64_t(kTrustMilliseconds) * 1'000'000);

        const uint64_t generation = cache.Generation();
        const auto lasts = servesMs > 0 ? std::chrono::milliseconds(servesMs) : std::chrono::milliseconds(3600'000);
        clock.Advance(lasts - std::chrono::nanoseconds(clock.SteadyNs() - readAt) - 1ns);
        const ListingResult late = cache.Of(dir, Check::Now);
        QCOMPARE(late.listing, first.listing);
        QCOMPARE(cache.Generation(), generation);
        if (servesMs > 0) {
            clock.Advance(1ns);
            const ListingResult again = cache.Of(dir, Check::Now);
            QVERIFY(again.listing && again.listing != first.listing);
            QCOMPARE(int(again.listing->entries.size()), 3);
            QVERIFY(cache.Generation() > generation);
        }
    }

    // A listing read in the clock tick of its folder's last change may miss a second change in
    // that tick: it is read again at the next ask, until one is read after that tick.
    void listingReadInItsFoldersLastTickIsReadAgain()
    {
        VirtualClock clock;
        DirectoryCache cache(clock);
        drives_->mkdir("Fresh");
        drives_->file("Fresh/a.mp3");
        const std::string dir = drives_->path("Fresh");
        const ListingResult first = cache.Of(dir);
        QVERIFY(first.listing);
        QCOMPARE(first.trustedUntil, int64_t(0));
        const ListingResult again = cache.Of(dir);
        QVERIFY(again.listing && again.listing != first.listing);
        QCOMPARE(again.trustedUntil, int64_t(0));

        clock.Advance(1s);
        const ListingResult settled = cache.Of(dir);
        QVERIFY(settled.listing && settled.listing != again.listing);
        QVERIFY(settled.trustedUntil > 0);
        clock.Advance(1s);
        QCOMPARE(cache.Of(dir, Check::Now).listing, settled.listing);
    }

    // The listing heavier than the bound is held while a caller holds it, however long, and let
    // go once unused for kHoldMilliseconds on the cache's clock.
    void heavyListingHeldInVirtualTime()
    {
        makeFolder("Big", filesFor(1.0));
        VirtualClock clock;
        clock.Advance(10s);
        DirectoryCache cache(clock);
        const std::string dir = drives_->path("Big");
        auto listing = cache.Of(dir).listing;
        QVERIFY(listing);
        QVERIFY(!cache.IsKept(dir));
        QVERIFY(cache.HeldBytes() > kMaxKeptListingBytes);
        QCOMPARE(cache.KeptBytes(), size_t(0));
        clock.Advance(1h);
        QVERIFY(cache.HeldBytes() > kMaxKeptListingBytes);
        listing.reset();
        clock.Advance(std::chrono::milliseconds(kHoldMilliseconds) - 1ns);
        QVERIFY(cache.HeldBytes() > kMaxKeptListingBytes);
        clock.Advance(1ns);
        QCOMPARE(cache.HeldBytes(), size_t(0));
    }

    // A file added to a folder whose modification time is then set back (tar -x, rsync -a, cp -a
    // and touch -r restore folder times) shows at the next check: its change time moved on.
    void fileAddedUnderARestoredFolderTimeShows_data()
    {
        QTest::addColumn<QString>("type");
        for (const char* type : {"ext4", "xfs", "btrfs", "tmpfs", "nfs4", "vfat", "fuse.rclone"})
            QTest::newRow(type) << type;
    }
    void fileAddedUnderARestoredFolderTimeShows()
    {
        QFETCH(QString, type);
        const auto restore = nameFileSystem(type.toStdString());
        makeFolder("Album", 3);
        VirtualClock clock;
        clock.Advance(10s);
        DirectoryCache cache(clock);
        const std::string dir = drives_->path("Album");
        const ListingResult first = cache.Of(dir);
        QVERIFY(first.listing && first.trustedUntil > 0);

        drives_->file("Album/new.mp3");
        // Set back as often as it takes the file system's clock to tick past the change time the
        // listing was read at.
        const timespec times[2] = {first.status.st_atim, first.status.st_mtim};
        struct stat now;
        do {
            QVERIFY(utimensat(AT_FDCWD, dir.c_str(), times, 0) == 0);
            QVERIFY(stat(dir.c_str(), &now) == 0);
        } while (now.st_ctim.tv_sec == first.status.st_ctim.tv_sec && now.st_ctim.tv_nsec == first.status.st_ctim.tv_nsec);
        QCOMPARE(now.st_mtim.tv_sec, first.status.st_mtim.tv_sec);
        QCOMPARE(now.st_mtim.tv_nsec, first.status.st_mtim.tv_nsec);

        clock.Advance(1ms);
        const ListingResult after = cache.Of(dir, Check::Now);
        QVERIFY(after.listing);
        QCOMPARE(int(after.listing->entries.size()), 4);
        QVERIFY(after.listing->Find("new.mp3"));
    }
};

QTEST_GUILESS_MAIN(TestListingCache)
#include "tst_listingcache.moc"
