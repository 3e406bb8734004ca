// A temporary folder tree mapped as drive letters through QUILLO_DRIVES, for platform tests.
#pragma once

#include "platform/DirectoryCache.h"
#include "platform/Drives.h"
#include "tests/TempFolder.h"

#include <QTest>

#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

class TempDrives {
public:
    TempDrives() { QVERIFY(dir_.isValid()); }
    ~TempDrives()
    {
        qunsetenv("QUILLO_DRIVES");
        platform::ReloadDrives();
    }

    // The POSIX path of rel inside the temporary folder ("" for the folder itself).
    std::string path(const std::string& rel = {}) const
    {
        const std::string root = dir_.path().toStdString();
        return rel.empty() ? root : root + "/" + rel;
    }

    void mkdir(const std::string& rel) const { QVERIFY(::mkdir(path(rel).c_str(), 0755) == 0); }
    void file(const std::string& rel, const std::string& text = "x") const
    {
        std::ofstream(path(rel), std::ios::binary) << text;
    }

    // Sets a folder's modification time an hour back, so its listing is not read in the same
    // clock tick as its last change and is kept.
    void age(const std::string& rel) const
    {
        timespec times[2];
        clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= 3600;
        times[1] = times[0];
        QVERIFY(utimensat(AT_FDCWD, path(rel).c_str(), times, 0) == 0);
    }

    // Maps the drives: text as QUILLO_DRIVES, with "@" standing for the temporary folder.
    void map(std::string text) const
    {
        for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + path().size()))
            text.replace(at, 1, path());
        qputenv("QUILLO_DRIVES", QByteArray::fromStdString(text));
        platform::ReloadDrives();
    }

private:
    TempFolder dir_;
};
