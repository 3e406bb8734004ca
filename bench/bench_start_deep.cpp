// Starting the whole window in a working folder 100 and 1,000 levels deep, until the tree has
// selected that folder. Each folder on the way holds the next one and an audio file; the start
// may read each of them once, so its time grows with the depth and no faster: 1,000 levels take
// at most twice ten times 100 levels.
#include "app/Form1.h"
#include "platform/Drives.h"
#include "toolkit/MessageBox.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// A chain of depth folders "d" below a drive of its own, the deepest the working folder for the
// object's life.
class DeepFolder {
public:
    explicit DeepFolder(int depth)
    {
        previous_ = QDir::currentPath();
        QString path = dir_.path();
        for (int level = 0; level < depth; ++level) {
            path += "/d";
            QDir().mkdir(path);
            QFile(path + "/track.mp3").open(QIODevice::WriteOnly);
        }
        const std::string table = "C=/,T=" + dir_.path().toStdString() + ":fixed";
        setenv("QUILLO_DRIVES", table.c_str(), 1);
        platform::ReloadDrives();
        QDir::setCurrent(path);
        depth_ = depth;
    }
    ~DeepFolder() { QDir::setCurrent(previous_); }

    // Whether path (the tree's selection) is the deepest folder.
    bool Selected(const std::string& path) const
    {
        int levels = 0;
        for (size_t at = path.find("\\D"); at != std::string::npos; at = path.find("\\D", at + 1))
            ++levels;
        return path.starts_with("T:\\") && levels == depth_;
    }

private:
    QTemporaryDir dir_;
    QString previous_;
    int depth_ = 0;
};

void BM_StartDeepFolder(benchmark::State& state)
{
    qputenv("QUILLO_AUDIO", "null");
    toolkit::SetBoxResponder([](const toolkit::TBoxRecord&) {});
    const DeepFolder folder(int(state.range(0)));
    for (auto _ : state) {
        auto form = std::make_unique<TForm1>();
        form->show();
        QCoreApplication::processEvents();
        if (!folder.Selected(form->DirTree1->SelectedDirectory()))
            state.SkipWithError("the tree does not select the working folder");
        benchmark::DoNotOptimize(form.get());
    }
    toolkit::SetBoxResponder(nullptr);
}
BENCHMARK(BM_StartDeepFolder)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
