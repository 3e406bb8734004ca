// Drive path mapping against the floor of the file system: mapping the upper-case drive paths of
// all entries of one folder, as the folder tree hands them over, against one readdir of that
// folder and a stat of each entry.
#include "platform/Collation.h"
#include "platform/Drives.h"
#include "platform/FindFile.h"
#include "platform/PathMap.h"
#include "platform/Text.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace {

constexpr int kEntries = 10000;

// One folder of kEntries files, mapped as drive T:, made once for every benchmark here.
struct Folder {
    QTemporaryDir dir;
    std::string posix;
    std::vector<std::string> drivePaths;

    Folder()
    {
        posix = dir.path().toStdString() + "/Music";
        ::mkdir(posix.c_str(), 0755);
        for (int i = 0; i < kEntries; ++i) {
            const std::string name = "Track " + std::to_string(100000 + i) + " - Some Artist.mp3";
            std::ofstream(posix + "/" + name) << 'x';
            drivePaths.push_back(platform::CharUpper("T:\\Music\\" + name));
        }
        qputenv("QUILLO_DRIVES", QByteArray::fromStdString("T=" + dir.path().toStdString()));
        platform::ReloadDrives();
    }
};

Folder& folder()
{
    static Folder f;
    return f;
}

void BM_ResolveSiblings(benchmark::State& state)
{
    Folder& f = folder();
    for (auto _ : state) {
        for (const std::string& p : f.drivePaths) {
            auto posix = platform::ToPosixPath(p);
            benchmark::DoNotOptimize(posix);
        }
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ResolveSiblings)->Unit(benchmark::kMillisecond);

void BM_ResolveFloor(benchmark::State& state)
{
    Folder& f = folder();
    for (auto _ : state) {
        DIR* d = opendir(f.posix.c_str());
        while (const dirent* e = readdir(d)) {
            struct stat st;
            const std::string full = f.posix + "/" + e->d_name;
            benchmark::DoNotOptimize(stat(full.c_str(), &st));
        }
        closedir(d);
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ResolveFloor)->Unit(benchmark::kMillisecond);

// A folder search over the whole folder, entries and attributes, as the file list reads it.
void BM_FindAllEntries(benchmark::State& state)
{
    folder();
    for (auto _ : state) {
        auto entries = platform::ListFolder("T:\\MUSIC", "*.mp?", true);
        benchmark::DoNotOptimize(entries);
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_FindAllEntries)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// Sorting the names of one folder in the user's locale ignoring case, as the folder tree sorts
// the folders it reads.
void BM_SortNamesIgnoringCase(benchmark::State& state)
{
    std::vector<std::string> names;
    for (int i = 0; i < kEntries; ++i)
        names.push_back((i % 2 ? "track " : "Track ") + std::to_string((i * 7919) % kEntries) + " - Artist");
    for (auto _ : state) {
        auto sorted = names;
        std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
            return platform::CompareStringA(platform::LOCALE_USER_DEFAULT, platform::NORM_IGNORECASE, a, -1, b, -1)
                == platform::CSTR_LESS_THAN;
        });
        benchmark::DoNotOptimize(sorted);
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_SortNamesIgnoringCase)->Unit(benchmark::kMillisecond);

} // namespace
