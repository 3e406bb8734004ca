// Browsing big folders in the real window: the tree selects 20 folders of 20,000 files one after
// the other, as a user clicking through them, and the file list follows each. Reported: the heap
// in use (mallinfo2) before the first selection, at its highest after any selection, and after
// the last, with what the kept folder listings weigh at the end.
#include "ScopedDrives.h"
#include "app/Form1.h"
#include "engine/ScriptedBackend.h"
#include "platform/DirectoryCache.h"
#include "toolkit/MessageBox.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kFolders = 20;
constexpr int kFiles = 20000;

// kFolders folders of kFiles empty audio files each, made once, with their drive paths on V:.
struct BigFolders {
    QTemporaryDir dir;
    std::vector<std::string> drivePaths;

    BigFolders()
    {
        const std::string base = QFile::encodeName(dir.path()).toStdString();
        char name[96];
        for (int f = 0; f < kFolders; ++f) {
            std::snprintf(name, sizeof name, "Album %02d", f + 1);
            const std::string folder = base + "/" + name;
            ::mkdir(folder.c_str(), 0755);
            drivePaths.push_back(std::string("V:\\") + name);
            for (int i = 0; i < kFiles; ++i) {
                std::snprintf(name, sizeof name, "/Track %05d - Some Artist - Some Title.mp3", i);
                const int fd = ::open((folder + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                if (fd >= 0)
                    ::close(fd);
            }
        }
    }
};

// Makes the folders' parent the working folder while it lives, and puts the old one back.
class WorkingFolder {
public:
    explicit WorkingFolder(const QString& folder) : saved_(QDir::currentPath()) { QDir::setCurrent(folder); }
    ~WorkingFolder() { QDir::setCurrent(saved_); }

private:
    QString saved_;
};

double heapInUseMB()
{
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

void BM_BrowseBigFolders(benchmark::State& state)
{
    static BigFolders folders;
    const ScopedDrives drive("V=" + QFile::encodeName(folders.dir.path()));
    const WorkingFolder working(folders.dir.path());
    toolkit::SetBoxResponder([](const toolkit::TBoxRecord&) {});
    auto form = std::make_unique<TForm1>(std::make_unique<ScriptedBackend>());
    form->show();
    QCoreApplication::processEvents();
    double before = 0, peak = 0, after = 0;
    for (auto _ : state) {
        before = peak = heapInUseMB();
        for (const std::string& folder : folders.drivePaths) {
            form->DirTree1->SetSelectedDirectory(folder);
            QCoreApplication::processEvents();
            if (form->FileListBox1->Items().Count() != kFiles)
                state.SkipWithError("the file list does not show the selected folder");
            peak = std::max(peak, heapInUseMB());
        }
        after = heapInUseMB();
    }
    state.counters["before_MB"] = before;
    state.counters["peak_MB"] = peak;
    state.counters["peak_above_MB"] = peak - before;
    state.counters["after_MB"] = after;
    state.counters["kept_listings_MB"] = double(platform::Listings().KeptBytes()) / (1024.0 * 1024.0);
    form.reset();
    toolkit::SetBoxResponder(nullptr);
}
BENCHMARK(BM_BrowseBigFolders)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
