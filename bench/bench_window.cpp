// Starting the whole window on the real platform and engine, until the file list shows the current
// folder of 1,000 audio files, against a minimal Qt window holding a tree, a list and a menu bar.
#include "MinimalWindow.h"
#include "app/Form1.h"
#include "toolkit/MessageBox.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace {

constexpr int kFiles = 1000;

// A folder of kFiles audio files, made the current directory for the whole run.
class AudioFolder {
public:
    AudioFolder()
    {
        for (int i = 0; i < kFiles; ++i) {
            QFile f(dir_.filePath(QString("track%1.mp3").arg(i, 4, 10, QChar('0'))));
            f.open(QIODevice::WriteOnly);
        }
        QDir::setCurrent(dir_.path());
    }

private:
    QTemporaryDir dir_;
};

void BM_StartWindow(benchmark::State& state)
{
    qputenv("QUILLO_AUDIO", "null");
    toolkit::SetBoxResponder([](const toolkit::TBoxRecord&) {});
    AudioFolder folder;
    for (auto _ : state) {
        auto form = std::make_unique<TForm1>();
        form->show();
        QCoreApplication::processEvents();
        if (form->FileListBox1->Items().Count() != kFiles)
            state.SkipWithError("the file list does not show the current folder");
        benchmark::DoNotOptimize(form.get());
    }
    toolkit::SetBoxResponder(nullptr);
}
BENCHMARK(BM_StartWindow)->Unit(benchmark::kMillisecond);

void BM_StartMinimalWindow(benchmark::State& state)
{
    AudioFolder folder;
    for (auto _ : state) {
        const auto window = MakeMinimalWindow();
        window->show();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(window.get());
    }
}
BENCHMARK(BM_StartMinimalWindow)->Unit(benchmark::kMillisecond);

} // namespace
