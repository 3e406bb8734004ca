// The running window taking 100,000 files from a second start: how long until all are in the
// playlist, and the longest time the window's event loop did not turn meanwhile (the counter
// longest_stall_ms; a person sees a freeze from some 100 ms).
#include "app/Form1.h"
#include "app/RemoteControl.h"
#include "platform/Drives.h"
#include "toolkit/MessageBox.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kFiles = 100000;

void BM_TakeManyFiles(benchmark::State& state)
{
    qputenv("QUILLO_AUDIO", "null");
    toolkit::SetBoxResponder([](const toolkit::TBoxRecord&) {});
    QTemporaryDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < kFiles; ++i) {
        const QString name = dir.filePath(QString("track%1.mp3").arg(i, 6, 10, QChar('0')));
        QFile(name).open(QIODevice::WriteOnly);
        files.push_back(name.toStdString());
    }
    const std::string table = "C=/,T=" + dir.path().toStdString() + ":fixed";
    setenv("QUILLO_DRIVES", table.c_str(), 1);
    platform::ReloadDrives();
    double longest = 0;
    for (auto _ : state) {
        auto form = std::make_unique<TForm1>();
        TRemoteControl remote(form.get());
        form->show();
        QCoreApplication::processEvents();
        QElapsedTimer turn;
        turn.start();
        QTimer beat;
        beat.setInterval(0);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            longest = std::max(longest, double(turn.nsecsElapsed()) / 1e6);
            turn.restart();
        });
        beat.start();
        remote.TakeFiles(files);
        while (form->ListView1->Items().Count() < kFiles)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        beat.stop();
        form->BitBtn7Click(nullptr);
    }
    state.counters["longest_stall_ms"] = longest;
    toolkit::SetBoxResponder(nullptr);
}
BENCHMARK(BM_TakeManyFiles)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
