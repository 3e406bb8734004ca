// The outputs' rules about time, on the virtual clock: the count of frames left to play, when an
// ALSA device counts as stalled or lost, when a PipeWire server counts as waiting or lost, and
// the fallback's hand-over to the null output and back, under the engine. The real devices and
// servers keep their own rows in tst_outputs.
#include "EngineRig.h"

#include "engine/Clock.h"
#include "engine/Decoder.h"
#include "engine/output/Countdown.h"
#include "engine/output/DeviceStall.h"
#include "engine/output/FallbackOutput.h"
#include "engine/output/PipeWireOutput.h"
#include "engine/output/ServerWatch.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int64_t kMs = 1'000'000;

// What the ALSA device thread sees of the device at a moment.
struct Look {
    enum Kind {
        Plays,    // runs with audio in it, at Position
        Idle,     // has nothing to play, or is not started
        Fails,    // a call needs recovery, which succeeds
        RunsDry,  // a call reports an underrun: the device played out all it held
        Fine,     // a round went without recovery
        Prepared, // prepared afresh (a drop, a pause that drops)
    } What;
    int AtMs;
    int64_t Position = 0;
};
using Looks = std::vector<Look>;

// A device that moves on by rate/10 frames every 100 ms from fromMs to toMs.
void playing(Looks& looks, int fromMs, int toMs, int64_t& position)
{
    for (int t = fromMs; t <= toMs; t += 100) {
        position += 4410;
        looks.push_back({Look::Plays, t, position});
    }
}

// A device that stands still at position from fromMs to toMs, looked at every 100 ms and at toMs.
void standing(Looks& looks, int fromMs, int toMs, int64_t position)
{
    for (int t = fromMs; t < toMs; t += 100)
        looks.push_back({Look::Plays, t, position});
    looks.push_back({Look::Plays, toMs, position});
}

// The server as a PipeWire stream's watchdog meets it.
struct Server {
    std::vector<std::pair<int, int>> Asking;   // from, to (ms): it asks for audio every 170 ms
    std::vector<std::pair<int, int>> Frozen;   // from, to (ms): it answers nothing, asks nothing
    bool Answers = true;                       // it answers questions at all (after 5 ms)
};

bool within(const std::vector<std::pair<int, int>>& spans, int t)
{
    return std::any_of(spans.begin(), spans.end(), [t](const auto& s) { return t >= s.first && t < s.second; });
}

// A device output on the virtual clock that holds a second of audio and plays it at the rate,
// loses its device when told, and is there or not when opened. Its engine-side calls come from
// the engine thread; the test changes it only while the engine is idle.
class ScriptedDevice : public engine::DeviceOutput {
public:
    explicit ScriptedDevice(std::shared_ptr<engine::VirtualClock> clock) : clock_(std::move(clock)) {}

    bool Open(const engine::AudioFormat& f, std::string& error) override
    {
        ++opens;
        if (!there) {
            error = "scripted device: not there";
            return false;
        }
        rate_ = f.Rate;
        held_ = engine::Countdown();
        held_.SetRate(f.Rate);
        lost.clear();
        played = false;
        writtenSinceOpen = 0;
        return true;
    }
    bool TryAgain(const engine::AudioFormat& f, std::string& error) override
    {
        tries.push_back(clock_->NowNs());
        return Open(f, error);
    }
    size_t Write(const int16_t*, size_t frames) override
    {
        if (!lost.empty())
            return 0;
        const int64_t now = clock_->NowNs();
        const size_t n = std::min<size_t>(frames, size_t(rate_) - size_t(held_.Left(now)));
        held_.Add(int64_t(n), now);
        played = played || n > 0;
        writtenSinceOpen += int64_t(n);
        return n;
    }
    size_t Delay() override { return size_t(held_.Left(clock_->NowNs())); }
    void Pause(bool on) override { held_.Hold(on, clock_->NowNs()); }
    void Drop() override { held_.Set(0, clock_->NowNs()); }
    void Drain() override {}
    void Close() override { ++closes; }
    std::optional<std::chrono::nanoseconds> TimeUntilSpace(size_t) override { return std::nullopt; }
    void SetAttention(std::function<void()> call) override { attention_ = std::move(call); }
    std::string LostReason() override { return lost; }
    bool Played() override { return played; }

    // The device goes, and says so as a device thread does.
    void Lose(const std::string& why)
    {
        lost = why;
        if (attention_)
            attention_();
    }

    std::string lost;     // why the device is lost; empty while it plays
    bool there = true;    // whether Open finds the device
    bool played = false;
    int opens = 0;
    int closes = 0;
    std::vector<int64_t> tries;     // when TryAgain was called
    int64_t writtenSinceOpen = 0;   // frames it took since it last opened

private:
    std::shared_ptr<engine::VirtualClock> clock_;
    std::function<void()> attention_;
    long rate_ = 0;
    engine::Countdown held_;   // frames the device would still play
};

} // namespace

Q_DECLARE_METATYPE(Looks)
Q_DECLARE_METATYPE(Server)

class TestOutputRules : public QObject {
    Q_OBJECT

private slots:
    // Frames and nanoseconds both ways, whole frames only, and no overflow over days of audio.
    void framesAndTime_data()
    {
        QTest::addColumn<qint64>("frames");
        QTest::addColumn<int>("rate");
        QTest::addColumn<qint64>("ns");
        QTest::newRow("a second") << qint64(44100) << 44100 << qint64(1'000'000'000);
        QTest::newRow("one frame at 44.1 kHz") << qint64(1) << 44100 << qint64(22675);
        QTest::newRow("one frame at 8 kHz") << qint64(1) << 8000 << qint64(125'000);
        QTest::newRow("a day at 192 kHz") << qint64(192000) * 86400 << 192000 << qint64(86400) * 1'000'000'000;
        QTest::newRow("no rate") << qint64(100) << 0 << qint64(0);
    }
    void framesAndTime()
    {
        QFETCH(qint64, frames);
        QFETCH(int, rate);
        QFETCH(qint64, ns);
        QCOMPARE(engine::FramesToNs(frames, rate), ns);
        if (rate > 0) {
            // The time of whole frames holds them; a nanosecond less holds one frame fewer,
            // unless the time is exact.
            QCOMPARE(engine::NsToFrames(ns + 1, rate), frames);
            QVERIFY(engine::NsToFrames(ns - 1, rate) == frames - 1 || engine::NsToFrames(ns, rate) == frames);
        }
        QCOMPARE(engine::NsToFrames(-5, 44100), 0);
    }

    // The count of frames left runs at the rate, holds while held, keeps the parts of a frame
    // between readings, and starts anew once it ran out.
    void aCountdownRunsAtTheRate()
    {
        engine::Countdown c;
        c.SetRate(1000);
        c.Set(250, 0);
        QCOMPARE(c.Left(100 * kMs), 150);
        c.Hold(true, 100 * kMs);
        QCOMPARE(c.Left(900 * kMs), 150);
        c.Hold(false, 200 * kMs);
        // Half a frame now and half a frame later make one.
        QCOMPARE(c.Left(200 * kMs + 500'000), 150);
        QCOMPARE(c.Left(201 * kMs), 149);
        c.Add(10, 201 * kMs + 500'000);
        QCOMPARE(c.Left(202 * kMs), 158);
        QCOMPARE(c.ReachesAt(100), 200 * kMs + 60 * kMs);
        QCOMPARE(c.Left(c.ReachesAt(100)), 100);
        QCOMPARE(c.Left(c.ReachesAt(100) - 1), 101);
        QCOMPARE(c.Left(10'000 * kMs), 0);
        // Ran out long ago: what comes now counts from now.
        c.Add(100, 10'000 * kMs);
        QCOMPARE(c.Left(10'050 * kMs), 50);
        // At 44.1 kHz a frame is not a whole number of nanoseconds.
        c.SetRate(44100);
        c.Set(44100, 0);
        QCOMPARE(c.Left(c.ReachesAt(0)), 0);
        QCOMPARE(c.Left(c.ReachesAt(0) - 1), 1);
        QCOMPARE(c.Left(c.ReachesAt(22050)), 22050);
        QCOMPARE(c.Left(c.ReachesAt(22050) - 1), 22051);
    }

    void anAlsaDeviceIsGivenUpOnlyAfterTheStallLimit_data()
    {
        QTest::addColumn<int>("periodMs");   // the device's piece, at 44.1 kHz
        QTest::addColumn<Looks>("looks");
        QTest::addColumn<int>("lostAtMs");   // -1: kept
        int64_t p = 0;
        Looks looks;
        playing(looks, 0, 10000, p);
        QTest::newRow("a device that plays on") << 667 << looks << -1;

        for (const auto& [stillMs, lostAt] : {std::pair{1340, -1}, {1490, -1}, {1500, 2500}, {3000, 2500}}) {
            p = 0;
            looks.clear();
            playing(looks, 0, 1000, p);
            standing(looks, 1000, 1000 + stillMs, p);
            playing(looks, 1000 + stillMs + 10, 4000, p);
            QTest::addRow("pieces of 667 ms: stands still %d ms", stillMs) << 667 << looks << lostAt;
        }
        // Pieces of a second: never before two of them could have played.
        p = 0;
        looks.clear();
        playing(looks, 0, 1000, p);
        standing(looks, 1000, 2990, p);
        playing(looks, 3000, 4000, p);
        QTest::newRow("pieces of 1 s: stands still 1.99 s") << 1000 << looks << -1;
        p = 0;
        looks.clear();
        playing(looks, 0, 1000, p);
        standing(looks, 1000, 3000, p);
        QTest::newRow("pieces of 1 s: stands still 2 s") << 1000 << looks << 3000;

        looks.clear();
        for (int t = 0; t <= 10000; t += 100)
            looks.push_back({Look::Idle, t, 0});
        QTest::newRow("nothing to play for 10 s") << 667 << looks << -1;

        // A plugin whose server is gone: every call fails, every recovery succeeds.
        p = 0;
        looks.clear();
        playing(looks, 0, 1000, p);
        for (int t = 1050; t <= 4000; t += 50)
            looks.push_back({Look::Fails, t, 0});
        QTest::newRow("needs recovery again and again after it last moved") << 667 << looks << 2500;
        looks.clear();
        for (int t = 0; t <= 4000; t += 50)
            looks.push_back({Look::Fails, t, 0});
        QTest::newRow("needs recovery from the start") << 667 << looks << 1500;
        // An underrun now and then, with good rounds after each.
        p = 0;
        looks.clear();
        for (int start = 0; start < 8000; start += 2000) {
            playing(looks, start, start + 1900, p);
            looks.push_back({Look::Fails, start + 1950, 0});
            looks.push_back({Look::Prepared, start + 1950, 0});
            looks.push_back({Look::Fine, start + 1960, 0});
            p = 0;
        }
        QTest::newRow("an underrun every 2 s") << 667 << looks << -1;
        // The last audio of a track: a sound server plays it in bursts, and the device thread
        // next looks when it has run dry, at the stall limit after it last saw it move.
        p = 0;
        looks.clear();
        playing(looks, 0, 1000, p);
        standing(looks, 1000, 1600, p);
        looks.push_back({Look::RunsDry, 2500, 0});
        looks.push_back({Look::Prepared, 2500, 0});
        looks.push_back({Look::Fine, 2501, 0});
        for (int t = 2600; t <= 6000; t += 100)
            looks.push_back({Look::Idle, t, 0});
        QTest::newRow("runs dry at the end, as it last moved a limit ago") << 667 << looks << -1;
        // A plugin that reports underruns at every call, with no audio played: lost all the same.
        looks.clear();
        for (int t = 0; t <= 4000; t += 50)
            looks.push_back({Look::RunsDry, t, 0});
        QTest::newRow("underruns at every call") << 667 << looks << 1500;
        // Prepared afresh (a Drop): the watch starts again from there.
        p = 0;
        looks.clear();
        playing(looks, 0, 1000, p);
        standing(looks, 1000, 1400, p);
        looks.push_back({Look::Prepared, 1400, 0});
        standing(looks, 1500, 2900, 0);
        QTest::newRow("still 0.4 s, dropped, still 1.4 s") << 667 << looks << -1;
        looks.push_back({Look::Plays, 3000, 0});
        QTest::newRow("still 0.4 s, dropped, still 1.5 s") << 667 << looks << 3000;
    }
    // The stall rule of the ALSA device thread: a device stood still with audio in it, or one
    // that needs recovery all the time, is lost once that has lasted the limit: at least 1.5 s
    // (a sound server stands still 1.3 s when a low-latency client arrives) and two pieces.
    void anAlsaDeviceIsGivenUpOnlyAfterTheStallLimit()
    {
        QFETCH(int, periodMs);
        QFETCH(Looks, looks);
        QFETCH(int, lostAtMs);
        constexpr long rate = 44100;
        engine::VirtualClock clock;
        engine::DeviceStall stall(engine::DeviceStall::LimitNs(size_t(rate * periodMs / 1000), rate));
        QCOMPARE(stall.Limit(), std::max<int64_t>(1500, 2 * periodMs) * kMs);
        int lostAt = -1;
        for (const Look& look : looks) {
            clock.Advance(std::chrono::nanoseconds(look.AtMs * kMs - clock.NowNs()));
            const int64_t now = clock.NowNs();
            bool kept = true;
            switch (look.What) {
            case Look::Plays:
                kept = stall.Looked(look.Position, true, now);
                // Looked at again in time to find it lost no later than half the limit late.
                if (kept)
                    QVERIFY(stall.LookBy(now) && *stall.LookBy(now) <= now + stall.Limit() / 2
                            && *stall.LookBy(now) <= *stall.LostAt());
                break;
            case Look::Idle: kept = stall.Looked(look.Position, false, now); break;
            case Look::Fails:
            case Look::RunsDry:
                stall.Failed(now, look.What == Look::RunsDry);
                kept = !stall.GivesUp(now);
                if (kept)
                    stall.Restart();
                break;
            case Look::Fine: stall.Fine(); break;
            case Look::Prepared: stall.Restart(); break;
            }
            if (!kept) {
                lostAt = look.AtMs;
                break;
            }
        }
        QCOMPARE(lostAt, lostAtMs);
    }

    void aPipeWireServerIsWaitedForWhileItAnswers_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<int>("lostAtMs");    // -1: kept
        QTest::addColumn<int>("questions");   // syncs of its core the stream sends
        QTest::newRow("it asks for audio all along") << Server{{{0, 10000}}, {}, true} << -1 << 0;
        // A Bluetooth headset that takes 5 s to wake: asked 0.75 s after the last cycle, then
        // once a second while it waits.
        QTest::newRow("a sink that wakes after 5 s") << Server{{{5000, 10000}}, {}, true} << -1 << 5;
        QTest::newRow("a sink that never wakes") << Server{{}, {}, true} << -1 << 10;
        // Its last cycle before the freeze is at 0.85 s, so it is asked at 1.6 s: an answer by
        // 2.6 s is in time.
        QTest::newRow("frozen 0.9 s") << Server{{{0, 10000}}, {{1000, 1900}}, true} << -1 << 1;
        QTest::newRow("frozen 1.5 s (kill -STOP)") << Server{{{0, 10000}}, {{1000, 2500}}, true} << -1 << 1;
        QTest::newRow("frozen until 2.59 s") << Server{{{0, 10000}}, {{1000, 2590}}, true} << -1 << 1;
        QTest::newRow("frozen 2 s") << Server{{{0, 10000}}, {{1000, 3000}}, true} << 2600 << 1;
        QTest::newRow("gone for good") << Server{{{0, 1000}}, {}, false} << 2600 << 1;
    }
    // PipeWire's watchdog: a stream the server has not asked for audio for 0.75 s asks whether
    // the server still answers; while it does (within 1 s), the stream waits, however long the
    // sink takes; a question left unanswered for 1 s loses the server.
    void aPipeWireServerIsWaitedForWhileItAnswers()
    {
        QFETCH(Server, server);
        QFETCH(int, lostAtMs);
        QFETCH(int, questions);
        engine::VirtualClock clock;
        engine::ServerWatch watch(engine::PipeWireOutput::kStallTime, engine::PipeWireOutput::kAnswerTime);
        int64_t lastAsked = 0;
        int64_t wakeAt = watch.Start(0);
        int asked = 0;
        int lostAt = -1;
        int answerAt = -1;   // when the question out is answered
        int nextCycle = 0;
        for (int t = 0; t <= 10000 && lostAt < 0; ++t) {
            clock.Advance(std::chrono::nanoseconds(t * kMs - clock.NowNs()));
            const bool frozen = within(server.Frozen, t);
            if (!frozen && t >= nextCycle) {
                if (within(server.Asking, t))
                    lastAsked = clock.NowNs();
                nextCycle = t + 170;
            }
            if (!frozen && answerAt >= 0 && t >= answerAt) {
                watch.Answered();
                answerAt = -1;
            }
            if (clock.NowNs() < wakeAt)
                continue;
            const engine::ServerWatch::Next next = watch.Look(clock.NowNs(), lastAsked);
            QVERIFY(next.At > clock.NowNs() || next.What == engine::ServerWatch::Verdict::Lost);
            wakeAt = next.At;
            if (next.What == engine::ServerWatch::Verdict::Lost)
                lostAt = t;
            if (next.What == engine::ServerWatch::Verdict::Ask) {
                ++asked;
                if (server.Answers)
                    answerAt = t + 5;
            }
        }
        QCOMPARE(lostAt, lostAtMs);
        QCOMPARE(asked, questions);
    }

    // A device lost while it plays: asking changes nothing (StandingIn says so, no line yet);
    // the hand-over closes it and says why once; what it held plays out on the clock before the
    // null output takes audio at its pace; the device tried again takes over once it is back.
    void theFallbackHandsOverInItsOwnStep()
    {
        auto clock = std::make_shared<engine::VirtualClock>();
        auto owned = std::make_unique<ScriptedDevice>(clock);
        ScriptedDevice& device = *owned;
        std::vector<std::unique_ptr<engine::DeviceOutput>> devices;
        devices.push_back(std::move(owned));
        std::vector<std::string> logs;
        engine::FallbackOutput out(std::move(devices), [&](const std::string& line) { logs.push_back(line); }, clock);
        std::string error;
        QVERIFY(out.Open({1000, 2}, error));
        const std::vector<int16_t> pcm(2 * 1000);
        QCOMPARE(out.Write(pcm.data(), 600), size_t(600));
        clock->Advance(100ms);
        QCOMPARE(out.Delay(), size_t(500));

        device.lost = "scripted device: gone";
        QVERIFY(out.StandingIn());
        QCOMPARE(out.Delay(), size_t(500));
        QVERIFY(logs.empty());
        QCOMPARE(device.closes, 0);
        out.HandOverIfLost();
        QCOMPARE(logs.size(), size_t(1));
        QCOMPARE(logs[0], "scripted device: gone; playing silently through the null output");
        QCOMPARE(device.closes, 1);
        out.HandOverIfLost();
        QCOMPARE(logs.size(), size_t(1));

        // What the device held counts down, paused or not, before the null output takes audio.
        QCOMPARE(out.Delay(), size_t(500));
        QCOMPARE(out.Write(pcm.data(), 100), size_t(0));
        QCOMPARE(out.TimeUntilSpace(100), std::nullopt);   // the virtual clock: only Advance moves it
        clock->Advance(200ms);
        QCOMPARE(out.Delay(), size_t(300));
        out.Pause(true);
        clock->Advance(1s);
        QCOMPARE(out.Delay(), size_t(300));
        out.Pause(false);
        clock->Advance(300ms);
        QCOMPARE(out.Delay(), size_t(0));
        QCOMPARE(out.Write(pcm.data(), 100), size_t(100));
        QCOMPARE(out.Delay(), size_t(100));
        clock->Advance(50ms);
        QCOMPARE(out.Delay(), size_t(50));

        // Not back yet: nothing said. Back: it plays, and the null output's audio is gone.
        device.there = false;
        QVERIFY(!out.TryDeviceAgain());
        QCOMPARE(logs.size(), size_t(1));
        device.there = true;
        QVERIFY(out.TryDeviceAgain());
        QVERIFY(!out.StandingIn());
        QCOMPARE(out.Delay(), size_t(0));
        QCOMPARE(out.Write(pcm.data(), 100), size_t(100));
        QVERIFY(device.played);

        // Lost again after it played: said again. Lost again before it played: not.
        device.lost = "scripted device: gone again";
        out.HandOverIfLost();
        QCOMPARE(logs.size(), size_t(2));
        QVERIFY(out.TryDeviceAgain());
        device.lost = "scripted device: gone once more";
        out.HandOverIfLost();
        QCOMPARE(logs.size(), size_t(2));
        QVERIFY(out.StandingIn());
    }

    // Under the engine: a device lost a second into a track says so once, the track plays on
    // at its pace through the null output, the device is tried again once a second, and once it
    // is back it gets the rest of the track from what would be heard then.
    void aLostDeviceGetsTheRestOfTheTrackOnceBack()
    {
        auto clock = std::make_shared<engine::VirtualClock>();
        ScriptedDevice* device = nullptr;
        std::mutex m;
        std::vector<std::string> logs, seen;
        engine::EngineOptions options;
        options.Clock = clock;
        options.MakeOutput = [&](engine::EngineLog log) -> std::unique_ptr<engine::AudioOutput> {
            auto owned = std::make_unique<ScriptedDevice>(clock);
            device = owned.get();
            std::vector<std::unique_ptr<engine::DeviceOutput>> devices;
            devices.push_back(std::move(owned));
            return std::make_unique<engine::FallbackOutput>(std::move(devices), std::move(log), clock);
        };
        options.Log = [&](const std::string& line) {
            std::lock_guard lock(m);
            logs.push_back(line);
        };
        engine::PlayerEngine player(options);
        player.Start([&](PlayerNotification n) {
            std::lock_guard lock(m);
            seen.push_back(describe(n));
        });
        QTemporaryDir dir;
        const QString song = dir.filePath("long.mp3");
        QVERIFY(writeRepeated(song, "piece_cbr320.mp3", 2));   // 6 s
        player.InputOpen(song.toStdString());
        player.Play();
        player.AdvanceClock(1s);
        QVERIFY(device);
        device->there = false;
        device->Lose("scripted device: gone");
        player.WaitIdle();
        {
            std::lock_guard lock(m);
            QCOMPARE(logs, std::vector<std::string>{"scripted device: gone; playing silently through the null output"});
        }
        player.AdvanceClock(1500ms);
        QCOMPARE(device->tries.size(), size_t(1));   // not there yet
        device->there = true;
        player.AdvanceClock(5s);

        QCOMPARE(device->tries.size(), size_t(2));
        const int64_t gap = device->tries[1] - device->tries[0];
        QVERIFY2(gap >= 1'000'000'000 && gap < 1'200'000'000, std::to_string(gap).c_str());
        QVERIFY2(device->tries[0] >= 2'000'000'000 && device->tries[0] < 2'200'000'000, std::to_string(device->tries[0]).c_str());
        std::string error;
        auto decoder = engine::Decoder::Open(song.toStdString(), error);
        QVERIFY2(decoder, error.c_str());
        decoder->Measure();
        // What would be heard when it came back had played at the track's pace since Play.
        const int64_t heardAtReturn = engine::NsToFrames(device->tries[1], decoder->Format().Rate);
        const int64_t rest = decoder->Length() - heardAtReturn;
        QVERIFY2(std::abs(device->writtenSinceOpen - rest) <= 1152 + 441,
                 (std::to_string(device->writtenSinceOpen) + " of " + std::to_string(rest)).c_str());
        std::lock_guard lock(m);
        QCOMPARE(logs.size(), size_t(1));
        QCOMPARE(only(seen, "state "), (std::vector<std::string>{"state 1", "state 3"}));
        std::vector<double> times;
        for (const std::string& line : only(seen, "timecode ")) {
            int h = 0, mi = 0, sec = 0, f = 0;
            std::sscanf(line.c_str(), "timecode %d %d %d %d", &h, &mi, &sec, &f);
            times.push_back(h * 3600 + mi * 60 + sec + f / 100.0);
        }
        QVERIFY(!times.empty());
        QVERIFY(std::is_sorted(times.begin(), times.end()));
        QVERIFY2(times.back() >= 5.9, std::to_string(times.back()).c_str());
    }
};

QTEST_MAIN(TestOutputRules)
#include "tst_output_rules.moc"
