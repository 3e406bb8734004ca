// The window on the real engine, playing a fixture through the silent output paced by the clock:
// the display follows playback, and a seek moves the time; the time after a stop; a stop that a
// new track overtakes; File > Exit while the engine thread is caught in a call or the sound
// server is frozen, killed or restarted; a sound server lost while the playlist plays.
#include "../SoundServers.h"
#include "../StuckOutput.h"
#include "ClockedForm.h"

#include "app/Form1.h"
#include "toolkit/Dialogs.h"
#include "toolkit/MessageBox.h"

#include <QTest>

#include <mutex>

using namespace std::chrono_literals;

using namespace toolkit;

namespace {

// Engines made from now on play through server, until the guard ends.
auto playThrough(const SoundServer& server)
{
    QProcessEnvironment env = server.Environment();
    env.insert("QUILLO_AUDIO", server.Output());
    return std::make_unique<ScopedEnvironment>(env);
}

} // namespace

class TestForm1Engine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // ALSA reads its configuration once: the PipeWire plugin's device must be in it from the start.
        PipeWireServer::UseAlsaHome(&noPlugin);
        qputenv("QUILLO_AUDIO", "null");
        QVERIFY(dir.isValid());
        QDir::setCurrent(dir.path());
        fixture = qEnvironmentVariable("QUILLO_TEST_DATA") + "/cbr128.mp3";
        if (!QFile::exists(fixture))
            QSKIP("tests/data/cbr128.mp3 is missing (scripts/make-fixtures makes it)");
        SetBoxResponder([this](const TBoxRecord& b) { boxes.push_back(b.Text); });
    }

    void cleanupTestCase()
    {
        SetBoxResponder(nullptr);
        SetDialogResponder(nullptr);
    }

    void playingMovesTheDisplayAndSeekingMovesTheTime()
    {
        TForm1 form;
        const std::string path = QFile::encodeName(fixture).toStdString();
        SetDialogResponder([&](const TDialogRequest&) { return std::optional(std::vector<std::string>{path}); });
        form.Open1Click(nullptr);
        QCOMPARE(form.StatusBar1->SimpleText(), std::string("PLAYING"));
        QTRY_COMPARE_WITH_TIMEOUT(form.DurationCode->Caption(), std::string("00:00:03"), 5000);
        QCOMPARE(form.TrackDuration, 3u);
        QTRY_COMPARE_WITH_TIMEOUT(form.StatsLabel->Caption(), std::string("MPEG 1 Layer 3  128kb/s  44100 Hz"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(form.TimeCode->Caption(), std::string("00:00:01"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(form.TrackBar1->Position() > 50, 5000);

        // Back to the start: playing alone never shows an earlier time.
        QTest::keyClick(form.TrackBar1, Qt::Key_Home);
        QTRY_COMPARE_WITH_TIMEOUT(form.TimeCode->Caption(), std::string("00:00:00"), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(form.TrackBar1->Position() < 50, 3000);

        // Played to the end with Repeat up: the engine stops and the window is ready again.
        QTRY_COMPARE_WITH_TIMEOUT(form.StatusBar1->SimpleText(), std::string("READY"), 10000);
        QVERIFY(form.BitBtn5->Enabled());
        QVERIFY(boxes.empty());
    }

    void remainingTimeAfterAStopReadsZero_data()
    {
        QTest::addColumn<bool>("button");
        QTest::newRow("the Stop button") << true;
        QTest::newRow("the stop at the end of the playlist") << false;
    }

    // In remaining mode the engine's answer to the rewind that follows a stop shows no time
    // left, as the elapsed mode shows none gone.
    void remainingTimeAfterAStopReadsZero()
    {
        QFETCH(bool, button);
        ClockedForm w;
        TForm1& form = *w.form;
        form.mnuRemainClick(nullptr);
        form.ListView1->Items().Add(QFile::encodeName(fixture).toStdString());   // 3.5 s
        form.BitBtn5Click(nullptr);
        w.run(1500ms);
        QCOMPARE(form.TimeCode->Caption(), std::string("00:00:02"));
        if (button)
            form.BitBtn7Click(nullptr);
        w.run(3s);
        QCOMPARE(w.status(), std::string("READY"));
        QCOMPARE(w.stops, 1);
        QCOMPARE(form.TrackDuration, 3u);
        QCOMPARE(form.TimeCode->Caption(), std::string("00:00:00"));
        QCOMPARE(form.TrackBar1->Position(), 0);
    }

    void aStopOvertakenByANewTrackLeavesTheWindowPlaying_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("stopped");   // the engine stopped already; the window has not heard it
        for (const char* action : {"Next", "a double-click", "a hand-over or the media controls' OpenUri"}) {
            QTest::addRow("%s while the end of the list still plays", action) << action << false;
            QTest::addRow("%s after the engine stopped, before the window heard it", action) << action << true;
        }
    }

    // At the end of the list (Repeat up) the window stops the engine, which first plays out
    // the last quarter second. A track started in that time, or before the window has heard of
    // the stop, plays: the stop's late notice neither shows READY nor enables Play, and sends
    // the new track no rewind and no close of the output.
    void aStopOvertakenByANewTrackLeavesTheWindowPlaying()
    {
        QFETCH(QString, action);
        QFETCH(bool, stopped);
        ClockedForm w;
        TForm1& form = *w.form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const std::string second = QFile::encodeName(qEnvironmentVariable("QUILLO_TEST_DATA") + "/one_second.mp3").toStdString();
        form.ListView1->Items().Add(second);
        form.ListView1->Items().Add(second);
        form.BitBtn5Click(nullptr);
        for (int i = 0; i < 100 && w.ends < 2; ++i)
            w.step();
        QCOMPARE(w.ends, 2);
        QCOMPARE(w.stops, 0);
        if (stopped)
            w.engine->AdvanceClock(500ms);
        const int opens = w.opens();

        if (action == "Next") {
            form.BitBtn8Click(nullptr);
        } else if (action == "a double-click") {
            TListView* list = form.ListView1;
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->Items().index(0, 0)).center());
        } else {
            form.AddAndPlay({second});
        }
        QCOMPARE(w.status(), std::string("PLAYING"));
        w.run(500ms);
        QCOMPARE(w.stops, 1);
        QCOMPARE(w.status(), std::string("PLAYING"));
        QVERIFY(!form.BitBtn5->Enabled());
        QVERIFY2(form.TrackBar1->Position() >= 150, qPrintable(QString::number(form.TrackBar1->Position())));
        QCOMPARE(w.opens(), opens);
        // The list goes on from the new track and stops at its end as ever.
        w.run(3s);
        QCOMPARE(w.stops, 2);
        QCOMPARE(w.status(), std::string("READY"));
        QVERIFY(form.BitBtn5->Enabled());
        QVERIFY(w.boxes.empty());
    }

    // A playlist entry that cannot be opened when its turn comes (here: gone while the one before
    // played) shows in the panel: its name with no time, stream or duration of the track before;
    // the desktop's media controls name it too. Then the list goes on as before.
    void anEntryThatCannotBeOpenedIsShown()
    {
        const QString a = dir.filePath("a.mp3"), b = dir.filePath("b.mp3");
        QFile::remove(a);
        QFile::remove(b);
        QVERIFY(QFile::copy(qEnvironmentVariable("QUILLO_TEST_DATA") + "/one_second.mp3", a));
        QVERIFY(QFile::copy(qEnvironmentVariable("QUILLO_TEST_DATA") + "/one_second.mp3", b));
        engine::EngineOptions options;
        options.Log = [](const std::string&) {};
        TForm1 form(std::make_unique<engine::PlayerEngine>(options));
        std::vector<std::string> failed;   // the panel as the failed entry is shown
        auto handler = form.XaudioPlayer->OnNotifyInputName;
        form.XaudioPlayer->OnNotifyInputName = [&](TObject* sender, const std::string& name) {
            handler(sender, name);
            if (form.XaudioPlayer->InputUnplayable())
                failed = {form.TitleLabel->Caption(), form.TimeCode->Caption(), form.StatsLabel->Caption(),
                          form.DurationCode->Caption(), std::to_string(form.TrackBar1->Position()),
                          form.XaudioPlayer->InputTitle(), std::to_string(form.XaudioPlayer->InputLength())};
        };
        form.ListView1->Items().Add(QFile::encodeName(a).toStdString());
        form.ListView1->Items().Add(QFile::encodeName(b).toStdString());
        form.BitBtn5Click(nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(form.DurationCode->Caption(), std::string("00:00:01"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(form.TrackBar1->Position() > 100, 5000);
        QVERIFY(QFile::remove(b));
        QTRY_COMPARE_WITH_TIMEOUT(form.StatusBar1->SimpleText(), std::string("READY"), 10000);
        QCOMPARE(failed, (std::vector<std::string>{"b.mp3", "", "", "", "0", "b.mp3", "0"}));
        // The end of the list leaves it shown.
        QCOMPARE(form.TitleLabel->Caption(), std::string("b.mp3"));
        QCOMPARE(form.DurationCode->Caption(), std::string(""));
        QVERIFY(boxes.empty());
    }

    void exitDoesNotWaitForAStuckEngine_data()
    {
        QTest::addColumn<bool>("menu");
        QTest::newRow("File > Exit") << true;
        QTest::newRow("closing the window") << false;
    }

    // File > Exit and the window's end do not wait for an engine thread caught in a call that
    // does not return.
    void exitDoesNotWaitForAStuckEngine()
    {
        QFETCH(bool, menu);
        auto gate = std::make_shared<OutputGate>();
        engine::EngineOptions options;
        options.MakeOutput = [gate](engine::EngineLog) { return std::make_unique<StuckOutput>(gate); };
        options.Log = [](const std::string&) {};
        auto form = std::make_unique<TForm1>(std::make_unique<engine::PlayerEngine>(options));
        form->ListView1->Items().Add(QFile::encodeName(fixture).toStdString());
        form->BitBtn5Click(nullptr);
        QVERIFY(gate->waitEntered());
        QElapsedTimer t;
        t.start();
        if (menu)
            form->Exit1Click(nullptr);
        else
            form->Close();
        form.reset();
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(gate->openAndWaitGone());
    }

    void exitWhatEverTheSoundServerDoes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("menu");   // File > Exit; else closing the window
        for (const char* kind : {"pulse", "pipewire", "pipewire-alsa"})
            for (const char* server : {"frozen", "killed", "restarted"}) {
                QTest::addRow("%s %s: File > Exit", kind, server) << kind << server << true;
                QTest::addRow("%s %s: closing the window", kind, server) << kind << server << false;
            }
    }

    // File > Exit or closing the window while the sound server is frozen (before the device
    // counts as lost), just killed, or killed and started again: the window ends at once.
    void exitWhatEverTheSoundServerDoes()
    {
        QFETCH(QString, kind);
        QFETCH(QString, server);
        QFETCH(bool, menu);
        const std::unique_ptr<SoundServer> sound = startServer(kind);
        if (!sound)
            return;
        const auto reached = playThrough(*sound);
        engine::EngineOptions options;
        options.Log = [](const std::string&) {};
        auto form = std::make_unique<TForm1>(std::make_unique<engine::PlayerEngine>(options));
        form->ListView1->Items().Add(QFile::encodeName(fixture).toStdString());
        form->BitBtn5Click(nullptr);
        const QString playing = sound->WaitForStreams(1, 20000);
        QVERIFY2(playing.isEmpty(), qPrintable(playing));
        QTRY_COMPARE_WITH_TIMEOUT(form->TimeCode->Caption(), std::string("00:00:01"), 10000);
        if (server == "frozen") {
            sound->Freeze(true);
        } else {
            sound->Stop();
            if (server == "restarted")
                QVERIFY2(sound->Start(), qPrintable(sound->Why()));
        }
        QElapsedTimer t;
        t.start();
        if (menu)
            form->Exit1Click(nullptr);
        else
            form->Close();
        form.reset();
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
    }

    // To a private server that goes away mid-track: one notice, the time and the slider move
    // on, the playlist goes on, and its next entry reaches the server once it is back.
    void soundServerLostWhileThePlaylistPlays_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("PulseAudio through ALSA") << "pulse";
        QTest::newRow("PipeWire") << "pipewire";
        QTest::newRow("PipeWire through its ALSA plugin") << "pipewire-alsa";
    }

    void soundServerLostWhileThePlaylistPlays()
    {
        QFETCH(QString, kind);
        const std::unique_ptr<SoundServer> sound = startServer(kind);
        if (!sound)
            return;
        SoundServer& server = *sound;
        const auto restore = playThrough(server);
        // A first entry long enough for the server to come back before it ends: 6 s.
        QFile piece(qEnvironmentVariable("QUILLO_TEST_DATA") + "/piece_cbr320.mp3");
        QVERIFY(piece.open(QIODevice::ReadOnly));
        const QByteArray bytes = piece.readAll();
        QFile first(dir.filePath("long.mp3"));
        QVERIFY(first.open(QIODevice::WriteOnly));
        first.write(bytes + bytes);
        first.close();

        std::mutex m;
        std::vector<std::string> logs;
        const auto lines = [&] {
            std::lock_guard lock(m);
            return logs.size();
        };
        engine::EngineOptions options;
        options.Log = [&](const std::string& line) {
            std::lock_guard lock(m);
            logs.push_back(line);
        };
        TForm1 form(std::make_unique<engine::PlayerEngine>(options));
        form.ListView1->Items().Add(QFile::encodeName(first.fileName()).toStdString());
        form.ListView1->Items().Add(QFile::encodeName(fixture).toStdString());
        form.BitBtn5Click(nullptr);
        const QString playing = server.WaitForStreams(1, 20000);
        QVERIFY2(playing.isEmpty(), qPrintable(playing));
        QTRY_COMPARE_WITH_TIMEOUT(form.TimeCode->Caption(), std::string("00:00:01"), 10000);

        server.Stop();
        QTRY_COMPARE_WITH_TIMEOUT(lines(), size_t(1), 3000);
        QVERIFY2(QString::fromStdString(logs[0]).contains("playing silently"), logs[0].c_str());
        const int slider = form.TrackBar1->Position();
        QVERIFY2(server.Start(), qPrintable(server.Why()));
        QTRY_VERIFY_WITH_TIMEOUT(form.TrackBar1->Position() > slider + 50, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(form.CurrentTrack, 1, 15000);
        const QString back = server.WaitForStreams(1, 15000);
        QVERIFY2(back.isEmpty(), qPrintable(back));
        QTRY_COMPARE_WITH_TIMEOUT(form.StatusBar1->SimpleText(), std::string("READY"), 15000);
        std::string said;
        for (const std::string& line : logs)
            said += line + '\n';
        QVERIFY2(lines() == 1, said.c_str());
        QVERIFY(boxes.empty());
    }

private:
    std::unique_ptr<SoundServer> startServer(const QString& kind) { return StartSoundServer(kind, noPlugin); }

    QString noPlugin;   // why PipeWire's ALSA plugin is not there
    QTemporaryDir dir;
    QString fixture;
    std::vector<std::string> boxes;
};

QTEST_MAIN(TestForm1Engine)
#include "tst_form1_engine.moc"
