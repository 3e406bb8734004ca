// The real engine on a virtual clock: notifications and their values, the order of states,
// seeking, the failure policy, gapless joins, damaged inputs, Exit and Priority, a lost device
// tried again.
#include "EngineRig.h"
#include "../StuckOutput.h"

#include "engine/Decoder.h"
#include "engine/output/OutputSelection.h"
#include "engine/output/VolumeScale.h"
#include "engine/XaudioPlayer.h"
#include "platform/Drives.h"
#include "toolkit/MessageBox.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace {

double timecodeSeconds(const std::string& line)
{
    int h = 0, m = 0, s = 0, f = 0;
    std::sscanf(line.c_str(), "timecode %d %d %d %d", &h, &m, &s, &f);
    return h * 3600 + m * 60 + s + f / 100.0;
}

std::vector<double> timecodes(const std::vector<std::string>& lines)
{
    std::vector<double> out;
    for (const auto& l : only(lines, "timecode "))
        out.push_back(timecodeSeconds(l));
    return out;
}

// Plays through a simulated device and says it stands in for a lost one, until the try that
// is to bring the device back; counts the tries and what it plays after.
class StandInOutput : public engine::AudioOutput {
public:
    StandInOutput(std::shared_ptr<engine::VirtualClock> clock, int backAtTry)
        : inner_(std::make_unique<engine::NullSink>(), clock), clock_(std::move(clock)), backAtTry_(backAtTry)
    {
    }
    bool Open(const engine::AudioFormat& f, std::string& e) override { return inner_.Open(f, e); }
    size_t Write(const int16_t* pcm, size_t frames) override
    {
        const size_t n = inner_.Write(pcm, frames);
        (standingIn_ ? written : after) += int64_t(n);
        return n;
    }
    size_t Delay() override { return inner_.Delay(); }
    void Pause(bool on) override { inner_.Pause(on); }
    void Drop() override { inner_.Drop(); }
    void Drain() override { inner_.Drain(); }
    void Close() override { inner_.Close(); }
    std::optional<std::chrono::nanoseconds> TimeUntilSpace(size_t f) override { return inner_.TimeUntilSpace(f); }
    bool StandingIn() override { return standingIn_; }
    bool TryDeviceAgain() override
    {
        tries.push_back(clock_->NowNs());
        if (int(tries.size()) < backAtTry_)
            return false;
        standingIn_ = false;
        delayAtReturn = int64_t(inner_.Delay());
        heardAtReturn = written - delayAtReturn;
        inner_.Drop();
        return true;
    }

    // Engine thread; read once it is idle.
    std::vector<int64_t> tries;
    int64_t written = 0;   // while standing in
    int64_t after = 0;     // on the device that came back
    int64_t delayAtReturn = -1;
    int64_t heardAtReturn = -1;

private:
    engine::SimulatedOutput inner_;
    std::shared_ptr<engine::VirtualClock> clock_;
    int backAtTry_;
    bool standingIn_ = true;
};

// Plays through simulated devices on the virtual clock. Where it may follow, OpenAfter opens a
// second one for the new format that starts once the first has played what it holds, as a
// sound server's second stream does; the verbs the engine used are recorded.
class FollowingOutput : public engine::AudioOutput {
public:
    FollowingOutput(std::shared_ptr<engine::VirtualClock> clock, bool follows) : clock_(std::move(clock)), follows_(follows) {}
    bool Open(const engine::AudioFormat& f, std::string& e) override
    {
        calls.push_back("Open " + text(f));
        old_.reset();
        now_ = make();
        format_ = f;
        return now_->Open(f, e);
    }
    bool OpenAfter(const engine::AudioFormat& f) override
    {
        calls.push_back("OpenAfter " + text(f));
        if (!follows_)
            return false;
        tailAtFollow = int64_t(now_->Delay());
        oldRate_ = format_.Rate;
        old_ = std::move(now_);
        now_ = make();
        format_ = f;
        std::string error;
        now_->Open(f, error);
        now_->Pause(true);   // until the old one has played out
        return true;
    }
    size_t Write(const int16_t* pcm, size_t frames) override
    {
        settle();
        if (old_)
            writtenDuringTail += int64_t(frames);
        return now_->Write(pcm, frames);
    }
    size_t Delay() override
    {
        settle();
        return now_->Delay() + (old_ ? size_t(int64_t(old_->Delay()) * format_.Rate / oldRate_) : 0);
    }
    void Pause(bool on) override
    {
        if (old_)
            old_->Pause(on);
        else
            now_->Pause(on);
    }
    void Drop() override
    {
        old_.reset();
        now_->Drop();
    }
    void Drain() override { now_->Drain(); }
    void Close() override
    {
        calls.push_back("Close");
        old_.reset();
        if (now_)
            now_->Close();
    }
    std::optional<std::chrono::nanoseconds> TimeUntilSpace(size_t f) override { return now_->TimeUntilSpace(f); }

    // Engine thread; read once it is idle.
    std::vector<std::string> calls;
    int64_t tailAtFollow = -1;        // what the old format still held when the new one followed
    int64_t writtenDuringTail = 0;    // frames of the new format written while it played

private:
    static std::string text(const engine::AudioFormat& f) { return std::to_string(f.Rate) + "/" + std::to_string(f.Channels); }
    std::unique_ptr<engine::SimulatedOutput> make() const
    {
        return std::make_unique<engine::SimulatedOutput>(std::make_unique<engine::NullSink>(), clock_);
    }
    // The new format starts once the old one has played out.
    void settle()
    {
        if (old_ && old_->Delay() == 0) {
            old_.reset();
            now_->Pause(false);
        }
    }

    std::shared_ptr<engine::VirtualClock> clock_;
    bool follows_;
    std::unique_ptr<engine::SimulatedOutput> now_;
    std::unique_ptr<engine::SimulatedOutput> old_;
    engine::AudioFormat format_;
    long oldRate_ = 0;
};

std::vector<std::string> states(const std::vector<std::string>& lines)
{
    return only(lines, "state ");
}

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

} // namespace

class TestEngine : public QObject {
    Q_OBJECT

private slots:
    // A track playing through a stand-in tries the device again once a second of its clock,
    // and once it is back goes on there from what was heard: what the stand-in held is played
    // again, not skipped.
    void aLostDeviceIsTriedOnceASecondAndGetsTheRest()
    {
        auto clock = std::make_shared<engine::VirtualClock>();
        StandInOutput* out = nullptr;
        engine::EngineOptions options;
        options.Clock = clock;
        options.MakeOutput = [&](engine::EngineLog) {
            auto o = std::make_unique<StandInOutput>(clock, 2);
            out = o.get();
            return o;
        };
        options.Log = [](const std::string&) {};
        engine::PlayerEngine player(options);
        std::mutex m;
        std::vector<std::string> seen;
        player.Start([&](PlayerNotification n) {
            std::lock_guard lock(m);
            seen.push_back(describe(n));
        });
        player.InputOpen(dataFile("piece_cbr320.mp3"));   // 3 s
        player.Play();
        for (int i = 0; i < 60; ++i)
            player.AdvanceClock(std::chrono::milliseconds(100));
        player.WaitIdle();
        QVERIFY(out);
        QCOMPARE(out->tries.size(), size_t(2));   // back at the second, then no more
        for (size_t i = 1; i < out->tries.size(); ++i) {
            const int64_t gap = out->tries[i] - out->tries[i - 1];
            QVERIFY2(gap >= 1'000'000'000 && gap < 1'200'000'000, std::to_string(gap).c_str());
        }
        QVERIFY2(out->tries.front() >= 1'000'000'000 && out->tries.front() < 1'200'000'000,
                 std::to_string(out->tries.front()).c_str());
        // The stand-in held more than an MPEG frame or two: skipping it would show.
        QVERIFY2(out->delayAtReturn > 2700, std::to_string(out->delayAtReturn).c_str());
        std::string error;
        auto decoder = engine::Decoder::Open(dataFile("piece_cbr320.mp3"), error);
        QVERIFY2(decoder, error.c_str());
        decoder->Measure();
        const int64_t length = decoder->Length();
        const int64_t played = out->heardAtReturn + out->after;
        QVERIFY2(std::abs(played - length) <= 1300, (std::to_string(played) + " of " + std::to_string(length)).c_str());
        std::lock_guard lock(m);
        const std::vector<double> times = timecodes(seen);
        QVERIFY(!times.empty());
        QVERIFY(std::is_sorted(times.begin(), times.end()));
        QVERIFY2(times.back() >= 2.9, std::to_string(times.back()).c_str());
    }

    void aNewFormatFollowsWhereTheOutputCan_data()
    {
        QTest::addColumn<bool>("follows");
        QTest::newRow("the output follows") << true;
        QTest::newRow("the output cannot follow") << false;
    }

    // A track of another format goes to an output that can follow the old one's tail at once,
    // without waiting for it to play out; an output that cannot is closed and opened anew after
    // the tail. Either way the new track's time runs from its start to its end.
    void aNewFormatFollowsWhereTheOutputCan()
    {
        QFETCH(bool, follows);
        auto clock = std::make_shared<engine::VirtualClock>();
        FollowingOutput* out = nullptr;
        engine::EngineOptions options;
        options.Clock = clock;
        options.MakeOutput = [&](engine::EngineLog) {
            auto o = std::make_unique<FollowingOutput>(clock, follows);
            out = o.get();
            return o;
        };
        options.Log = [](const std::string&) {};
        engine::PlayerEngine player(options);
        std::mutex m;
        std::vector<std::string> seen;
        player.Start([&](PlayerNotification n) {
            std::lock_guard lock(m);
            seen.push_back(describe(n));
        });
        const auto seenNow = [&] {
            std::lock_guard lock(m);
            return seen;
        };
        player.InputOpen(dataFile("cbr128.mp3"));   // 3.5 s at 44.1 kHz
        player.Play();
        for (int i = 0; i < 50 && states(seenNow()).size() < 2; ++i)
            player.AdvanceClock(100ms);
        QCOMPARE(states(seenNow()), (Lines{"state 1", "state 3"}));
        player.InputOpen(dataFile("stereo48.mp3"));   // 1.5 s at 48 kHz
        player.Play();
        for (int i = 0; i < 25; ++i)
            player.AdvanceClock(100ms);
        player.WaitIdle();
        QVERIFY(out);
        const Lines lines = seenNow();
        QCOMPARE(states(lines), (Lines{"state 1", "state 3", "state 1", "state 3"}));
        if (follows) {
            QCOMPARE(out->calls, (Lines{"Open 44100/2", "OpenAfter 48000/2"}));
            QVERIFY2(out->tailAtFollow > 0, std::to_string(out->tailAtFollow).c_str());
            QVERIFY2(out->writtenDuringTail > 0, std::to_string(out->writtenDuringTail).c_str());
        } else {
            QCOMPARE(out->calls, (Lines{"Open 44100/2", "OpenAfter 48000/2", "Close", "Open 48000/2"}));
            QCOMPARE(out->writtenDuringTail, int64_t(0));
        }
        // The second track's time starts from its beginning, never goes back and runs to its end.
        const auto named = std::find(lines.begin(), lines.end(), "name stereo48.mp3");
        QVERIFY(named != lines.end());
        const std::vector<double> times = timecodes(Lines(named, lines.end()));
        QVERIFY(!times.empty());
        QVERIFY2(times.front() < 0.15, std::to_string(times.front()).c_str());
        QVERIFY(std::is_sorted(times.begin(), times.end()));
        QVERIFY2(times.back() >= 1.4, std::to_string(times.back()).c_str());
    }

    void reportsWhatTheFileHolds_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");   // level layer frequency mode
        QTest::addColumn<int>("bitrate");    // kbit/s; for VBR files the average
        QTest::addColumn<int>("tolerance");
        QTest::addColumn<int>("duration");
        QTest::newRow("CBR 128 44.1 kHz") << "cbr128.mp3" << "cbr128.mp3" << "1 3 44100 1" << 128 << 0 << 3;
        // 4.5 s each: one second of silence, whose small frames would make an estimate huge.
        QTest::newRow("VBR with Xing") << "vbr_xing.mp3" << "vbr_xing.mp3" << "1 3 44100 1" << 104 << 3 << 4;
        QTest::newRow("VBR without Xing") << "vbr_noxing.mp3" << "vbr_noxing.mp3" << "1 3 44100 1" << 103 << 3 << 4;
        QTest::newRow("MPEG-2 22.05 kHz mono") << "mpeg2_22k_mono.mp3" << "mpeg2_22k_mono.mp3" << "2 3 22050 3" << 32 << 0 << 2;
        QTest::newRow("MPEG-2.5 8 kHz") << "mpeg25_8k.mp3" << "mpeg25_8k.mp3" << "2 3 8000 3" << 16 << 0 << 2;
        QTest::newRow("layer II") << "layer2.mp2" << "layer2.mp2" << "1 2 44100 0" << 128 << 0 << 3;
        QTest::newRow("ID3v1") << "tag_v1.mp3" << "V1 Artist - V1 Title" << "2 3 22050 3" << 64 << 0 << 2;
        QTest::newRow("ID3v2") << "tag_v2.mp3" << "V2 Artist - V2 Title" << "2 3 22050 3" << 64 << 0 << 2;
        QTest::newRow("title only") << "tag_title_only.mp3" << "Only Title" << "2 3 22050 3" << 64 << 0 << 2;
        QTest::newRow("artist but no title") << "tag_no_title.mp3" << "tag_no_title.mp3" << "2 3 22050 3" << 64 << 0 << 2;
        QTest::newRow("truncated: length from the frames") << "truncated.mp3" << "truncated.mp3" << "1 3 44100 1" << 128 << 0 << 1;
        QTest::newRow("MPEG audio in a WAVE file") << "mpeg_in_wave.mp3" << "mpeg_in_wave.mp3" << "2 3 22050 3" << 32 << 0 << 1;
        // 3.1 s, one of silence first: the library's own estimate for it is far off.
        QTest::newRow("VBR with a VBRI header") << "vbri.mp3" << "vbri.mp3" << "1 3 44100 1" << 102 << 3 << 3;
    }

    void reportsWhatTheFileHolds()
    {
        QFETCH(QString, file);
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(int, bitrate);
        QFETCH(int, tolerance);
        QFETCH(int, duration);
        EngineRig rig;
        rig->InputOpen(dataFile(file.toUtf8().constData()));
        const Lines seen = rig.take();
        QCOMPARE(seen.size(), size_t(3));
        QCOMPARE(QString::fromStdString(seen[0]), "name " + name);
        int level = 0, layer = 0, rate = 0, frequency = 0, mode = 0;
        QCOMPARE(std::sscanf(seen[1].c_str(), "stream %d %d %d %d %d", &level, &layer, &rate, &frequency, &mode), 5);
        QCOMPARE(QString("%1 %2 %3 %4").arg(level).arg(layer).arg(frequency).arg(mode), kind);
        QVERIFY2(std::abs(rate - bitrate) <= tolerance, seen[1].c_str());
        QCOMPARE(QString::fromStdString(seen[2]), QString("duration %1").arg(duration));
        QVERIFY(rig.logs().empty());
    }

    void seeksLandOnTheExactSample_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("CBR with Info header") << "cbr128.mp3";
        QTest::newRow("VBR with Xing header") << "vbr_xing.mp3";
        QTest::newRow("VBR without header: index from the scan") << "vbr_noxing.mp3";
        QTest::newRow("layer II") << "layer2.mp2";
        QTest::newRow("VBR with a VBRI header") << "vbri.mp3";
    }

    void seeksLandOnTheExactSample()
    {
        QFETCH(QString, file);
        std::string error;
        auto decoder = engine::Decoder::Open(dataFile(file.toUtf8().constData()), error);
        QVERIFY(decoder);
        decoder->Measure();
        std::vector<int16_t> whole;
        const int16_t* pcm = nullptr;
        size_t frames = 0;
        while (decoder->Next(pcm, frames) == engine::Decoder::Result::Frame)
            whole.insert(whole.end(), pcm, pcm + 2 * frames);
        QCOMPARE(int64_t(whole.size() / 2), decoder->Length());
        for (int64_t target : {int64_t(1000), int64_t(44100), int64_t(100001), decoder->Length() - 2000}) {
            QCOMPARE(decoder->Seek(target), target);
            std::vector<int16_t> got;
            while (got.size() < 4000 && decoder->Next(pcm, frames) == engine::Decoder::Result::Frame)
                got.insert(got.end(), pcm, pcm + 2 * frames);
            QVERIFY(got.size() >= 4000);
            QVERIFY(std::equal(got.begin(), got.begin() + 4000, whole.begin() + 2 * target));
        }
    }

    // Before the frame scan is done the VBRI header's frame count gives the length, as exact as
    // the scan (the library, which does not read VBRI, estimates this file far off).
    void aVbriHeaderGivesTheLengthAtOnce()
    {
        std::string error;
        auto decoder = engine::Decoder::Open(dataFile("vbri.mp3"), error);
        QVERIFY(decoder);
        const int64_t early = decoder->Length();
        decoder->Measure();
        QCOMPARE(early, decoder->Length());
        QCOMPARE(decoder->Length(), int64_t(119 * 1152));
    }

    // Back to the start (as a Stop goes) needs no frame scan: on a long file it would hold the
    // engine while it walks the whole file.
    void aSeekToTheStartDoesNotMeasure()
    {
        std::string error;
        auto decoder = engine::Decoder::Open(dataFile("vbr_noxing.mp3"), error);
        QVERIFY(decoder);
        const int16_t* pcm = nullptr;
        size_t frames = 0;
        QCOMPARE(decoder->Next(pcm, frames), engine::Decoder::Result::Frame);
        QCOMPARE(decoder->Seek(0), int64_t(0));
        QVERIFY(!decoder->Measured());
        QVERIFY(decoder->Seek(1000) == 1000 && decoder->Measured());
    }

    void timeFollowsTheAudibleAudio()
    {
        EngineRig rig;
        rig->InputOpen(dataFile("cbr128.mp3"));   // 3.5 s
        rig->Play();
        Lines seen = rig.take();
        QCOMPARE(states(seen), Lines{"state 1"});
        QCOMPARE(only(seen, "timecode "), Lines{"timecode 0 0 0 0"});

        rig.advance(1000);
        seen = rig.take();
        const std::vector<double> first = timecodes(seen);
        QVERIFY2(first.size() >= 9 && first.size() <= 11, std::to_string(first.size()).c_str());
        QVERIFY(first.back() >= 0.9 && first.back() <= 1.0);
        QVERIFY(states(seen).empty());

        rig.advance(3000);
        seen = rig.take();
        const std::vector<double> rest = timecodes(seen);
        QVERIFY(std::is_sorted(rest.begin(), rest.end()));
        QVERIFY(rest.front() > first.back());
        QCOMPARE(states(seen), Lines{"state 3"});
        QCOMPARE(only(seen, "timecode ").back(), "timecode 0 0 3 50");
        QCOMPARE(only(seen, "position ").back(), "position 400 400");
        // Positions move on the scale of 0 to 400 with the time.
        const Lines positions = only(seen, "position ");
        int last = -1;
        for (const auto& p : positions) {
            int offset = 0, range = 0;
            std::sscanf(p.c_str(), "position %d %d", &offset, &range);
            QCOMPARE(range, 400);
            QVERIFY(offset >= last);
            last = offset;
        }
    }

    void aLongTrackIsToldOfWhatTheWindowShows_data()
    {
        QTest::addColumn<int>("pieces");        // of 3 s each
        QTest::addColumn<int>("leastNotices");  // in 3 s
        QTest::addColumn<int>("mostNotices");
        QTest::addColumn<bool>("onlyWholeSeconds");
        // A slider position (every second step of 400) lasts 0.6 s: it comes between the seconds.
        QTest::newRow("two minutes") << 40 << 6 << 9 << false;
        // A position lasts 1.2 s: the slider moves with the whole seconds.
        QTest::newRow("four minutes") << 80 << 3 << 4 << true;
    }

    void aLongTrackIsToldOfWhatTheWindowShows()
    {
        // Time codes come when the whole second or the slider's position changes, on time, and
        // never more often than ten a second.
        QFETCH(int, pieces);
        QFETCH(int, leastNotices);
        QFETCH(int, mostNotices);
        QFETCH(bool, onlyWholeSeconds);
        QTemporaryDir dir;
        const std::string path = dir.filePath("long.mp3").toStdString();
        {
            std::ifstream in(dataFile("piece_cbr320.mp3"), std::ios::binary);
            const std::string piece((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::ofstream out(path, std::ios::binary);
            for (int i = 0; i < pieces; ++i)
                out << piece;
        }
        EngineRig rig;
        rig->InputOpen(path);
        rig->Play();
        rig.advance(200);
        rig.take();
        rig.advance(3000);
        const Lines seen = rig.take();
        const std::vector<double> t = timecodes(seen);
        const Lines positions = only(seen, "position ");
        QCOMPARE(positions.size(), t.size());
        QVERIFY2(int(t.size()) >= leastNotices && int(t.size()) <= mostNotices, std::to_string(t.size()).c_str());
        int lastOffset = -1;
        for (size_t i = 0; i < t.size(); ++i) {
            int offset = 0, range = 0;
            std::sscanf(positions[i].c_str(), "position %d %d", &offset, &range);
            const bool newSecond = i == 0 || int(t[i]) != int(t[i - 1]);
            QVERIFY(newSecond || (!onlyWholeSeconds && offset != lastOffset));
            QVERIFY(lastOffset < 0 || (offset >= lastOffset && offset <= lastOffset + 2));
            if (i > 0) {
                QVERIFY(t[i] - t[i - 1] >= 0.09);
                if (newSecond)
                    QVERIFY2(t[i] - int(t[i]) <= 0.02, std::to_string(t[i]).c_str());
            }
            lastOffset = offset;
        }
    }

    // On a song long enough for one time code a second, Pause says the time heard then, not
    // the last whole second, and Play says it again at once, so that the window and the media
    // controls count on from it.
    void pauseAndPlayTellTheTimeHeard()
    {
        QTemporaryDir dir;
        const QString song = dir.filePath("long.mp3");
        QVERIFY(writeRepeated(song, "piece_cbr320.mp3", 70)); // 210 s: past the slider's 200 steps
        EngineRig rig;
        rig->InputOpen(song.toStdString());
        rig->Play();
        rig.advance(2700);
        rig->Pause();
        Lines seen = rig.take();
        QCOMPARE(states(seen).back(), "state 2");
        const double pausedAt = timecodes(seen).back();
        QVERIFY2(std::abs(pausedAt - 2.7) <= 0.05, std::to_string(pausedAt).c_str());
        QCOMPARE(seen.back(), "state 2");   // the time first, then the state
        rig.advance(1000);
        QVERIFY(rig.take().empty());
        rig->Play();
        rig.idle();
        seen = rig.take();
        QCOMPARE(states(seen), Lines{"state 1"});
        QCOMPARE(seen.back(), "state 1");
        QCOMPARE(timecodes(seen), std::vector<double>{pausedAt});
        rig->Stop();
    }

    void pauseHoldsAndPlayResumes()
    {
        EngineRig rig;
        rig->InputOpen(dataFile("cbr128.mp3"));
        rig->Play();
        rig.advance(500);
        rig->Pause();
        Lines seen = rig.take();
        QCOMPARE(states(seen), (Lines{"state 1", "state 2"}));
        const double pausedAt = timecodes(seen).back();
        rig.advance(1000);
        QVERIFY(rig.take().empty());
        rig->Pause();   // not playing: nothing
        rig->Play();
        rig.advance(300);
        seen = rig.take();
        QCOMPARE(states(seen), Lines{"state 1"});
        QVERIFY(timecodes(seen).front() >= pausedAt);
        QVERIFY(timecodes(seen).back() <= pausedAt + 0.31);
        rig->Stop();
        QCOMPARE(states(rig.take()), Lines{"state 0"});
    }

    void stopAfterTheEndLetsTheTailPlay()
    {
        EngineRig rig;
        rig->InputOpen(dataFile("gapless_b.mp3"));   // 1.13 s
        rig->Play();
        rig.advance(1000);
        // The decoder is done while the last quarter second is still queued.
        QCOMPARE(states(rig.take()), (Lines{"state 1", "state 3"}));
        rig->Stop();
        rig.advance(50);
        QVERIFY(states(rig.take()).empty());
        rig.advance(200);
        const Lines seen = rig.take();
        QCOMPARE(states(seen), Lines{"state 0"});
        QCOMPARE(only(seen, "position ").back(), "position 400 400");
        QCOMPARE(seen.back(), "state 0");
    }

    // A new input that overtakes a stop still letting the tail play: the tail is dropped and the
    // stop's one stopped state comes before anything of the new input, so a window that has
    // moved on can tell it from a stop of the new input.
    void aStopOvertakenByANewInputReportsItsStopFirst()
    {
        EngineRig rig;
        rig->InputOpen(dataFile("gapless_b.mp3"));
        rig->Play();
        rig.advance(1000);
        QCOMPARE(states(rig.take()), (Lines{"state 1", "state 3"}));
        rig->Stop();
        rig->InputOpen(dataFile("tag_v2.mp3"));
        rig->Play();
        rig.advance(300);
        const Lines seen = rig.take();
        QCOMPARE(states(seen), (Lines{"state 0", "state 1"}));
        const auto at = [&](const std::string& line) { return std::find(seen.begin(), seen.end(), line) - seen.begin(); };
        QVERIFY(at("state 0") < at("name V2 Artist - V2 Title"));
        // The new input's time runs from its start: the old tail was not played first.
        QCOMPARE(timecodes(seen).front(), 0.0);
        QVERIFY(timecodes(seen).back() >= 0.2);
    }

    void stopWhilePlayingStopsAtOnce()
    {
        EngineRig rig;
        rig->Stop();   // nothing loaded: still reports stopped
        QCOMPARE(rig.take(), Lines{"state 0"});
        rig->InputOpen(dataFile("cbr128.mp3"));
        rig->Play();
        rig.advance(500);
        rig.take();
        rig->Stop();
        QCOMPARE(states(rig.take()), Lines{"state 0"});
        rig.advance(500);
        QVERIFY(rig.take().empty());
        rig->Play();   // from the start again
        rig.advance(200);
        const Lines seen = rig.take();
        QCOMPARE(states(seen), Lines{"state 1"});
        QCOMPARE(only(seen, "timecode ").front(), "timecode 0 0 0 0");
    }

    void inputOpenWhilePlayingReplacesTheInput()
    {
        EngineRig rig;
        rig->InputOpen(dataFile("cbr128.mp3"));
        rig->Play();
        rig.advance(1500);
        rig.take();
        rig->InputOpen(dataFile("tag_v2.mp3"));
        rig->Play();
        rig.advance(250);
        const Lines seen = rig.take();
        QCOMPARE(seen[0], "name V2 Artist - V2 Title");
        QCOMPARE(states(seen), Lines{"state 1"});
        // The old input's queued audio is gone: the new one's time starts at once, from 0.
        const std::vector<double> t = timecodes(seen);
        QCOMPARE(t.front(), 0.0);
        QVERIFY(t.back() <= 0.25);
    }

    void seekWhilePlayingMovesAtOnce()
    {
        EngineRig rig;
        rig->InputOpen(dataFile("cbr128.mp3"));   // 3.5 s
        rig->Play();
        rig.advance(500);
        rig.take();
        rig->InputSeek(200, 400);
        Lines seen = rig.take();
        QCOMPARE(seen.size(), size_t(2));
        QCOMPARE(seen[0], "timecode 0 0 1 75");
        QCOMPARE(seen[1], "position 200 400");
        rig.advance(500);
        const std::vector<double> t = timecodes(rig.take());
        QVERIFY(t.back() >= 2.15 && t.back() <= 2.25);
    }

    void seekEdges()
    {
        EngineRig rig;
        rig->InputSeek(1, 2);   // no input: nothing
        rig->InputOpen(dataFile("cbr128.mp3"));
        rig.take();
        rig->InputSeek(5, 0);   // a range of 0 is ignored
        QVERIFY(rig.take().empty());
        rig->InputSeek(1, 2);   // stopped: moves, tells, and plays from there
        QCOMPARE(rig.take(), (Lines{"timecode 0 0 1 75", "position 200 400"}));
        rig->Play();
        rig.advance(100);
        QVERIFY(timecodes(rig.take()).front() >= 1.75);
        rig->InputSeek(9, 4);   // past the end: the input ends
        rig.advance(300);
        const Lines seen = rig.take();
        QCOMPARE(seen[0], "timecode 0 0 3 50");
        QCOMPARE(states(seen), Lines{"state 3"});
    }

    void aBurstOfSeeksEndsAtTheNewest()
    {
        EngineRig rig;
        rig->InputOpen(dataFile("cbr128.mp3"));
        rig->Play();
        rig.advance(300);
        rig.take();
        for (uint32_t i = 0; i < 200; ++i)
            rig->InputSeek(199 - i, 400);
        const Lines seen = rig.take();
        QCOMPARE(only(seen, "position ").back(), "position 0 400");
        rig.advance(300);
        const std::vector<double> t = timecodes(rig.take());
        QVERIFY(t.front() < 0.31 && t.back() <= 0.31);
    }

    void unplayableInputsEndWithOneLine_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "no-such-file.mp3" << "No such file or directory";
        QTest::newRow("zero bytes") << "empty.mp3" << "empty file";
        QTest::newRow("random bytes") << "random.mp3" << "no MPEG audio frames";
        QTest::newRow("WAV named .mp3") << "wave.mp3" << "a WAVE file of other audio than MPEG";
        QTest::newRow("AAC frames (ADTS)") << "adts.mp3" << "AAC audio (ADTS), not MPEG audio";
        QTest::newRow("MP4") << "mp4.mp3" << "an MP4 file, not MPEG audio";
        QTest::newRow("AIFF") << "aiff.mp3" << "AIFF audio, not MPEG audio";
        QTest::newRow("AU") << "au.mp3" << "Sun/NeXT (AU) audio, not MPEG audio";
        QTest::newRow("FLAC") << "flac.mp3" << "FLAC audio, not MPEG audio";
        QTest::newRow("a folder") << "." << "not a regular file";
        QTest::newRow("a tag longer than the file") << "long-tag" << "no MPEG audio frames";
    }

    void unplayableInputsEndWithOneLine()
    {
        QFETCH(QString, file);
        QFETCH(QString, reason);
        EngineRig rig;
        QTemporaryDir dir;
        std::string path = dataFile(file.toUtf8().constData());
        if (file == "long-tag") {
            // An ID3v2 header that claims 1 MB, in front of a few frames.
            path = dir.filePath("long-tag.mp3").toStdString();
            std::ofstream out(path, std::ios::binary);
            out.write("ID3\x03\x00\x00\x00\x40\x00\x00", 10);
            std::ifstream in(dataFile("one_second.mp3"), std::ios::binary);
            out << in.rdbuf();
        }
        rig->InputOpen(path);
        QCOMPARE(rig.take(), Lines{"unplayable " + engine::BaseName(path)});
        rig->Play();
        QCOMPARE(rig.take(), Lines{"state 3"});
        rig->Play();   // reported once per input
        QVERIFY(rig.take().empty());
        QCOMPARE(rig.logs(), Lines{"cannot play " + path + ": " + reason.toStdString()});
    }

    void tenFailuresInARowStop()
    {
        EngineRig rig;
        const auto playBad = [&](int i) {
            rig->InputOpen(dataFile("missing-") + std::to_string(i) + ".mp3");
            rig->Play();
            return states(rig.take());
        };
        for (int i = 1; i <= 9; ++i)
            QCOMPARE(playBad(i), Lines{"state 3"});
        QCOMPARE(playBad(10), Lines{"state 0"});
        QCOMPARE(rig.logs().size(), size_t(10));
        // The count starts again after the stop, and after an input that played.
        for (int i = 1; i <= 5; ++i)
            QCOMPARE(playBad(i), Lines{"state 3"});
        rig->InputOpen(dataFile("gapless_b.mp3"));
        rig->Play();
        rig.advance(50);
        rig.take();
        for (int i = 1; i <= 9; ++i)
            QCOMPARE(playBad(i), Lines{"state 3"});
        QCOMPARE(playBad(10), Lines{"state 0"});
    }

    void damagedInputsPlayToTheirEnd_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<double>("seconds");
        QTest::newRow("truncated") << "truncated.mp3" << 1.75;
        QTest::newRow("garbage in the middle") << "garbage_middle.mp3" << 3.5;
        QTest::newRow("2 MB ID3v2 tag") << "big-tag" << 3.5;
    }

    void damagedInputsPlayToTheirEnd()
    {
        QFETCH(QString, file);
        QFETCH(double, seconds);
        QTemporaryDir dir;
        std::string path = dataFile(file.toUtf8().constData());
        if (file == "big-tag") {
            // A tag of 2 MB (one big private frame) in front of a whole stream.
            path = dir.filePath("big-tag.mp3").toStdString();
            const uint32_t frameSize = 2 * 1024 * 1024, tagSize = frameSize + 10;
            std::ofstream out(path, std::ios::binary);
            const char header[10] = {'I', 'D', '3', 3, 0, 0, char(tagSize >> 21 & 0x7F), char(tagSize >> 14 & 0x7F),
                                     char(tagSize >> 7 & 0x7F), char(tagSize & 0x7F)};
            out.write(header, 10);
            const char frame[10] = {'P', 'R', 'I', 'V', char(frameSize >> 24), char(frameSize >> 16), char(frameSize >> 8),
                                    char(frameSize), 0, 0};
            out.write(frame, 10);
            out << std::string(frameSize, '\xFF');
            std::ifstream in(dataFile("cbr128.mp3"), std::ios::binary);
            out << in.rdbuf();
        }
        EngineRig rig;
        rig->InputOpen(path);
        rig->Play();
        rig.advance(int(seconds * 1000) + 400);
        const Lines seen = rig.take();
        QCOMPARE(states(seen), (Lines{"state 1", "state 3"}));
        QCOMPARE(only(seen, "stream ").size(), size_t(1));
        QVERIFY(std::abs(timecodes(seen).back() - seconds) < 0.1);
        QVERIFY(rig.logs().empty());
    }

    // Damage inside a stream is skipped or silent, never noise: no sample comes out more than
    // 1 dB above the loudest of the undamaged file, and what follows the damage plays.
    void damageIsNeverLouderThanTheMusic_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("5000 random bytes put in") << "damage_inserted.mp3";
        QTest::newRow("500 random bytes put in at three places") << "damage_inserted_thrice.mp3";
        QTest::newRow("300 bytes cut out mid-frame") << "damage_cut.mp3";
        QTest::newRow("noise in the middle") << "garbage_middle.mp3";
    }

    void damageIsNeverLouderThanTheMusic()
    {
        QFETCH(QString, file);
        const auto decode = [](const std::string& path) {
            std::string error;
            std::vector<int16_t> out;
            auto decoder = engine::Decoder::Open(path, error);
            if (!decoder)
                return out;
            const int16_t* pcm = nullptr;
            size_t frames = 0;
            while (decoder->Next(pcm, frames) == engine::Decoder::Result::Frame)
                out.insert(out.end(), pcm, pcm + 2 * frames);
            return out;
        };
        const auto peak = [](const std::vector<int16_t>& s, size_t from, size_t to) {
            int p = 0;
            for (size_t i = from; i < std::min(to, s.size()); ++i)
                p = std::max(p, std::abs(int(s[i])));
            return p;
        };
        const std::vector<int16_t> clean = decode(dataFile("cbr128.mp3"));
        const std::vector<int16_t> damaged = decode(dataFile(file.toUtf8().constData()));
        const int cleanPeak = peak(clean, 0, clean.size());
        QVERIFY(cleanPeak > 10000);
        const int damagedPeak = peak(damaged, 0, damaged.size());
        QVERIFY2(damagedPeak <= std::lround(cleanPeak * std::pow(10.0, 1.0 / 20)),
                 (std::to_string(damagedPeak) + " against " + std::to_string(cleanPeak)).c_str());
        // The music goes on after the damage.
        QVERIFY(damaged.size() > size_t(2 * 44100 * 1.3));
        QVERIFY(peak(damaged, size_t(2 * 44100 * 1.2), damaged.size()) > cleanPeak / 2);
    }

    // A huge, sparse or zero-filled file named like a song never holds the engine: it is refused
    // or ends within a bounded read, a Stop while it plays acts at once, and the next input plays.
    // Deadlines are ten times what the engine needs, for a busy machine.
    void aFileOfNothingNeverHoldsTheEngine_data()
    {
        QTest::addColumn<QString>("head");   // the file's first bytes, from this fixture
        QTest::addColumn<qint64>("size");    // the rest up to this size is a hole: zeros, no disk
        QTest::addColumn<QString>("reason"); // empty: its head plays
        QTest::newRow("20 MB of zeros") << "" << qint64(20) * 1000 * 1000 << "no MPEG audio frames";
        QTest::newRow("a sparse 1 GB") << "" << (qint64(1) << 30) << "no MPEG audio frames";
        QTest::newRow("a second of audio, then a sparse 1 GB") << "one_second.mp3" << (qint64(1) << 30) << "";
    }

    void aFileOfNothingNeverHoldsTheEngine()
    {
        QFETCH(QString, head);
        QFETCH(qint64, size);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const std::string bad = dir.filePath("nothing.mp3").toStdString();
        if (!head.isEmpty())
            std::filesystem::copy_file(dataFile(head.toUtf8().constData()), bad);
        else
            std::ofstream{bad};
        QVERIFY(::truncate(bad.c_str(), off_t(size)) == 0);
        constexpr auto deadline = 1000ms;

        EngineRig rig(EngineRig::Timing::Unpaced);
        rig->InputOpen(bad);
        rig->Play();
        QVERIFY(rig.waitFor("state 3", 3000ms));
        if (reason.isEmpty())
            QVERIFY(rig.logs().empty());
        else
            QCOMPARE(rig.logs(), Lines{"cannot play " + bad + ": " + reason.toStdString()});
        // The next input plays.
        rig.take();
        rig->InputOpen(dataFile("cbr128.mp3"));
        rig->Play();
        QVERIFY(rig.waitFor("state 3", 3000ms));
        QVERIFY(!only(rig.take(), "timecode 0 0 3 ").empty());

        // A Stop while the bad one is played acts within the deadline.
        rig->InputOpen(bad);
        rig->Play();
        rig->Stop();
        QElapsedTimer stopped;
        stopped.start();
        QVERIFY(rig.waitFor("state 0", deadline));
        QVERIFY2(stopped.elapsed() < deadline.count(), std::to_string(stopped.elapsed()).c_str());
        rig.take();
        // So do a new input and Exit.
        rig->InputOpen(bad);
        rig->Play();
        rig->InputOpen(dataFile("one_second.mp3"));
        rig->Play();
        QVERIFY(rig.waitFor("name one_second.mp3", deadline));
        QElapsedTimer exiting;
        exiting.start();
        rig.destroy();
        QVERIFY2(exiting.elapsed() < deadline.count(), std::to_string(exiting.elapsed()).c_str());
    }

    // A file still being written while it plays (a download: a fifth there at the start, a tenth
    // more at a time): its duration follows what it holds, or what its Info header promises,
    // and a seek reaches all of it.
    void aGrowingFileIsFollowed_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("promised");    // the header's length holds once the file grows
        QTest::addColumn<double>("seconds");   // the whole file's
        QTest::newRow("with an Info header") << "cbr128.mp3" << true << 3.5;
        QTest::newRow("without a header") << "piece_cbr320.mp3" << false << 3.03;
    }

    void aGrowingFileIsFollowed()
    {
        QFETCH(QString, file);
        QFETCH(bool, promised);
        QFETCH(double, seconds);
        std::ifstream in(dataFile(file.toUtf8().constData()), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        QTemporaryDir dir;
        const std::string path = dir.filePath("download.mp3").toStdString();
        const size_t piece = bytes.size() / 10;
        std::ofstream(path, std::ios::binary) << bytes.substr(0, 2 * piece);
        std::atomic<int> written{2};
        std::atomic<int> wanted{2};
        std::thread writer([&] {
            std::ofstream out(path, std::ios::binary | std::ios::app);
            for (int k = 3; k <= 10; ++k) {
                while (wanted.load() < k)
                    std::this_thread::sleep_for(1ms);
                out << (k == 10 ? bytes.substr(9 * piece) : bytes.substr((k - 1) * piece, piece));
                out.flush();
                written = k;
            }
        });
        EngineRig rig;
        rig->InputOpen(path);
        rig->Play();
        rig.advance(100);
        Lines seen = rig.take();
        // Playing runs behind the writer: a tenth (0.3 s) every 0.2 s, so the whole file is there
        // well before the look at the second second of input (decoding runs a buffer ahead).
        for (int k = 3; k <= 10; ++k) {
            wanted = k;
            while (written.load() < k)
                std::this_thread::sleep_for(1ms);
            rig.advance(200);
            const Lines more = rig.take();
            seen.insert(seen.end(), more.begin(), more.end());
        }
        writer.join();
        rig.advance(250);
        const Lines more = rig.take();
        seen.insert(seen.end(), more.begin(), more.end());
        QCOMPARE(states(seen), Lines{"state 1"});
        // What it held at the start (0.6 s), then more each time it is looked at, up to all of it.
        std::vector<int> durations;
        for (const std::string& l : only(seen, "duration "))
            durations.push_back(std::stoi(l.substr(9)));
        QVERIFY(durations.size() >= 2);
        QCOMPARE(durations.front(), 0);
        QCOMPARE(durations.back(), 3);
        QVERIFY(std::adjacent_find(durations.begin(), durations.end(), std::greater_equal<int>()) == durations.end());
        if (promised)
            QCOMPARE(durations.size(), size_t(2));
        rig->InputSeek(300, 400);
        const Lines landed = rig.take();
        QVERIFY(!only(landed, "timecode ").empty());
        QVERIFY2(std::abs(timecodes(landed).front() - seconds * 0.75) < 0.05, only(landed, "timecode ").front().c_str());
        rig.advance(int(seconds * 250) + 500);
        const Lines end = rig.take();
        QCOMPARE(states(end), Lines{"state 3"});
        QVERIFY(std::abs(timecodes(end).back() - seconds) < 0.05);
        QCOMPARE(only(end, "position ").back(), std::string("position 400 400"));
    }

    void fileDeletedWhilePlaying()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("doomed.mp3").toStdString();
        std::filesystem::copy_file(dataFile("cbr128.mp3"), path);
        EngineRig rig;
        rig->InputOpen(path);
        rig->Play();
        rig.advance(500);
        std::filesystem::remove(path);
        rig.advance(3500);
        QCOMPARE(states(rig.take()), (Lines{"state 1", "state 3"}));
    }

    void gaplessHalvesJoinWithoutASampleLostOrAdded()
    {
        QTemporaryDir dir;
        const std::string wav = dir.filePath("joined.wav").toStdString();
        {
            EngineRig rig(EngineRig::Timing::Unpaced, wav);
            rig->InputOpen(dataFile("gapless_a.mp3"));
            rig->Play();
            QCOMPARE(states(rig.take()), (Lines{"state 1", "state 3"}));
            rig->InputOpen(dataFile("gapless_b.mp3"));
            rig->Play();
            QCOMPARE(states(rig.take()), (Lines{"state 1", "state 3"}));
            rig->Stop();
            QCOMPARE(states(rig.take()), Lines{"state 0"});
        }
        const WavData w = readWav(wav);
        QCOMPARE(w.Rate, 44100L);
        QCOMPARE(w.Channels, 2);
        // The two halves were cut from a sine of 100000 samples at sample 50000.
        QCOMPARE(w.Samples.size(), size_t(2 * 100000));
        QCOMPARE(w.Channels, 2);
        // Fit a 1 kHz sine to each half, away from the edges where the encoder smears: a sample
        // lost or added at the seam shifts the second half's phase by a whole sample.
        const double omega = 2 * M_PI * 1000 / 44100;
        const auto fit = [&](size_t from, size_t to) {
            double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
            for (size_t n = from; n < to; ++n) {
                const double s = std::sin(omega * double(n)), c = std::cos(omega * double(n)), y = w.Samples[2 * n];
                ss += s * s, sc += s * c, cc += c * c, ys += y * s, yc += y * c;
            }
            const double det = ss * cc - sc * sc;
            return std::pair((ys * cc - yc * sc) / det, (yc * ss - ys * sc) / det);
        };
        const auto [a1, b1] = fit(2000, 48000);
        const auto [a2, b2] = fit(52000, 98000);
        QVERIFY(std::hypot(a1, b1) > 20000 && std::hypot(a2, b2) > 20000);
        double shift = (std::atan2(b2, a2) - std::atan2(b1, a1)) / omega;
        QVERIFY2(std::abs(shift) < 0.1, std::to_string(shift).c_str());
    }

    // The volume a person sees (the desktop mixers' cubic scale) and the amplitude the outputs
    // apply, both ways: NaN and below 0 are silence, as MPRIS asks; a person gets at most the
    // audio as decoded, while a server that amplifies reads above 1.
    void theVolumeIsOnTheMixersScale_data()
    {
        QTest::addColumn<double>("volume");
        QTest::addColumn<double>("amplitude");   // of the volume
        QTest::addColumn<double>("kept");        // the volume as the engine takes it, and of that amplitude
        QTest::newRow("silent") << 0.0 << 0.0 << 0.0;
        QTest::newRow("the mixers' 50%") << 0.5 << 0.125 << 0.5;
        QTest::newRow("the mixers' 80%") << 0.8 << 0.512 << 0.8;
        QTest::newRow("a tenth") << 0.1 << 0.001 << 0.1;
        QTest::newRow("as decoded") << 1.0 << 1.0 << 1.0;
        QTest::newRow("above 1: as decoded") << 1.5 << 1.0 << 1.0;
        QTest::newRow("infinite: as decoded") << HUGE_VAL << 1.0 << 1.0;
        QTest::newRow("negative: silent") << -0.25 << 0.0 << 0.0;
        QTest::newRow("NaN: silent") << std::nan("") << 0.0 << 0.0;
    }
    void theVolumeIsOnTheMixersScale()
    {
        QFETCH(double, volume);
        QFETCH(double, amplitude);
        QFETCH(double, kept);
        QCOMPARE(engine::ClampVolume(volume), kept);
        const double a = engine::AmplitudeOfVolume(volume);
        QVERIFY2(std::abs(a - amplitude) < 1e-12, std::to_string(a).c_str());
        const double v = engine::VolumeOfAmplitude(a);
        QVERIFY2(std::abs(v - kept) < 1e-12, std::to_string(v).c_str());
    }

    void theVolumeOfWhatAServerPlays_data()
    {
        QTest::addColumn<double>("amplitude");
        QTest::addColumn<double>("volume");
        QTest::newRow("wpctl's 0.50") << 0.125 << 0.5;
        QTest::newRow("as the stream's float holds 50%") << double(0.125F) << 0.5;
        QTest::newRow("amplified: the mixers' 150%") << 3.375 << 1.5;
        QTest::newRow("negative") << -1.0 << 0.0;
        QTest::newRow("NaN") << std::nan("") << 0.0;
    }
    void theVolumeOfWhatAServerPlays()
    {
        QFETCH(double, amplitude);
        QFETCH(double, volume);
        const double v = engine::VolumeOfAmplitude(amplitude);
        QVERIFY2(std::abs(v - volume) < 1e-12, std::to_string(v).c_str());
    }

    // The volume scales every sample by its cube, set before the input opens or while it
    // plays; the decoded audio at volume 1 is the reference.
    void volumeScalesTheSamples_data()
    {
        QTest::addColumn<double>("volume");
        QTest::addColumn<double>("gain");
        QTest::addColumn<bool>("whilePlaying");
        QTest::newRow("half: an eighth") << 0.5 << 0.125 << false;
        QTest::newRow("0.8: about half") << 0.8 << 0.512 << false;
        QTest::newRow("silent") << 0.0 << 0.0 << false;
        QTest::newRow("half while playing") << 0.5 << 0.125 << true;
    }
    void volumeScalesTheSamples()
    {
        QFETCH(double, volume);
        QFETCH(double, gain);
        QFETCH(bool, whilePlaying);
        QTemporaryDir dir;
        const auto render = [&](const std::string& name, double v) {
            const std::string wav = dir.filePath(QString::fromStdString(name)).toStdString();
            EngineRig rig(EngineRig::Timing::Virtual, wav);
            if (!whilePlaying)
                rig->SetVolume(v);
            rig->InputOpen(dataFile("cbr128.mp3"));
            rig->Play();
            rig.advance(1000);
            if (whilePlaying)
                rig->SetVolume(v);
            rig.advance(2500);
            rig->Stop();
            rig.advance(500);
            rig.destroy();
            return readWav(wav);
        };
        const WavData full = render("full.wav", 1.0);
        const WavData scaled = render("scaled.wav", volume);
        QCOMPARE(scaled.Samples.size(), full.Samples.size());
        QVERIFY2(full.Samples.size() > size_t(2 * 44100 * 3), std::to_string(full.Samples.size()).c_str());
        // The volume holds from the start, or is heard within 100 ms of the change at 1 s
        // (not after the output's buffer): compare what follows.
        const size_t from = whilePlaying ? 2 * 44100 * 11 / 10 : 0;
        int fullPeak = 0, scaledPeak = 0, worst = 0;
        for (size_t i = from; i < full.Samples.size(); ++i) {
            fullPeak = std::max(fullPeak, std::abs(int(full.Samples[i])));
            scaledPeak = std::max(scaledPeak, std::abs(int(scaled.Samples[i])));
            worst = std::max(worst, std::abs(int(scaled.Samples[i]) - int(std::lround(full.Samples[i] * gain))));
        }
        QVERIFY(fullPeak > 10000);
        QVERIFY2(std::abs(scaledPeak - fullPeak * gain) <= 2, std::to_string(scaledPeak).c_str());
        QVERIFY2(worst <= 2, std::to_string(worst).c_str());
        if (whilePlaying) {
            // Before the change the audio is as decoded.
            for (size_t i = 0; i < size_t(2 * 44100 * 9 / 10); ++i)
                QCOMPARE(scaled.Samples[i], full.Samples[i]);
        }
    }

    void sampleRateChangeBetweenInputs()
    {
        QTemporaryDir dir;
        const std::string wav = dir.filePath("out.wav").toStdString();
        {
            EngineRig rig(EngineRig::Timing::Virtual, wav);
            rig->InputOpen(dataFile("cbr128.mp3"));
            rig->Play();
            rig.advance(3400);
            QCOMPARE(states(rig.take()), (Lines{"state 1", "state 3"}));
            rig->InputOpen(dataFile("mpeg2_22k_mono.mp3"));
            rig->Play();
            rig.advance(3000);
            const Lines seen = rig.take();
            QCOMPARE(states(seen), (Lines{"state 1", "state 3"}));
            // The new input's time starts once the old tail has played out.
            QCOMPARE(only(seen, "timecode ").front(), "timecode 0 0 0 0");
            QCOMPARE(only(seen, "timecode ").back(), "timecode 0 0 2 56");
        }
        const WavData first = readWav(wav);
        QCOMPARE(first.Rate, 44100L);
        QCOMPARE(first.Samples.size(), size_t(2 * 154350));
        const WavData second = readWav(dir.filePath("out.2.wav").toStdString());
        QCOMPARE(second.Rate, 22050L);
        QCOMPARE(second.Samples.size(), size_t(2 * 56448));
    }

    void drivePathsAreMapped()
    {
        QTemporaryDir dir;
        std::filesystem::create_directories(dir.filePath("Music/Albums").toStdString());
        std::filesystem::copy_file(dataFile("tag_no_title.mp3"), dir.filePath("Music/Albums/Song One.mp3").toStdString());
        qputenv("QUILLO_DRIVES", ("C=/,T=" + dir.path() + ":removable").toUtf8());
        platform::ReloadDrives();
        EngineRig rig;
        rig->InputOpen("T:\\MUSIC\\albums\\SONG ONE.MP3");
        const Lines seen = rig.take();
        qunsetenv("QUILLO_DRIVES");
        platform::ReloadDrives();
        QCOMPARE(seen.size(), size_t(3));
        QCOMPARE(seen[0], "name Song One.mp3");
    }

    void exitTwiceIsHarmless()
    {
        EngineRig rig;
        rig->InputOpen(dataFile("cbr128.mp3"));
        rig->Play();
        rig.advance(200);
        rig->OutputReset();
        // What the reset reports (the time after the dropped audio) comes before the exit.
        rig.take();
        rig->Exit();
        rig->Exit();
        rig->InputOpen(dataFile("cbr128.mp3"));
        rig->Play();
        rig->Stop();
        rig.advance(200);
        QVERIFY(rig.take().empty());
        rig.destroy();
    }

    // Destruction waits a bounded time for the engine thread. One caught in a call that does not
    // return (here a write that waits for the test) is left behind: it reports nothing more, and
    // frees what it holds once the call returns.
    void anEngineThreadThatDoesNotEndIsLeftBehind()
    {
        auto gate = std::make_shared<OutputGate>();
        engine::EngineOptions options;
        options.MakeOutput = [gate](engine::EngineLog) { return std::make_unique<StuckOutput>(gate); };
        std::atomic<bool> destroyed{false};
        std::atomic<int> late{0};
        options.Log = [&](const std::string&) { late += destroyed.load(); };
        auto player = std::make_unique<engine::PlayerEngine>(options);
        player->Start([&](PlayerNotification) { late += destroyed.load(); });
        player->InputOpen(dataFile("cbr128.mp3"));
        player->Play();
        QVERIFY(gate->waitEntered());
        // Commands that would be answered with a notification and a line once it goes on.
        player->InputOpen(dataFile("no-such-file.mp3"));
        player->Play();
        QElapsedTimer t;
        t.start();
        player.reset();
        destroyed = true;
        QVERIFY2(t.elapsed() < 1000, std::to_string(t.elapsed()).c_str());
        QVERIFY(gate->openAndWaitGone());
        QCOMPARE(late.load(), 0);
    }

    void priorityZeroLowersTheEngineThread()
    {
        EngineRig rig;
        rig->SetPriority(0);
        rig.idle();
        QVERIFY(rig->ThreadId() > 0);
        QCOMPARE(getpriority(PRIO_PROCESS, id_t(rig->ThreadId())), 10);
        rig->SetPriority(4);   // as far as the system allows: never lower than asked before
        rig.idle();
        const int nice = getpriority(PRIO_PROCESS, id_t(rig->ThreadId()));
        QVERIFY(nice >= -10 && nice <= 10);
    }

    void componentDeliversTheRealEngine()
    {
        qputenv("QUILLO_AUDIO", "null");
        TXaudioPlayer player(nullptr);
        qunsetenv("QUILLO_AUDIO");
        QVERIFY(player.Started());
        std::vector<int> seenStates;
        std::string name;
        player.OnNotifyPlayerState = [&](toolkit::TObject*, int s) { seenStates.push_back(s); };
        player.OnNotifyInputName = [&](toolkit::TObject*, const std::string& n) { name = n; };
        player.Priority = 4;
        player.InputOpen(dataFile("gapless_b.mp3"));
        player.Play();
        QTRY_COMPARE_WITH_TIMEOUT(seenStates, (std::vector<int>{1, 3}), 5000);
        QCOMPARE(name, "gapless_b.mp3");
        player.Stop();
        QTRY_COMPARE_WITH_TIMEOUT(seenStates, (std::vector<int>{1, 3, 0}), 5000);
        player.OutputReset();
        player.Exit();
        player.Exit();
    }

    void startupFailuresOfTheRealEngine()
    {
        std::vector<std::string> shown;
        toolkit::SetBoxResponder([&](const toolkit::TBoxRecord& r) { shown.push_back(r.Text); });
        engine::EngineOptions options;
        options.MakeOutput = [](engine::EngineLog) {
            return std::make_unique<engine::SimulatedOutput>(std::make_unique<engine::NullSink>(), nullptr);
        };
        options.Version = {3, 1};
        {
            // A mismatch is shown, and the engine runs all the same.
            TXaudioPlayer player(nullptr, std::make_unique<engine::PlayerEngine>(options));
            QCOMPARE(shown, std::vector<std::string>{"Xaudio DLL API Mismatch\rExpected 3,2\rGot 3,1"});
            std::vector<int> seenStates;
            player.OnNotifyPlayerState = [&](toolkit::TObject*, int s) { seenStates.push_back(s); };
            player.InputOpen(dataFile("gapless_b.mp3"));
            player.Play();
            QTRY_COMPARE_WITH_TIMEOUT(seenStates, (std::vector<int>{1, 3}), 5000);
        }
        shown.clear();
        options.Version = ExpectedEngineVersion;
        options.FailStart = true;
        {
            TXaudioPlayer player(nullptr, std::make_unique<engine::PlayerEngine>(options));
            QCOMPARE(shown, std::vector<std::string>{"Cannot Start Xaudio Player"});
            QVERIFY(!player.Started());
            int notified = 0;
            player.OnNotifyPlayerState = [&](toolkit::TObject*, int) { ++notified; };
            player.Priority = 4;
            player.InputOpen(dataFile("gapless_b.mp3"));
            player.Play();
            player.Stop();
            player.Exit();
            QTest::qWait(50);
            QCOMPARE(notified, 0);
        }
        toolkit::SetBoxResponder(nullptr);
    }

    void alsaNullDevicePlays()
    {
        std::mutex m;
        std::vector<std::string> seen, logs;
        qputenv("QUILLO_AUDIO", "alsa:null");
        engine::EngineOptions options;
        options.Log = [&](const std::string& line) {
            std::lock_guard lock(m);
            logs.push_back(line);
        };
        auto backend = std::make_unique<engine::PlayerEngine>(options);
        qunsetenv("QUILLO_AUDIO");
        QVERIFY(backend->Start([&](PlayerNotification n) {
            std::lock_guard lock(m);
            seen.push_back(describe(n));
        }));
        backend->InputOpen(dataFile("gapless_b.mp3"));
        backend->Play();
        const auto statesSeen = [&] {
            std::lock_guard lock(m);
            return states(seen);
        };
        QTRY_COMPARE_WITH_TIMEOUT(statesSeen(), (Lines{"state 1", "state 3"}), 5000);
        backend->Stop();
        QTRY_COMPARE_WITH_TIMEOUT(statesSeen(), (Lines{"state 1", "state 3", "state 0"}), 5000);
        backend->Exit();
        backend.reset();
        QVERIFY2(logs.empty(), logs.empty() ? "" : logs[0].c_str());   // played through ALSA, no fallback
    }
};

QTEST_MAIN(TestEngine)
#include "tst_engine.moc"
