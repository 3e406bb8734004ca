// Drive paths to POSIX paths and back over a real temporary tree, file attributes, and the
// current directory as a drive path.
#include "SearchAll.h"
#include "TempDrives.h"
#include "tests/AsNobody.h"

#include "platform/CurrentDirectory.h"
#include "platform/EntryNames.h"
#include "platform/FileAttributes.h"
#include "platform/FindFile.h"
#include "platform/LastError.h"
#include "platform/PathMap.h"
#include "platform/Text.h"

#include <QTest>

#include <climits>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

using namespace platform;

namespace {
// A lone E9 byte is é in Latin-1 but an unfinished sequence in UTF-8. The tree thus holds a name
// whose bytes have to come through both mappings unchanged, without a detour through decoded text.
const std::string kLatin1Dir = "caf\xe9";   // not UTF-8
}

// Each case gets its own tree from init, so it may rename, remove or remap freely. Rows of the
// data methods give a path and its expected result, with failures written as codes; the longer
// cases change the tree between two mappings to see that no stale answer is given. Several cases
// also change the process-wide current directory and put it back afterwards.
class TestPaths : public QObject {
    Q_OBJECT

    TempDrives* drives_ = nullptr;

    // The tree every case runs against, mapped as T:.
    void makeTree()
    {
        auto& d = *drives_;
        d.mkdir("Data");
        d.mkdir("Data/Music");
        d.file("Data/Music/Song.mp3");
        // The four spellings of abc need a case-sensitive file system. In byte order they are ABC,
        // Abc, aBc, abc, as capitals sort before small letters. ABC is also the upper-case form of
        // all four, so it keeps its plain name and the other three are handed out mangled.
        d.mkdir("Case");
        d.mkdir("Case/abc");
        d.mkdir("Case/ABC");
        d.mkdir("Case/Abc");
        d.mkdir("Case/aBc");
        // A real name that is abc's mangled name, and one that only has the mangled form.
        d.mkdir("Case/" + MangledName("abc"));
        // 20240101 is eight hex digits after a tilde, so this ordinary name has the mangled form
        // and must not be mistaken for another entry's mangled name.
        d.mkdir("Case/Photo~20240101");
        // One folder with a backslash in its name, beside a folder b inside a folder a. Written
        // plainly, both would be T:\a\b, so the first needs a mangled name.
        d.mkdir("a\\b");
        d.mkdir("a");
        d.mkdir("a/b");
        d.mkdir("Bytes");
        // The two names differ only in the ASCII letter; the E9 byte has no case here.
        // Upper-casing the first gives the second exactly, so the pair clashes although neither is
        // UTF-8.
        d.mkdir("Bytes/x\xe9");
        d.mkdir("Bytes/X\xe9");
        d.mkdir(kLatin1Dir);
        d.file(kLatin1Dir + "/x.mp3");
        // The literal is split because a hex escape takes every hex digit that follows, and the e
        // would become part of \x9f.
        d.mkdir("stra\xc3\x9f" "e");
        d.file("file.txt");
        d.file("readonly.txt");
        // A failed check in here returns from makeTree alone, but Qt Test then skips the test
        // method, because init has failed.
        QVERIFY(chmod(d.path("readonly.txt").c_str(), 0444) == 0);
        d.mkdir(".hidden");
        // The link points to itself, so resolving it never ends in a file or folder. The next link
        // has a relative target too, which is read from the folder that holds the link, so it
        // stays within the tree.
        QVERIFY(symlink("loop", d.path("loop").c_str()) == 0);
        QVERIFY(symlink("Data", d.path("link").c_str()) == 0);
        // Two ways for a drive not to be ready: E: has no medium, and the root of G: is a folder
        // that is never made. C: covers the whole system, so a path outside the tree still has a
        // drive.
        d.map("C=/,T=@,E=:cdrom,G=@/gone");
    }

private slots:
    // Qt Test calls this before each data row, not once per method, so a row never sees the
    // renames of the row before it.
    void init()
    {
        drives_ = new TempDrives;
        makeTree();
    }
    // Runs after a failed check too, which returns early from the test method, so the tree is
    // freed there as well.
    void cleanup()
    {
        delete drives_;
        drives_ = nullptr;
    }

    void toPosix_data()
    {
        QTest::addColumn<QByteArray>("drivePath");
        QTest::addColumn<QByteArray>("posix");   // relative to the tree; "!" + code for a failure
        QTest::newRow("root") << QByteArray("T:\\") << QByteArray("");
        // A bare letter and colon mean the root of the drive, not a current directory kept for
        // that drive.
        QTest::newRow("root without backslash") << QByteArray("T:") << QByteArray("");
        QTest::newRow("lower-case letter") << QByteArray("t:\\") << QByteArray("");
        QTest::newRow("upper case") << QByteArray("T:\\DATA\\MUSIC") << QByteArray("Data/Music");
        QTest::newRow("mixed case") << QByteArray("T:\\data\\mUsIc") << QByteArray("Data/Music");
        QTest::newRow("trailing backslash") << QByteArray("T:\\DATA\\MUSIC\\") << QByteArray("Data/Music");
        QTest::newRow("forward slashes") << QByteArray("T:/Data/Music/SONG.MP3") << QByteArray("Data/Music/Song.mp3");
        QTest::newRow("doubled separators") << QByteArray("T:\\\\DATA\\\\MUSIC") << QByteArray("Data/Music");
        QTest::newRow("dot and dot-dot") << QByteArray("T:\\DATA\\.\\..\\DATA\\MUSIC") << QByteArray("Data/Music");
        QTest::newRow("dot-dot stops at the root") << QByteArray("T:\\..\\..\\DATA") << QByteArray("Data");
        QTest::newRow("exact spelling first") << QByteArray("T:\\Case\\Abc") << QByteArray("Case/Abc");
        QTest::newRow("exact lower") << QByteArray("T:\\Case\\abc") << QByteArray("Case/abc");
        // No entry is spelled abC, so case is ignored and four entries fit. ABC wins as the first
        // in byte order.
        QTest::newRow("else first in byte order") << QByteArray("T:\\CASE\\abC") << QByteArray("Case/ABC");
        QTest::newRow("not UTF-8") << QByteArray("T:\\CAF\xe9\\X.MP3") << QByteArray("caf\xe9/x.mp3");
        // C9 is É in Latin-1, but bytes outside UTF-8 are not matched by case. So this does not
        // find caf\xe9; it counts as a missing last name and comes back as given.
        QTest::newRow("not UTF-8 other byte") << QByteArray("T:\\CAF\xc9") << QByteArray("CAF\xc9");
        QTest::newRow("sharp s") << QByteArray("T:\\STRA\xc3\x9f" "E") << QByteArray("stra\xc3\x9f" "e");
        QTest::newRow("through a symbolic link") << QByteArray("T:\\LINK\\MUSIC") << QByteArray("link/Music");
        // Only the last name may be missing, which lets a caller map the path of a file it is
        // about to create. A missing folder before it fails, as in the next row.
        QTest::newRow("missing last keeps spelling") << QByteArray("T:\\DATA\\New") << QByteArray("Data/New");
        QTest::newRow("missing on the way") << QByteArray("T:\\NOPE\\MUSIC") << QByteArray("!3");
        QTest::newRow("file where a folder is expected") << QByteArray("T:\\FILE.TXT\\X") << QByteArray("!267");
        QTest::newRow("symbolic link loop") << QByteArray("T:\\LOOP\\X") << QByteArray("!1921");
        QTest::newRow("no such drive") << QByteArray("Q:\\DATA") << QByteArray("!3");
        QTest::newRow("drive without medium") << QByteArray("E:\\") << QByteArray("!21");
        // A root folder that is gone gives the same code as a drive without a medium, not the code
        // for a missing folder.
        QTest::newRow("root gone") << QByteArray("G:\\X") << QByteArray("!21");
        QTest::newRow("empty") << QByteArray("") << QByteArray("!123");
        // The limit is counted in bytes for a single name: NAME_MAX is 255 on Linux, so 256
        // letters are one too many.
        QTest::newRow("name too long") << (QByteArray("T:\\") + QByteArray(NAME_MAX + 1, 'a')) << QByteArray("!206");
        QTest::newRow("path too long") << (QByteArray("T:\\") + QByteArray(PATH_MAX, 'a')) << QByteArray("!206");
    }
    void toPosix()
    {
        QFETCH(QByteArray, drivePath);
        QFETCH(QByteArray, posix);
        // Starts at a value no row expects, so the success branch proves that the call itself
        // writes ERROR_SUCCESS.
        uint32_t error = 12345;
        SetLastError(0);
        const auto result = ToPosixPath(drivePath.toStdString(), &error);
        if (posix.startsWith('!')) {
            QVERIFY(!result);
            QCOMPARE(error, posix.mid(1).toUInt());
            // The code comes back in two ways, through the argument and as the last error, and
            // callers may read either.
            QCOMPARE(GetLastError(), error);
        } else {
            QVERIFY2(result, qPrintable(QString::number(error)));
            QCOMPARE(error, ERROR_SUCCESS);
            QCOMPARE(QByteArray::fromStdString(*result), QByteArray::fromStdString(drives_->path(posix.toStdString())));
        }
    }

    void posixPassesThrough()
    {
        // A path with a leading slash comes back unchanged even where its folders do not exist; a
        // drive path with a missing folder on the way fails. An empty string stands for failure in
        // this comparison and those like it.
        QCOMPARE(ToPosixPath("/no/such/place").value_or(""), std::string("/no/such/place"));
    }

    void relativeToCurrentDirectory()
    {
        const auto before = std::filesystem::current_path();
        QVERIFY(chdir(drives_->path("Data").c_str()) == 0);
        QCOMPARE(ToPosixPath("MUSIC\\SONG.MP3").value_or(""), drives_->path("Data/Music/Song.mp3"));
        // A leading backslash without a letter means the root of the drive that holds the current
        // directory. That is T: here, although C: holds it too, because the longest root counts.
        QCOMPARE(ToPosixPath("\\CASE").value_or(""), drives_->path("Case"));
        std::filesystem::current_path(before);
    }

    void newEntriesSeenAtOnce()
    {
        // FRESH is a folder on the way here, so this fails. The failure must not be remembered, or
        // the same path would still fail after the mkdir.
        QCOMPARE(ToPosixPath("T:\\DATA\\FRESH\\X").has_value(), false);
        drives_->mkdir("Data/Fresh");
        QCOMPARE(ToPosixPath("T:\\DATA\\FRESH\\X").value_or(""), drives_->path("Data/Fresh/X"));
        // A rename that changes only the case, in the same clock tick as the listing.
        QVERIFY(rename(drives_->path("Data/Fresh").c_str(), drives_->path("Data/FRESH").c_str()) == 0);
        // The rename may leave the folder's time stamp as it was. A listing checked by that stamp
        // alone would still give Fresh, a path that no longer exists.
        QCOMPARE(ToPosixPath("T:\\DATA\\fresh\\X").value_or(""), drives_->path("Data/FRESH/X"));
    }

    void keptListingsFollowChanges()
    {
        drives_->age("Data");
        drives_->age("");
        QCOMPARE(ToPosixPath("T:\\DATA\\MUSIC").value_or(""), drives_->path("Data/Music"));
        // Kept listings, then changes right away: a new name, and a folder on the way renamed.
        drives_->mkdir("Data/New");
        QCOMPARE(ToPosixPath("T:\\DATA\\NEW").value_or(""), drives_->path("Data/New"));
        QVERIFY(rename(drives_->path("Data").c_str(), drives_->path("DATA").c_str()) == 0);
        // The renamed folder is the first on the way, so a remembered path for it would be wrong
        // for everything below. The answer has to carry the new spelling DATA.
        QCOMPARE(ToPosixPath("T:\\data\\MUSIC\\SONG.MP3").value_or(""), drives_->path("DATA/Music/Song.mp3"));
        QVERIFY(rename(drives_->path("DATA").c_str(), drives_->path("Other").c_str()) == 0);
        // With DATA renamed to Other nothing answers to the name any more. Since it is on the way
        // and not last, the call fails instead of giving back the old path.
        QVERIFY(!ToPosixPath("T:\\DATA\\MUSIC\\SONG.MP3"));
        QCOMPARE(GetLastError(), ERROR_PATH_NOT_FOUND);
    }

    // The folders on the way of one mapping serve the next below them only while no listing was
    // read again: a name added in its exact case is found as soon as a search reads its folder,
    // also on another thread.
    void foldersOnTheWayFollowAListingReadAgain()
    {
        drives_->age("Data/Music");
        drives_->age("Data");
        drives_->age("");
        QCOMPARE(ToPosixPath("T:\\DATA\\MUSIC\\A.MP3").value_or(""), drives_->path("Data/Music/A.MP3"));
        // Until now MUSIC reached Data/Music by ignoring case. From here on a folder of exactly
        // that spelling exists and takes precedence once the listing is read again.
        drives_->mkdir("Data/MUSIC");
        size_t listed = 0;
        // The listing is read on a second thread, so a note kept only for the reading thread would
        // leave the mapping below on the old folder. The join makes sure the reading is over
        // first.
        std::thread([&] { listed = ListFolder("T:\\DATA", "*.*", false).size(); }).join();
        // Music and MUSIC; the count also shows that ListFolder leaves out "." and "..".
        QCOMPARE(listed, size_t(2));
        QCOMPARE(ToPosixPath("T:\\DATA\\MUSIC\\B.MP3").value_or(""), drives_->path("Data/MUSIC/B.MP3"));
    }

    // A folder whose name the tree showed, and the playlist entry made below it (the folder part
    // in upper case, as the tree hands it over), keep leading to that folder while names alike to
    // it appear and go; so does a mangled name handed out.
    void handedOutNamesKeepTheirEntries_data()
    {
        QTest::addColumn<QByteArrayList>("before");   // the folders of X at first
        QTest::addColumn<QByteArray>("target");       // the folder whose names are handed out
        QTest::addColumn<QByteArrayList>("changes");  // "+NAME" made, "-NAME" removed, in turn
        // The path in use is T:\X\ABC. Once a real ABC appears, exact spelling would favour it,
        // but the name was handed out for abc first and has to keep leading there.
        QTest::newRow("its upper-case spelling appears, then goes") << QByteArrayList{"abc"} << QByteArray("abc")
                                                                    << QByteArrayList{"+ABC", "-ABC"};
        QTest::newRow("a name first in byte order appears, then goes") << QByteArrayList{"abc"} << QByteArray("abc")
                                                                       << QByteArrayList{"+Abc", "-Abc"};
        QTest::newRow("both, one after another") << QByteArrayList{"aBc"} << QByteArray("aBc")
                                                 << QByteArrayList{"+Abc", "+ABC", "-Abc", "-ABC"};
        // With ABC present, abc is handed out mangled. When ABC goes, abc no longer needs that
        // name, yet a playlist may still hold it, so it must go on working.
        QTest::newRow("mangled, then the one with the plain name goes") << QByteArrayList{"abc", "ABC"}
                                                                        << QByteArray("abc")
                                                                        << QByteArrayList{"-ABC", "+ABC"};
        QTest::newRow("plain, then a mangled one goes and comes") << QByteArrayList{"abc", "ABC"} << QByteArray("ABC")
                                                                  << QByteArrayList{"-abc", "+abc"};
    }
    void handedOutNamesKeepTheirEntries()
    {
        QFETCH(QByteArrayList, before);
        QFETCH(QByteArray, target);
        QFETCH(QByteArrayList, changes);
        auto& d = *drives_;
        d.mkdir("X");
        const auto make = [&](const std::string& name) {
            d.mkdir("X/" + name);
            d.file("X/" + name + "/song.mp3", name);
        };
        for (const QByteArray& name : before)
            make(name.toStdString());
        const std::string folder = d.path("X/" + target.toStdString());
        // The names a search of X hands out (as the tree reads it), each with the entry it leads to.
        const auto shownNames = [&] {
            // A name that cannot be mapped back is stored with an empty entry, which the check for
            // "" below then catches.
            std::map<std::string, std::string> shown;
            for (const WIN32_FIND_DATAA& e : ListFolder("T:\\X", "*.*", false))
                shown[e.cFileName] = ToPosixPath("T:\\X\\" + e.cFileName).value_or("");
            return shown;
        };
        std::string handedOut;
        for (const auto& [name, entry] : shownNames())
            if (entry == folder)
                handedOut = name;
        QVERIFY(!handedOut.empty());
        // Only the folder part is in upper case; the file name keeps its own spelling.
        const std::string entry = CharUpper("T:\\X\\" + handedOut) + "\\song.mp3";
        QCOMPARE(ToPosixPath(entry).value_or(""), folder + "/song.mp3");

        for (const QByteArray& change : changes) {
            const std::string name = change.mid(1).toStdString();
            if (change.startsWith('+'))
                make(name);
            else
                std::filesystem::remove_all(d.path("X/" + name));
            // Reads X again after the change and before the old path is mapped, so the checks
            // below run against a listing that knows the new or missing folder.
            const auto shown = shownNames();
            // Every folder is shown, each by a name of its own.
            std::set<std::string> entries;
            for (const auto& [shownName, shownEntry] : shown)
                entries.insert(shownEntry);
            // If two names led to the same folder, the set of entries would be smaller than the
            // map of names. With abc and ABC both present, two names must give two entries.
            QCOMPARE(entries.size(), shown.size());
            QVERIFY(!entries.count(""));
            QVERIFY2(ToPosixPath(entry).value_or("") == folder + "/song.mp3", qPrintable(change));
            QCOMPARE(ToPosixPath(CharUpper("T:\\X\\" + handedOut)).value_or(""), folder);
            // A plain name handed out stays the folder's name.
            if (!HasMangledForm(handedOut))
                QCOMPARE(shown.count(handedOut) ? shown.at(handedOut) : std::string(), folder);
        }
    }

    // A folder that may be entered but not listed (0711, read as another user) is passed through
    // by its entries' own names, and by the names handed out in upper case.
    void folderThatCannotBeListed_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("handedOut");   // the file's drive path was handed out before
        QTest::addColumn<QByteArray>("posix"); // relative to the tree; "!" + code for a failure
        QTest::addColumn<QByteArray>("found"); // what a search of the path finds
        QTest::newRow("spelled as on disk") << QByteArray("T:\\Home\\user\\Music\\x.mp3") << false
                                            << QByteArray("Home/user/Music/x.mp3") << QByteArray("x.mp3");
        // Here the search itself is for an entry of the folder that cannot be listed, so it has to
        // look the name up directly instead of reading the folder.
        QTest::newRow("the folder itself") << QByteArray("T:\\Home\\user\\Music") << false
                                           << QByteArray("Home/user/Music") << QByteArray("Music");
        // Without a listing there is nothing to compare MUSIC with, and no entry is spelled that
        // way. As a folder on the way it gives the code for a missing path.
        QTest::newRow("upper case, never handed out") << QByteArray("T:\\HOME\\USER\\MUSIC\\X.MP3") << false
                                                      << QByteArray("!3") << QByteArray();
        QTest::newRow("upper case, handed out before") << QByteArray("T:\\HOME\\USER\\MUSIC\\X.MP3") << true
                                                       << QByteArray("Home/user/Music/x.mp3") << QByteArray("x.mp3");
        QTest::newRow("not there") << QByteArray("T:\\Home\\user\\Nope\\x.mp3") << false << QByteArray("!3")
                                   << QByteArray();
    }
    void folderThatCannotBeListed()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, handedOut);
        QFETCH(QByteArray, posix);
        QFETCH(QByteArray, found);
        auto& d = *drives_;
        d.mkdir("Home");
        d.mkdir("Home/user");
        d.mkdir("Home/user/Music");
        d.file("Home/user/Music/x.mp3");
        // The other user has to pass through the tree's root to reach anything below it.
        QVERIFY(chmod(d.path().c_str(), 0755) == 0);
        QVERIFY(chmod(d.path("Home/user").c_str(), enterOnlyMode()) == 0);
        const auto result = asNobody([&] {
            // Listings read earlier with the owner's rights would answer for the closed folder and
            // hide what this case is about.
            ForgetListings();
            // The call matters for its effect as well as its result: it hands out the names on the
            // path, and the upper-case path is resolved through them. If it fails, the text
            // returned matches no expected value.
            if (handedOut && ToDrivePath(d.path("Home/user/Music/x.mp3")) != "T:\\Home\\user\\Music\\x.mp3")
                return std::string("not handed out");
            uint32_t error = 0;
            const auto mapped = ToPosixPath(path.toStdString(), &error);
            WIN32_FIND_DATAA data;
            const HANDLE h = FindFirstFileA(path.toStdString(), &data);
            std::string search;
            if (h != INVALID_HANDLE_VALUE) {
                search = data.cFileName;
                FindClose(h);
            }
            // A single string carries both results: the mapped path or "!" with its code, then a
            // bar, then the name the search found.
            return (mapped ? *mapped : "!" + std::to_string(error)) + "|" + search;
        });
        // Set back before any result is checked, because a failed check returns at once and would
        // leave the folder closed.
        QVERIFY(chmod(d.path("Home/user").c_str(), 0755) == 0);
        QVERIFY(result);
        const std::string expected = posix.startsWith('!') ? posix.toStdString() : d.path(posix.toStdString());
        QCOMPARE(QByteArray::fromStdString(*result), QByteArray::fromStdString(expected + "|" + found.toStdString()));
    }

    void toDrive_data()
    {
        QTest::addColumn<QByteArray>("posix");   // "@" is the tree
        QTest::addColumn<QByteArray>("drivePath");
        QTest::newRow("tree root") << QByteArray("@") << QByteArray("T:\\");
        QTest::newRow("tree root with slash") << QByteArray("@/") << QByteArray("T:\\");
        QTest::newRow("folder keeps case") << QByteArray("@/Data/Music") << QByteArray("T:\\Data\\Music");
        QTest::newRow("dot-dot") << QByteArray("@/Data/../Case") << QByteArray("T:\\Case");
        QTest::newRow("not UTF-8") << QByteArray("@/caf\xe9") << QByteArray("T:\\caf\xe9");
        QTest::newRow("outside the tree") << QByteArray("/usr/share") << QByteArray("C:\\usr\\share");
        QTest::newRow("system root") << QByteArray("/") << QByteArray("C:\\");
        // The backslash becomes _ and the hash is taken from the real name, so a folder really
        // called a_b would still have a different name.
        QTest::newRow("backslash in a name") << QByteArray("@/a\\b") << QByteArray("T:\\a_b~299C2FB6");
        QTest::newRow("name alike ignoring case") << QByteArray("@/Case/abc") << QByteArray("T:\\Case\\abc~1A47E90B");
        QTest::newRow("name the upper-case form reaches") << QByteArray("@/Case/ABC") << QByteArray("T:\\Case\\ABC");
        // There is no aBC, and its drive path would lead to ABC or one of the others. So none is
        // given, while the next row, with nothing alike on disk, gets a plain path.
        QTest::newRow("missing name another answers to") << QByteArray("@/Case/aBC") << QByteArray("");
        QTest::newRow("missing name") << QByteArray("@/Case/New") << QByteArray("T:\\Case\\New");
        QTest::newRow("relative") << QByteArray("Data") << QByteArray("");
    }
    void toDrive()
    {
        QFETCH(QByteArray, posix);
        QFETCH(QByteArray, drivePath);
        posix.replace("@", QByteArray::fromStdString(drives_->path()));
        const auto result = ToDrivePath(posix.toStdString());
        QCOMPARE(QByteArray::fromStdString(result.value_or("")), drivePath);
    }

    void toDriveThroughALinkedRoot()
    {
        // A new table replaces the old one entirely, so T: is gone and L: is the only drive.
        // Data/Music does not begin with the link's path, so the root must be compared with its
        // link resolved as well.
        drives_->map("L=@/link");
        QCOMPARE(ToDrivePath(drives_->path("Data/Music")).value_or(""), std::string("L:\\Music"));
        QCOMPARE(ToDrivePath(drives_->path("link/Music")).value_or(""), std::string("L:\\Music"));
    }

    void toDriveLongestRoot()
    {
        // All three roots contain Data/Music; U: has the longest and wins, which gives the
        // shortest drive path.
        drives_->map("C=/,T=@,U=@/Data");
        QCOMPARE(ToDrivePath(drives_->path("Data/Music")).value_or(""), std::string("U:\\Music"));
        drives_->map("T=@");
        QVERIFY(!ToDrivePath("/usr"));
    }

    void roundTripThroughUpperCase_data()
    {
        QTest::addColumn<QByteArray>("rel");
        QTest::newRow("mixed case") << QByteArray("Data/Music/Song.mp3");
        QTest::newRow("not UTF-8") << QByteArray("caf\xe9/x.mp3");
        QTest::newRow("sharp s") << QByteArray("stra\xc3\x9f" "e");
        QTest::newRow("alike ignoring case: exact upper case") << QByteArray("Case/ABC");
        QTest::newRow("alike ignoring case: first letter") << QByteArray("Case/Abc");
        QTest::newRow("alike ignoring case: middle letter") << QByteArray("Case/aBc");
        QTest::newRow("alike ignoring case: lower case") << QByteArray("Case/abc");
        // This real name has the mangled form, so it is mangled in turn, its tilde becoming _.
        // That leaves abc~1A47E90B free to mean abc alone.
        QTest::newRow("real name that is another's mangled name")
            << QByteArray::fromStdString("Case/" + MangledName("abc"));
        QTest::newRow("real name of the mangled form") << QByteArray("Case/Photo~20240101");
        QTest::newRow("backslash in a name") << QByteArray("a\\b");
        QTest::newRow("its look-alike path") << QByteArray("a/b");
        QTest::newRow("not UTF-8, alike ignoring case") << QByteArray("Bytes/x\xe9");
        QTest::newRow("not UTF-8, upper case") << QByteArray("Bytes/X\xe9");
    }
    void roundTripThroughUpperCase()
    {
        QFETCH(QByteArray, rel);
        const std::string posix = drives_->path(rel.toStdString());
        const auto drive = ToDrivePath(posix);
        QVERIFY(drive);
        // Upper case is the hard direction: Case/abc becomes T:\CASE\ABC~1A47E90B, and only the
        // hash tells it from Abc and aBc.
        QCOMPARE(ToPosixPath(CharUpper(*drive)).value_or(""), posix);
        QCOMPARE(ToPosixPath(*drive).value_or(""), posix);
        // Every spelling of a component names the same entry.
        QCOMPARE(DrivePathSpelling(CharUpper(*drive)).value_or(""), *drive);
    }

    // An entry has one drive-path name, whether one path is mapped (one entry named) or a whole
    // folder is searched (all its entries named at once): the two ways name every entry alike,
    // and each name leads back to its entry.
    void oneNameWhetherMappedOrSearched()
    {
        auto& d = *drives_;
        d.mkdir("Names");
        // Alike ignoring case, one of them spelled as their upper-case form; a name with a
        // backslash; a name of the mangled form.
        for (const char* name : {"Names/song.mp3", "Names/SONG.MP3", "Names/Song.mp3", "Names/x\\y", "Names/Tag~0A1B2C3D"})
            d.file(name);
        // Alike ignoring case, none in upper case; and the same two with FNV-1a hashes alike, so
        // that their mangled names are alike ignoring case too.
        d.mkdir("Names/abc");
        d.mkdir("Names/aBc");
        const std::string clashKept = "ABcdEfGhIJKlmnopQr";
        const std::string clashLost = "AbCdefgHIJkLmnOPqr";
        // Guards the premise of the case: same letters and same hash, so even the mangled names
        // cannot tell the two apart once in upper case.
        QCOMPARE(CharUpper(MangledName(clashKept)), CharUpper(MangledName(clashLost)));
        d.mkdir("Names/" + clashKept);
        d.file("Names/" + clashLost);

        std::set<std::string> mapped;
        // The iterator's order is unspecified, so the name an entry gets must not depend on which
        // one is mapped first.
        for (const auto& e : std::filesystem::directory_iterator(d.path("Names"))) {
            const auto drive = ToDrivePath(e.path().string());
            // It comes second in byte order, so it cannot have the plain name, and its mangled
            // name would fit the other entry as well. It therefore has no drive path at all.
            if (e.path().filename() == clashLost) {
                QVERIFY(!drive);
                continue;
            }
            QVERIFY2(drive, e.path().filename().c_str());
            const std::string name = drive->substr(drive->rfind('\\') + 1);
            QVERIFY(mapped.insert(name).second);
            QCOMPARE(ToPosixPath(*drive).value_or(""), e.path().string());
        }
        std::set<std::string> searched;
        for (const QString& found : searchAll("T:\\NAMES\\*.*")) {
            // searchAll gives each entry as its name, a colon and its attributes. The part before
            // the colon is the name, and the two dot entries are skipped because the loop above
            // never meets them.
            const std::string name = found.section(':', 0, 0).toStdString();
            if (name != "." && name != "..")
                searched.insert(name);
        }
        QCOMPARE(searched, mapped);
        // The first in byte order keeps its name where none is spelled in upper case.
        QVERIFY(mapped.count("SONG.MP3") && mapped.count(clashKept) && mapped.count("aBc"));
        QVERIFY(mapped.count(MangledName("song.mp3")) && mapped.count(MangledName("abc")));
        QVERIFY(mapped.count(MangledName("x\\y")) && mapped.count(MangledName("Tag~0A1B2C3D")));
        // Ten entries were made: three songs, two odd names, abc and aBc, and the clashing pair
        // make nine, of which the lost one has no name.
        QCOMPARE(mapped.size(), size_t(8));
    }

    // Mangled names: shape, "~", FNV-1a of the name's bytes, extension.
    void mangledNames_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("mangled");
        QTest::newRow("plain") << QByteArray("music") << QByteArray("music~9F9C4FD4");
        // The hash goes before the extension, so the name still ends in .mp3 and passes for a
        // music file.
        QTest::newRow("extension kept, backslash made _") << QByteArray("a\\b.mp3") << QByteArray("a_b~B8D2CF2A.mp3");
        QTest::newRow("leading dot is no extension") << QByteArray(".music") << QByteArray(".music~C07D28B8");
        QTest::newRow("tilde made _") << QByteArray("x~y") << QByteArray("x_y~C79521A6");
        QTest::newRow("extension with a tilde is none") << QByteArray("song.mp3~") << QByteArray("song.mp3_~4C08A322");
        QTest::newRow("long extension is none") << QByteArray("a.verylongextension1")
                                                << QByteArray("a.verylongextension1~075402F8");
        QTest::newRow("UTF-8 keeps its case") << QByteArray("caf\xc3\xa9.MP3") << QByteArray("caf\xc3\xa9~3F354951.MP3");
        // The tilde and eight digits take nine bytes, so the name is cut to NAME_MAX - 9: with
        // 255, 246 letters and nine bytes fill the limit exactly.
        QTest::newRow("cut to NAME_MAX") << QByteArray(NAME_MAX, 'x') << QByteArray(NAME_MAX - 9, 'x') + "~6318963F";
    }
    void mangledNames()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, mangled);
        QCOMPARE(QByteArray::fromStdString(MangledName(name.toStdString())), mangled);
        QVERIFY(HasMangledForm(mangled.toStdString()));
        // The form has to survive upper-casing, since drive paths are handed back that way.
        QVERIFY(HasMangledForm(CharUpper(mangled.toStdString())));
    }

    void mangledForm_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("mangledForm");
        QTest::newRow("plain name") << QByteArray("Music") << false;
        // Small hex digits count too, so the form is recognized in whatever case a path arrives.
        QTest::newRow("lower-case digits") << QByteArray("x~abcdef01.mp3") << true;
        QTest::newRow("seven digits") << QByteArray("x~ABCDEF0") << false;
        QTest::newRow("nine digits") << QByteArray("x~ABCDEF012") << false;
        QTest::newRow("not hex") << QByteArray("x~ABCDEFG1") << false;
        QTest::newRow("nothing before the tilde") << QByteArray("~ABCDEF01") << false;
        QTest::newRow("two dots after") << QByteArray("x~ABCDEF01.a.b") << false;
        QTest::newRow("a date") << QByteArray("Photo~20240101") << true;
    }
    void mangledForm()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, mangledForm);
        QCOMPARE(HasMangledForm(name.toStdString()), mangledForm);
    }

    void attributes_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<uint>("attributes");
        QTest::addColumn<uint>("error");
        QTest::newRow("folder") << QByteArray("T:\\DATA") << 0x10u << 0u;
        QTest::newRow("drive root") << QByteArray("T:\\") << 0x10u << 0u;
        // Hidden comes from the leading dot: 0x10 for a folder and 0x02 for hidden give 0x12.
        QTest::newRow("hidden folder") << QByteArray("T:\\.HIDDEN") << 0x12u << 0u;
        QTest::newRow("file") << QByteArray("T:\\DATA\\MUSIC\\SONG.MP3") << 0x80u << 0u;
        QTest::newRow("read-only file") << QByteArray("T:\\READONLY.TXT") << 0x01u << 0u;
        QTest::newRow("link to a folder") << QByteArray("T:\\LINK") << 0x10u << 0u;
        // ToPosixPath accepts a missing last name, so the failure arises when the entry itself is
        // looked at, with code 2. A folder missing on the way already fails in the mapping, with
        // 3.
        QTest::newRow("missing last") << QByteArray("T:\\DATA\\NOPE") << INVALID_FILE_ATTRIBUTES << 2u;
        QTest::newRow("missing on the way") << QByteArray("T:\\NOPE\\X") << INVALID_FILE_ATTRIBUTES << 3u;
        QTest::newRow("file where a folder is expected") << QByteArray("T:\\FILE.TXT\\X") << INVALID_FILE_ATTRIBUTES << 267u;
        QTest::newRow("loop") << QByteArray("T:\\LOOP") << INVALID_FILE_ATTRIBUTES << 1921u;
        QTest::newRow("no medium") << QByteArray("E:\\") << INVALID_FILE_ATTRIBUTES << 21u;
        QTest::newRow("no drive") << QByteArray("Q:\\") << INVALID_FILE_ATTRIBUTES << 3u;
        QTest::newRow("empty") << QByteArray("") << INVALID_FILE_ATTRIBUTES << 123u;
    }
    void attributes()
    {
        QFETCH(QByteArray, path);
        QFETCH(uint, attributes);
        QFETCH(uint, error);
        SetLastError(0);
        QCOMPARE(GetFileAttributesA(path.toStdString()), uint32_t(attributes));
        // The last error is compared only for failures; after a success its value is left open.
        if (error)
            QCOMPARE(GetLastError(), uint32_t(error));
    }

    void rootOfAHiddenFolderIsNotHidden()
    {
        drives_->map("H=@/.hidden");
        // The folder's name begins with a dot, but as the root of a drive it is not reported as
        // hidden.
        QCOMPARE(GetFileAttributesA("H:\\"), FILE_ATTRIBUTE_DIRECTORY);
    }

    void currentDirectory()
    {
        const auto before = std::filesystem::current_path();
        QVERIFY(SetCurrentDirectoryA("T:\\DATA\\MUSIC"));
        QCOMPARE(std::filesystem::current_path().string(), drives_->path("Data/Music"));
        // The path was set in upper case and comes back in the spelling on disk, because it is
        // made anew from the real current directory.
        QCOMPARE(GetCurrentDirectoryA(), std::string("T:\\Data\\Music"));
        QVERIFY(SetCurrentDirectoryA("T:\\"));
        QCOMPARE(GetCurrentDirectoryA(), std::string("T:\\"));
        QVERIFY(SetCurrentDirectoryA(drives_->path("Case")));
        QCOMPARE(GetCurrentDirectoryA(), std::string("T:\\Case"));

        QVERIFY(!SetCurrentDirectoryA("T:\\NOPE"));
        QCOMPARE(GetLastError(), ERROR_FILE_NOT_FOUND);
        QVERIFY(!SetCurrentDirectoryA("T:\\FILE.TXT"));
        QCOMPARE(GetLastError(), ERROR_DIRECTORY);
        QVERIFY(!SetCurrentDirectoryA("E:\\"));
        QCOMPARE(GetLastError(), ERROR_NOT_READY);
        // None of the three failed calls may have moved the current directory.
        QCOMPARE(GetCurrentDirectoryA(), std::string("T:\\Case"));

        // Outside every drive: the lowest drive's root.
        drives_->map("T=@/Data,U=@/Case");
        QVERIFY(chdir("/") == 0);
        QCOMPARE(GetCurrentDirectoryA(), std::string("T:\\"));
        std::filesystem::current_path(before);
    }

    // Odd input gets a clear outcome from every service: a result, or a failure with its code.
    void oddInput_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("colon") << QByteArray(":");
        QTest::newRow("two colons") << QByteArray("::");
        QTest::newRow("letter only") << QByteArray("T");
        QTest::newRow("unc") << QByteArray("\\\\server\\share\\x");
        QTest::newRow("only separators") << QByteArray("\\/\\/");
        QTest::newRow("wildcards in a folder") << QByteArray("T:\\*\\*.*");
        // The length is given because the constructor would otherwise stop at the nul and test
        // only the part before it.
        QTest::newRow("nul inside") << QByteArray("T:\\DA\0TA", 9);
        QTest::newRow("high letter") << QByteArray("\xe9:\\");
        QTest::newRow("many dot-dots") << QByteArray("T:") + QByteArray("\\..").repeated(500);
        QTest::newRow("deep") << QByteArray("T:") + QByteArray("\\DATA").repeated(800);
    }
    void oddInput()
    {
        QFETCH(QByteArray, path);
        const std::string p = path.toStdString();
        // Cleared before each call, so a failure that sets no code cannot pass on one left by an
        // earlier call.
        SetLastError(0);
        const auto posix = ToPosixPath(p);
        QVERIFY(posix || GetLastError() != 0);
        SetLastError(0);
        QVERIFY(GetFileAttributesA(p) != INVALID_FILE_ATTRIBUTES || GetLastError() != 0);
        SetLastError(0);
        const auto before = std::filesystem::current_path();
        QVERIFY(SetCurrentDirectoryA(p) || GetLastError() != 0);
        // Some rows may succeed and move the process, so the old directory is restored before the
        // calls below.
        std::filesystem::current_path(before);
        // Only an absolute POSIX path can have a drive path. Taking the first character is allowed
        // because no row is empty.
        QVERIFY(!ToDrivePath(p) || p.front() == '/');
        WIN32_FIND_DATAA data;
        SetLastError(0);
        const HANDLE h = FindFirstFileA(p, &data);
        QVERIFY(h != INVALID_HANDLE_VALUE || GetLastError() != 0);
        if (h != INVALID_HANDLE_VALUE)
            QVERIFY(FindClose(h));
    }

    void windowsDirectoryIsAPlainFolder()
    {
        const std::string dir = GetWindowsDirectoryA();
        // Longer than "C:\", so it is a folder below a root. Without a backslash at the end, a
        // caller can append one and a file name.
        QVERIFY(dir.size() > 3);
        QVERIFY(dir.back() != '\\');
        QCOMPARE(GetFileAttributesA(dir) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
    }
};

QTEST_MAIN(TestPaths)
#include "tst_paths.moc"
