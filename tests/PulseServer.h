// A private PulseAudio server for a test, through scripts/pulse-server: its own runtime folder and
// a null sink, ended by the test (and at the latest by the destructor). A client reaches it
// through PULSE_SERVER=Address(), ALSA's "pulse" device too. The build names the script in
// QUILLO_PULSE_SERVER.
#pragma once

#include "SoundServer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/prctl.h>

class PulseServer : public SoundServer {
public:
    // native: the engine plays through its own PulseAudio output, else through ALSA's pulse device.
    explicit PulseServer(bool native = false) : native_(native) {}
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;
    ~PulseServer() override { Stop(); }

    // Starts it (again, in the same folder, after Stop); false with Why() when it cannot start.
    bool Start() override
    {
        if (!dir_.isValid()) {
            why_ = "no temporary folder";
            return false;
        }
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A test that dies takes its server along.
        server_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        server_.start(QUILLO_PULSE_SERVER, {dir_.path()});
        if (!server_.waitForStarted(5000)) {
            why_ = "scripts/pulse-server did not run: " + server_.errorString();
            return false;
        }
        QProcess ready;
        ready.start(QUILLO_PULSE_SERVER, {"--ready", dir_.path()});
        if (!ready.waitForFinished(20000) || ready.exitCode() != 0) {
            QFile log(dir_.filePath("server.log"));
            log.open(QIODevice::ReadOnly);
            why_ = QString::fromUtf8(ready.readAllStandardError()).trimmed() + "\n" + QString::fromUtf8(log.readAll());
            Stop();
            return false;
        }
        address_ = QString::fromUtf8(ready.readAllStandardOutput()).trimmed().section('=', 1);
        return true;
    }

    // Ends it at once, as a sound server that goes away does.
    void Stop() override
    {
        if (server_.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(server_.processId()), SIGCONT);
        server_.terminate();
        if (!server_.waitForFinished(5000)) {
            server_.kill();
            server_.waitForFinished(5000);
        }
    }

    // Stops or resumes the server process (a server that stops answering).
    void Freeze(bool on) override { ::kill(pid_t(server_.processId()), on ? SIGSTOP : SIGCONT); }

    QString Address() const { return address_; }
    QString Why() const override { return why_; }

    // The playback streams it holds now, -1 when it does not answer.
    int SinkInputs() const
    {
        QProcess pactl;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", address_);
        pactl.setProcessEnvironment(env);
        pactl.start("pactl", {"list", "short", "sink-inputs"});
        // A loaded machine may take seconds to answer; a frozen server never does.
        if (!pactl.waitForFinished(kAnswerMs) || pactl.exitStatus() != QProcess::NormalExit || pactl.exitCode() != 0) {
            const bool ended = pactl.state() == QProcess::NotRunning;
            pactl.kill();
            pactl.waitForFinished();
            failure_ = (ended ? QString("pactl failed (status %1): ").arg(pactl.exitCode())
                              : QString("pactl had no answer within %1 ms: ").arg(kAnswerMs))
                + QString::fromUtf8(pactl.readAllStandardError()).trimmed()
                + (server_.state() == QProcess::Running ? "; the server runs" : "; the server has ended");
            return -1;
        }
        failure_.clear();
        return int(pactl.readAllStandardOutput().count('\n'));
    }

    int Streams() const override { return SinkInputs(); }
    QString QueryFailure() const override { return failure_; }
    QProcessEnvironment Environment() const override
    {
        QProcessEnvironment env;
        env.insert("PULSE_SERVER", address_);
        return env;
    }
    QString Output() const override { return native_ ? "pulse" : "alsa:pulse"; }
    QStringList MonitorCommand() const override
    {
        return {"parec", "-d", "quillo.monitor", "--format=s16le", "--rate=44100", "--channels=2", "--latency-msec=20"};
    }

    // Runs a client of the desktop's (pactl, paplay) against it; its output, null when it fails.
    QByteArray client(const QString& program, const QStringList& arguments) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", address_);
        p.setProcessEnvironment(env);
        p.start(program, arguments);
        if (!p.waitForFinished(10000) || p.exitCode() != 0)
            return {};
        const QByteArray out = p.readAllStandardOutput();
        return out.isNull() ? QByteArray("") : out;
    }

    // The playback streams as pactl lists them (properties, volume, index).
    QJsonArray sinkInputs() const
    {
        return QJsonDocument::fromJson(client("pactl", {"--format=json", "list", "sink-inputs"})).array();
    }

private:
    static constexpr int kAnswerMs = 10000;
    bool native_ = false;
    QTemporaryDir dir_;
    QProcess server_;
    QString address_;
    QString why_;
    mutable QString failure_;
};
