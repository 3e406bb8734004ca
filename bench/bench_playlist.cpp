// The playlist's batch operations on the real window, and reading a folder into the file list
// against a bare readdir + stat + sort of the same folder.
#include "ScopedDrives.h"
#include "app/Form1.h"
#include "engine/ScriptedBackend.h"
#include "toolkit/FileListBox.h"
#include "toolkit/MessageBox.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kEntries = 10000;

// The window shown, so that each operation's one model reset also lays out and paints the list.
std::unique_ptr<TForm1> makeForm()
{
    toolkit::SetBoxResponder([](const toolkit::TBoxRecord&) {});
    auto form = std::make_unique<TForm1>(std::make_unique<ScriptedBackend>());
    form->show();
    QCoreApplication::processEvents();
    return form;
}

// Lets the list lay itself out and repaint, as it does before the user sees the result.
void settle(TForm1& form)
{
    form.ListView1->viewport()->repaint();
    QCoreApplication::processEvents();
}

std::string name(int i)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "Track %05d - Some Artist - Some Title.mp3", i);
    return buf;
}

// Fills the playlist with n entries, every other one selected (5,000 of 10,000), starting at
// row `first`: 1 leaves the first row free for Move up, 0 the last row for Move down.
void fillPlaylist(TForm1& form, int n, int first = 1)
{
    toolkit::TRowModel& list = form.ListView1->Items();
    toolkit::TBatch batch(list);
    list.Clear();
    for (int i = 0; i < n; ++i)
        list.Insert(i, "C:\\MUSIC\\" + name(i), i % 2 == first);
}

void BM_PlaylistAdd(benchmark::State& state)
{
    auto form = makeForm();
    toolkit::TRowModel& files = form->FileListBox1->Items();
    files.BeginUpdate();
    files.Clear();
    for (int i = 0; i < kEntries; ++i)
        files.Insert(i, name(i), true);
    files.EndUpdate();
    for (auto _ : state) {
        state.PauseTiming();
        form->ListView1->Items().Clear();
        state.ResumeTiming();
        form->Button1Click(nullptr);
        settle(*form);
    }
    if (form->ListView1->Items().Count() != kEntries)
        state.SkipWithError("not every file was added");
}

void moveBenchmark(benchmark::State& state, bool up)
{
    auto form = makeForm();
    for (auto _ : state) {
        state.PauseTiming();
        fillPlaylist(*form, kEntries, up ? 1 : 0);
        state.ResumeTiming();
        if (up)
            form->BitBtn1Click(nullptr);
        else
            form->BitBtn3Click(nullptr);
        settle(*form);
    }
    // Up: entry 1 is now first; down: entry 0 is now second.
    const toolkit::TRowModel& list = form->ListView1->Items();
    if (list.Caption(up ? 0 : 1) != "C:\\MUSIC\\" + name(up ? 1 : 0))
        state.SkipWithError("entries did not move");
}

void BM_PlaylistMoveUp(benchmark::State& state)
{
    moveBenchmark(state, true);
}

void BM_PlaylistMoveDown(benchmark::State& state)
{
    moveBenchmark(state, false);
}

void BM_PlaylistDelete(benchmark::State& state)
{
    auto form = makeForm();
    for (auto _ : state) {
        state.PauseTiming();
        fillPlaylist(*form, kEntries);
        state.ResumeTiming();
        form->Button2Click(nullptr);
        settle(*form);
    }
    if (form->ListView1->Items().Count() != kEntries / 2)
        state.SkipWithError("wrong number of entries left");
}

// A folder of 10,000 matching files, made once.
const QTemporaryDir& musicFolder()
{
    static QTemporaryDir dir = [] {
        QTemporaryDir d;
        const std::string base = QFile::encodeName(d.path()).toStdString();
        for (int i = 0; i < kEntries; ++i) {
            const int fd = ::open((base + "/" + name(i)).c_str(), O_CREAT | O_WRONLY, 0644);
            if (fd >= 0)
                ::close(fd);
        }
        return d;
    }();
    return dir;
}

void BM_FileListRead(benchmark::State& state)
{
    const QTemporaryDir& dir = musicFolder();
    // The working folder must lie on a drive, whatever drives other benchmarks mapped before.
    const ScopedDrives drives("C=/");
    QDir::setCurrent(dir.path());
    toolkit::TFileListBox list(nullptr, nullptr);
    list.SetMask("*.mp?");
    for (auto _ : state)
        list.Update();
    if (list.Items().Count() != kEntries)
        state.SkipWithError("folder not read");
}

void BM_FileListFloor(benchmark::State& state)
{
    const std::string base = QFile::encodeName(musicFolder().path()).toStdString();
    for (auto _ : state) {
        std::vector<std::string> names;
        DIR* d = ::opendir(base.c_str());
        while (dirent* e = ::readdir(d)) {
            struct stat st;
            if (::fstatat(dirfd(d), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode))
                names.emplace_back(e->d_name);
        }
        ::closedir(d);
        std::sort(names.begin(), names.end(),
                  [](const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) < 0; });
        benchmark::DoNotOptimize(names.data());
    }
}

} // namespace

BENCHMARK(BM_PlaylistAdd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaylistMoveUp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaylistMoveDown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaylistDelete)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileListRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileListFloor)->Unit(benchmark::kMillisecond);
