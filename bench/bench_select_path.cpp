// Writing SelectedDirectory down a deep path, against the floor of the disk work it cannot avoid.
//
// The tree: a drive whose root and every folder along a 12-level path (C:\ and 11 folders below
// it) each hold 200 sub-folders; the path goes through the 101st of them at each level.
// BM_SelectDeepPath: a freshly listed tree selects the deepest folder (reading the 12 folders,
// captions, and the probes of the expanded ancestors' children).
// BM_SelectDeepPathFloor: a bare readdir + stat of the entries of those 12 folders.
// BM_SelectDeepPathProbeFloor: that floor plus open, read until empty (getdents64) and close of
// each of the 2,200 sub-folders of the 11 ancestors that the selection expands, which the
// expanding hook probes.
#include "DirTree/DirTree.h"

#include "platform/Drives.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kLevels = 11;          // folders below the root on the path
constexpr int kSubFolders = 200;     // in the root and in each folder of the path
constexpr int kOnPath = 100;         // which of them the path goes through

std::string folderName(int i)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "Folder%03d", i);
    return buf;
}

class DeepTree {
public:
    static DeepTree& Instance()
    {
        static DeepTree tree;
        return tree;
    }

    // The POSIX folders read by the walk: the root and the folders of the path.
    const std::vector<std::string>& Folders() const { return folders_; }
    const std::string& DrivePath() const { return drivePath_; }

    // Maps the tree as drive C:; other benchmarks may have mapped their own drives meanwhile.
    void Map() const
    {
        const std::string table = "C=" + dir_.path().toStdString() + ":fixed";
        setenv("QUILLO_DRIVES", table.c_str(), 1);
        platform::ReloadDrives();
    }

private:
    DeepTree()
    {
        std::string posix = dir_.path().toStdString();
        drivePath_ = "C:";
        for (int level = 0; level <= kLevels; ++level) {
            folders_.push_back(posix);
            for (int i = 0; i < kSubFolders; ++i)
                QDir().mkpath(QString::fromStdString(posix + "/" + folderName(i)));
            if (level < kLevels) {
                posix += "/" + folderName(kOnPath);
                drivePath_ += "\\" + folderName(kOnPath);
            }
        }
    }

    QTemporaryDir dir_;
    std::vector<std::string> folders_;
    std::string drivePath_;
};

// Opens up the drive reading that a loaded tree runs.
class BenchTree : public TDirTree {
public:
    using TDirTree::ReadDrives;
};

void BM_SelectDeepPath(benchmark::State& state)
{
    DeepTree& deep = DeepTree::Instance();
    deep.Map();
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = std::make_unique<BenchTree>();
        tree->HandleNeeded();
        tree->ReadDrives();
        state.ResumeTiming();

        tree->SetSelectedDirectory(deep.DrivePath());

        state.PauseTiming();
        if (tree->SelectedDirectory().size() < deep.DrivePath().size())
            state.SkipWithError("the deep folder was not selected");
        tree.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SelectDeepPath)->Unit(benchmark::kMillisecond);

// readdir + stat of every entry of the folders of the path; returns the entries seen.
std::size_t readPathFolders(const DeepTree& deep)
{
    std::size_t entries = 0;
    for (const std::string& folder : deep.Folders()) {
        DIR* d = opendir(folder.c_str());
        if (!d)
            continue;
        while (dirent* e = readdir(d)) {
            struct stat st;
            const std::string path = folder + "/" + e->d_name;
            if (stat(path.c_str(), &st) == 0)
                ++entries;
        }
        closedir(d);
    }
    return entries;
}

void BM_SelectDeepPathFloor(benchmark::State& state)
{
    DeepTree& deep = DeepTree::Instance();
    for (auto _ : state)
        benchmark::DoNotOptimize(readPathFolders(deep));
}
BENCHMARK(BM_SelectDeepPathFloor)->Unit(benchmark::kMillisecond);

void BM_SelectDeepPathProbeFloor(benchmark::State& state)
{
    DeepTree& deep = DeepTree::Instance();
    // The sub-folders of the expanded ancestors: of every folder of the path but the last.
    std::vector<std::string> probed;
    for (std::size_t level = 0; level + 1 < deep.Folders().size(); ++level)
        for (int i = 0; i < kSubFolders; ++i)
            probed.push_back(deep.Folders()[level] + "/" + folderName(i));
    alignas(dirent64) char buffer[32768];
    for (auto _ : state) {
        std::size_t entries = readPathFolders(deep);
        for (const std::string& folder : probed) {
            const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0)
                continue;
            while (getdents64(fd, buffer, sizeof buffer) > 0)
                ++entries;
            close(fd);
        }
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_SelectDeepPathProbeFloor)->Unit(benchmark::kMillisecond);

} // namespace
