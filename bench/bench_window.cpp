// Starting the whole window on the real platform and engine, until the file list shows the current
// folder of 1,000 audio files, against a minimal Qt window holding a tree, a list and a menu bar.
#include "app/Form1.h"
#include "toolkit/MessageBox.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTreeWidget>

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
        QMainWindow window;
        window.menuBar()->addMenu("&File")->addAction("E&xit");
        auto* tree = new QTreeWidget(&window);
        tree->addTopLevelItem(new QTreeWidgetItem(QStringList{"(C:)"}));
        auto* list = new QListWidget(&window);
        list->addItems(QDir::current().entryList({"*.mp?"}, QDir::Files, QDir::Name | QDir::IgnoreCase));
        window.setCentralWidget(list);
        window.show();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(list->count());
    }
}
BENCHMARK(BM_StartMinimalWindow)->Unit(benchmark::kMillisecond);

} // namespace
