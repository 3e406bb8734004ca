// quillo-play from outside: its lines, its exit status, seeking, the WAV output, inputs that are
// not plain files; on a sound server (PulseAudio, PipeWire natively and through its ALSA
// plugin): the output chosen by itself, changes of format between tracks, and a server that
// goes away while it plays.
#include "../SoundServers.h"

#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <vector>

namespace {

struct Run {
    int status = -1;
    QStringList out;
    QString err;
};

// fileSizeLimit: a limit on the size of files the run writes (a disk that fills up), 0 none.
Run play(const QStringList& args, const QString& workingFolder = {}, rlim_t fileSizeLimit = 0)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QUILLO_AUDIO");
    p.setProcessEnvironment(env);
    if (!workingFolder.isEmpty())
        p.setWorkingDirectory(workingFolder);
    if (fileSizeLimit)
        p.setChildProcessModifier([fileSizeLimit] {
            // A write past the limit fails with EFBIG instead of ending the process.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        });
    p.start(QUILLO_PLAY, args);
    Run r;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QString data(const char* name)
{
    return qEnvironmentVariable("QUILLO_TEST_DATA") + "/" + name;
}

// This process's environment for a player that reaches the server and chooses its output itself.
QProcessEnvironment reaching(const SoundServer& server)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QUILLO_AUDIO");
    env.insert(server.Environment());
    return env;
}

// The first frame of a stream without tags: one valid frame on its own.
QByteArray firstFrame(const QString& file)
{
    QFile f(file);
    f.open(QIODevice::ReadOnly);
    const QByteArray head = f.read(4);
    static const int kbits[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    const int bitrate = kbits[uchar(head[2]) >> 4];   // MPEG-1 layer III at 44.1 kHz
    const int size = 144 * bitrate * 1000 / 44100 + ((uchar(head[2]) >> 1) & 1);
    f.seek(0);
    return f.read(size);
}

QStringList starting(const QStringList& lines, const QString& prefix)
{
    QStringList out;
    for (const QString& l : lines)
        if (l.startsWith(prefix))
            out << l;
    return out;
}

} // namespace

class TestQuilloPlay : public QObject {
    Q_OBJECT

private slots:
    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no files") << QStringList{};
        QTest::newRow("unknown option") << QStringList{"--loud", data("cbr128.mp3")};
        QTest::newRow("unknown output") << QStringList{"--output", "oss", data("cbr128.mp3")};
        QTest::newRow("fast on a device") << QStringList{"--output", "alsa:null", "--fast", data("cbr128.mp3")};
        QTest::newRow("seek without a range") << QStringList{"--seek", "200", data("cbr128.mp3")};
        QTest::newRow("negative seek") << QStringList{"--seek", "-1/4", data("cbr128.mp3")};
        QTest::newRow("volume above one") << QStringList{"--volume", "1.5", data("cbr128.mp3")};
        QTest::newRow("volume not a number") << QStringList{"--volume", "loud", data("cbr128.mp3")};
    }

    void usageErrors()
    {
        QFETCH(QStringList, args);
        const Run r = play(args);
        QCOMPARE(r.status, 2);
        QVERIFY(r.err.contains("usage: quillo-play"));
        QVERIFY(r.out.isEmpty());
    }

    void playsFilesInOrderAndPrintsEveryNotification()
    {
        const Run r = play({"--output", "null", "--fast", data("cbr128.mp3"), data("tag_v2.mp3")});
        QCOMPARE(r.status, 0);
        QVERIFY(r.err.isEmpty());
        const QRegularExpression grammar(
            "^(state [0-3]|name .+|duration \\d+|stream [12] [123] \\d+ \\d+ [0-3]|position \\d+ 400|timecode \\d+ \\d+ \\d+ \\d+)$");
        for (const QString& l : r.out)
            QVERIFY2(grammar.match(l).hasMatch(), qPrintable(l));
        // The name comes at once; stream and duration once the file is measured, while it plays,
        // which may be before or after the playing state arrives.
        QCOMPARE(r.out.value(0), "name cbr128.mp3");
        const qsizetype end = r.out.indexOf("state 3");
        QVERIFY(r.out.indexOf("state 1") > 0 && r.out.indexOf("state 1") < r.out.indexOf(QRegularExpression("timecode .*")));
        QVERIFY(r.out.indexOf("stream 1 3 128 44100 1") < end);
        QVERIFY(r.out.indexOf("duration 3") < end);
        QCOMPARE(r.out.count("duration 3"), 1);
        QCOMPARE(starting(r.out, "state "), (QStringList{"state 1", "state 3", "state 1", "state 3", "state 0"}));
        QCOMPARE(starting(r.out, "name "), (QStringList{"name cbr128.mp3", "name V2 Artist - V2 Title"}));
        // Time codes follow the audio even unpaced: about ten per second of it, 3.5 s and 2.5 s.
        const int timecodes = int(starting(r.out, "timecode ").size());
        QVERIFY2(timecodes >= 55 && timecodes <= 65, qPrintable(QString::number(timecodes)));
        QVERIFY(r.out.contains("timecode 0 0 3 50"));
    }

    void anUnplayableFileIsPassedOverAndCounted()
    {
        const QString missing = data("no-such.mp3");
        const Run r = play({"--output", "null", "--fast", missing, data("tag_v1.mp3")});
        QCOMPARE(r.status, 1);
        QCOMPARE(r.err.count("cannot play"), 1);
        QVERIFY(r.err.contains(missing));
        QCOMPARE(starting(r.out, "state "), (QStringList{"state 3", "state 1", "state 3", "state 0"}));
        QVERIFY(r.out.contains("name V1 Artist - V1 Title"));
    }

    // Each file starts where the seek puts it: its first time code is the seek's, and no time
    // code of it comes before that (they follow what is heard, so none of its start played).
    void seeksEachFileOnceItStarts()
    {
        const Run r = play({"--output", "null", "--fast", "--seek", "200/400", data("cbr128.mp3"), data("cbr128.mp3")});
        QCOMPARE(r.status, 0);
        const qsizetype second = r.out.indexOf("name cbr128.mp3", 1);
        QCOMPARE(r.out.value(0), "name cbr128.mp3");
        QVERIFY(second > 0);
        for (const QStringList& file : {r.out.mid(0, second), r.out.mid(second)}) {
            QVERIFY(file.contains("state 1"));
            const QStringList times = starting(file, "timecode ");
            QVERIFY(!times.isEmpty());
            QCOMPARE(times.first(), "timecode 0 0 1 75");
            for (const QString& t : times) {
                const QStringList f = t.split(' ');
                QVERIFY2(f[3].toInt() * 100 + f[4].toInt() >= 175, qPrintable(t));
            }
        }
    }

    void writesTheAudioToAWavFile()
    {
        QTemporaryDir dir;
        const QString wav = dir.filePath("out.wav");
        const Run r = play({"--output", "wav:" + wav, "--fast", data("cbr128.mp3")});
        QCOMPARE(r.status, 0);
        QFile f(wav);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QCOMPARE(bytes.left(4), QByteArray("RIFF"));
        QCOMPARE(bytes.size(), 44 + 154350 * 4);   // 3.5 s of 16-bit stereo
    }

    // --volume scales what is written, on the mixers' scale: 0.5 gives an eighth of the full peak.
    void playsAtTheVolumeGiven()
    {
        QTemporaryDir dir;
        const auto peak = [&](const QString& name, const QStringList& volume) {
            const QString wav = dir.filePath(name);
            const Run r = play(volume + QStringList{"--output", "wav:" + wav, "--fast", data("cbr128.mp3")});
            QFile f(wav);
            if (r.status != 0 || !f.open(QIODevice::ReadOnly))
                return -1;
            const QByteArray bytes = f.readAll().mid(44);
            const auto* s = reinterpret_cast<const int16_t*>(bytes.constData());
            int p = 0;
            for (qsizetype i = 0; i < bytes.size() / 2; ++i)
                p = std::max(p, std::abs(int(s[i])));
            return p;
        };
        const int full = peak("full.wav", {});
        const int eighth = peak("eighth.wav", {"--volume", "0.5"});
        QVERIFY(full > 10000);
        QVERIFY2(std::abs(eighth - full / 8) <= 2, qPrintable(QString("%1 of %2").arg(eighth).arg(full)));
    }

    void pacesInRealTime()
    {
        QElapsedTimer t;
        t.start();
        const Run r = play({"--output", "null", data("mpeg25_8k.mp3")});   // 2.66 s
        QCOMPARE(r.status, 0);
        QVERIFY2(t.elapsed() >= 2500, qPrintable(QString::number(t.elapsed())));
    }

    void inputsThatAreNotPlainFilesAreRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("socket") << "socket";
        QTest::newRow("device") << "device";
    }

    // Opening never waits for a writer or a device: the file is refused and the next one plays.
    void inputsThatAreNotPlainFilesAreRefused()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString name = dir.filePath("x.mp3");
        const QByteArray native = QFile::encodeName(name);
        int fd = -1;
        if (kind == "fifo") {
            QCOMPARE(mkfifo(native.constData(), 0600), 0);
        } else if (kind == "socket") {
            fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            QVERIFY(size_t(native.size()) < sizeof address.sun_path);
            std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
            QCOMPARE(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        } else {
            QVERIFY(QFile::link("/dev/zero", name));
        }
        const Run r = play({"--output", "null", "--fast", name, data("tag_v1.mp3")});
        if (fd >= 0)
            ::close(fd);
        QCOMPARE(r.status, 1);
        QCOMPARE(r.err, "quillo-play: cannot play " + name + ": not a regular file\n");
        QCOMPARE(starting(r.out, "state "), (QStringList{"state 3", "state 1", "state 3", "state 0"}));
        QVERIFY(r.out.contains("name V1 Artist - V1 Title"));
    }

    void wavWriteFailuresAreErrors_data()
    {
        QTest::addColumn<QString>("target");   // relative: inside a temporary folder
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a full device") << "/dev/full" << 0 << "No space left on device";
        QTest::newRow("a disk that fills up mid-track") << "out.wav" << 100000 << "File too large";
    }

    void wavWriteFailuresAreErrors()
    {
        QFETCH(QString, target);
        QFETCH(int, limit);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        if (!target.startsWith('/'))
            target = dir.filePath(target);
        const Run r = play({"--output", "wav:" + target, "--fast", data("cbr128.mp3")}, {}, rlim_t(limit));
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("cannot play " + data("cbr128.mp3") + ": " + target + ": " + reason), qPrintable(r.err));
    }

    void aStreamOfOneFramePlays_data()
    {
        QTest::addColumn<QByteArray>("tail");
        QTest::newRow("alone") << QByteArray();
        QTest::newRow("with an ID3v1 tag") << QByteArray("TAG").leftJustified(128, ' ');
    }

    void aStreamOfOneFramePlays()
    {
        QFETCH(QByteArray, tail);
        QTemporaryDir dir;
        QFile one(dir.filePath("one.mp3"));
        QVERIFY(one.open(QIODevice::WriteOnly));
        one.write(firstFrame(data("piece_cbr320.mp3")) + tail);
        one.close();
        const Run r = play({"--output", "null", "--fast", one.fileName()});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        QCOMPARE(starting(r.out, "state "), (QStringList{"state 1", "state 3", "state 0"}));
        QCOMPARE(starting(r.out, "stream "), QStringList{"stream 1 3 320 44100 1"});
        QCOMPARE(r.out.last(), "state 0");
        QVERIFY(r.out.contains("timecode 0 0 0 2"));   // 1152 samples
    }

    // A file's name reaches the terminal escaped as ls -b shows it: an escape sequence or a line
    // break in a name cannot change what the terminal shows.
    void namesOnStderrAreEscaped()
    {
        QTemporaryDir dir;
        const QString name = QStringLiteral("\x1b]0;title\x07red\x1b[31m\nline.mp3");
        QVERIFY(QFile::copy(data("one_second.mp3"), dir.filePath("x.mp3")));
        QFile bad(dir.filePath(name));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write(QByteArray(4096, 'x'));
        bad.close();
        const Run r = play({"--output", "null", "--fast", name, "x.mp3"}, dir.path());
        QVERIFY2(r.err.startsWith("quillo-play: cannot play \\033]0;title\\ared\\033[31m\\nline.mp3: "),
                 qPrintable(r.err));
        QVERIFY(!r.err.contains(QChar(0x1b)));
        QCOMPARE(r.err.count('\n'), 1);
    }

    // A letter and a colon before a name without a backslash is no drive path: on Linux that is
    // a file of that name in the working folder.
    void aColonInARelativeNameIsPartOfTheName()
    {
        QTemporaryDir dir;
        QVERIFY(QFile::copy(data("tag_v1.mp3"), dir.filePath("c:song.mp3")));
        const Run r = play({"--output", "null", "--fast", "c:song.mp3"}, dir.path());
        QCOMPARE(r.status, 0);
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        QVERIFY(r.out.contains("name V1 Artist - V1 Title"));
    }

    void soundServerGoesAwayWhilePlaying_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("freeze");
        QTest::addColumn<QString>("reason");   // said in the notice
        QTest::newRow("PulseAudio ends") << "pulse" << false << "ALSA device pulse: Input/output error";
        QTest::newRow("PulseAudio stops answering") << "pulse" << true << "ALSA device pulse: takes no audio";
        QTest::newRow("PipeWire is killed") << "pipewire" << false << "PipeWire: the server went away";
        QTest::newRow("PipeWire stops answering") << "pipewire" << true << "PipeWire: does not answer";
        QTest::newRow("PipeWire's ALSA plugin: the server is killed") << "pipewire-alsa" << false << "ALSA device pipewire: ";
        QTest::newRow("PipeWire's ALSA plugin: the server stops answering")
            << "pipewire-alsa" << true << "ALSA device pipewire: takes no audio";
    }

    // Playing to a private server that goes away mid-track: one notice within about a second,
    // the track plays on silently with its time running at its own pace, memory stays flat, and
    // the next track reaches the server once it is back.
    void soundServerGoesAwayWhilePlaying()
    {
        QFETCH(QString, kind);
        QFETCH(bool, freeze);
        QFETCH(QString, reason);
        const std::unique_ptr<SoundServer> server = MakeSoundServer(kind);
        if (!server->Start())
            QSKIP(qPrintable("no private " + kind + " server could start: " + server->Why()));
        // A first track long enough for the server to come back before it ends: 9 s.
        QTemporaryDir dir;
        const QString first = dir.filePath("long.mp3");
        {
            QFile piece(data("piece_cbr320.mp3"));
            QVERIFY(piece.open(QIODevice::ReadOnly));
            const QByteArray bytes = piece.readAll();
            QFile out(first);
            QVERIFY(out.open(QIODevice::WriteOnly));
            for (int i = 0; i < 3; ++i)
                out.write(bytes);
        }
        QProcess p;
        p.setProcessEnvironment(reaching(*server));
        QElapsedTimer playing;
        playing.start();
        p.start(QUILLO_PLAY, {"--output", server->Output(), first, data("cbr128.mp3")});
        QByteArray out, err;
        const auto lines = [&] {
            out += p.readAllStandardOutput();
            err += p.readAllStandardError();
            return QString::fromUtf8(out.left(out.lastIndexOf('\n') + 1)).split('\n', Qt::SkipEmptyParts);
        };
        // The time of the last time code of the first track, in seconds.
        const auto firstTrackTime = [&] {
            const QStringList all = lines();
            const qsizetype second = all.indexOf("name cbr128.mp3");
            const QStringList times = starting(second < 0 ? all : all.mid(0, second), "timecode ");
            if (times.isEmpty())
                return 0.0;
            const QStringList f = times.last().split(' ');
            return f[1].toInt() * 3600 + f[2].toInt() * 60 + f[3].toInt() + f[4].toInt() / 100.0;
        };
        // The program's resident memory in kB.
        const auto resident = [&] {
            QFile status("/proc/" + QString::number(p.processId()) + "/status");
            if (!status.open(QIODevice::ReadOnly))
                return 0;
            const QString text = QString::fromUtf8(status.readAll());
            return text.section("VmRSS:", 1, 1).trimmed().section(' ', 0, 0).toInt();
        };

        const QString reached = server->WaitForStreams(1, 20000);
        QVERIFY2(reached.isEmpty(), qPrintable(reached));
        QTRY_VERIFY_WITH_TIMEOUT(firstTrackTime() >= 1.0, 10000);
        const int before = resident();
        QElapsedTimer lost;
        lost.start();
        if (freeze)
            server->Freeze(true);
        else
            server->Stop();
        // Said at most 1.5 s after the loss (a frozen server is known by a device that stood
        // still for that long), with two seconds more for busy cores and a sanitizer build (a
        // loaded run of the whole suite took 2.75 s); meanwhile and for a second after, the
        // program grows by no more than a little.
        int most = before;
        while (!(lines(), err.contains("playing silently")) && lost.elapsed() < 5000) {
            most = std::max(most, resident());
            QTest::qWait(20);
        }
        QVERIFY2(err.contains("playing silently"), err.constData());
        const qint64 noticed = lost.elapsed();
        QVERIFY2(noticed < 3500, qPrintable(QString::number(noticed)));
        qInfo("noticed %lld ms after the loss", noticed);
        for (QElapsedTimer after; !after.isValid() || after.elapsed() < 1000; QTest::qWait(50)) {
            if (!after.isValid())
                after.start();
            most = std::max(most, resident());
        }
        QVERIFY2(most - before < 20 * 1024, qPrintable(QString("%1 kB, then at most %2 kB").arg(before).arg(most)));
        if (freeze)
            server->Freeze(false);
        else
            QVERIFY2(server->Start(), qPrintable(server->Why()));

        // The second track opens the device again and reaches the server. The first one played
        // silently at its own pace: its 9.09 s less the notice of its end, a quarter second.
        QTRY_VERIFY_WITH_TIMEOUT(lines().contains("name cbr128.mp3"), 15000);
        QVERIFY2(playing.elapsed() >= 8500, qPrintable(QString::number(playing.elapsed())));
        const QString back = server->WaitForStreams(1, 15000);
        QVERIFY2(back.isEmpty(), qPrintable(back));
        QVERIFY(p.waitForFinished(15000));
        const QStringList all = lines();
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(err.count('\n'), 1);
        QVERIFY2(err.contains(reason.toUtf8()), err.constData());
        QCOMPARE(starting(all, "state "), (QStringList{"state 1", "state 3", "state 1", "state 3", "state 0"}));
        // The first track's time ran on to its end through the null output (9.09 s), and its
        // end was announced about when it was heard.
        const QStringList times = starting(all.mid(0, all.indexOf("state 3")), "timecode ");
        const QStringList last = times.last().split(' ');
        QVERIFY2(last[3].toInt() * 100 + last[4].toInt() >= 850, qPrintable(times.last()));
        // A tenth of a second apart on a short track once the device plays, also while its
        // buffer is full and before and after the loss (a gap of a few tenths for a busy
        // machine; a busy sound server may take longer to start).
        int previous = 100;
        for (const QString& t : times) {
            const QStringList f = t.split(' ');
            const int at = f[3].toInt() * 100 + f[4].toInt();
            QVERIFY2(at <= 100 || at - previous <= 40, qPrintable(t));
            previous = std::max(previous, at);
        }
    }

    void aSoundServerThatDoesNotAnswerIsNotAskedForEachTrack_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<int>("threads");   // at most: the program's two and those of one open
        QTest::newRow("PulseAudio") << "pulse" << "ALSA device pulse: does not answer" << 4;
        QTest::newRow("PipeWire") << "pipewire" << "PipeWire: does not answer" << 4;
        // The plugin opens at once and then stands still; it runs two threads of its own.
        QTest::newRow("PipeWire's ALSA plugin") << "pipewire-alsa" << "ALSA device pipewire: takes no audio" << 5;
    }

    // A sound server that stops answering before playback starts: the device is asked once, and
    // not again for each track while that first open still waits; one notice. Every track
    // plays silently.
    void aSoundServerThatDoesNotAnswerIsNotAskedForEachTrack()
    {
        QFETCH(QString, kind);
        QFETCH(QString, notice);
        QFETCH(int, threads);
        const std::unique_ptr<SoundServer> server = MakeSoundServer(kind);
        if (!server->Start())
            QSKIP(qPrintable("no private " + kind + " server could start: " + server->Why()));
        server->Freeze(true);
        QTemporaryDir dir;
        const QString name = dir.filePath("short.mp3");   // ten frames: 0.26 s
        {
            QFile out(name);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(firstFrame(data("piece_cbr320.mp3")).repeated(10));
        }
        QProcess p;
        p.setProcessEnvironment(reaching(*server));
        QElapsedTimer t;
        t.start();
        p.start(QUILLO_PLAY, QStringList{"--output", server->Output()} + QStringList(6, name));
        QVERIFY(p.waitForStarted());
        // Each open left waiting would leave its threads behind (the device's and the sound
        // client's): at most one such open is in the air.
        const QString tasks = "/proc/" + QString::number(p.processId()) + "/task";
        qsizetype most = 0;
        while (!p.waitForFinished(50))
            most = std::max(most, QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
        server->Freeze(false);
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(err, "quillo-play: " + notice + "; playing silently through the null output\n");
        const QStringList out = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(out.count("state 3"), 6);
        QCOMPARE(out.last(), "state 0");
        QVERIFY2(most <= threads, qPrintable(QString::number(most)));
        // The one wait for the first open, and the six tracks at their pace (1.6 s).
        QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
    }

    void theOutputIsChosenByItself_data()
    {
        QTest::addColumn<bool>("pipeWire");          // a PipeWire server runs
        QTest::addColumn<bool>("pipeWireAnswers");
        QTest::addColumn<int>("onPipeWire");         // streams seen there while playing
        QTest::addColumn<int>("onPulse");            // and on PulseAudio
        QTest::addColumn<QString>("notice");
        QTest::newRow("a PipeWire server answers: PipeWire") << true << true << 1 << 0 << "";
        QTest::newRow("no PipeWire server: PulseAudio") << false << false << -1 << 1 << "";
        QTest::newRow("a PipeWire server that does not answer: the null output")
            << true << false << -1 << 0 << "quillo-play: PipeWire: does not answer; playing silently through the null output\n";
    }

    // Without --output or QUILLO_AUDIO: PipeWire when its server answers, else PulseAudio when
    // its server does, and neither PulseAudio nor ALSA is tried on a PipeWire desktop whose
    // server does not answer.
    void theOutputIsChosenByItself()
    {
        QFETCH(bool, pipeWire);
        QFETCH(bool, pipeWireAnswers);
        QFETCH(int, onPipeWire);
        QFETCH(int, onPulse);
        QFETCH(QString, notice);
        PulseServer pulse;
        if (!pulse.Start())
            QSKIP(qPrintable("no private PulseAudio server could start: " + pulse.Why()));
        PipeWireServer pw;
        QTemporaryDir none;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QUILLO_AUDIO");
        env.insert(pulse.Environment());
        // The desktop's runtime folder: where a PipeWire server's socket is, or none is.
        env.insert("XDG_RUNTIME_DIR", none.path());
        env.insert("PIPEWIRE_RUNTIME_DIR", none.path());
        if (pipeWire) {
            if (!pw.Start())
                QSKIP(qPrintable("no private PipeWire server could start: " + pw.Why()));
            env.insert(pw.Environment());
            if (!pipeWireAnswers)
                pw.Freeze(true);
        }
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QUILLO_PLAY, {data("cbr128.mp3")});
        QVERIFY(p.waitForStarted());
        QTest::qWait(2000);
        QCOMPARE(pulse.Streams(), onPulse);
        if (pipeWire)
            pw.Freeze(false);
        if (onPipeWire >= 0) {
            const QJsonArray streams = pw.playbackStreams();
            QCOMPARE(int(streams.size()), onPipeWire);
            QCOMPARE(streams[0]["application.name"].toString(), "quillo-play");
            QCOMPARE(streams[0]["application.icon-name"].toString(), "org.quillo.Quillo");
            QCOMPARE(streams[0]["media.name"].toString(), "cbr128.mp3");
        }
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(p.readAllStandardError()), notice);
        QCOMPARE(starting(QString::fromUtf8(p.readAllStandardOutput()).split('\n'), "state "),
                 (QStringList{"state 1", "state 3", "state 0"}));
    }

    void formatChangesPlayThrough_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        for (const char* kind : {"pipewire", "pipewire-alsa"}) {
            QTest::addRow("%s: stereo 44.1 kHz, then mono 48 kHz", kind) << kind << "cbr128.mp3" << "mono48.mp3";
            QTest::addRow("%s: mono 48 kHz, then stereo 44.1 kHz", kind) << kind << "mono48.mp3" << "cbr128.mp3";
            QTest::addRow("%s: stereo 48 kHz, then stereo 44.1 kHz", kind) << kind << "stereo48.mp3" << "cbr128.mp3";
            QTest::addRow("%s: stereo 44.1 kHz, then stereo 48 kHz", kind) << kind << "cbr128.mp3" << "stereo48.mp3";
        }
    }

    // A track of another rate or channel count follows on the same server without the device
    // being lost and without a gap longer than the change needs.
    void formatChangesPlayThrough()
    {
        QFETCH(QString, kind);
        QFETCH(QString, first);
        QFETCH(QString, second);
        const std::unique_ptr<SoundServer> server = MakeSoundServer(kind);
        if (!server->Start())
            QSKIP(qPrintable("no private " + kind + " server could start: " + server->Why()));
        QProcess p;
        p.setProcessEnvironment(reaching(*server));
        QElapsedTimer t;
        t.start();
        p.start(QUILLO_PLAY, {"--output", server->Output(), data(first.toUtf8()), data(second.toUtf8())});
        QVERIFY(p.waitForStarted());
        QVERIFY(p.waitForFinished(15000));
        // 5 s of audio (3.5 s and 1.5 s), all through the server at its pace: the change, the
        // start and the end cost little, and no notice says the device was lost.
        QVERIFY2(t.elapsed() >= 4900 && t.elapsed() < 6500, qPrintable(QString::number(t.elapsed())));
        const QByteArray out = p.readAllStandardOutput();
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(p.readAllStandardError()), QString());
        const QStringList lines = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(starting(lines, "state "), (QStringList{"state 1", "state 3", "state 1", "state 3", "state 0"}));
        // The second track's time ran to its end.
        const QStringList times = starting(lines.mid(lines.indexOf("name " + second)), "timecode ");
        QVERIFY(!times.isEmpty());
        const QStringList f = times.last().split(' ');
        QVERIFY2(f[3].toInt() * 100 + f[4].toInt() >= (second == "cbr128.mp3" ? 340 : 140), qPrintable(times.last()));
    }

    void formatChangesLeaveNoGapAtTheSink_data()
    {
        QTest::addColumn<QStringList>("tracks");
        QTest::addRow("44.1 kHz stereo, 48 stereo, 48 mono, 44.1 stereo")
            << QStringList{"cbr128.mp3", "stereo48.mp3", "mono48.mp3", "cbr128.mp3"};
        QTest::addRow("48 kHz stereo, 44.1 stereo, 48 mono, 48 stereo")
            << QStringList{"stereo48.mp3", "cbr128.mp3", "mono48.mp3", "stereo48.mp3"};
    }

    // On PipeWire each track of another format is heard right after the one before it, as the
    // sink's monitor records them: no silence between them, and no stretch of both at once.
    void formatChangesLeaveNoGapAtTheSink()
    {
        QFETCH(QStringList, tracks);
        const std::unique_ptr<SoundServer> server = MakeSoundServer("pipewire");
        if (!server->Start())
            QSKIP(qPrintable("no private PipeWire server could start: " + server->Why()));
        QProcess monitor;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(server->Environment());
        monitor.setProcessEnvironment(env);
        const QStringList command = server->MonitorCommand();
        monitor.start(command.front(), command.mid(1));
        QVERIFY(monitor.waitForStarted(5000));
        QByteArray audio;
        const auto record = [&](int ms) {
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < ms) {
                monitor.waitForReadyRead(20);
                audio += monitor.readAllStandardOutput();
            }
        };
        record(500);   // the recorder is linked before the first track starts
        QProcess p;
        p.setProcessEnvironment(reaching(*server));
        QStringList args{"--output", "pipewire"};
        for (const QString& track : tracks)
            args << data(track.toUtf8());
        p.start(QUILLO_PLAY, args);
        QVERIFY(p.waitForStarted());
        QElapsedTimer played;
        played.start();
        while (!p.waitForFinished(0) && played.elapsed() < 20000)
            record(50);
        record(300);
        monitor.terminate();
        monitor.waitForFinished(5000);
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(p.readAllStandardError()), QString());

        // The monitor: 16-bit stereo at 44.1 kHz. Each frame's loudness is its louder channel.
        constexpr int kRate = 44100;
        const qsizetype frames = audio.size() / 4;
        const auto loudness = [&](qsizetype i) {
            const auto sample = [&](qsizetype at) {
                return std::abs(int(int16_t(uint16_t(uint8_t(audio[at])) | uint16_t(uint8_t(audio[at + 1])) << 8)));
            };
            return std::max(sample(4 * i), sample(4 * i + 2));
        };
        // The tracks are tones at one level throughout: below a tenth of it is silence.
        std::vector<int> peaks;   // of each 5 ms
        for (qsizetype i = 0; i + kRate / 200 <= frames; i += kRate / 200) {
            int peak = 0;
            for (qsizetype j = i; j < i + kRate / 200; ++j)
                peak = std::max(peak, loudness(j));
            peaks.push_back(peak);
        }
        std::vector<int> sorted = peaks;
        std::sort(sorted.begin(), sorted.end());
        const int level = sorted[sorted.size() * 3 / 4];
        QVERIFY2(level > 1000, qPrintable(QString::number(level)));
        qsizetype first = 0;
        while (first < frames && loudness(first) < level / 10)
            ++first;
        qsizetype last = frames - 1;
        while (last > first && loudness(last) < level / 10)
            --last;
        // The longest silence near each change (where the tracks' lengths put it) is its gap.
        const QHash<QString, int> lengths{{"cbr128.mp3", 3500}, {"stereo48.mp3", 1500}, {"mono48.mp3", 1500}};
        QStringList gaps;
        int at = 0;
        for (qsizetype t = 0; t + 1 < tracks.size(); ++t) {
            at += lengths[tracks[t]];
            const qsizetype from = first + qsizetype(at - 200) * kRate / 1000;
            const qsizetype to = std::min(last, first + qsizetype(at + 200) * kRate / 1000);
            qsizetype longest = 0;
            for (qsizetype i = from, run = 0; i < to; ++i) {
                run = loudness(i) < level / 10 ? run + 1 : 0;
                longest = std::max(longest, run);
            }
            gaps << QString::number(double(longest) * 1000 / kRate, 'f', 1);
        }
        qInfo("gaps at the changes of format (ms): %s", qPrintable(gaps.join(" / ")));
        for (const QString& gap : gaps)
            QVERIFY2(gap.toDouble() <= 30, qPrintable(gaps.join(" / ")));
        // Two tracks at once would sum: no 5 ms of the recording is much louder than the rest.
        QVERIFY2(sorted.back() < level * 3 / 2, qPrintable(QString("%1 against %2").arg(sorted.back()).arg(level)));
    }
};

QTEST_MAIN(TestQuilloPlay)
#include "tst_quillo_play.moc"
