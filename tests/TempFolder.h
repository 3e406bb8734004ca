// A temporary folder that goes with everything in it, names that are not valid UTF-8 included:
// QTemporaryDir removes through QDir, which cannot name such files and leaves them behind.
#pragma once

#include <QFile>
#include <QTemporaryDir>

#include <filesystem>
#include <system_error>

class TempFolder : public QTemporaryDir {
public:
    using QTemporaryDir::QTemporaryDir;
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(QFile::encodeName(path()).toStdString(), ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
};
