// Starting the whole window on the real platform and engine, until the file list shows the current
// folder of 1,000 audio files, against a minimal Qt window holding a tree, a list and a menu bar.
// And what a second of playback costs the window: the engine's time and position handled and
// painted.
#include "MinimalWindow.h"
#include "app/Form1.h"
#include "engine/ScriptedBackend.h"
#include "toolkit/MessageBox.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPaintEvent>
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

// Counts the pixels the window's widgets paint.
class PaintedPixels : public QObject {
public:
    explicit PaintedPixels(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
    ~PaintedPixels() override { qApp->removeEventFilter(this); }
    int64_t Pixels = 0;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && o->isWidgetType() && static_cast<QWidget*>(o)->window() == window_)
            for (const QRect& r : static_cast<QPaintEvent*>(e)->region())
                Pixels += int64_t(r.width()) * r.height();
        return false;
    }

private:
    QWidget* window_;
};

// One second of a four-minute song in the shown window: the engine's time code and position of
// the next second, delivered and painted. Counters: the pixels painted per second.
void BM_PlayingSecond(benchmark::State& state)
{
    constexpr int kSong = 240;
    toolkit::SetBoxResponder([](const toolkit::TBoxRecord&) {});
    auto backend = std::make_unique<ScriptedBackend>();
    ScriptedBackend* engine = backend.get();
    TForm1 form(std::move(backend));
    form.show();
    engine->NotifyInputDuration(kSong, uint64_t(kSong) * 1000000);
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    PaintedPixels painted(&form);
    int second = 0;
    for (auto _ : state) {
        second = (second + 1) % kSong;
        engine->NotifyInputTimecode(0, uint8_t(second / 60), uint8_t(second % 60), 0);
        engine->NotifyInputPosition(uint32_t(second * 400 / kSong), 400);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    state.counters["pixels"] = benchmark::Counter(double(painted.Pixels), benchmark::Counter::kAvgIterations);
    toolkit::SetBoxResponder(nullptr);
}
BENCHMARK(BM_PlayingSecond)->Unit(benchmark::kMicrosecond);

} // namespace
