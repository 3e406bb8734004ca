// Folder search over real temporary trees: masks, attributes, order, error codes, handles.
#include "SearchAll.h"
#include "TempDrives.h"

#include "platform/FileAttributes.h"
#include "platform/FindFile.h"
#include "platform/LastError.h"
#include "platform/PathMap.h"

#include <QScopeGuard>
#include <QTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

// init builds a new tree for each test and each data row, and cleanup removes it, so a test may
// delete or lock entries without harm to the next. Patterns such as T:\MUSIC differ in case from
// the folder on purpose: drive paths ignore case, the tree does not.
class TestFindFile : public QObject {
    Q_OBJECT

    TempDrives* drives_ = nullptr;

    // Reads the drives from a test mount table until the returned guard goes.
    [[nodiscard]] auto useMountTable(const std::string& table)
    {
        drives_->file("mountinfo", table);
        qputenv("QUILLO_MOUNTINFO", QByteArray::fromStdString(drives_->path("mountinfo")));
        ReloadDrives();
        // The guard must be kept in a named variable for the length of the test. When it goes, the
        // variable is removed first and the drives are read again, or later tests would still see
        // this table.
        return qScopeGuard([] {
            qunsetenv("QUILLO_MOUNTINFO");
            ReloadDrives();
        });
    }

    // Folders of names alike ignoring case, and of things named like audio files that are none.
    void makeOddNames()
    {
        auto& d = *drives_;
        d.mkdir("Case");
        for (const char* f : {"song.mp3", "Song.mp3", "SONG.MP3"})
            d.file(std::string("Case/") + f);
        d.mkdir("Special");
        d.file("Special/real.mp3");
        QVERIFY(mkfifo(d.path("Special/pipe.mp3").c_str(), 0644) == 0);
        const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string sockPath = d.path("Special/sock.mp3");
        // sun_path has a fixed length. The check keeps one byte for the end mark, which is there
        // because address starts out zeroed.
        QVERIFY(sockPath.size() < sizeof address.sun_path);
        std::copy(sockPath.begin(), sockPath.end(), address.sun_path);
        QVERIFY(sock >= 0 && bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        ::close(sock);
        QVERIFY(symlink("/dev/null", d.path("Special/null.mp3").c_str()) == 0);
        // A device node of its own where the process may make one.
        mknod(d.path("Special/zero.mp3").c_str(), S_IFCHR | 0644, makedev(1, 5));
    }

private slots:
    void init()
    {
        drives_ = new TempDrives;
        auto& d = *drives_;
        d.mkdir("Music");
        // The names lie close around the mask *.mp?: d.mp has nothing for the question mark,
        // c.mpeg has too much, b.MP2 differs in case, .hidden.mp3 is hidden, and Sub.mp4 below is
        // a folder.
        for (const char* f : {"b.MP2", "a.mp3", "c.mpeg", "d.mp", "e.txt", "noext", ".hidden.mp3"})
            d.file(std::string("Music/") + f);
        d.mkdir("Music/Sub.mp4");
        d.mkdir("Empty");
        d.file("file.txt");
        // E: has no root, so it acts as a drive without a medium.
        d.map("T=@,E=:cdrom");
    }
    void cleanup()
    {
        delete drives_;
        drives_ = nullptr;
    }

    void masks_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("found");
        // The number after the colon is the attributes in hexadecimal: 10 folder, 80 normal file,
        // 2 hidden. Byte order puts the dot first, then upper case, so Sub.mp4 comes before a.mp3.
        QTest::newRow("everything, with dots, in byte order")
            << "T:\\MUSIC\\*.*"
            << QStringList{".:10", "..:10", ".hidden.mp3:2", "Sub.mp4:10", "a.mp3:80", "b.MP2:80", "c.mpeg:80",
                           "d.mp:80", "e.txt:80", "noext:80"};
        QTest::newRow("star alone") << "T:\\Music\\*" << QStringList{".:10", "..:10", ".hidden.mp3:2", "Sub.mp4:10",
                                                                   "a.mp3:80", "b.MP2:80", "c.mpeg:80", "d.mp:80",
                                                                   "e.txt:80", "noext:80"};
        // A question mark at the end of the mask may stand for nothing, so d.mp is found.
        QTest::newRow("mp question mark ignoring case")
            << "T:\\MUSIC\\*.mp?" << QStringList{".hidden.mp3:2", "Sub.mp4:10", "a.mp3:80", "b.MP2:80", "d.mp:80"};
        QTest::newRow("upper-case mask") << "T:\\MUSIC\\*.MP3" << QStringList{".hidden.mp3:2", "a.mp3:80"};
        // A mask ending in a dot asks for names without a dot, so "." and ".." and d.mp are left
        // out.
        QTest::newRow("names without extension") << "T:\\MUSIC\\*." << QStringList{"noext:80"};
        QTest::newRow("question marks") << "T:\\MUSIC\\?.mp3" << QStringList{"a.mp3:80"};
        QTest::newRow("one name, on-disk spelling") << "T:\\MUSIC\\B.mp2" << QStringList{"b.MP2:80"};
        QTest::newRow("one folder") << "T:\\MUSIC" << QStringList{"Music:10"};
        // T: is an ordinary temporary folder on disk, yet as the root of a drive it shows no dot
        // entries.
        QTest::newRow("no dots at a drive root") << "T:\\*.*" << QStringList{"Empty:10", "Music:10", "file.txt:80"};
        QTest::newRow("root without backslash") << "T:*" << QStringList{"Empty:10", "Music:10", "file.txt:80"};
        QTest::newRow("empty folder has its dots") << "T:\\EMPTY\\*.*" << QStringList{".:10", "..:10"};
    }
    void masks()
    {
        QFETCH(QString, pattern);
        QFETCH(QStringList, found);
        QCOMPARE(searchAll(pattern.toStdString()), found);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<uint>("error");
        // The folder is there and nothing in it fits. Callers can tell this empty result (file not
        // found) from a wrong path (path not found) in the rows below.
        QTest::newRow("no match") << "T:\\EMPTY\\*.mp3" << uint(ERROR_FILE_NOT_FOUND);
        QTest::newRow("missing name") << "T:\\MUSIC\\NOPE.MP3" << uint(ERROR_FILE_NOT_FOUND);
        QTest::newRow("missing folder") << "T:\\NOPE\\*.*" << uint(ERROR_PATH_NOT_FOUND);
        QTest::newRow("missing folder on the way") << "T:\\NOPE\\SUB\\*.*" << uint(ERROR_PATH_NOT_FOUND);
        // FILE.TXT exists, so the path is not missing; the error says that it is no folder.
        QTest::newRow("file where a folder is expected") << "T:\\FILE.TXT\\*.*" << uint(ERROR_DIRECTORY);
        QTest::newRow("no such drive") << "Q:\\*.*" << uint(ERROR_PATH_NOT_FOUND);
        QTest::newRow("no medium") << "E:\\*.*" << uint(ERROR_NOT_READY);
        // The last backslash leaves an empty mask, which fits no name; it does not ask for the
        // folder itself as T:\MUSIC does.
        QTest::newRow("empty mask") << "T:\\MUSIC\\" << uint(ERROR_FILE_NOT_FOUND);
    }
    void failures()
    {
        QFETCH(QString, pattern);
        QFETCH(uint, error);
        WIN32_FIND_DATAA data;
        data.cFileName = "untouched";
        SetLastError(0);
        QCOMPARE(FindFirstFileA(pattern.toStdString(), &data), INVALID_HANDLE_VALUE);
        QCOMPARE(GetLastError(), uint32_t(error));
    }

    void searchSeesChangesAtOnce()
    {
        drives_->age("Music");
        QCOMPARE(searchAll("T:\\MUSIC\\*.mp3").size(), 2);
        drives_->file("Music/new.mp3");
        QCOMPARE(searchAll("T:\\MUSIC\\*.mp3").size(), 3);
        QVERIFY(remove(drives_->path("Music/a.mp3").c_str()) == 0);
        QVERIFY(remove(drives_->path("Music/.hidden.mp3").c_str()) == 0);
        QCOMPARE(searchAll("T:\\MUSIC\\*.mp3"), QStringList{"new.mp3:80"});
    }

    // File systems whose folder times do not follow their entries: a file added and the folder's
    // time set back to what it was (FAT never changes its root folder's time, and keeps 2 s steps
    // elsewhere) still shows, under a mount table that names the folder's file system so.
    void searchSeesChangesWhereFolderTimesStandStill_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("watched");   // changes are seen at once, else within a short time
        QTest::newRow("vfat") << "vfat" << true;
        QTest::newRow("exfat") << "exfat" << true;
        QTest::newRow("ntfs3") << "ntfs3" << true;
        QTest::newRow("NTFS through FUSE") << "fuseblk" << true;
        QTest::newRow("iso9660") << "iso9660" << true;
        QTest::newRow("udf") << "udf" << true;
        // A type not known must not be taken for one with dependable folder times, or the new file
        // could stay unseen.
        QTest::newRow("a type not known") << "quillofs" << true;
        QTest::newRow("a network file system without folder times") << "fuse.rclone" << false;
        // Folder times that follow their entries, set back as tar -x, rsync -a, cp -a and touch -r
        // do: the change time tells.
        QTest::newRow("ext4") << "ext4" << true;
        QTest::newRow("tmpfs") << "tmpfs" << true;
    }
    void searchSeesChangesWhereFolderTimesStandStill()
    {
        QFETCH(QString, type);
        QFETCH(bool, watched);
        auto& d = *drives_;
        struct stat folder;
        QVERIFY(stat(d.path("Music").c_str(), &folder) == 0);
        // The table names the device the tree really lies on and changes just its file system
        // type, so one disk plays every type in turn. T: is still the letter mapped in init.
        const auto restore = useMountTable("90 1 " + std::to_string(major(folder.st_dev)) + ":"
                                           + std::to_string(minor(folder.st_dev)) + " / " + d.path()
                                           + " rw,relatime - " + type.toStdString() + " /dev/sdz1 rw\n");
        d.age("Music");
        QVERIFY(stat(d.path("Music").c_str(), &folder) == 0);
        QCOMPARE(searchAll("T:\\MUSIC\\*.mp3").size(), 2);
        // If no listing were kept, the next search would read the folder anyway and find the file,
        // and the test would prove nothing.
        QVERIFY(Listings().IsKept(d.path("Music")));

        d.file("Music/new.mp3");
        // The order is access time, then modification time. Setting them moves the folder's change
        // time to now, which utimensat cannot put back.
        const timespec times[2] = {folder.st_atim, folder.st_mtim};
        QVERIFY(utimensat(AT_FDCWD, d.path("Music").c_str(), times, 0) == 0);
        if (watched)
            QCOMPARE(searchAll("T:\\MUSIC\\*.mp3").size(), 3);
        else
            QTRY_COMPARE(searchAll("T:\\MUSIC\\*.mp3").size(), 3);
        QCOMPARE(ToPosixPath("T:\\MUSIC\\NEW.MP3").value_or(""), d.path("Music/new.mp3"));
    }

    // A medium taken out and another put in its place may have the same device, inode and folder
    // times; the mount table changes between them, which forgets what was read from the first.
    void mountTableChangeForgetsListings()
    {
        auto& d = *drives_;
        const auto restore = useMountTable("90 1 8:17 / " + d.path() + " rw,relatime - vfat /dev/sdb1 rw\n");
        d.age("Music");
        QCOMPARE(searchAll("T:\\MUSIC\\*.mp3").size(), 2);
        QVERIFY(Listings().IsKept(d.path("Music")));
        // Only the mount id differs, 91 for 90: device number, path, type and source are the same,
        // as for two like sticks put in one after the other.
        d.file("mountinfo", "91 1 8:17 / " + d.path() + " rw,relatime - vfat /dev/sdb1 rw\n");
        ReloadDrives();
        QVERIFY(!Listings().IsKept(d.path("Music")));
    }

    // "*" and "?" are characters of names here: a search for one entry's name takes them so.
    void literalNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("literal");    // what a search for that one name finds
        QTest::addColumn<QStringList>("wildcards");  // what a search with the name as a mask finds
        // The star as a mask finds all five folders and both dots; taken as a name it finds the
        // one folder called so.
        QTest::newRow("star") << "*" << QStringList{"*"} << QStringList{".", "..", "*", "?", "What", "What?", "Whatnot"};
        // ".." is missing since one question mark stands for at most one character.
        QTest::newRow("question mark") << "?" << QStringList{"?"} << QStringList{".", "*", "?"};
        QTest::newRow("a name ending in a question mark") << "What?" << QStringList{"What?"}
                                                          << QStringList{"What", "What?"};
        QTest::newRow("in other case") << "WHAT?" << QStringList{"What?"} << QStringList{"What", "What?"};
        QTest::newRow("no such name") << "Wh*" << QStringList{} << QStringList{"What", "What?", "Whatnot"};
    }
    void literalNames()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, literal);
        QFETCH(QStringList, wildcards);
        for (const char* n : {"*", "?", "What?", "What", "Whatnot"})
            drives_->mkdir(std::string("Empty/") + n);
        const std::string pattern = "T:\\EMPTY\\" + name.toStdString();
        QStringList found;
        WIN32_FIND_DATAA data;
        const HANDLE h = FindFirstFileExA(pattern, &data, FindExSearchNameMatch, true);
        if (h != INVALID_HANDLE_VALUE) {
            do
                found << QString::fromStdString(data.cFileName);
            while (FindNextFileA(h, &data));
            FindClose(h);
        }
        QCOMPARE(found, literal);
        QStringList matched;
        for (const QString& entry : searchAll(pattern))
            matched << entry.section(':', 0, 0);
        QCOMPARE(matched, wildcards);
        // A drive path through such names leads to them.
        if (!literal.isEmpty())
            QCOMPARE(ToPosixPath(pattern + "\\").value_or(""), drives_->path("Empty/" + literal[0].toStdString()));
    }

    void endAndHandles()
    {
        WIN32_FIND_DATAA data;
        const HANDLE h = FindFirstFileA("T:\\MUSIC\\A.MP3", &data);
        QVERIFY(h != INVALID_HANDLE_VALUE && h != 0);
        // The end of the search leaves the handle open, so asking again gives no new kind of error
        // until FindClose.
        QVERIFY(!FindNextFileA(h, &data));
        QCOMPARE(GetLastError(), ERROR_NO_MORE_FILES);
        QVERIFY(!FindNextFileA(h, &data));
        QVERIFY(FindClose(h));
        // A closed handle is not valid any more: both closing it again and asking for the next
        // entry fail with ERROR_INVALID_HANDLE.
        QVERIFY(!FindClose(h));
        QCOMPARE(GetLastError(), ERROR_INVALID_HANDLE);
        QVERIFY(!FindNextFileA(h, &data));
        QCOMPARE(GetLastError(), ERROR_INVALID_HANDLE);
        QVERIFY(!FindClose(0));
        QVERIFY(!FindClose(INVALID_HANDLE_VALUE));
    }

    void entryGoneDuringSearch()
    {
        WIN32_FIND_DATAA data;
        const HANDLE h = FindFirstFileA("T:\\MUSIC\\*.mp?", &data);
        QCOMPARE(data.cFileName, std::string(".hidden.mp3"));
        // a.mp3 was there when the search began and is deleted before its turn between Sub.mp4 and
        // b.MP2. The search passes over it and goes on.
        QVERIFY(remove(drives_->path("Music/a.mp3").c_str()) == 0);
        QVERIFY(FindNextFileA(h, &data));
        QCOMPARE(data.cFileName, std::string("Sub.mp4"));
        QVERIFY(FindNextFileA(h, &data));
        QCOMPARE(data.cFileName, std::string("b.MP2"));
        FindClose(h);
    }

    void fileDetails()
    {
        drives_->file("Music/a.mp3", "12345");
        WIN32_FIND_DATAA data;
        const HANDLE h = FindFirstFileA("T:\\MUSIC\\A.MP3", &data);
        QCOMPARE(data.nFileSize, uint64_t(5));
        QVERIFY(data.ftLastWriteTime > 1'600'000'000);
        FindClose(h);
    }

    // "." is the folder itself as the search found it, also when its listing was kept from an
    // earlier search and only its rights changed since.
    void dotIsTheFolderItself()
    {
        const std::string music = drives_->path("Music");
        // chmod leaves the modification time as it is, so a listing checked by that time alone
        // would still show the old rights. 0555 takes the right to write away and the last 0755
        // gives it back, which also lets cleanup remove the tree.
        for (const mode_t mode : {mode_t(0755), mode_t(0555), mode_t(0755)}) {
            QVERIFY(chmod(music.c_str(), mode) == 0);
            struct stat st;
            QVERIFY(stat(music.c_str(), &st) == 0);
            WIN32_FIND_DATAA data;
            const HANDLE h = FindFirstFileA("T:\\MUSIC\\*.*", &data);
            QVERIFY(h != INVALID_HANDLE_VALUE);
            QCOMPARE(data.cFileName, std::string("."));
            QCOMPARE(data.dwFileAttributes, AttributesOf(".", st.st_mode));
            QCOMPARE(data.ftLastWriteTime, int64_t(st.st_mtim.tv_sec));
            QCOMPARE(data.nFileSize, uint64_t(0));
            FindClose(h);
        }
    }

    // ".." is the folder above the one searched, as it is (also when asked for a while after the
    // search began): for a folder reached through a link, the folder above the link's target,
    // not the folder that holds the link.
    void dotDotIsTheFolderAbove_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("above");
        QTest::addColumn<int>("pause");
        QTest::newRow("folder") << "T:\\READONLY\\SUB\\*.*" << "ReadOnly" << 0;
        QTest::newRow("folder, asked for later") << "T:\\READONLY\\SUB\\*.*" << "ReadOnly" << 2 * kTrustMilliseconds;
        QTest::newRow("link to a folder") << "T:\\TOSUB\\*.*" << "ReadOnly" << 0;
        QTest::newRow("link to a folder, mixed case") << "T:\\ToSub\\*" << "ReadOnly" << 0;
        // An empty name stands for the temporary folder: the folder above MUSIC is the drive root,
        // which lists no dots of its own but still appears as ".." here.
        QTest::newRow("folder under the root") << "T:\\MUSIC\\*.*" << "" << 0;
    }
    void dotDotIsTheFolderAbove()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, above);
        QFETCH(int, pause);
        drives_->mkdir("ReadOnly");
        drives_->mkdir("ReadOnly/Sub");
        QVERIFY(symlink(drives_->path("ReadOnly/Sub").c_str(), drives_->path("ToSub").c_str()) == 0);
        // Without write rights ReadOnly differs in its attributes from the temporary folder, so a
        // ".." taken from the wrong folder shows.
        QVERIFY(chmod(drives_->path("ReadOnly").c_str(), 0555) == 0);
        struct stat st;
        QVERIFY(stat(drives_->path(above.toStdString()).c_str(), &st) == 0);
        WIN32_FIND_DATAA data;
        const HANDLE h = FindFirstFileA(pattern.toStdString(), &data);
        QVERIFY(h != INVALID_HANDLE_VALUE);
        // The pause lies between "." and "..", so the row with a pause asks for the second entry
        // only after twice kTrustMilliseconds.
        QTest::qSleep(pause);
        QVERIFY(FindNextFileA(h, &data));
        FindClose(h);
        // The rights come back before the comparisons, since a failed one leaves the method at
        // once and cleanup could not empty a folder without write rights.
        QVERIFY(chmod(drives_->path("ReadOnly").c_str(), 0755) == 0);
        QCOMPARE(data.cFileName, std::string(".."));
        QCOMPARE(data.dwFileAttributes, AttributesOf("..", st.st_mode));
        QCOMPARE(data.ftLastWriteTime, int64_t(st.st_mtim.tv_sec));
    }

    void unreadableFolderGivesEmptySearch()
    {
        drives_->mkdir("Locked");
        drives_->file("Locked/a.mp3");
        QVERIFY(chmod(drives_->path("Locked").c_str(), 0) == 0);
        // The child may run as another user, which needs the right to pass through the temporary
        // folder to reach Locked at all.
        QVERIFY(chmod(drives_->path().c_str(), 0755) == 0);
        // Root reads every folder, so the search runs in a child that gives up root's rights.
        const pid_t child = fork();
        if (child == 0) {
            // The group goes first: once the user has changed, the process may no longer change
            // its group.
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                _exit(90);
            WIN32_FIND_DATAA data;
            const HANDLE h = FindFirstFileA("T:\\LOCKED\\*.*", &data);
            // _exit ends the child without running destructors or exit handlers, which could
            // otherwise act on the tree the parent still uses. 0 means the expected error, 91
            // another result, and 90 above a failed change of user.
            _exit(h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED ? 0 : 91);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QVERIFY(chmod(drives_->path("Locked").c_str(), 0755) == 0);
    }

    void limitToDirectoriesLeavesOutFiles()
    {
        drives_->mkdir("Music/Deeper");
        QVERIFY(symlink(drives_->path("Empty").c_str(), drives_->path("Music/to-folder").c_str()) == 0);
        QVERIFY(symlink(drives_->path("file.txt").c_str(), drives_->path("Music/to-file").c_str()) == 0);
        QVERIFY(symlink("nowhere", drives_->path("Music/dangling").c_str()) == 0);
        QStringList found;
        WIN32_FIND_DATAA data;
        // With this flag plain files are left out, while the folder Deeper and all three links are
        // expected, the dangling one and the one to a file too. The plain search below gives 14:
        // ten entries from init with both dots, Deeper and the three links.
        const HANDLE h = FindFirstFileExA("T:\\MUSIC\\*.*", &data, FindExSearchLimitToDirectories);
        QVERIFY(h != INVALID_HANDLE_VALUE);
        do
            found << QString::fromStdString(data.cFileName);
        while (FindNextFileA(h, &data));
        FindClose(h);
        // Links may lead to folders, so they still come, with the attributes of where they lead.
        QCOMPARE(found, (QStringList{".", "..", "Deeper", "Sub.mp4", "dangling", "to-file", "to-folder"}));
        // The plain search still finds every entry.
        QCOMPARE(searchAll("T:\\MUSIC\\*.*").size(), 14);
        // No folder at all: the search ends as an empty one does.
        SetLastError(0);
        QCOMPARE(FindFirstFileExA("T:\\MUSIC\\*.mp3", &data, FindExSearchLimitToDirectories), INVALID_HANDLE_VALUE);
        QCOMPARE(GetLastError(), ERROR_FILE_NOT_FOUND);
    }

    void listFileNames_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QStringList>("names");
        // Links count as what they lead to: to-file.mp3 is listed and to-folder.mp3 is not.
        // Sub.mp4 is a folder and .hidden.mp3 is hidden, so both are left out.
        QTest::newRow("audio mask, no folders, no hidden")
            << "T:\\music" << "*.mp?" << QStringList{"a.mp3", "b.MP2", "d.mp", "to-file.mp3"};
        QTest::newRow("everything") << "T:\\MUSIC\\" << "*.*"
                                    << QStringList{"a.mp3", "b.MP2", "c.mpeg", "d.mp", "e.txt", "noext", "to-file.mp3"};
        QTest::newRow("no wildcards, other case") << "T:\\MUSIC" << "A.MP3" << QStringList{"a.mp3"};
        QTest::newRow("no wildcards, a folder") << "T:\\MUSIC" << "sub.mp4" << QStringList{};
        QTest::newRow("drive root") << "T:\\" << "*.*" << QStringList{"file.txt"};
        QTest::newRow("empty folder") << "T:\\EMPTY" << "*.*" << QStringList{};
        QTest::newRow("FIFO, socket and devices are no files") << "T:\\SPECIAL" << "*.mp?" << QStringList{"real.mp3"};
        // Names alike but for case must stay apart on a drive that ignores case. The first in byte
        // order, SONG.MP3, keeps its name; the others get a tilde and eight hexadecimal digits
        // before the extension.
        QTest::newRow("names alike ignoring case")
            << "T:\\CASE" << "*.mp?" << QStringList{"SONG.MP3", "Song~6860E908.mp3", "song~C747CDE8.mp3"};
        QTest::newRow("no wildcards, a mangled name") << "T:\\CASE" << "SONG~C747CDE8.MP3"
                                                     << QStringList{"song~C747CDE8.mp3"};
        // song.mp3 is the exact spelling of one file on disk, so that file is meant and comes back
        // under its altered name.
        QTest::newRow("no wildcards, a name alike ignoring case")
            << "T:\\CASE" << "song.mp3" << QStringList{"song~C747CDE8.mp3"};
        // No file is spelled song.MP3, so the search without regard to case applies and finds the
        // one whose name was kept.
        QTest::newRow("no wildcards, its upper-case form") << "T:\\CASE" << "song.MP3" << QStringList{"SONG.MP3"};
        // A POSIX path names the entries by their names on disk ("@" is the temporary folder).
        QTest::newRow("a folder given as a POSIX path") << "@/Case" << "*.mp?"
                                                        << QStringList{"SONG.MP3", "Song.mp3", "song.mp3"};
    }
    void listFileNames()
    {
        QFETCH(QString, folder);
        QFETCH(QString, mask);
        QFETCH(QStringList, names);
        QVERIFY(symlink(drives_->path("Empty").c_str(), drives_->path("Music/to-folder.mp3").c_str()) == 0);
        QVERIFY(symlink(drives_->path("file.txt").c_str(), drives_->path("Music/to-file.mp3").c_str()) == 0);
        makeOddNames();
        folder.replace("@", QString::fromStdString(drives_->path()));
        QStringList found;
        for (const std::string& name : ListFileNames(folder.toStdString(), mask.toStdString()))
            found << QString::fromStdString(name);
        QCOMPARE(found, names);
        // An empty list is a success too; only the error code tells it from a folder that could
        // not be read.
        QCOMPARE(GetLastError(), ERROR_SUCCESS);
    }

    void listFileNamesOfMissingFolder()
    {
        SetLastError(0);
        QVERIFY(ListFileNames("T:\\NOPE", "*.*").empty());
        QCOMPARE(GetLastError(), ERROR_PATH_NOT_FOUND);
        QVERIFY(ListFileNames("E:\\", "*.*").empty());
        QCOMPARE(GetLastError(), ERROR_NOT_READY);
    }

    void listFolder()
    {
        QStringList names;
        // With true as the last argument folders are left out, here Sub.mp4, but hidden files
        // stay, unlike in ListFileNames.
        for (const auto& d : ListFolder("T:\\music", "*.mp?", true))
            names << QString::fromStdString(d.cFileName);
        QCOMPARE(names, (QStringList{".hidden.mp3", "a.mp3", "b.MP2", "d.mp"}));
        QCOMPARE(ListFolder("T:\\", "*.*", false).size(), size_t(3));
        QCOMPARE(ListFolder("T:", "*.*", false).size(), size_t(3));
        QVERIFY(ListFolder("T:\\NOPE", "*.*", false).empty());
        QCOMPARE(GetLastError(), ERROR_PATH_NOT_FOUND);
    }

    void maskMatches_data()
    {
        QTest::addColumn<QByteArray>("mask");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("matches");
        // "*.*" matches names without a dot too, and so does ".*" at the end of a longer mask:
        // a*.* finds abc.
        QTest::newRow("star dot star, no dot") << QByteArray("*.*") << QByteArray("README") << true;
        QTest::newRow("prefix star dot star") << QByteArray("a*.*") << QByteArray("abc") << true;
        QTest::newRow("prefix star dot star, other") << QByteArray("a*.*") << QByteArray("bc") << false;
        QTest::newRow("mp? and mp3") << QByteArray("*.mp?") << QByteArray("x.MP3") << true;
        // The question mark stands for one character and the mask must cover the whole name, so
        // neither mpeg nor mp3.txt fits.
        QTest::newRow("mp? and mpeg") << QByteArray("*.mp?") << QByteArray("x.mpeg") << false;
        QTest::newRow("mp? and mp3.txt") << QByteArray("*.mp?") << QByteArray("x.mp3.txt") << false;
        // The two byte pairs are the upper-case and lower-case umlaut in UTF-8, so case is ignored
        // beyond ASCII.
        QTest::newRow("umlaut ignoring case") << QByteArray("\xc3\x84*") << QByteArray("\xc3\xa4rger") << true;
        // The umlaut takes two bytes but counts as one character.
        QTest::newRow("question mark is one character") << QByteArray("?rger") << QByteArray("\xc3\xa4rger") << true;
        // \xe9 alone is not valid UTF-8. Such bytes are compared as they are, while the letters
        // around them still ignore case; \xc9 in the next row would be its upper-case form in
        // Latin-1 and does not match.
        QTest::newRow("other bytes exactly") << QByteArray("caf\xe9") << QByteArray("CAF\xe9") << true;
        QTest::newRow("other bytes differ") << QByteArray("caf\xe9") << QByteArray("caf\xc9") << false;
    }
    void maskMatches()
    {
        QFETCH(QByteArray, mask);
        QFETCH(QByteArray, name);
        QFETCH(bool, matches);
        QCOMPARE(MaskMatches(mask.toStdString(), name.toStdString()), matches);
    }
};

QTEST_MAIN(TestFindFile)
#include "tst_findfile.moc"
