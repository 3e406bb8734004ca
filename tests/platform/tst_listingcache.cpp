// The folder listings kept between calls: bounded by what they weigh together, the one used
// longest ago going first; one heavier than the bound held only while in use; a search for
// folders in a big folder of files keeps nothing; searches and look-ups stay right when a
// listing was dropped.
#include "SearchAll.h"
#include "TempDrives.h"

#include "platform/DirectoryCache.h"
#include "platform/EntryNames.h"
#include "platform/FileAttributes.h"
#include "platform/FindFile.h"
#include "platform/PathMap.h"
#include "platform/Text.h"

#include <QTest>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

using namespace platform;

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
        int err = 0;
        const auto listing = ListingOf(drives_->path(rel), err);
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
        const size_t kept = KeptListingBytes();
        QCOMPARE(folderSearch("T:\\BIG\\*.*"), QStringList({".:10", "..:10", "Link:10", "Sub:10"}));
        QVERIFY(!IsListingKept(drives_->path("Big")));
        QCOMPARE(KeptListingBytes(), kept);

        QCOMPARE(HeldListingBytes(), size_t(0));

        // Listed: every file; the listing is held for the look-ups that follow, not kept.
        const auto names = ListFileNames("T:\\BIG", "*.MP3");
        QCOMPARE(int(names.size()), count);
        QCOMPARE(names.front(), fileName(0));
        QCOMPARE(names.back(), fileName(count - 1));
        QVERIFY(!IsListingKept(drives_->path("Big")));
        QVERIFY(HeldListingBytes() > kMaxKeptListingBytes);
        QVERIFY(KeptListingBytes() <= kMaxKeptListingBytes);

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
        QVERIFY(HeldListingBytes() > kMaxKeptListingBytes);
        QVERIFY(FindClose(h));
        QVERIFY(HeldListingBytes() > kMaxKeptListingBytes);
        QTest::qSleep(kHoldMilliseconds + 100);
        QCOMPARE(HeldListingBytes(), size_t(0));
        expectLookUp("Big", count - 1);
        QVERIFY(KeptListingBytes() <= kMaxKeptListingBytes);
    }

    // Of the listings heavier than the bound, only the one read last is held.
    void oneHeavyListingHeldAtATime()
    {
        const int count = filesFor(1.0);
        makeFolder("One", count);
        makeFolder("Two", count);
        QCOMPARE(int(ListFileNames("T:\\ONE", "*.*").size()), count);
        const size_t one = HeldListingBytes();
        QVERIFY(one > kMaxKeptListingBytes);
        QCOMPARE(int(ListFileNames("T:\\TWO", "*.*").size()), count);
        QCOMPARE(HeldListingBytes(), one);
        expectLookUp("One", 5);
        expectLookUp("Two", 6);
        QCOMPARE(HeldListingBytes(), one);
        QVERIFY(KeptListingBytes() <= kMaxKeptListingBytes);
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
            QVERIFY(IsListingKept(drives_->path(folder)));
            QVERIFY(KeptListingBytes() <= kMaxKeptListingBytes);
        }
        QVERIFY(IsListingKept(drives_->path("Album3")));
        QCOMPARE(HeldListingBytes(), size_t(0));
        for (int f = 0; f < kFolders - 2; ++f)
            QVERIFY(!IsListingKept(drives_->path("Album" + std::to_string(f))));

        // Dropped listings are read again, and what they are read for comes out right.
        expectLookUp("Album0", 1);
        const auto names = ListFileNames("T:\\ALBUM1", "*.mp3");
        QCOMPARE(int(names.size()), count);
        QCOMPARE(names[7], fileName(7));
        QVERIFY(KeptListingBytes() <= kMaxKeptListingBytes);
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
        QVERIFY(IsListingKept(drives_->path("A")));
        QVERIFY(!IsListingKept(drives_->path("B")));
        QVERIFY(IsListingKept(drives_->path("C")));
        expectLookUp("B", 4);
    }

    // A probe of a small folder keeps its listing, for the look-ups that follow when it is opened.
    void probeOfASmallFolderKeepsIt()
    {
        makeFolder("Album", 12);
        drives_->mkdir("Album/Scans");
        drives_->age("Album");
        QCOMPARE(folderSearch("T:\\ALBUM\\*.*"), QStringList({".:10", "..:10", "Scans:10"}));
        QVERIFY(IsListingKept(drives_->path("Album")));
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
        QVERIFY(IsListingKept(drives_->path("Many")));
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
        QVERIFY(!IsListingKept(drives_->path("Big")));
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
        QVERIFY(!IsListingKept(drives_->path("Big")));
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
        QVERIFY(IsListingKept(drives_->path("Big")));
        drives_->file("Big/NewSong.mp3");
        drives_->mkdir("Big/NewFolder");
        drives_->age("Big");
        QCOMPARE(folderSearch("T:\\BIG\\*.*"), QStringList({".:10", "..:10", "NewFolder:10"}));
        QVERIFY(!IsListingKept(drives_->path("Big")));
        QCOMPARE(ToPosixPath("T:\\BIG\\NEWSONG.MP3").value_or(""), drives_->path("Big/NewSong.mp3"));
    }
};

QTEST_GUILESS_MAIN(TestListingCache)
#include "tst_listingcache.moc"
