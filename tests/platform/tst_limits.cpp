// The limits of names and folders: a name of 255 bytes, a path 4,000 bytes deep and a folder of
// 100,000 files map, list and find like any other; one byte more gets a clear failure. Entries
// past PATH_MAX are still listed, as they are there.
#include "TempDrives.h"

#include "platform/FileAttributes.h"
#include "platform/FindFile.h"
#include "platform/LastError.h"
#include "platform/PathMap.h"
#include "platform/Text.h"

#include <QTest>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

using namespace platform;

namespace {
std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}
}

class TestLimits : public QObject {
    Q_OBJECT

    TempDrives* drives_ = nullptr;

private slots:
    void init()
    {
        drives_ = new TempDrives;
        drives_->map("C=/,T=@");
    }
    void cleanup() { delete drives_; }

    void nameOf255Bytes()
    {
        // Built in place: GCC 12 misreads `std::string(251, 'n') + ".mp3"` as a read past the end.
        const std::string name = std::string(251, 'n').append(".mp3");
        const std::string folder = std::string(255, 'f');
        drives_->mkdir(folder);
        drives_->file(folder + "/" + name);
        const std::string posix = drives_->path(folder + "/" + name);

        QCOMPARE(ToPosixPath("T:\\" + upper(folder) + "\\" + upper(name)).value_or(""), posix);
        QCOMPARE(ToDrivePath(posix).value_or(""), "T:\\" + folder + "\\" + name);
        const auto listed = ListFolder("T:\\" + folder, "*.MP3", true);
        QCOMPARE(listed.size(), size_t(1));
        QCOMPARE(listed.front().cFileName, name);

        uint32_t error = 0;
        QVERIFY(!ToPosixPath("T:\\" + folder + "\\" + name + "x", &error));
        QCOMPARE(error, ERROR_FILENAME_EXCED_RANGE);
    }

    // The upper-case form of a name can be longer than the name (U+0250 takes two bytes, its
    // upper case three): a 255-byte name still maps from it.
    void upperCaseLongerThanName()
    {
        std::string folder = "Long";
        while (folder.size() + 2 <= NAME_MAX)
            folder += "\u0250";
        folder.append(NAME_MAX - folder.size(), 'x');
        drives_->mkdir(folder);
        drives_->file(folder + "/a.mp3");
        const std::string shown = CharUpper(folder);
        QVERIFY(shown.size() > NAME_MAX);

        QCOMPARE(ToPosixPath("T:\\" + shown).value_or(""), drives_->path(folder));
        const auto listed = ListFolder("T:\\" + shown, "*.*", false);
        QCOMPARE(listed.size(), size_t(1));
        QCOMPARE(listed.front().cFileName, "a.mp3");
        uint32_t error = 0;
        QVERIFY(!ToPosixPath("T:\\" + shown + "\\" + shown, &error));
        QCOMPARE(error, ERROR_FILENAME_EXCED_RANGE);
    }

    void pathOf4000Bytes()
    {
        const std::string part(99, 'd');
        std::string rel;
        while (drives_->path(rel).size() + 1 + part.size() <= 4000) {
            rel += (rel.empty() ? "" : "/") + part;
            drives_->mkdir(rel);
        }
        drives_->file(rel + "/x.mp3");
        const std::string posix = drives_->path(rel + "/x.mp3");
        QVERIFY(posix.size() > 3900 && posix.size() < PATH_MAX);
        std::string drive = "T:\\" + rel + "\\x.mp3";
        std::replace(drive.begin(), drive.end(), '/', '\\');

        QCOMPARE(ToPosixPath(upper(drive)).value_or(""), posix);
        QCOMPARE(ToDrivePath(posix).value_or(""), drive);
        std::string folder = "T:\\" + rel;
        std::replace(folder.begin(), folder.end(), '/', '\\');
        QCOMPARE(ListFolder(folder, "*.*", true).size(), size_t(1));

        // Beyond what the system takes as one path.
        uint32_t error = 0;
        QVERIFY(!ToPosixPath(drive + "\\" + std::string(200, 'y') + "\\z.mp3", &error));
        QCOMPARE(error, ERROR_FILENAME_EXCED_RANGE);
    }

    // A folder just short of PATH_MAX holds a folder and a file whose paths are past it. No path
    // names them, but they are there: the search lists them with their attributes.
    void entriesPastPathMax()
    {
        const std::string part(200, 'd');
        std::string rel;
        while (drives_->path(rel).size() + 1 + part.size() < PATH_MAX - 8) {
            rel += (rel.empty() ? "" : "/") + part;
            drives_->mkdir(rel);
        }
        const int fd = ::open(drives_->path(rel).c_str(), O_RDONLY | O_DIRECTORY);
        QVERIFY(fd >= 0);
        const std::string folder = "Folder" + std::string(244, 'f');
        const std::string file = "File" + std::string(242, 'n') + ".mp3";
        // Gone again however the test ends: the temporary folder's removal goes by path.
        struct Unmake {
            int fd;
            std::string folder, file;
            ~Unmake()
            {
                unlinkat(fd, file.c_str(), 0);
                unlinkat(fd, folder.c_str(), AT_REMOVEDIR);
                ::close(fd);
            }
        } unmake{fd, folder, file};
        QVERIFY(mkdirat(fd, folder.c_str(), 0755) == 0);
        const int f = openat(fd, file.c_str(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(f >= 0);
        QVERIFY(::write(f, "abc", 3) == 3);
        ::close(f);
        QVERIFY(drives_->path(rel + "/" + folder).size() >= PATH_MAX);

        std::string drive = "T:\\" + rel;
        std::replace(drive.begin(), drive.end(), '/', '\\');
        const auto listed = ListFolder(drive, "*", false);
        QCOMPARE(listed.size(), size_t(2));
        QCOMPARE(listed[0].cFileName, file);
        QCOMPARE(listed[0].dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
        QCOMPARE(listed[0].nFileSize, uint64_t(3));
        QCOMPARE(listed[1].cFileName, folder);
        QCOMPARE(listed[1].dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);

        uint32_t error = 0;
        QVERIFY(!ToPosixPath(drive + "\\" + folder, &error));
        QCOMPARE(error, ERROR_FILENAME_EXCED_RANGE);
    }

    void folderOf100000Files()
    {
        constexpr int count = 100000;
        drives_->mkdir("big");
        char name[32];
        for (int i = 0; i < count; ++i) {
            std::snprintf(name, sizeof name, "/big/t%06d.mp3", i);
            const int fd = ::open(drives_->path(name + 1).c_str(), O_CREAT | O_WRONLY, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
        }

        const auto listed = ListFolder("T:\\BIG", "*.mp3", true);
        QCOMPARE(listed.size(), size_t(count));
        QCOMPARE(listed.front().cFileName, "t000000.mp3");
        QCOMPARE(listed.back().cFileName, "t099999.mp3");
        QVERIFY(std::is_sorted(listed.begin(), listed.end(),
                               [](const auto& a, const auto& b) { return a.cFileName < b.cFileName; }));

        WIN32_FIND_DATAA data;
        const HANDLE h = FindFirstFileA("T:\\BIG\\T05*.MP3", &data);
        QVERIFY(h != INVALID_HANDLE_VALUE);
        int found = 1;
        while (FindNextFileA(h, &data))
            ++found;
        QCOMPARE(GetLastError(), ERROR_NO_MORE_FILES);
        QVERIFY(FindClose(h));
        QCOMPARE(found, 10000);

        QCOMPARE(ToPosixPath("T:\\BIG\\T054321.MP3").value_or(""), drives_->path("big/t054321.mp3"));
    }
};

QTEST_GUILESS_MAIN(TestLimits)
#include "tst_limits.moc"
