// A private sound server that a test starts, plays through, loses mid-track (ended, killed or
// frozen) and starts again: PulseAudio (tests/PulseServer.h) or PipeWire
// (tests/PipeWireServer.h); tests/SoundServers.h makes them by the names the test tables use.
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTest>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

// Sets variables in this process; puts their previous values back when it ends.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const QProcessEnvironment& env)
        : before_(QProcessEnvironment::systemEnvironment()), names_(env.keys())
    {
        for (const QString& name : names_)
            qputenv(name.toUtf8().constData(), env.value(name).toUtf8());
    }
    ~ScopedEnvironment()
    {
        for (const QString& name : names_)
            if (before_.contains(name))
                qputenv(name.toUtf8().constData(), before_.value(name).toUtf8());
            else
                qunsetenv(name.toUtf8().constData());
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const QProcessEnvironment before_;
    const QStringList names_;
};

class SoundServer {
public:
    virtual ~SoundServer() = default;

    // Starts it (again, in the same folder, after Stop); false with Why() when it cannot start.
    virtual bool Start() = 0;
    // Ends it at once, as a sound server that goes away does.
    virtual void Stop() = 0;
    // Stops or resumes the server process (a server that stops answering).
    virtual void Freeze(bool on) = 0;
    virtual QString Why() const = 0;
    // The playback streams it holds now, -1 when it does not answer (QueryFailure() says how).
    virtual int Streams() const = 0;
    // Why the last question to it went unanswered: empty when it was answered.
    virtual QString QueryFailure() const = 0;

    // Asks Streams() until it is count, for at most ms: empty once it is, else what the last
    // answer was. Each answer is judged once (QTRY_COMPARE asks twice more after its wait and
    // judges the last of those), and the time the answers take counts against the wait.
    QString WaitForStreams(int count, int ms) const
    {
        QElapsedTimer t;
        t.start();
        int seen = Streams();
        while (seen != count && t.elapsed() < ms) {
            QTest::qWait(50);
            seen = Streams();
        }
        if (seen == count)
            return {};
        return seen < 0 ? "no answer: " + QueryFailure() : QString("%1 streams, not %2").arg(seen).arg(count);
    }

    // What a client's environment needs to reach it.
    virtual QProcessEnvironment Environment() const = 0;
    // The engine's output that plays through it (QUILLO_AUDIO, quillo-play's --output).
    virtual QString Output() const = 0;

    // The command that records what the server's sink plays (its monitor), raw 16-bit stereo
    // at 44.1 kHz on standard output.
    virtual QStringList MonitorCommand() const = 0;

    // The loudest sample the sink plays for the next ms milliseconds; -1 when it cannot be
    // recorded.
    int MonitorPeak(int ms) const
    {
        QProcess rec;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(Environment());
        rec.setProcessEnvironment(env);
        const QStringList command = MonitorCommand();
        rec.start(command.front(), command.mid(1));
        if (!rec.waitForStarted(5000))
            return -1;
        // A sink that renders seconds ahead finishes that block before a new recorder hears it.
        QByteArray audio;
        for (QElapsedTimer wait; audio.isEmpty() && (!wait.isValid() || wait.elapsed() < 5000);) {
            if (!wait.isValid())
                wait.start();
            rec.waitForReadyRead(50);
            audio += rec.readAllStandardOutput();
        }
        // What the recorder's start holds back (its first buffer) is not counted.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms + 200) {
            rec.waitForReadyRead(50);
            audio += rec.readAllStandardOutput();
        }
        rec.terminate();
        rec.waitForFinished(5000);
        const qsizetype skip = std::min<qsizetype>(audio.size(), 44100 * 4 / 5);
        int peak = 0;
        for (qsizetype i = skip; i + 1 < audio.size(); i += 2)
            peak = std::max(peak, std::abs(int(int16_t(uint16_t(uint8_t(audio[i])) | uint16_t(uint8_t(audio[i + 1])) << 8))));
        return audio.size() > skip ? peak : -1;
    }

    // Sets Environment() in this process until the returned guard ends.
    std::unique_ptr<ScopedEnvironment> ReachedFromHere() const { return std::make_unique<ScopedEnvironment>(Environment()); }
};
