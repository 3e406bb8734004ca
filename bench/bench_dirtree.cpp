// The folder tree against the floor of the file system: expanding a folder of 10,000 sub-folders
// that each hold one sub-folder (read, captions, probes), against a bare readdir + stat of the
// 10,000 and one opendir + first readdir of each; and ClearNodes on a tree of 50,000 nodes.
#include "DirTree/DirTree.h"

#include "ScopedDrives.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include <string>

#include <dirent.h>
#include <sys/stat.h>

namespace {

constexpr int kFolders = 10000;
constexpr int kClearNodes = 50000;

class BenchTree : public TDirTree {
public:
    using TDirTree::AttachEntry;
    using TDirTree::ClearNodes;

    TTreeNode* AddFolder(TTreeNode* parent, const std::string& caption, const std::string& path)
    {
        TTreeNode* node = Items()->AddChild(parent, caption);
        AttachEntry(node, path, false, nullptr);
        return node;
    }
};

// One folder BIG of kFolders folders, each holding one folder, made once; mapped as drive U:
// while a benchmark here runs.
struct Tree {
    QTemporaryDir dir;
    std::string big;

    Tree()
    {
        big = dir.path().toStdString() + "/Big";
        ::mkdir(big.c_str(), 0755);
        for (int i = 0; i < kFolders; ++i) {
            const std::string child = big + "/Folder " + std::to_string(100000 + i);
            ::mkdir(child.c_str(), 0755);
            ::mkdir((child + "/Inner").c_str(), 0755);
        }
    }
};

Tree& tree()
{
    static Tree t;
    return t;
}

void BM_ExpandFolder(benchmark::State& state)
{
    const ScopedDrives drive("U=" + QFile::encodeName(tree().dir.path()));
    for (auto _ : state) {
        state.PauseTiming();
        auto t = std::make_unique<BenchTree>();
        TTreeNode* big = t->AddFolder(nullptr, "Big", "U:\\BIG\\");
        t->Items()->AddChild(big, "");
        state.ResumeTiming();
        big->Expand();
        state.PauseTiming();
        if (big->Count() != kFolders || big->GetFirstChild()->Count() != 1)
            state.SkipWithError("the folder did not read as made");
        t.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFolders);
}
BENCHMARK(BM_ExpandFolder)->Unit(benchmark::kMillisecond);

void BM_ExpandFloor(benchmark::State& state)
{
    const std::string big = tree().big;
    for (auto _ : state) {
        int found = 0;
        DIR* d = ::opendir(big.c_str());
        while (dirent* e = ::readdir(d)) {
            const std::string path = big + "/" + e->d_name;
            struct stat st;
            ::stat(path.c_str(), &st);
            if (e->d_name[0] == '.' || !S_ISDIR(st.st_mode))
                continue;
            DIR* c = ::opendir(path.c_str());
            benchmark::DoNotOptimize(::readdir(c));
            ::closedir(c);
            ++found;
        }
        ::closedir(d);
        if (found != kFolders)
            state.SkipWithError("the folder did not read as made");
    }
    state.SetItemsProcessed(state.iterations() * kFolders);
}
BENCHMARK(BM_ExpandFloor)->Unit(benchmark::kMillisecond);

void BM_ClearNodes(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto owned = std::make_unique<BenchTree>();
        BenchTree& t = *owned;
        t.Items()->BeginUpdate();
        // 50 drives of 999 folders: 50,000 nodes with entries.
        for (int d = 0; d < kClearNodes / 1000; ++d) {
            const std::string root = std::string(1, char('A' + d % 26)) + ":\\D" + std::to_string(d) + "\\";
            TTreeNode* drive = t.AddFolder(nullptr, root, root);
            for (int i = 0; i < 999; ++i)
                t.AddFolder(drive, "F" + std::to_string(i), root + "F" + std::to_string(i) + "\\");
        }
        t.Items()->EndUpdate();
        if (t.Items()->Count() != kClearNodes)
            state.SkipWithError("wrong node count");
        state.ResumeTiming();
        t.ClearNodes();
        state.PauseTiming();
        owned.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ClearNodes)->Unit(benchmark::kMillisecond);

} // namespace
