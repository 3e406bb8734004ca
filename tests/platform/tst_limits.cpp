// The limits of names and folders: a name of 255 bytes, a path 4,000 bytes deep and a folder of
// 100,000 files map, list and find like any other; one byte more gets a clear failure.
#include "TempDrives.h"

#include "platform/FindFile.h"
#include "platform/LastError.h"
#include "platform/PathMap.h"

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
        const std::string name = std::string(251, 'n') + ".mp3";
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
