// The outputs on their own: the simulated device's buffer and clock, and ALSA's fallback to the
// null output when no device opens; every output under the engine alike; the PipeWire stream
// as the server lists it; a lost device tried again at the next Play, and a lost server while the
// track plays; a sink that wakes slowly.
#include "../MonitorTape.h"
#include "../SoundServers.h"
#include "OutputRig.h"

#include "engine/output/FrameQueue.h"
#include "engine/output/OutputSelection.h"
#include "engine/output/PipeWireOutput.h"
#include "engine/output/SimulatedOutput.h"

#include <QTest>

#include <atomic>
#include <deque>
#include <thread>

using namespace std::chrono_literals;

class TestOutputs : public QObject {
    Q_OBJECT

private slots:
    // ALSA reads its configuration once: the PipeWire plugin's device must be in it from the start.
    void initTestCase()
    {
        PipeWireServer::UseAlsaHome(&noPlugin);
    }

    void simulatedDeviceFollowsItsClock()
    {
        auto clock = std::make_shared<engine::VirtualClock>();
        engine::SimulatedOutput out(std::make_unique<engine::NullSink>(), clock);
        std::string error;
        QVERIFY(out.Open({1000, 2}, error));   // 1000 frames a second: a buffer of 250
        const std::vector<int16_t> pcm(2 * 1000);
        QCOMPARE(out.Write(pcm.data(), 100), size_t(100));
        QCOMPARE(out.Write(pcm.data(), 1000), size_t(150));   // full
        QCOMPARE(out.Write(pcm.data(), 10), size_t(0));
        QCOMPARE(out.Delay(), size_t(250));
        QVERIFY(!out.TimeUntilSpace(10));   // virtual time: only Advance moves it
        clock->Advance(100ms);
        QCOMPARE(out.Delay(), size_t(150));
        out.Pause(true);
        clock->Advance(100ms);
        QCOMPARE(out.Delay(), size_t(150));
        out.Pause(false);
        clock->Advance(50500us);   // half a frame is kept for later
        QCOMPARE(out.Delay(), size_t(100));
        clock->Advance(500us);
        QCOMPARE(out.Delay(), size_t(99));
        out.Drop();
        QCOMPARE(out.Delay(), size_t(0));
        QCOMPARE(out.Write(pcm.data(), 40), size_t(40));
        clock->Advance(1s);   // ran dry: the device waits, and takes a full buffer again
        QCOMPARE(out.Delay(), size_t(0));
        QCOMPARE(out.Write(pcm.data(), 1000), size_t(250));
    }

    // Seeks drop a full buffer again and again while no time passes: each time a full buffer
    // fits again at once.
    void simulatedDeviceTakesAFullBufferAfterEachDrop()
    {
        auto clock = std::make_shared<engine::VirtualClock>();
        engine::SimulatedOutput out(std::make_unique<engine::NullSink>(), clock);
        std::string error;
        QVERIFY(out.Open({1000, 2}, error));   // a buffer of 250 frames
        const std::vector<int16_t> pcm(2 * 1000);
        for (int drop = 0; drop < 5; ++drop) {
            QCOMPARE(out.Write(pcm.data(), 1000), size_t(250));
            out.Drop();
            QCOMPARE(out.Delay(), size_t(0));
        }
        QCOMPARE(out.Write(pcm.data(), 1000), size_t(250));
    }

    void realClockSaysWhenThereIsRoom()
    {
        engine::SimulatedOutput out(std::make_unique<engine::NullSink>(), std::make_shared<engine::MonotonicClock>());
        std::string error;
        QVERIFY(out.Open({1000, 2}, error));
        const std::vector<int16_t> pcm(2 * 250);
        QCOMPARE(out.Write(pcm.data(), 250), size_t(250));
        const auto wait = out.TimeUntilSpace(100);
        QVERIFY(wait);
        QVERIFY(*wait > 90ms && *wait <= 100ms);
        QCOMPARE(*out.TimeUntilSpace(0), 0ns);
    }

    void unpacedOutputTakesEverything()
    {
        engine::SimulatedOutput out(std::make_unique<engine::NullSink>(), nullptr);
        std::string error;
        QVERIFY(out.Open({44100, 2}, error));
        const std::vector<int16_t> pcm(2 * 100000);
        QCOMPARE(out.Write(pcm.data(), 100000), size_t(100000));
        QCOMPARE(out.Delay(), size_t(0));
    }

    // The queue, filled and emptied by one thread as in the simulated output, keeps every frame in
    // order across its wrap, whatever the sizes written and taken, and takes no more than it has
    // room for.
    void frameQueueKeepsTheFramesInOrderOnOneThread_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("capacity");
        QTest::newRow("mono, 7 frames") << 1 << 7;
        QTest::newRow("stereo, 10 frames") << 2 << 10;
        QTest::newRow("stereo, 1 frame") << 2 << 1;
    }

    void frameQueueKeepsTheFramesInOrderOnOneThread()
    {
        QFETCH(int, channels);
        QFETCH(int, capacity);
        engine::FrameQueue ring;
        ring.Reset(size_t(capacity), size_t(channels));
        std::deque<int16_t> model;
        int16_t next = 1;
        const size_t pushes[] = {3, 5, 1, 9, 2, 4, 6};
        const size_t takes[] = {2, 1, 4, 3, 7, 1, 5};
        for (int round = 0; round < 20; ++round) {
            const size_t want = pushes[round % 7];
            std::vector<int16_t> in(want * size_t(channels));
            for (int16_t& v : in)
                v = next++;
            const size_t took = ring.Push(in.data(), want);
            QCOMPARE(took, std::min(want, size_t(capacity) - model.size() / size_t(channels)));
            model.insert(model.end(), in.begin(), in.begin() + ptrdiff_t(took * size_t(channels)));
            QCOMPARE(ring.Fill() * size_t(channels), model.size());
            QCOMPARE(ring.Room(), size_t(capacity) - ring.Fill());

            const size_t take = std::min(takes[round % 7], ring.Fill());
            std::vector<int16_t> out(take * size_t(channels));
            ring.Peek(out.data(), take);
            QVERIFY(std::equal(out.begin(), out.end(), model.begin()));
            ring.Consume(take);
            model.erase(model.begin(), model.begin() + ptrdiff_t(out.size()));
            QCOMPARE(ring.Fill() * size_t(channels), model.size());
        }
        ring.Drop();
        QCOMPARE(ring.Fill(), size_t(0));
        QCOMPARE(ring.Room(), size_t(capacity));
    }

    void frameQueueHandsOverEveryFrameInOrder_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("capacity");
        QTest::addColumn<int>("dropEvery");   // frames pushed between two drops; 0: none
        // The consumer looks first and takes part of it, as ALSA's device thread does when
        // the device takes less than it was handed.
        QTest::addColumn<bool>("peek");
        QTest::newRow("stereo, no drops") << 2 << 64 << 0 << false;
        QTest::newRow("mono, a small queue") << 1 << 3 << 0 << false;
        QTest::newRow("stereo, drops as seeks make them") << 2 << 64 << 1000 << false;
        QTest::newRow("stereo, a drop after nearly every push") << 2 << 16 << 7 << false;
        QTest::newRow("stereo, looked at and taken in parts") << 2 << 64 << 0 << true;
        QTest::newRow("mono, a small queue looked at and taken in parts") << 1 << 3 << 0 << true;
    }

    // The queue between the engine's thread and PipeWire's data thread, both running at once:
    // every frame arrives once, in order, whole; after a drop, nothing queued before it arrives
    // except what the consumer had already begun to take, and the producer has room at once.
    void frameQueueHandsOverEveryFrameInOrder()
    {
        QFETCH(int, channels);
        QFETCH(int, capacity);
        QFETCH(int, dropEvery);
        QFETCH(bool, peek);
        engine::FrameQueue queue;
        queue.Reset(size_t(capacity), size_t(channels));
        // Full, then dropped: room for a whole queue at once, though nothing was taken.
        const std::vector<int16_t> full(size_t(capacity * channels), -1);
        QCOMPARE(queue.Push(full.data(), size_t(capacity)), size_t(capacity));
        QCOMPARE(queue.Room(), size_t(0));
        queue.Drop();
        QCOMPARE(queue.Fill(), size_t(0));
        QCOMPARE(queue.Room(), size_t(capacity));
        constexpr int64_t kFrames = 200000;
        std::atomic<bool> done{false};
        std::atomic<int64_t> droppedBefore{0};   // frames numbered below this were dropped
        int64_t received = 0, last = -1, torn = 0, stale = 0;
        std::thread consumer([&] {
            std::vector<int16_t> out(size_t(capacity * channels));
            for (;;) {
                const bool finished = done.load();
                const int64_t floor = droppedBefore.load();
                size_t n = 0;
                if (peek) {
                    const size_t seen = queue.Peek(out.data(), size_t(1 + received % capacity));
                    n = seen - seen / 3;
                    queue.Consume(n);
                } else {
                    n = queue.Pop(out.data(), size_t(1 + received % capacity));
                }
                for (size_t f = 0; f < n; ++f) {
                    const int16_t v = out[f * size_t(channels)];
                    for (int c = 1; c < channels; ++c)
                        torn += out[f * size_t(channels) + size_t(c)] != v;
                    // Frames are numbered modulo 2^15: the number only rises, by one unless a
                    // drop lies between.
                    const int64_t number = last < 0 ? v : last + ((v - last % 32768 + 32768) % 32768);
                    if (number <= last)
                        ++stale;
                    if (dropEvery == 0 && number != last + 1)
                        ++stale;
                    if (number < floor - capacity * 2)
                        ++stale;
                    last = number;
                    ++received;
                }
                if (finished && n == 0 && queue.Available() == 0)
                    return;
            }
        });
        std::vector<int16_t> in(size_t(capacity * channels));
        int64_t next = 0, sinceDrop = 0;
        bool emptied = true;
        while (next < kFrames) {
            const size_t want = size_t(1 + next % capacity);
            for (size_t f = 0; f < want; ++f)
                for (int c = 0; c < channels; ++c)
                    in[f * size_t(channels) + size_t(c)] = int16_t((next + int64_t(f)) % 32768);
            const size_t took = queue.Push(in.data(), want);
            next += int64_t(took);
            sinceDrop += int64_t(took);
            if (dropEvery > 0 && sinceDrop >= dropEvery) {
                queue.Drop();
                droppedBefore = next;
                sinceDrop = 0;
                emptied = emptied && queue.Fill() == 0;
            }
        }
        done = true;
        consumer.join();
        QVERIFY(emptied);
        QCOMPARE(torn, int64_t(0));
        QCOMPARE(stale, int64_t(0));
        if (dropEvery == 0)
            QCOMPARE(received, next);
        else
            QVERIFY(received > 0 && received <= next);
    }

    void outputChoices_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");   // -1: not an output
        QTest::addColumn<QString>("detail");
        QTest::newRow("empty: chosen by itself") << "" << int(engine::OutputChoice::Kind::Auto) << "default";
        QTest::newRow("pipewire") << "pipewire" << int(engine::OutputChoice::Kind::PipeWire) << "";
        QTest::newRow("pulse") << "pulse" << int(engine::OutputChoice::Kind::Pulse) << "";
        QTest::newRow("alsa") << "alsa" << int(engine::OutputChoice::Kind::Alsa) << "default";
        QTest::newRow("alsa device") << "alsa:hw:1,0" << int(engine::OutputChoice::Kind::Alsa) << "hw:1,0";
        QTest::newRow("null") << "null" << int(engine::OutputChoice::Kind::Null) << "";
        QTest::newRow("wav") << "wav:/tmp/a b.wav" << int(engine::OutputChoice::Kind::Wav) << "/tmp/a b.wav";
        QTest::newRow("wav without file") << "wav:" << -1 << "";
        QTest::newRow("alsa without device") << "alsa:" << -1 << "";
        QTest::newRow("unknown") << "jack" << -1 << "";
        QTest::newRow("pipewire with a device") << "pipewire:quillo" << -1 << "";
    }

    void outputChoices()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(QString, detail);
        const auto choice = engine::ParseOutputChoice(text.toStdString());
        QCOMPARE(choice.has_value(), kind >= 0);
        if (!choice)
            return;
        QCOMPARE(int(choice->Kind), kind);
        if (choice->Kind == engine::OutputChoice::Kind::Alsa || choice->Kind == engine::OutputChoice::Kind::Auto)
            QCOMPARE(QString::fromStdString(choice->Device), detail);
        if (choice->Kind == engine::OutputChoice::Kind::Wav)
            QCOMPARE(QString::fromStdString(choice->Path), detail);
    }

    void missingSoundDeviceFallsBackToNullOnce()
    {
        std::vector<std::string> logs;
        engine::OutputChoice choice;
        choice.Device = "quillo_no_such_device";
        auto out = engine::MakeOutput(choice, false, [&](const std::string& l) { logs.push_back(l); });
        std::string error;
        QVERIFY(out->Open({44100, 2}, error));
        QCOMPARE(logs.size(), size_t(1));
        QVERIFY(logs[0].find("quillo_no_such_device") != std::string::npos);
        QVERIFY(logs[0].find("null output") != std::string::npos);
        const std::vector<int16_t> pcm(2 * 1000);
        QCOMPARE(out->Write(pcm.data(), 1000), size_t(1000));
        QVERIFY(out->Delay() > 0);   // the null output is paced like a device
        out->Close();
        QVERIFY(out->Open({22050, 2}, error));
        QCOMPARE(logs.size(), size_t(1));
    }

    void everyOutputPlaysANewInputAfterAPause_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("server");   // the sound server it plays through, if any
        QTest::newRow("virtual clock") << "virtual" << "";
        QTest::newRow("null") << "null" << "";
        QTest::newRow("WAV") << "wav" << "";
        QTest::newRow("ALSA null device") << "alsa:null" << "";
        QTest::newRow("ALSA through PulseAudio") << "alsa:pulse" << "pulse";
        QTest::newRow("PipeWire") << "pipewire" << "pipewire";
        QTest::newRow("ALSA through PipeWire's plugin") << "alsa:pipewire" << "pipewire-alsa";
        QTest::newRow("no sound device: the null output in its place") << "alsa:quillo_no_such_device" << "";
    }

    // Pause, then a new input of the same format and Play, as Next does: its time runs and its
    // audio reaches the output, whatever the output.
    void everyOutputPlaysANewInputAfterAPause()
    {
        QFETCH(QString, output);
        QFETCH(QString, server);
        std::unique_ptr<SoundServer> sound;
        std::unique_ptr<ScopedEnvironment> reached;
        if (!server.isEmpty()) {
            sound = startServer(server);
            if (!sound)
                return;
            reached = sound->ReachedFromHere();
        }
        QTemporaryDir dir;
        const std::string choice = output == "wav" ? "wav:" + dir.filePath("out.wav").toStdString() : output.toStdString();
        auto taken = std::make_shared<std::atomic<int64_t>>(0);
        std::shared_ptr<engine::VirtualClock> clock;
        engine::EngineOptions options;
        if (output == "virtual") {
            clock = std::make_shared<engine::VirtualClock>();
            options.Clock = clock;
        }
        options.MakeOutput = [choice, clock, taken](engine::EngineLog log) -> std::unique_ptr<engine::AudioOutput> {
            std::unique_ptr<engine::AudioOutput> inner;
            if (clock)
                inner = std::make_unique<engine::SimulatedOutput>(std::make_unique<engine::NullSink>(), clock);
            else
                inner = engine::MakeOutput(*engine::ParseOutputChoice(choice), false, std::move(log));
            return std::make_unique<CountingOutput>(std::move(inner), taken);
        };
        std::mutex m;
        std::vector<std::string> seen;
        options.Log = [](const std::string&) {};
        engine::PlayerEngine player(options);
        player.Start([&](PlayerNotification n) {
            std::lock_guard lock(m);
            seen.push_back(describe(n));
        });
        const auto pass = [&](int ms) {
            if (clock)
                player.AdvanceClock(std::chrono::milliseconds(ms));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            player.WaitIdle();
        };

        player.InputOpen(dataFile("cbr128.mp3"));
        player.Play();
        pass(600);
        player.Pause();
        pass(200);
        const int64_t before = taken->load();
        {
            std::lock_guard lock(m);
            seen.clear();
        }
        player.InputOpen(dataFile("vbr_xing.mp3"));   // 44.1 kHz stereo as well
        player.Play();
        pass(1200);
        std::vector<std::string> after;
        {
            std::lock_guard lock(m);
            after = seen;
        }
        // ALSA's null device takes audio as fast as it comes: the input may have ended already.
        const std::vector<std::string> states = only(after, "state ");
        QVERIFY(!states.empty());
        QCOMPARE(states.front(), "state 1");
        const std::vector<std::string> times = only(after, "timecode ");
        QVERIFY(!times.empty());
        int h = 0, mi = 0, sec = 0, f = 0;
        std::sscanf(times.back().c_str(), "timecode %d %d %d %d", &h, &mi, &sec, &f);
        QVERIFY2(sec * 100 + f >= 50, times.back().c_str());
        QVERIFY2(taken->load() - before >= 44100 / 2, std::to_string(taken->load() - before).c_str());
    }

    void theLastFramesAreHeard_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("tracks");
        QTest::addColumn<bool>("rates");   // the desktop lets the graph run at each track's rate
        QTest::newRow("PipeWire: one track, then Stop") << "pipewire" << QStringList{"gapless_a.mp3"} << false;
        QTest::newRow("PipeWire: the last of two tracks of one format")
            << "pipewire" << QStringList{"gapless_a.mp3", "gapless_b.mp3"} << false;
        QTest::newRow("PipeWire: the last track, of another format than the one before")
            << "pipewire" << QStringList{"stereo48.mp3", "gapless_a.mp3"} << false;
        QTest::newRow("PipeWire, the graph at each track's rate: a track before one of another rate")
            << "pipewire" << QStringList{"gapless_a.mp3", "stereo48.mp3"} << true;
    }

    // A playlist played to its end as the window and quillo-play play it (the next track at the
    // end of each, Stop after the last, the output closed once stopped): the sink's monitor hears
    // every frame, the last ones too, before the stream goes. The tracks are tones up to their
    // last frame.
    void theLastFramesAreHeard()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, tracks);
        QFETCH(bool, rates);
        std::unique_ptr<SoundServer> sound;
        if (rates) {
            auto server = std::make_unique<PipeWireServer>();
            QVERIFY(server->allowRates("44100 48000"));
            if (!server->Start())
                QSKIP(qPrintable("no private PipeWire server could start: " + server->Why()));
            sound = std::move(server);
        } else if (!(sound = startServer(kind))) {
            return;
        }
        const auto reached = sound->ReachedFromHere();
        MonitorTape tape(*sound, sound->MonitorCommand());
        QVERIFY(tape.Recording());
        QTRY_VERIFY_WITH_TIMEOUT(tape.Frames() > size_t(MonitorTape::kRate / 2), 10000);
        OutputRig rig(sound->Output().toStdString());
        engine::PlayerEngine& player = *rig.player;
        const auto count = [&](PlayerState state) {
            const std::vector<std::string> states = rig.notices("state ");
            return std::count(states.begin(), states.end(), "state " + std::to_string(int(state)));
        };
        // The tracks' frames at the monitor's rate.
        const QHash<QString, size_t> lengths{{"gapless_a.mp3", 50000}, {"gapless_b.mp3", 50000}, {"stereo48.mp3", 66150}};
        size_t expected = 0;
        for (qsizetype i = 0; i < tracks.size(); ++i) {
            if (i > 0)
                QTRY_COMPARE_WITH_TIMEOUT(count(PlayerState::EndOfInput), i, 10000);
            player.InputOpen(dataFile(qPrintable(tracks[i])));
            player.Play();
            expected += lengths[tracks[i]];
        }
        QTRY_COMPARE_WITH_TIMEOUT(count(PlayerState::EndOfInput), tracks.size(), 10000);
        player.Stop();
        QTRY_COMPARE_WITH_TIMEOUT(count(PlayerState::Stopped), 1, 5000);
        player.OutputClose();
        player.WaitIdle();
        QTest::qWait(500);
        tape.Stop();

        // A change of format leaves a gap of a cycle at most; a tone's crossings of zero are
        // shorter than 2 ms.
        size_t heard = 0;
        for (const MonitorTape::Sound& s : tape.Sounds(2ms))
            heard += s.Frames;
        qInfo("heard %zu frames of %zu", heard, expected);
        // A tone cut off rings on for a few frames in the resamplers.
        QVERIFY2(heard + 20 >= expected && heard <= expected + 100 * size_t(tracks.size()),
                 qPrintable(QString("%1 frames heard of %2").arg(heard).arg(expected)));
        QVERIFY2(rig.said().empty(), rig.said().empty() ? "" : rig.said().front().c_str());
    }

    // The desktop's sound settings list the stream by the program's name and icon, as music,
    // under the title of what plays.
    void pipeWireStreamNamesTheProgram()
    {
        PipeWireServer server;
        if (!server.Start())
            QSKIP(qPrintable("no private PipeWire server could start: " + server.Why()));
        const auto reached = server.ReachedFromHere();
        OutputRig rig("pipewire");
        engine::PlayerEngine& player = *rig.player;
        const auto property = [&](const char* key) {
            const QJsonArray streams = server.playbackStreams();
            // A number (object.serial) as its text, so that it can be compared at all.
            return streams.size() == 1 ? streams[0][key].toVariant().toString() : QString::number(streams.size()) + " streams";
        };

        player.InputOpen(dataFile("tag_v2.mp3"));
        player.Play();
        QTRY_COMPARE_WITH_TIMEOUT(property("media.name"), "V2 Artist - V2 Title", 10000);
        QCOMPARE(property("media.title"), "V2 Artist - V2 Title");
        QCOMPARE(property("application.name"), "Quillo");
        QCOMPARE(property("application.icon-name"), "org.quillo.Quillo");
        QCOMPARE(property("media.role"), "Music");
        // The next track of the same format plays on in the same stream, under its own title.
        const QString id = property("object.serial");
        QVERIFY2(id.toLongLong() > 0, qPrintable(id));
        player.InputOpen(dataFile("tag_v1.mp3"));
        player.Play();
        QTRY_COMPARE_WITH_TIMEOUT(property("media.name"), "V1 Artist - V1 Title", 5000);
        QCOMPARE(property("object.serial"), id);
        // The settings list it among the streams too.
        QProcess status;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(server.Environment());
        env.insert("XDG_RUNTIME_DIR", server.Environment().value("PIPEWIRE_RUNTIME_DIR"));
        status.setProcessEnvironment(env);
        status.start("wpctl", {"status"});
        QVERIFY(status.waitForFinished(5000));
        const QString listing = QString::fromUtf8(status.readAllStandardOutput());
        QVERIFY2(listing.section("Streams:", 1, 1).contains("Quillo"), qPrintable(listing));
        QVERIFY(rig.said().empty());
    }

    void theVolumeIsTheStreamsOwnOnPipeWire_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("byServer");   // the server scales; else the samples carry it
        QTest::newRow("PipeWire: the stream's channel volumes") << "pipewire" << true;
        QTest::newRow("PipeWire's ALSA plugin: the samples") << "pipewire-alsa" << false;
        QTest::newRow("PulseAudio through ALSA: the samples") << "pulse" << false;
    }

    // On PipeWire the volume is the stream's own, as the server and the desktop's settings see
    // it, set before playing and while playing, and the audio goes out as decoded; through ALSA
    // the samples carry it, as the sink's monitor hears. Either way 0.5 is the mixers' 50%, an
    // eighth of the amplitude.
    void theVolumeIsTheStreamsOwnOnPipeWire()
    {
        QFETCH(QString, kind);
        QFETCH(bool, byServer);
        const std::unique_ptr<SoundServer> sound = startServer(kind);
        if (!sound)
            return;
        const auto reached = sound->ReachedFromHere();
        auto* pipeWire = dynamic_cast<PipeWireServer*>(sound.get());
        OutputRig rig(sound->Output().toStdString(), OutputRig::Counted::Yes);
        engine::PlayerEngine& player = *rig.player;
        std::atomic<CountingOutput*>& counting = rig.counting;

        player.SetVolume(0.5);
        player.InputOpen(dataFile("cbr128.mp3"));   // peaks at half of full scale
        player.Play();
        QTRY_COMPARE_WITH_TIMEOUT(sound->Streams(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(counting.load() && counting.load()->Peak() > 0, 5000);
        if (byServer) {
            QTRY_COMPARE_WITH_TIMEOUT(pipeWire->streamVolumes(), (QList<double>{0.125, 0.125}), 5000);
            QVERIFY2(counting.load()->Peak() > 14000, qPrintable(QString::number(counting.load()->Peak())));
            player.SetVolume(0.25);
            QTRY_COMPARE_WITH_TIMEOUT(pipeWire->streamVolumes(), (QList<double>{0.015625, 0.015625}), 5000);
        } else {
            // The device thread scales the audio as it hands it on: the sink plays it at an
            // eighth, about 2,050 of the file's 16,400.
            const int heard = sound->MonitorPeak(1000);
            QVERIFY2(heard > 1200 && heard < 3000, qPrintable(QString::number(heard)));
            if (pipeWire)
                QCOMPARE(pipeWire->streamVolumes(), (QList<double>{1.0, 1.0}));
        }
        QVERIFY2(rig.said().empty(), rig.said().empty() ? "" : rig.said().front().c_str());
    }

    void theDesktopsVolumeIsKept_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("asked");   // a person set Quillo's volume before the desktop did
        QTest::addColumn<bool>("muted");   // the desktop mutes the stream too
        QTest::newRow("Pause and Play") << "pause" << false << false;
        QTest::newRow("a seek") << "seek" << false << false;
        QTest::newRow("a move to another sink") << "move" << false << false;
        QTest::newRow("a new format, left to the session manager") << "format" << false << false;
        QTest::newRow("a new format, after Quillo's own volume") << "format" << true << false;
        QTest::newRow("a restart of the server, after Quillo's own volume") << "restart" << true << false;
        QTest::newRow("muted: Pause and Play") << "pause" << false << true;
        QTest::newRow("muted: a move to another sink") << "move" << false << true;
        QTest::newRow("muted: a new format, left to the session manager") << "format" << false << true;
        QTest::newRow("muted: a new format, after Quillo's own volume") << "format" << true << true;
        QTest::newRow("muted: a restart of the server, after Quillo's own volume") << "restart" << true << true;
    }

    // The desktop turns Quillo down in its mixer (wpctl), and may mute it: the stream keeps that
    // volume and mute through Pause and Play, seeks, moves, a new stream for a new format and a
    // new server, and the engine reports them as its own, on the mixer's scale, so that MPRIS
    // follows them.
    void theDesktopsVolumeIsKept()
    {
        QFETCH(QString, change);
        QFETCH(bool, asked);
        QFETCH(bool, muted);
        PipeWireServer server;
        if (!server.Start())
            QSKIP(qPrintable("no private PipeWire server could start: " + server.Why()));
        const auto reached = server.ReachedFromHere();
        OutputRig rig("pipewire");
        engine::PlayerEngine& player = *rig.player;
        const auto said = [&] { return rig.saidText("; "); };
        const auto lastVolume = [&] { return rig.lastVolume(); };
        const auto streamId = [&] {
            const QJsonArray nodes = server.playbackNodes();
            return nodes.size() == 1 ? nodes[0]["id"].toInt() : 0;
        };
        // Ids are used again once their object is gone; serials never are.
        const auto streamSerial = [&] {
            const QJsonArray nodes = server.playbackNodes();
            return nodes.size() == 1 ? nodes[0]["info"]["props"]["object.serial"].toVariant().toLongLong() : 0;
        };
        const QList<double> eighth{0.125, 0.125};   // wpctl's 0.50 is 0.5 cubed

        if (asked)
            player.SetVolume(0.8);
        player.InputOpen(dataFile("cbr128.mp3"));   // 3.5 s
        player.Play();
        QTRY_VERIFY_WITH_TIMEOUT(streamId() != 0, 10000);
        const int stream = streamId();
        const qlonglong serial = streamSerial();
        QTRY_VERIFY_WITH_TIMEOUT(!server.playbackStreams().isEmpty() && !server.streamVolumes().isEmpty(), 5000);
        QVERIFY(!server.client("wpctl", {"set-volume", QString::number(stream), "0.5"}).isNull());
        QTRY_COMPARE_WITH_TIMEOUT(server.streamVolumes(), eighth, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(lastVolume(), std::string("volume 0.500"), 5000);
        const std::string reported = muted ? "volume 0.500 muted" : "volume 0.500";
        if (muted) {
            QVERIFY(!server.client("wpctl", {"set-mute", QString::number(stream), "1"}).isNull());
            QTRY_VERIFY_WITH_TIMEOUT(server.streamMuted(), 5000);
            QTRY_COMPARE_WITH_TIMEOUT(lastVolume(), reported, 5000);
        }

        if (change == "pause") {
            player.Pause();
            QTest::qWait(300);
            player.Play();
        } else if (change == "seek") {
            player.InputSeek(1, 10);
        } else if (change == "move") {
            QVERIFY(server.addSink("quillo2"));
            QTRY_VERIFY_WITH_TIMEOUT(server.nodeId("quillo2") != 0, 5000);
            QVERIFY(!server.client("wpctl", {"set-default", QString::number(server.nodeId("quillo2"))}).isNull());
        } else if (change == "format") {
            player.InputOpen(dataFile("stereo48.mp3"));
            player.Play();
            QTRY_VERIFY2_WITH_TIMEOUT(streamSerial() != 0 && streamSerial() != serial, said().c_str(), 10000);
        } else if (change == "restart") {
            server.Stop();
            QVERIFY2(server.Start(), qPrintable(server.Why()));
            player.InputOpen(dataFile("stereo48.mp3"));
            player.Play();
            QTRY_VERIFY_WITH_TIMEOUT(streamId() != 0, 10000);
        }
        // Long enough for a volume set at the stream's start to be seen.
        QTest::qWait(700);
        QCOMPARE(server.streamVolumes(), eighth);
        QCOMPARE(server.streamMuted(), muted);
        QCOMPARE(lastVolume(), reported);
        const std::vector<std::string> volumes = rig.notices("volume ");
        QVERIFY2(std::find(volumes.begin(), volumes.end(), "volume 1.000") == volumes.end(), volumes.back().c_str());
        if (muted) {
            // Unmuted in the mixer, it is heard at the volume it kept.
            QVERIFY(!server.client("wpctl", {"set-mute", QString::number(streamId()), "0"}).isNull());
            QTRY_COMPARE_WITH_TIMEOUT(lastVolume(), std::string("volume 0.500"), 5000);
            QCOMPARE(server.streamVolumes(), eighth);
        }
    }

    // With the desktop allowing both rates, the graph runs at the track's own: the stream asks
    // for it, and again for a track of another rate.
    void theGraphRunsAtTheTracksRate()
    {
        PipeWireServer server;
        QVERIFY(server.allowRates("44100 48000"));
        if (!server.Start())
            QSKIP(qPrintable("no private PipeWire server could start: " + server.Why()));
        const auto reached = server.ReachedFromHere();
        OutputRig rig("pipewire");
        engine::PlayerEngine& player = *rig.player;
        const auto streamRate = [&] {
            const QJsonArray streams = server.playbackStreams();
            return streams.size() == 1 ? streams[0]["node.rate"].toString() : QString();
        };

        player.InputOpen(dataFile("cbr128.mp3"));
        player.Play();
        QTRY_COMPARE_WITH_TIMEOUT(streamRate(), QString("1/44100"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(server.nodeRate("quillo"), 44100, 5000);
        player.InputOpen(dataFile("stereo48.mp3"));
        player.Play();
        QTRY_COMPARE_WITH_TIMEOUT(streamRate(), QString("1/48000"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(server.nodeRate("quillo"), 48000, 5000);
        player.InputOpen(dataFile("cbr128.mp3"));
        player.Play();
        QTRY_COMPARE_WITH_TIMEOUT(server.nodeRate("quillo"), 44100, 10000);
        QVERIFY(rig.said().empty());
    }

    // A track of another rate that follows at the end of the one before still gets the graph's
    // rate where the desktop allows it: the new stream is not opened beside the old one then,
    // which would hold the graph at the old rate.
    void theGraphFollowsTheNextTracksRate()
    {
        PipeWireServer server;
        QVERIFY(server.allowRates("44100 48000"));
        if (!server.Start())
            QSKIP(qPrintable("no private PipeWire server could start: " + server.Why()));
        const auto reached = server.ReachedFromHere();
        OutputRig rig("pipewire");
        engine::PlayerEngine& player = *rig.player;
        const auto ended = [&] {
            const std::vector<std::string> states = rig.notices("state ");
            return std::find(states.begin(), states.end(), "state " + std::to_string(int(PlayerState::EndOfInput))) != states.end();
        };
        player.InputOpen(dataFile("cbr128.mp3"));
        player.Play();
        QTRY_COMPARE_WITH_TIMEOUT(server.nodeRate("quillo"), 44100, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(ended(), 10000);
        player.InputOpen(dataFile("stereo48.mp3"));
        player.Play();
        QTRY_COMPARE_WITH_TIMEOUT(server.nodeRate("quillo"), 48000, 5000);
        QVERIFY(rig.said().empty());
    }

    // top, pw-top and perf tell the threads apart by their names: PipeWire's data thread is not
    // the engine's. An output not chosen (no PipeWire server: ALSA plays) leaves no thread.
    void threadsAreNamedForWhatTheyDo()
    {
        const auto threads = [] {
            QStringList names;
            for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                QFile comm("/proc/self/task/" + task + "/comm");
                if (comm.open(QIODevice::ReadOnly))
                    names << QString::fromUtf8(comm.readAll()).trimmed();
            }
            return names;
        };
        const auto make = [](engine::OutputChoice choice) {
            engine::EngineOptions options;
            options.MakeOutput = [choice](engine::EngineLog log) { return engine::MakeOutput(choice, false, std::move(log)); };
            options.Log = [](const std::string&) {};
            return std::make_unique<engine::PlayerEngine>(options);
        };
        {
            PipeWireServer server;
            if (!server.Start())
                QSKIP(qPrintable("no private PipeWire server could start: " + server.Why()));
            const auto reached = server.ReachedFromHere();
            auto player = make(*engine::ParseOutputChoice("pipewire"));
            player->Start([](PlayerNotification) {});
            player->InputOpen(dataFile("cbr128.mp3"));
            player->Play();
            QTRY_COMPARE_WITH_TIMEOUT(server.Streams(), 1, 10000);
            QTRY_VERIFY_WITH_TIMEOUT(threads().contains("quillo-pw-data"), 5000);
            QCOMPARE(threads().count("quillo-engine"), 1);
            QCOMPARE(threads().count("quillo-pipewire"), 1);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!threads().contains("quillo-pw-data") && !threads().contains("quillo-pipewire"), 5000);
        // No PipeWire server here: ALSA's null device plays, and PipeWire's threads are gone.
        QTemporaryDir nowhere;
        QProcessEnvironment env;
        env.insert("PIPEWIRE_RUNTIME_DIR", nowhere.path());
        const ScopedEnvironment noServer(env);
        engine::OutputChoice firstFound;   // PipeWire, else ALSA
        firstFound.Device = "null";
        auto player = make(firstFound);
        player->Start([](PlayerNotification) {});
        player->InputOpen(dataFile("cbr128.mp3"));
        player->Play();
        QTRY_VERIFY_WITH_TIMEOUT(threads().contains("quillo-alsa"), 5000);
        QTest::qWait(200);
        const QStringList names = threads();
        QVERIFY2(!names.contains("quillo-pw-data") && !names.contains("quillo-pipewire"), qPrintable(names.join(' ')));
    }

    // The PipeWire output plays what it holds at the server's pace, holds it while paused, and
    // drops it at once, so that Pause, Stop and seeks are heard at once.
    void pipeWireOutputPausesAndDropsAtOnce()
    {
        PipeWireServer server;
        if (!server.Start())
            QSKIP(qPrintable("no private PipeWire server could start: " + server.Why()));
        const auto reached = server.ReachedFromHere();
        engine::PipeWireOutput out({"Quillo"}, std::make_shared<engine::MonotonicClock>());
        std::string error;
        QVERIFY2(out.Open({48000, 2}, error), error.c_str());
        const std::vector<int16_t> pcm(2 * 48000);
        QCOMPARE(out.Write(pcm.data(), 48000), size_t(48000));
        QVERIFY(out.Delay() >= 48000);
        QVERIFY(*out.TimeUntilSpace(48000) > 400ms);   // the buffer holds 1.5 s
        QTRY_VERIFY_WITH_TIMEOUT(out.Buffered() < 48000 * 3 / 4, 3000);   // the server takes it at its pace
        out.Pause(true);
        const size_t held = out.Delay();
        QTest::qWait(300);
        QVERIFY2(out.Delay() + 100 >= held, qPrintable(QString("%1 then %2").arg(held).arg(out.Delay())));
        QVERIFY(!out.TimeUntilSpace(1));
        out.Drop();
        QCOMPARE(out.Delay(), size_t(0));
        QCOMPARE(out.Buffered(), size_t(0));
        QCOMPARE(*out.TimeUntilSpace(48000), 0ns);
        // Unpaused by the drop: new audio plays.
        QCOMPARE(out.Write(pcm.data(), 4800), size_t(4800));
        QTRY_COMPARE_WITH_TIMEOUT(out.Buffered(), size_t(0), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(out.Delay(), size_t(0), 3000);
        QVERIFY(out.Played());
        QVERIFY(out.LostReason().empty());
    }

    // A server frozen for 1.5 s (kill -STOP, as a busy or debugged one is) answers again once
    // it is back: the stream waits for it and plays on there, and nothing is said.
    void aFrozenServerIsWaitedFor()
    {
        PipeWireServer server;
        if (!server.Start())
            QSKIP(qPrintable("no private PipeWire server could start: " + server.Why()));
        const auto reached = server.ReachedFromHere();
        QTemporaryDir dir;
        const QString song = dir.filePath("long.mp3");
        QVERIFY(writeRepeated(song, "piece_cbr320.mp3", 4)); // 12 s
        OutputRig rig("pipewire", OutputRig::Counted::Yes);
        engine::PlayerEngine& player = *rig.player;
        const auto taken = rig.taken;
        const auto serial = [&] {
            const QJsonArray nodes = server.playbackNodes();
            return nodes.size() == 1 ? nodes[0]["info"]["props"]["object.serial"].toVariant().toLongLong() : 0;
        };

        player.InputOpen(song.toStdString());
        player.Play();
        QTRY_VERIFY_WITH_TIMEOUT(serial() != 0, 10000);
        const qlonglong stream = serial();
        QTest::qWait(1000);
        server.Freeze(true);
        QTest::qWait(1500);
        server.Freeze(false);
        const int64_t before = taken->load();
        QTRY_VERIFY_WITH_TIMEOUT(taken->load() > before + 44100, 5000);
        QCOMPARE(serial(), stream);
        QVERIFY2(rig.said().empty(), rig.said().empty() ? "" : rig.said().front().c_str());
    }

    // The only sink goes (headphones unplugged) and comes back: the stream waits for the session
    // manager to link it again, and sound comes back within 2 s, with nothing said.
    void aReturningSinkPlaysAgain()
    {
        PipeWireServer server;
        if (!server.Start())
            QSKIP(qPrintable("no private PipeWire server could start: " + server.Why()));
        const auto reached = server.ReachedFromHere();
        QTemporaryDir dir;
        const QString song = dir.filePath("long.mp3");
        QVERIFY(writeRepeated(song, "piece_cbr320.mp3", 5)); // 15 s
        OutputRig rig("pipewire");
        engine::PlayerEngine& player = *rig.player;

        player.InputOpen(song.toStdString());
        player.Play();
        QTRY_COMPARE_WITH_TIMEOUT(server.Streams(), 1, 10000);
        QVERIFY(server.MonitorPeak(300) > 1000);
        QVERIFY(!server.client("pw-cli", {"destroy", QString::number(server.nodeId("quillo"))}).isNull());
        QTRY_COMPARE_WITH_TIMEOUT(server.nodeId("quillo"), 0, 5000);
        QTest::qWait(1500);
        QVERIFY(server.addSink("quillo"));
        QElapsedTimer back;
        back.start();
        QTRY_VERIFY_WITH_TIMEOUT(server.nodeId("quillo") != 0, 5000);
        int heard = 0;
        while (heard <= 1000 && back.elapsed() < 4000)
            heard = server.MonitorPeak(200);
        QVERIFY2(heard > 1000, qPrintable(QString::number(heard)));
        // Heard within 2 s, found by a recording of 0.4 s at most later, with room for a busy machine.
        QVERIFY2(back.elapsed() < 3000, qPrintable(QString::number(back.elapsed())));
        QCOMPARE(server.Streams(), 1);
        QVERIFY2(rig.said().empty(), rig.said().empty() ? "" : rig.said().front().c_str());
    }

    // A sink that takes 1.5 s for its first cycle (a Bluetooth headset waking): the stream waits
    // for it, sound starts when the sink starts, nothing is said, and the time does not run on
    // while nothing is heard.
    void aSlowSinkIsWaitedFor()
    {
        PipeWireServer server;
        if (!server.Start())
            QSKIP(qPrintable("no private PipeWire server could start: " + server.Why()));
        const auto reached = server.ReachedFromHere();
        QProcess sink;
        sink.setProcessEnvironment(server.Environment());
        sink.start(QUILLO_SLOW_SINK, {"slow", "1500"});
        QVERIFY(sink.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(server.nodeId("slow") != 0, 10000);
        QVERIFY(!server.client("wpctl", {"set-default", QString::number(server.nodeId("slow"))}).isNull());
        OutputRig rig("pipewire");
        engine::PlayerEngine& player = *rig.player;
        const auto lastTime = [&] { return rig.lastTime(); };
        QString said;
        const auto sinkSaid = [&](const char* what) {
            said += QString::fromUtf8(sink.readAllStandardOutput());
            return said.contains(what);
        };

        QElapsedTimer played;
        played.start();
        player.InputOpen(dataFile("piece_cbr320.mp3"));   // 3 s
        player.Play();
        QTRY_VERIFY_WITH_TIMEOUT(sinkSaid("started"), 10000);
        QVERIFY2(played.elapsed() >= 1400, qPrintable(QString::number(played.elapsed())));
        // Nothing heard yet: no whole second shown.
        QVERIFY2(lastTime() < 100, qPrintable(QString::number(lastTime())));
        QElapsedTimer started;
        started.start();
        QTRY_VERIFY_WITH_TIMEOUT(sinkSaid("sound"), 3000);
        QTest::qWait(1500);
        // The time follows what the sink plays, not the time since Play.
        const int shown = lastTime();
        QVERIFY2(shown <= started.elapsed() / 10 + 30, qPrintable(QString::number(shown)));
        QVERIFY2(shown >= 100, qPrintable(QString::number(shown)));
        QCOMPARE(server.Streams(), 1);
        sink.kill();
        sink.waitForFinished();
        QVERIFY2(rig.said().empty(), rig.said().empty() ? "" : rig.said().front().c_str());
    }

    void aReturningServerGetsTheRestOfTheTrack_data()
    {
        QTest::addColumn<bool>("newTrack");
        QTest::newRow("the same track") << false;
        QTest::newRow("a new track started while it is gone") << true;
    }

    // The server killed mid-track and started again: the track plays on silently, and once the
    // server is back the rest of it plays there, with no Play and nothing more said; the time
    // goes on from where it was. A track started while it is gone goes on trying it.
    void aReturningServerGetsTheRestOfTheTrack()
    {
        QFETCH(bool, newTrack);
        PipeWireServer server;
        if (!server.Start())
            QSKIP(qPrintable("no private PipeWire server could start: " + server.Why()));
        const auto reached = server.ReachedFromHere();
        QTemporaryDir dir;
        const QString song = dir.filePath("long.mp3");
        QVERIFY(writeRepeated(song, "piece_cbr320.mp3", 8)); // 24 s
        OutputRig rig("pipewire");
        engine::PlayerEngine& player = *rig.player;
        const auto logged = [&] { return rig.logged(); };
        // Seconds of the last time code, 0 before any.
        const auto lastSecond = [&] { return std::max(rig.lastTime(), 0) / 100; };

        player.InputOpen(song.toStdString());
        player.Play();
        QTRY_COMPARE_WITH_TIMEOUT(server.Streams(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(lastSecond() >= 2, 10000);
        server.Stop();
        QTRY_COMPARE_WITH_TIMEOUT(logged(), size_t(1), 5000);
        if (newTrack) {
            player.InputOpen(song.toStdString());
            player.Play();
            player.WaitIdle();
            rig.forget();
        }
        QTest::qWait(2500);   // a few tries find no server
        const int lostAt = lastSecond();
        QVERIFY2(server.Start(), qPrintable(server.Why()));
        QElapsedTimer back;
        back.start();
        QTRY_COMPARE_WITH_TIMEOUT(server.Streams(), 1, 8000);
        int heard = 0;
        while (heard <= 1000 && back.elapsed() < 10000)
            heard = server.MonitorPeak(300);
        QVERIFY2(heard > 1000, qPrintable(QString::number(heard)));
        // Tried once a second, linked by the session manager, found by a 0.3 s recording; a
        // busy machine takes its time.
        QVERIFY2(back.elapsed() < 8000, qPrintable(QString::number(back.elapsed())));
        const int heardAt = lastSecond();
        QVERIFY2(heardAt >= lostAt && heardAt < (newTrack ? 10 : 20), qPrintable(QString::number(heardAt)));
        const std::vector<std::string> logs = rig.said();
        QCOMPARE(rig.notices("state ").size(), size_t(newTrack ? 0 : 1));   // Playing, and nothing since
        QCOMPARE(logs.size(), size_t(1));
        QVERIFY2(logs.front().find("null output") != std::string::npos, logs.front().c_str());
    }

    // A try while the track plays on through the stand-in never holds the engine up: against a
    // frozen server it gives up within a moment, and once the server answers, the stream it
    // left there plays.
    void aTryOfAFrozenServerReturnsAtOnce()
    {
        PipeWireServer server;
        if (!server.Start())
            QSKIP(qPrintable("no private PipeWire server could start: " + server.Why()));
        const auto reached = server.ReachedFromHere();
        engine::PipeWireOutput out({"Quillo"}, std::make_shared<engine::MonotonicClock>());
        server.Freeze(true);
        std::string error;
        // The first try makes the output's threads, and waits for the server at most kRetryWait.
        QVERIFY(!out.TryAgain({44100, 2}, error));
        QCOMPARE(error, "PipeWire: does not answer");
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer t;
            t.start();
            QVERIFY(!out.TryAgain({44100, 2}, error));
            // Within the engine's tenth of a second, with room for a busy machine.
            QVERIFY2(t.elapsed() < 90, qPrintable(QString::number(t.elapsed())));
            QCOMPARE(error, "PipeWire: does not answer");
        }
        server.Freeze(false);
        QTRY_VERIFY_WITH_TIMEOUT(out.TryAgain({44100, 2}, error), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(server.Streams(), 1, 5000);
        const std::vector<int16_t> tone(44100 * 2, 8000);
        QVERIFY(out.Write(tone.data(), 44100) > 0);
        QTRY_VERIFY_WITH_TIMEOUT(out.Played(), 5000);
        out.Close();
        QTRY_COMPARE_WITH_TIMEOUT(server.Streams(), 0, 5000);
    }

    // A PipeWire server that does not answer is asked once: Open fails at once while it still
    // does not. Once it is gone and another one runs, Open reaches that one.
    void aPipeWireServerThatDidNotAnswerIsAskedAgainOnceItIsGone()
    {
        PipeWireServer server;
        if (!server.Start())
            QSKIP(qPrintable("no private PipeWire server could start: " + server.Why()));
        const auto reached = server.ReachedFromHere();
        server.Freeze(true);
        engine::PipeWireOutput out({"Quillo"}, std::make_shared<engine::MonotonicClock>());
        std::string error;
        QVERIFY(!out.Open({44100, 2}, error));
        QCOMPARE(error, "PipeWire: does not answer");
        QVERIFY(!out.Missing());
        QElapsedTimer t;
        t.start();
        QVERIFY(!out.Open({44100, 2}, error));
        QVERIFY2(t.elapsed() < 500, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(error, "PipeWire: does not answer");
        server.Stop();
        QVERIFY2(server.Start(), qPrintable(server.Why()));
        QTRY_VERIFY_WITH_TIMEOUT(out.Open({44100, 2}, error), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(server.Streams(), 1, 5000);
        out.Close();
        QTRY_COMPARE_WITH_TIMEOUT(server.Streams(), 0, 5000);
        // No server at all: missing, so that ALSA may be tried in its place.
        server.Stop();
        QVERIFY(!out.Open({44100, 2}, error));
        QVERIFY2(out.Missing(), error.c_str());
    }

    void playTriesTheLostDeviceAgain_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("stop");
        for (const char* kind : {"pulse", "pipewire", "pipewire-alsa"}) {
            QTest::addRow("%s: Pause, then Play goes on where it was", kind) << kind << false;
            QTest::addRow("%s: Stop, then Play starts the track again", kind) << kind << true;
        }
    }

    // The sound server goes away while a track plays: it plays on silently. Once the server is
    // back, the next Play (after a Pause or a Stop, with no new input) reaches it again.
    void playTriesTheLostDeviceAgain()
    {
        QFETCH(QString, kind);
        QFETCH(bool, stop);
        const std::unique_ptr<SoundServer> sound = startServer(kind);
        if (!sound)
            return;
        SoundServer& server = *sound;
        const auto reached = server.ReachedFromHere();
        OutputRig rig(server.Output().toStdString(), OutputRig::Counted::Yes);
        engine::PlayerEngine& player = *rig.player;
        const auto taken = rig.taken;
        const auto logged = [&] { return rig.logged(); };
        const auto lastTime = [&] { return rig.lastTime(); };
        const auto said = [&] { return rig.saidText("\n"); };
        // Long enough that a busy machine's slow pw-dump still sees the stream before the end.
        QTemporaryDir dir;
        const QString song = dir.filePath("long.mp3");
        QVERIFY(writeRepeated(song, "piece_cbr320.mp3", 4)); // 12 s
        player.InputOpen(song.toStdString());
        player.Play();
        QTRY_VERIFY2_WITH_TIMEOUT(server.Streams() == 1, said().c_str(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(lastTime() >= 50, 5000);
        server.Stop();
        QTRY_COMPARE_WITH_TIMEOUT(logged(), size_t(1), 3000);
        if (stop)
            player.Stop();
        else
            player.Pause();
        player.WaitIdle();
        const int heldAt = lastTime();
        QVERIFY2(server.Start(), qPrintable(server.Why()));
        rig.forget();
        const int64_t before = taken->load();
        player.Play();
        QTRY_COMPARE_WITH_TIMEOUT(server.Streams(), 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(taken->load() - before >= 44100 / 2, 5000);
        // The time runs once the device plays what it took.
        const auto timed = [&] { return !rig.notices("timecode ").empty(); };
        QTRY_VERIFY_WITH_TIMEOUT(timed(), 5000);
        {
            const std::vector<std::string> states = rig.notices("state ");
            QVERIFY(!states.empty());
            QCOMPARE(states.front(), "state 1");
            const std::vector<std::string> times = rig.notices("timecode ");
            QVERIFY(!times.empty());
            int h = 0, mi = 0, sec = 0, f = 0;
            std::sscanf(times.front().c_str(), "timecode %d %d %d %d", &h, &mi, &sec, &f);
            const int first = sec * 100 + f;
            if (stop)
                QVERIFY2(first < heldAt, times.front().c_str());
            else
                QVERIFY2(first >= heldAt, times.front().c_str());
        }
        QCOMPARE(logged(), size_t(1));
    }

private:
    std::unique_ptr<SoundServer> startServer(const QString& kind) { return StartSoundServer(kind, noPlugin); }

    QString noPlugin;   // why PipeWire's ALSA plugin is not there
};

QTEST_MAIN(TestOutputs)
#include "tst_outputs.moc"
