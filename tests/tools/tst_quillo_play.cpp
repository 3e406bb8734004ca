// quillo-play from outside: its lines, its exit status, seeking and the WAV output.
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Run {
    int status = -1;
    QStringList out;
    QString err;
};

Run play(const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QUILLO_AUDIO");
    p.setProcessEnvironment(env);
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

    void seeksEachFileOnceItStarts()
    {
        const Run r = play({"--output", "null", "--fast", "--seek", "200/400", data("cbr128.mp3"), data("cbr128.mp3")});
        QCOMPARE(r.status, 0);
        for (int start = 0, n = 0; n < 2; ++n) {
            start = int(r.out.indexOf("state 1", start)) + 1;
            QVERIFY(start > 0);
            const QStringList times = starting(r.out.mid(start), "timecode ");
            // The time jumps to where the seek went, at most after the file's very first moment.
            const qsizetype at = times.indexOf("timecode 0 0 1 75");
            QVERIFY(at == 0 || at == 1);
            QVERIFY(at == 0 || times.first() == "timecode 0 0 0 0");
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

    void pacesInRealTime()
    {
        QElapsedTimer t;
        t.start();
        const Run r = play({"--output", "null", data("mpeg25_8k.mp3")});   // 2.66 s
        QCOMPARE(r.status, 0);
        QVERIFY2(t.elapsed() >= 2500, qPrintable(QString::number(t.elapsed())));
    }
};

QTEST_MAIN(TestQuilloPlay)
#include "tst_quillo_play.moc"
