// The one path syntax: the texts every caller hands it, and the callers' answers for every form of
// a drive's root, which must all agree with it.
#include "TempDrives.h"

#include "platform/CurrentDirectory.h"
#include "platform/FileAttributes.h"
#include "platform/FindFile.h"
#include "platform/PathMap.h"
#include "platform/PathSyntax.h"
#include "platform/ShareInfo.h"
#include "platform/ShellInfo.h"
#include "platform/VolumeInfo.h"

#include <QTest>

#include <unistd.h>

using namespace platform;

Q_DECLARE_METATYPE(std::string)

class TestPathSyntax : public QObject {
    Q_OBJECT
private slots:
    void syntax_data()
    {
        QTest::addColumn<std::string>("path");
        QTest::addColumn<char>("letter");   // '-': none
        QTest::addColumn<bool>("root");
        QTest::addColumn<bool>("full");
        QTest::addColumn<bool>("posix");
        // A drive's root as the tree holds it, its plain form (RemoveBackslash of it, which
        // PathExists and FindNode are given), and the forms the platform calls are given.
        QTest::newRow("tree root") << std::string("C:\\") << 'C' << true << true << false;
        QTest::newRow("plain root") << std::string("C:") << 'C' << true << false << false;
        QTest::newRow("lower-case root") << std::string("t:\\") << 'T' << true << true << false;
        QTest::newRow("lower-case plain root") << std::string("t:") << 'T' << true << false << false;
        QTest::newRow("root with slash") << std::string("N:/") << 'N' << true << false << false;
        // DriveCaption asks for the display name of the letter, a colon and two backslashes.
        QTest::newRow("caption's root") << std::string("C:\\\\") << 'C' << true << true << false;
        QTest::newRow("run of separators") << std::string("C:\\/\\") << 'C' << true << true << false;
        QTest::newRow("last letter") << std::string("Z:\\") << 'Z' << true << true << false;
        QTest::newRow("first letter") << std::string("a:") << 'A' << true << false << false;
        // Folders and files on a drive: the playlist's entries, the tree's paths, dialogs' results.
        QTest::newRow("tree folder") << std::string("C:\\DATA\\MUSIC\\") << 'C' << false << true << false;
        QTest::newRow("playlist entry") << std::string("C:\\DATA\\A.MP3") << 'C' << false << true << false;
        QTest::newRow("folder with slashes") << std::string("c:/data/") << 'C' << false << false << false;
        QTest::newRow("windows folder") << std::string("C:\\WINDOWS") << 'C' << false << true << false;
        // Drive-relative texts: drive paths to the platform, POSIX names where those may come.
        QTest::newRow("drive-relative name") << std::string("C:x.mp3") << 'C' << false << false << false;
        QTest::newRow("engine's POSIX name") << std::string("c:song.mp3") << 'C' << false << false << false;
        QTest::newRow("POSIX folder c:") << std::string("c:/song.mp3") << 'C' << false << false << false;
        QTest::newRow("search pattern") << std::string("C:*.MP?") << 'C' << false << false << false;
        // No drive letter at all.
        QTest::newRow("empty") << std::string() << '-' << false << false << false;
        QTest::newRow("letter alone") << std::string("C") << '-' << false << false << false;
        QTest::newRow("colon first") << std::string(":\\") << '-' << false << false << false;
        QTest::newRow("digit") << std::string("1:\\") << '-' << false << false << false;
        QTest::newRow("non-ASCII letter") << std::string("\xc3\x84:\\") << '-' << false << false << false;
        QTest::newRow("byte above ASCII") << std::string("\xc4:\\") << '-' << false << false << false;
        QTest::newRow("file URI") << std::string("file:///x.mp3") << '-' << false << false << false;
        QTest::newRow("one-letter scheme") << std::string("a:b.mp3") << 'A' << false << false << false;
        QTest::newRow("relative") << std::string("SUB\\X.MP3") << '-' << false << false << false;
        QTest::newRow("current drive's folder") << std::string("\\DATA") << '-' << false << false << false;
        QTest::newRow("no folder") << std::string("?") << '-' << false << false << false;
        // POSIX paths: dialogs' results, the working folder, names from outside.
        QTest::newRow("POSIX root") << std::string("/") << '-' << false << false << true;
        QTest::newRow("POSIX path") << std::string("/srv/music/a.mp3") << '-' << false << false << true;
        QTest::newRow("POSIX with colon") << std::string("/C:/x") << '-' << false << false << true;
        QTest::newRow("slash and backslash") << std::string("/srv\\music") << '-' << false << false << false;
        QTest::newRow("relative POSIX") << std::string("music/a.mp3") << '-' << false << false << false;
    }

    void syntax()
    {
        QFETCH(std::string, path);
        QFETCH(char, letter);
        QFETCH(bool, root);
        QFETCH(bool, full);
        QFETCH(bool, posix);
        const auto found = DriveLetterOf(path);
        QCOMPARE(found.value_or('-'), letter);
        QCOMPARE(IsDriveRoot(path), root);
        QCOMPARE(IsFullDrivePath(path), full);
        QCOMPARE(IsPosixForm(path), posix);
        if (found)
            QCOMPARE(DriveRootOf(path[0]), std::string(1, *found) + ":\\");
    }

    void atOrBelow_data()
    {
        QTest::addColumn<std::string>("path");
        QTest::addColumn<std::string>("folder");
        QTest::addColumn<bool>("holds");
        // Drive roots holding paths (ToDrivePath), network roots, mount points.
        QTest::newRow("the folder itself") << std::string("/srv/music") << std::string("/srv/music") << true;
        QTest::newRow("below") << std::string("/srv/music/Rock/a.mp3") << std::string("/srv/music") << true;
        QTest::newRow("name that only starts alike") << std::string("/srv/musicals") << std::string("/srv/music") << false;
        QTest::newRow("above") << std::string("/srv") << std::string("/srv/music") << false;
        QTest::newRow("beside") << std::string("/srv/films") << std::string("/srv/music") << false;
        QTest::newRow("path with trailing slash") << std::string("/srv/music/") << std::string("/srv/music") << true;
        QTest::newRow("folder with trailing slash") << std::string("/media/stick") << std::string("/media/") << true;
        QTest::newRow("root holds all") << std::string("/srv/music") << std::string("/") << true;
        QTest::newRow("root holds itself") << std::string("/") << std::string("/") << true;
        QTest::newRow("relative path") << std::string("srv/music") << std::string("/") << false;
        QTest::newRow("relative under relative") << std::string("srv/music") << std::string("srv") << false;
        QTest::newRow("empty path") << std::string() << std::string("/") << false;
        QTest::newRow("empty folder") << std::string("/srv") << std::string() << false;
        QTest::newRow("blank in names") << std::string("/mnt/my stick/x") << std::string("/mnt/my stick") << true;
        QTest::newRow("backslash is a name's byte") << std::string("/mnt/a\\b") << std::string("/mnt/a") << false;
    }

    void atOrBelow()
    {
        QFETCH(std::string, path);
        QFETCH(std::string, folder);
        QFETCH(bool, holds);
        QCOMPARE(IsAtOrBelow(path, folder), holds);
    }

    // Every platform call that takes a drive's root answers alike for each form of it, and takes
    // a folder on the drive for none.
    void callersAgree_data()
    {
        QTest::addColumn<std::string>("path");
        QTest::addColumn<bool>("root");
        QTest::newRow("T:\\") << std::string("T:\\") << true;
        QTest::newRow("T:") << std::string("T:") << true;
        QTest::newRow("t:") << std::string("t:") << true;
        QTest::newRow("T:/") << std::string("T:/") << true;
        QTest::newRow("T:\\\\") << std::string("T:\\\\") << true;
        QTest::newRow("T:\\\\\\") << std::string("T:\\\\\\") << true;
        QTest::newRow("T:\\SUB") << std::string("T:\\SUB") << false;
        QTest::newRow("T:\\SUB\\") << std::string("T:\\SUB\\") << false;
        QTest::newRow("T:SUB") << std::string("T:SUB") << false;
    }

    void callersAgree()
    {
        QFETCH(std::string, path);
        QFETCH(bool, root);
        TempDrives drives;
        // The drive's folder is named like a hidden one: its root is never hidden all the same.
        drives.mkdir(".music");
        drives.mkdir(".music/SUB");
        drives.map("T=@/.music:removable:label=MUSIC:serial=1234ABCD");
        QCOMPARE(IsDriveRoot(path), root);

        QCOMPARE(GetDriveTypeA(path), root ? DRIVE_REMOVABLE : DRIVE_NO_ROOT_DIR);
        std::string label;
        uint32_t serial = 0;
        QCOMPARE(GetVolumeInformationA(path, &label, 24, &serial, nullptr, nullptr, nullptr, 0) != 0, root);
        if (root)
            QCOMPARE(serial, 0x1234ABCDu);

        SHFILEINFOA info;
        QVERIFY(SHGetFileInfoA(path, 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_DISPLAYNAME | SHGFI_SMALLICON));
        QCOMPARE(info.szDisplayName, root ? std::string("MUSIC (T:)") : std::string("SUB"));
        QCOMPARE(info.iIcon, root ? kImageDriveRemovable : kImageFolder);

        ItemIdList item;
        QCOMPARE(ShellFolder::Drives()->ParseDisplayName(path, &item) == S_OK, root);
        if (root)
            QCOMPARE(item.path, std::string("T:\\"));

        const uint32_t attributes = GetFileAttributesA(path);
        QCOMPARE(attributes, uint32_t(FILE_ATTRIBUTE_DIRECTORY));

        // A root has no "." and ".." entries; a folder has them.
        std::string pattern = path;
        if (!IsPathSeparator(pattern.back()))
            pattern += '\\';
        WIN32_FIND_DATAA data;
        const HANDLE h = FindFirstFileA(pattern + "*", &data);
        QVERIFY(h != INVALID_HANDLE_VALUE);
        bool dots = false;
        bool sub = false;
        do {
            dots = dots || data.cFileName == "." || data.cFileName == "..";
            sub = sub || data.cFileName == "SUB";
        } while (FindNextFileA(h, &data));
        FindClose(h);
        QCOMPARE(dots, !root);
        QCOMPARE(sub, root);
        // A search of the drive's root given as a drive-relative pattern, "T:*".
        if (path.size() == 2) {
            const HANDLE r = FindFirstFileA(path + "*", &data);
            QVERIFY(r != INVALID_HANDLE_VALUE);
            QCOMPARE(data.cFileName, std::string("SUB"));
            FindClose(r);
        }

        // The working folder of a root keeps its backslash; a folder's loses it.
        char before[4096];
        QVERIFY(getcwd(before, sizeof before));
        QVERIFY(SetCurrentDirectoryA(path));
        const std::string current = GetCurrentDirectoryA();
        QVERIFY(chdir(before) == 0);
        QCOMPARE(current, root ? std::string("T:\\") : std::string("T:\\SUB"));
    }
};

QTEST_MAIN(TestPathSyntax)
#include "tst_pathsyntax.moc"
