// The PulseAudio output on a private PulseAudio server, with pactl and paplay as the desktop: the
// stream as the mixer lists it, chosen by itself where no PipeWire server answers; its volume
// shared with the desktop and heard at once; a low-latency client beside it; the time after a
// pause and a new track; a server that goes away, stops answering or freezes for a moment.
#include "../PulseServer.h"
#include "OutputRig.h"
#include "engine/output/PulseOutput.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

namespace {

// The one playback stream the server holds, empty when it holds none or several.
QJsonObject theStream(const PulseServer& server)
{
    const QJsonArray streams = server.sinkInputs();
    return streams.size() == 1 ? streams[0].toObject() : QJsonObject();
}

// The rate of the one playback stream, as pactl's short listing ends it ("s16le 2ch 48000Hz"); 0
// when the server holds none or several.
int streamRate(const PulseServer& server)
{
    const QStringList lines = QString::fromUtf8(server.client("pactl", {"list", "short", "sink-inputs"})).split('\n', Qt::SkipEmptyParts);
    if (lines.size() != 1)
        return 0;
    const QRegularExpressionMatch rate = QRegularExpression("(\\d+)Hz").match(lines[0]);
    return rate.hasMatch() ? rate.captured(1).toInt() : 0;
}

QStringList percents(const PulseServer& server)
{
    QStringList all;
    const QJsonObject channels = theStream(server)["volume"].toObject();
    for (const QString& channel : channels.keys())
        all << channels[channel]["value_percent"].toString();
    return all;
}

// Records the sink's monitor as it plays, at low latency, with the time each piece arrived.
class Monitor {
public:
    explicit Monitor(const PulseServer& server)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(server.Environment());
        rec_.setProcessEnvironment(env);
        const QStringList command = server.MonitorCommand();
        rec_.start(command.front(), command.mid(1));
        clock_.start();
    }
    ~Monitor()
    {
        rec_.terminate();
        rec_.waitForFinished(5000);
    }
    // Started and hearing the sink: a sink that renders seconds ahead finishes that block before
    // a new recorder gets audio.
    bool started()
    {
        if (!rec_.waitForStarted(5000))
            return false;
        for (QElapsedTimer t; take() == 0;) {
            if (!t.isValid())
                t.start();
            else if (t.elapsed() > 5000)
                return false;
        }
        return true;
    }
    // Reads what has come; the frames recorded so far.
    int64_t take()
    {
        rec_.waitForReadyRead(10);
        audio_ += rec_.readAllStandardOutput();
        return audio_.size() / 4;
    }
    // Records for ms more milliseconds.
    void record(int ms)
    {
        for (QElapsedTimer t; !t.isValid() || t.elapsed() < ms;) {
            if (!t.isValid())
                t.start();
            take();
        }
    }
    // The loudest sample among frames [from, to).
    int peak(int64_t from, int64_t to) const
    {
        int most = 0;
        for (int64_t i = std::max<int64_t>(from, 0) * 2; i < std::min<int64_t>(to, audio_.size() / 4) * 2; ++i)
            most = std::max(most, std::abs(int(int16_t(uint16_t(uint8_t(audio_[qsizetype(i * 2)])) | uint16_t(uint8_t(audio_[qsizetype(i * 2 + 1)])) << 8))));
        return most;
    }
    int64_t frames() const { return audio_.size() / 4; }

private:
    QProcess rec_;
    QElapsedTimer clock_;
    QByteArray audio_;
};

} // namespace

class TestPulseOutput : public QObject {
    Q_OBJECT

private slots:
    void theStreamNamesTheProgram_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::newRow("asked for") << "pulse";
        QTest::newRow("chosen by itself: no PipeWire server answers") << "";
    }

    // On PulseAudio the mixer lists the stream as on PipeWire: the program's name and icon, as
    // music, under the title of what plays; the volume a person gives Quillo is the stream's,
    // and the audio goes out as decoded.
    void theStreamNamesTheProgram()
    {
        QFETCH(QString, choice);
        PulseServer server(true);
        if (!server.Start())
            QSKIP(qPrintable("no private PulseAudio server could start: " + server.Why()));
        const auto reached = server.ReachedFromHere();
        // The desktop's runtime folder holds no PipeWire server.
        QTemporaryDir none;
        QProcessEnvironment noPipeWire;
        noPipeWire.insert("PIPEWIRE_RUNTIME_DIR", none.path());
        noPipeWire.insert("XDG_RUNTIME_DIR", none.path());
        ScopedEnvironment alone(noPipeWire);
        OutputRig rig(choice.toStdString(), OutputRig::Counted::Yes);
        const auto property = [&](const char* key) {
            const QJsonObject stream = theStream(server);
            return stream.isEmpty() ? QString("not one stream") : stream["properties"][key].toString();
        };

        rig.player->InputOpen(dataFile("tag_v2.mp3"));
        rig.player->Play();
        QTRY_COMPARE_WITH_TIMEOUT(property("media.title"), "V2 Artist - V2 Title", 10000);
        QCOMPARE(property("media.name"), "V2 Artist - V2 Title");
        QCOMPARE(property("application.name"), "Quillo");
        QCOMPARE(property("application.icon_name"), "org.quillo.Quillo");
        QCOMPARE(property("media.role"), "music");
        QTRY_VERIFY_WITH_TIMEOUT(rig.counting.load() && rig.counting.load()->Peak() > 0, 5000);

        rig.player->InputOpen(dataFile("cbr128.mp3"));   // peaks at half of full scale
        rig.player->SetVolume(0.5);                      // the mixer's 50%: an eighth of the amplitude
        rig.player->Play();
        QTRY_COMPARE_WITH_TIMEOUT(percents(server), (QStringList{"50%", "50%"}), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(rig.counting.load()->Peak() > 14000, 5000);
        const int heard = server.MonitorPeak(1000);   // about 2,050 of the file's 16,400
        QVERIFY2(heard > 1200 && heard < 3000, qPrintable(QString::number(heard)));
        QVERIFY2(rig.said().empty(), rig.said().empty() ? "" : rig.said().front().c_str());
    }

    void theDesktopsVolumeIsKept_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("muted");   // the desktop mutes the stream too
        QTest::newRow("Pause and Play") << "pause" << false;
        QTest::newRow("a seek") << "seek" << false;
        QTest::newRow("Next, the same format") << "next" << false;
        QTest::newRow("a new format: a new stream") << "format" << false;
        QTest::newRow("muted: Pause and Play") << "pause" << true;
        QTest::newRow("muted: a new format: a new stream") << "format" << true;
    }

    // The desktop turns Quillo's stream down (pactl set-sink-input-volume), and may mute it: the
    // engine reports them as its own, on the mixer's scale, and the stream keeps them through
    // Pause and Play, a seek, the next track and a new stream for a new format.
    void theDesktopsVolumeIsKept()
    {
        QFETCH(QString, change);
        QFETCH(bool, muted);
        PulseServer server(true);
        if (!server.Start())
            QSKIP(qPrintable("no private PulseAudio server could start: " + server.Why()));
        const auto reached = server.ReachedFromHere();
        OutputRig rig("pulse", OutputRig::Counted::Yes);

        rig.player->InputOpen(dataFile("cbr128.mp3"));   // 3.5 s
        rig.player->Play();
        QTRY_VERIFY_WITH_TIMEOUT(!theStream(server).isEmpty(), 10000);
        const int index = theStream(server)["index"].toInt();
        QVERIFY(!server.client("pactl", {"set-sink-input-volume", QString::number(index), "50%"}).isNull());
        QTRY_COMPARE_WITH_TIMEOUT(percents(server), (QStringList{"50%", "50%"}), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.lastVolume(), std::string("volume 0.500"), 5000);
        const std::string reported = muted ? "volume 0.500 muted" : "volume 0.500";
        if (muted) {
            QVERIFY(!server.client("pactl", {"set-sink-input-mute", QString::number(index), "1"}).isNull());
            QTRY_VERIFY_WITH_TIMEOUT(theStream(server)["mute"].toBool(), 5000);
            QTRY_COMPARE_WITH_TIMEOUT(rig.lastVolume(), reported, 5000);
        }

        if (change == "pause") {
            rig.player->Pause();
            QTest::qWait(300);
            rig.player->Play();
        } else if (change == "seek") {
            rig.player->InputSeek(100, 400);
        } else if (change == "next") {
            rig.player->InputOpen(dataFile("vbr_xing.mp3"));
            rig.player->Play();
        } else if (change == "format") {
            rig.player->InputOpen(dataFile("stereo48.mp3"));
            rig.player->Play();
            QTRY_VERIFY_WITH_TIMEOUT(!theStream(server).isEmpty() && theStream(server)["index"].toInt() != index, 10000);
            QCOMPARE(streamRate(server), 48000);
        }
        QTest::qWait(700);
        QCOMPARE(percents(server), (QStringList{"50%", "50%"}));
        QCOMPARE(theStream(server)["mute"].toBool(), muted);
        QCOMPARE(rig.lastVolume(), reported);
        const std::vector<std::string> volumes = rig.notices("volume ");
        QVERIFY(std::find(volumes.begin(), volumes.end(), "volume 1.000") == volumes.end());
        if (muted) {
            // Unmuted in the mixer, it is heard at the volume it kept.
            const QString now = QString::number(theStream(server)["index"].toInt());
            QVERIFY(!server.client("pactl", {"set-sink-input-mute", now, "0"}).isNull());
            QTRY_COMPARE_WITH_TIMEOUT(rig.lastVolume(), std::string("volume 0.500"), 5000);
            QCOMPARE(percents(server), (QStringList{"50%", "50%"}));
        }
        QVERIFY2(rig.said().empty(), rig.said().empty() ? "" : rig.said().front().c_str());
    }

    // A person turns Quillo down (MPRIS Volume) while the server holds seconds of its audio:
    // the sink plays it quieter within a tenth of a second, not once the buffer has played out.
    void aVolumeChangeIsHeardAtOnce()
    {
        PulseServer server(true);
        if (!server.Start())
            QSKIP(qPrintable("no private PulseAudio server could start: " + server.Why()));
        const auto reached = server.ReachedFromHere();
        QTemporaryDir dir;
        const QString track = dir.filePath("long.mp3");
        QVERIFY(writeRepeated(track, "piece_cbr320.mp3", 3));   // 9 s, peaks near full scale
        OutputRig rig("pulse", OutputRig::Counted::Yes);
        rig.player->InputOpen(track.toStdString());
        rig.player->Play();
        QTRY_VERIFY_WITH_TIMEOUT(!theStream(server).isEmpty(), 10000);
        Monitor monitor(server);
        QVERIFY(monitor.started());
        monitor.record(1500);
        const int before = monitor.peak(monitor.frames() - 22050, monitor.frames());
        QVERIFY2(before > 12000, qPrintable(QString::number(before)));
        // What the recorder hears from now on came from the sink after the change.
        const int64_t asked = monitor.take();
        rig.player->SetVolume(0.1);
        monitor.record(1000);
        // The first tenth of a second whose loudest sample is a tenth of what it was, and all
        // after it.
        int64_t quiet = -1;
        for (int64_t at = asked; at + 4410 <= monitor.frames(); at += 441) {
            if (monitor.peak(at, monitor.frames()) < before / 5) {
                quiet = at;
                break;
            }
        }
        QVERIFY2(quiet >= 0, "never quieter");
        const int64_t late = (quiet - asked) * 1000 / 44100;
        qInfo("heard %lld ms after it was asked for", (long long)late);
        // A tenth of a second, and as much again for the recorder's own latency on a busy machine.
        QVERIFY2(late <= 200, qPrintable(QString::number(late)));
        QVERIFY2(rig.said().empty(), rig.said().empty() ? "" : rig.said().front().c_str());
    }

    // A program that plays at low latency (a call, a game, a level meter) arrives mid-track:
    // Quillo's stream plays on to the track's end, heard all along, with nothing said.
    void aLowLatencyClientLeavesItPlaying()
    {
        PulseServer server(true);
        if (!server.Start())
            QSKIP(qPrintable("no private PulseAudio server could start: " + server.Why()));
        const auto reached = server.ReachedFromHere();
        QTemporaryDir dir;
        const QString wav = dir.filePath("long.wav");
        {
            // 14 s of quiet noise, 44.1 kHz stereo.
            QFile out(wav);
            QVERIFY(out.open(QIODevice::WriteOnly));
            const quint32 frames = 14 * 44100, bytes = frames * 4;
            QByteArray header("RIFF");
            const auto le32 = [&](quint32 v) { for (int i = 0; i < 4; ++i) header.append(char((v >> (8 * i)) & 0xff)); };
            const auto le16 = [&](quint16 v) { header.append(char(v & 0xff)); header.append(char(v >> 8)); };
            le32(36 + bytes);
            header.append("WAVEfmt ");
            le32(16); le16(1); le16(2); le32(44100); le32(44100 * 4); le16(4); le16(16);
            header.append("data");
            le32(bytes);
            out.write(header);
            QByteArray samples(int(bytes), '\0');
            for (int i = 0; i < samples.size(); i += 2)
                samples[i] = char(i % 7);
            out.write(samples);
        }
        const QString track = dir.filePath("long.mp3");
        QVERIFY(writeRepeated(track, "piece_cbr320.mp3", 4));   // 12 s
        OutputRig rig("pulse", OutputRig::Counted::Yes);
        const auto stopped = [&] {
            const std::vector<std::string> states = rig.notices("state ");
            return !states.empty() && states.back() == "state 3";
        };

        rig.player->InputOpen(track.toStdString());
        rig.player->Play();
        QTRY_COMPARE_WITH_TIMEOUT(server.Streams(), 1, 10000);
        QTest::qWait(1000);
        QProcess other;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(server.Environment());
        other.setProcessEnvironment(env);
        other.start("paplay", {"--latency-msec=10", wav});
        QVERIFY(other.waitForStarted(5000));
        QTRY_COMPARE_WITH_TIMEOUT(server.Streams(), 2, 5000);
        // Heard beside it, above the other's quiet noise, in every half second to near the end.
        Monitor monitor(server);
        QVERIFY(monitor.started());
        monitor.record(7000);
        for (int64_t at = 44100 / 5; at + 22050 <= monitor.frames(); at += 22050)
            QVERIFY2(monitor.peak(at, at + 22050) > 1000, qPrintable(QString("silent %1 s after the other began").arg(double(at) / 44100 + 1)));
        QVERIFY(monitor.frames() > 44100 * 6);
        QCOMPARE(server.Streams(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(stopped(), 15000);
        other.kill();
        other.waitForFinished(5000);
        QVERIFY2(rig.said().empty(), rig.said().empty() ? "" : rig.said().front().c_str());
        QVERIFY2(rig.counting.load()->Taken() > 44100 * 11, std::to_string(rig.counting.load()->Taken()).c_str());
    }

    // The server wakes Quillo once for each block the sink renders ahead, so the stream lets the
    // sink render blocks as long as it allows (2 s for the null sink, paplay's too): the sink is
    // asked for the whole, not for the half that a refill as large as the start fill leaves.
    void theSinkRendersAsFarAheadAsItCan()
    {
        PulseServer server(true);
        if (!server.Start())
            QSKIP(qPrintable("no private PulseAudio server could start: " + server.Why()));
        const auto reached = server.ReachedFromHere();
        QTemporaryDir dir;
        const QString track = dir.filePath("long.mp3");
        QVERIFY(writeRepeated(track, "piece_cbr320.mp3", 3));   // 9 s
        OutputRig rig("pulse", OutputRig::Counted::Yes);
        const auto configured = [&] {
            const QJsonArray sinks = QJsonDocument::fromJson(server.client("pactl", {"--format=json", "list", "sinks"})).array();
            return sinks.size() == 1 ? sinks[0]["latency"]["configured"].toDouble() : -1.0;
        };
        rig.player->InputOpen(track.toStdString());
        rig.player->Play();
        const QString waited = server.WaitForStreams(1, 10000);
        QVERIFY2(waited.isEmpty(), qPrintable(waited));
        QTRY_VERIFY_WITH_TIMEOUT(rig.lastTime() >= 100, 5000);
        QVERIFY2(configured() >= 1.9e6, qPrintable(QString("%1 us").arg(configured())));
        QVERIFY2(rig.said().empty(), rig.said().empty() ? "" : rig.said().front().c_str());
    }

    void theEndIsAnnouncedAsItIsHeard_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("ms");   // its length
        QTest::newRow("shorter than the sink renders ahead") << "stereo48.mp3" << 1500;
        QTest::newRow("longer than that") << "cbr128.mp3" << 3500;
    }

    // The end of a track is announced a quarter of a second before its sound ends, however
    // much of it the sink had rendered ahead when the stream ran dry (the silence it renders
    // after the last of the audio does not count as audio).
    void theEndIsAnnouncedAsItIsHeard()
    {
        QFETCH(QString, file);
        QFETCH(int, ms);
        PulseServer server(true);
        if (!server.Start())
            QSKIP(qPrintable("no private PulseAudio server could start: " + server.Why()));
        const auto reached = server.ReachedFromHere();
        OutputRig rig("pulse", OutputRig::Counted::Yes);
        const auto ended = [&] {
            const std::vector<std::string> states = rig.notices("state ");
            return std::find(states.begin(), states.end(), "state 3") != states.end();
        };
        rig.player->InputOpen(dataFile(qPrintable(file)));
        QElapsedTimer t;
        t.start();
        rig.player->Play();
        QTRY_VERIFY_WITH_TIMEOUT(ended(), ms + 5000);
        const qint64 at = t.elapsed();
        qInfo("announced %lld ms after Play", (long long)at);
        // A quarter of a second early, and as much again either way for a busy machine; a
        // count that took the rendered silence for audio was a second out.
        QVERIFY2(at >= ms - 250 - 250 && at <= ms - 250 + 500, qPrintable(QString::number(at)));
        QVERIFY2(rig.said().empty(), rig.said().empty() ? "" : rig.said().front().c_str());
    }

    // Pause, then a new track and Play (Next while paused): its time runs from the start at
    // once, as its sound does.
    void theTimeRunsAtOnceAfterPauseAndANewTrack()
    {
        PulseServer server(true);
        if (!server.Start())
            QSKIP(qPrintable("no private PulseAudio server could start: " + server.Why()));
        const auto reached = server.ReachedFromHere();
        OutputRig rig("pulse", OutputRig::Counted::Yes);
        rig.player->InputOpen(dataFile("cbr128.mp3"));
        rig.player->Play();
        QTRY_VERIFY_WITH_TIMEOUT(rig.lastTime() >= 100, 10000);
        rig.player->Pause();
        QTest::qWait(500);
        rig.player->InputOpen(dataFile("vbr_xing.mp3"));   // 44.1 kHz stereo as well: the same stream
        rig.forget();
        QElapsedTimer t;
        rig.player->Play();
        t.start();
        QTRY_VERIFY_WITH_TIMEOUT(rig.lastTime() >= 50, 5000);
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        // Not ahead of what is heard either.
        QVERIFY2(rig.lastTime() <= t.elapsed() / 10 + 20, qPrintable(QString("%1 after %2 ms").arg(rig.lastTime()).arg(t.elapsed())));
        QVERIFY(server.MonitorPeak(500) > 1000);
        QVERIFY2(rig.said().empty(), rig.said().empty() ? "" : rig.said().front().c_str());
    }

    void aLostServerIsNoticedAndTriedAgain_data()
    {
        QTest::addColumn<bool>("freeze");
        QTest::addColumn<QString>("notice");
        QTest::newRow("the server ends") << false << "PulseAudio: ";
        QTest::newRow("the server stops answering") << true << "PulseAudio: does not answer";
    }

    // The server goes away or stops answering mid-track: one notice within a few seconds, the
    // track plays on silently at its pace, and once the server is back the rest of the track
    // plays there, without a new Play.
    void aLostServerIsNoticedAndTriedAgain()
    {
        QFETCH(bool, freeze);
        QFETCH(QString, notice);
        PulseServer server(true);
        if (!server.Start())
            QSKIP(qPrintable("no private PulseAudio server could start: " + server.Why()));
        const auto reached = server.ReachedFromHere();
        QTemporaryDir dir;
        const QString track = dir.filePath("long.mp3");
        QVERIFY(writeRepeated(track, "piece_cbr320.mp3", 5));   // 15 s
        OutputRig rig("pulse", OutputRig::Counted::Yes);
        rig.player->InputOpen(track.toStdString());
        rig.player->Play();
        QTRY_COMPARE_WITH_TIMEOUT(server.Streams(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(rig.lastTime() >= 100, 5000);
        QElapsedTimer lost;
        lost.start();
        if (freeze)
            server.Freeze(true);
        else
            server.Stop();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.said().empty(), 6000);
        const qint64 noticed = lost.elapsed();
        qInfo("noticed %lld ms after the loss", (long long)noticed);
        // The stall time and the answer time, and a second for a busy machine.
        QVERIFY2(noticed < (freeze ? 4000 : 1500), qPrintable(QString::number(noticed)));
        QCOMPARE(rig.said().size(), size_t(1));
        QVERIFY2(QString::fromStdString(rig.said().front()).startsWith(notice), rig.said().front().c_str());
        QVERIFY2(rig.said().front().find("playing silently through the null output") != std::string::npos, rig.said().front().c_str());
        const int atLoss = rig.lastTime();
        QTest::qWait(1000);
        QVERIFY2(rig.lastTime() >= atLoss + 50, qPrintable(QString("%1 then %2").arg(atLoss).arg(rig.lastTime())));
        if (freeze)
            server.Freeze(false);
        else
            QVERIFY2(server.Start(), qPrintable(server.Why()));
        // Back within a try or two, in the same track, heard at the sink. The stream listed first
        // may still be the lost one, which a server waking from its freeze has yet to let go.
        QTRY_COMPARE_WITH_TIMEOUT(server.Streams(), 1, 5000);
        Monitor monitor(server);
        QVERIFY(monitor.started());
        monitor.record(3000);
        QVERIFY2(monitor.peak(44100 / 5, monitor.frames()) > 1000, qPrintable(QString::number(monitor.peak(0, monitor.frames()))));
        QCOMPARE(rig.notices("state ").back(), "state 1");
        QCOMPARE(rig.said().size(), size_t(1));
    }

    // A server that stands still for a moment, shorter than the stall time, is waited for:
    // the same stream plays on, and nothing is said.
    void aServerFrozenForAMomentIsWaitedFor()
    {
        PulseServer server(true);
        if (!server.Start())
            QSKIP(qPrintable("no private PulseAudio server could start: " + server.Why()));
        const auto reached = server.ReachedFromHere();
        QTemporaryDir dir;
        const QString track = dir.filePath("long.mp3");
        QVERIFY(writeRepeated(track, "piece_cbr320.mp3", 3));   // 9 s
        OutputRig rig("pulse", OutputRig::Counted::Yes);
        rig.player->InputOpen(track.toStdString());
        rig.player->Play();
        QTRY_VERIFY_WITH_TIMEOUT(!theStream(server).isEmpty(), 10000);
        const int index = theStream(server)["index"].toInt();
        QTRY_VERIFY_WITH_TIMEOUT(rig.lastTime() >= 100, 5000);
        server.Freeze(true);
        QTest::qWait(1000);
        server.Freeze(false);
        QTest::qWait(2500);
        QCOMPARE(theStream(server)["index"].toInt(), index);
        Monitor monitor(server);
        QVERIFY(monitor.started());
        monitor.record(1500);
        QVERIFY2(monitor.peak(44100 / 5, monitor.frames()) > 1000, qPrintable(QString::number(monitor.peak(0, monitor.frames()))));
        QVERIFY2(rig.said().empty(), rig.said().empty() ? "" : rig.said().front().c_str());
    }
};

QTEST_MAIN(TestPulseOutput)
#include "tst_pulse_output.moc"
