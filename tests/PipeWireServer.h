// A private PipeWire server for a test, through scripts/pipewire-server: PipeWire, WirePlumber
// and a session bus on their own runtime folder, with a null sink; ended by the test (and at the
// latest by the destructor). A client reaches it through PIPEWIRE_RUNTIME_DIR, natively or, with
// throughAlsa, through ALSA's PipeWire plugin (unpacked by scripts/pipewire-alsa into
// QUILLO_PIPEWIRE_ALSA, named in the .asoundrc of the HOME that Environment() gives). The build
// names the scripts in QUILLO_PIPEWIRE_SERVER and QUILLO_PIPEWIRE_ALSA_SCRIPT.
#pragma once

#include "SoundServer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/prctl.h>

class PipeWireServer : public SoundServer {
public:
    explicit PipeWireServer(bool throughAlsa = false) : throughAlsa_(throughAlsa) {}
    PipeWireServer(const PipeWireServer&) = delete;
    PipeWireServer& operator=(const PipeWireServer&) = delete;
    ~PipeWireServer() override { Stop(); }

    // The HOME whose .asoundrc gives ALSA the "pipewire" device; empty with why when the plugin
    // cannot be had. The same for every test, so a test process can take it as its own HOME
    // before ALSA first reads its configuration.
    static QString AlsaHome(QString* why = nullptr)
    {
        QProcess script;
        script.start(QUILLO_PIPEWIRE_ALSA_SCRIPT, {QUILLO_PIPEWIRE_ALSA});
        if (!script.waitForFinished(120000) || script.exitCode() != 0) {
            if (why)
                *why = "no PipeWire ALSA plugin: " + QString::fromUtf8(script.readAllStandardError()).trimmed();
            return {};
        }
        return QString::fromUtf8(script.readAllStandardOutput()).trimmed();
    }

    // For a test process that plays to the "pipewire" ALSA device: takes AlsaHome() as HOME, to
    // be done before ALSA first reads its configuration; why says so when there is no plugin.
    static void UseAlsaHome(QString* why)
    {
        const QString home = AlsaHome(why);
        if (!home.isEmpty())
            qputenv("HOME", home.toUtf8());
    }

    bool Start() override
    {
        if (!dir_.isValid()) {
            why_ = "no temporary folder";
            return false;
        }
        if (throughAlsa_ && home_.isEmpty() && (home_ = AlsaHome(&why_)).isEmpty())
            return false;
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A test that dies takes its server along.
        server_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        server_.start(QUILLO_PIPEWIRE_SERVER, {dir_.path()});
        if (!server_.waitForStarted(5000)) {
            why_ = "scripts/pipewire-server did not run: " + server_.errorString();
            return false;
        }
        QProcess ready;
        ready.start(QUILLO_PIPEWIRE_SERVER, {"--ready", dir_.path()});
        if (!ready.waitForFinished(30000) || ready.exitCode() != 0) {
            why_ = QString::fromUtf8(ready.readAllStandardError()).trimmed();
            for (const char* log : {"server.log", "wireplumber.log", "sink.log"}) {
                QFile f(dir_.filePath(log));
                if (f.open(QIODevice::ReadOnly))
                    why_ += QString("\n%1: ").arg(log) + QString::fromUtf8(f.readAll());
            }
            Stop();
            return false;
        }
        return true;
    }

    // The server killed, frozen or not, without a word to its clients: the whole set ends with it.
    void Stop() override
    {
        if (server_.state() == QProcess::NotRunning)
            return;
        if (const pid_t pid = serverPid(); pid > 0)
            ::kill(pid, SIGKILL);
        if (!server_.waitForFinished(5000)) {
            server_.terminate();
            if (!server_.waitForFinished(5000)) {
                server_.kill();
                server_.waitForFinished(5000);
            }
        }
        // A start that follows waits for the new server's sink, not the old one's.
        QFile::remove(dir_.filePath("ready"));
    }

    void Freeze(bool on) override
    {
        if (const pid_t pid = serverPid(); pid > 0)
            ::kill(pid, on ? SIGSTOP : SIGCONT);
    }

    QString Why() const override { return why_; }

    int Streams() const override
    {
        const QJsonArray nodes = playbackNodes();
        return failure_.isEmpty() ? int(nodes.size()) : -1;
    }

    QString QueryFailure() const override { return failure_; }

    // The properties of the playback streams it holds now (pw-dump), each as an object.
    QJsonArray playbackStreams() const
    {
        QJsonArray out;
        for (const QJsonValue& node : playbackNodes())
            out.append(node["info"]["props"]);
        return out;
    }

    // The volume of each channel of the one playback stream it holds now; empty when it holds
    // none or several.
    QList<double> streamVolumes() const
    {
        const QJsonArray nodes = playbackNodes();
        QList<double> out;
        if (nodes.size() != 1)
            return out;
        for (const QJsonValue& props : nodes[0]["info"]["params"]["Props"].toArray())
            for (const QJsonValue& v : props["channelVolumes"].toArray())
                out.append(v.toDouble());
        return out;
    }

    // Whether the one playback stream it holds now is muted; false when it holds none or several.
    bool streamMuted() const
    {
        const QJsonArray nodes = playbackNodes();
        if (nodes.size() != 1)
            return false;
        for (const QJsonValue& props : nodes[0]["info"]["params"]["Props"].toArray())
            if (props["mute"].toBool())
                return true;
        return false;
    }

    // The playback stream nodes it holds now, as pw-dump shows them.
    QJsonArray playbackNodes() const
    {
        QJsonArray out;
        for (const QJsonValue& object : objects())
            if (object["info"]["props"]["media.class"].toString() == "Stream/Output/Audio")
                out.append(object);
        return out;
    }

    // Before Start: the graph may run at these rates, as a desktop set for music allows
    // ("44100 48000"), through a drop-in of the server's configuration.
    bool allowRates(const QString& rates)
    {
        QDir config(dir_.path());
        if (!config.mkpath("config/pipewire/pipewire.conf.d"))
            return false;
        QFile dropIn(dir_.filePath("config/pipewire/pipewire.conf.d/rates.conf"));
        return dropIn.open(QIODevice::WriteOnly)
            && dropIn.write(("context.properties = { default.clock.allowed-rates = [ " + rates + " ] }\n").toUtf8()) > 0;
    }

    // The rate the node named name runs at (its Format), 0 when it has none.
    int nodeRate(const QString& name) const
    {
        for (const QJsonValue& object : objects())
            if (object["type"].toString() == "PipeWire:Interface:Node" && object["info"]["props"]["node.name"].toString() == name)
                for (const QJsonValue& format : object["info"]["params"]["Format"].toArray())
                    return format["rate"].toInt();
        return 0;
    }

    // The id of the node named name, 0 when there is none.
    int nodeId(const QString& name) const
    {
        for (const QJsonValue& object : objects())
            if (object["type"].toString() == "PipeWire:Interface:Node" && object["info"]["props"]["node.name"].toString() == name)
                return object["id"].toInt();
        return 0;
    }

    // Runs one of the desktop's PipeWire clients (wpctl, pw-cli, pw-metadata) against it, as a
    // person would: its standard output, or a null string when it failed.
    QString client(const QString& program, const QStringList& args) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PIPEWIRE_RUNTIME_DIR", dir_.path());
        env.insert("XDG_RUNTIME_DIR", dir_.path());
        p.setProcessEnvironment(env);
        p.start(program, args);
        if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            p.kill();
            p.waitForFinished();
            return {};
        }
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        return out.isNull() ? QString("") : out;
    }

    // Makes another null sink, named name, as plugging in a device does; false when it cannot.
    bool addSink(const QString& name) const
    {
        return !client("pw-cli", {"create-node", "adapter",
                                  "{ factory.name=support.null-audio-sink node.name=" + name
                                      + " media.class=Audio/Sink object.linger=1 audio.position=[FL FR] }"})
                    .isNull();
    }

    QProcessEnvironment Environment() const override
    {
        QProcessEnvironment env;
        env.insert("PIPEWIRE_RUNTIME_DIR", dir_.path());
        if (throughAlsa_)
            env.insert("HOME", home_);
        return env;
    }

    QString Output() const override { return throughAlsa_ ? "alsa:pipewire" : "pipewire"; }
    QStringList MonitorCommand() const override
    {
        return {"pw-record", "--target", "quillo", "-P", "{ stream.capture.sink=true }", "--rate", "44100",
                "--channels", "2", "--format", "s16", "-"};
    }

private:
    // Every object it holds now, as pw-dump shows them.
    QJsonArray objects() const
    {
        QProcess dump;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PIPEWIRE_RUNTIME_DIR", dir_.path());
        dump.setProcessEnvironment(env);
        dump.start("pw-dump", {});
        // A loaded machine may take seconds to answer; a frozen server never does.
        if (!dump.waitForFinished(kAnswerMs) || dump.exitStatus() != QProcess::NormalExit || dump.exitCode() != 0) {
            const bool ended = dump.state() == QProcess::NotRunning;
            dump.kill();
            dump.waitForFinished();
            failure_ = (ended ? QString("pw-dump failed (status %1): ").arg(dump.exitCode())
                              : QString("pw-dump had no answer within %1 ms: ").arg(kAnswerMs))
                + QString::fromUtf8(dump.readAllStandardError()).trimmed()
                + (server_.state() == QProcess::Running ? "; the server runs" : "; the server has ended");
            return {};
        }
        failure_.clear();
        return QJsonDocument::fromJson(dump.readAllStandardOutput()).array();
    }

    // The PipeWire process while it is still the script's child, else 0: once the script has
    // reaped it, its id may already be another process's, another test's perhaps.
    pid_t serverPid() const
    {
        QFile f(dir_.filePath("pipewire.pid"));
        const pid_t pid = f.open(QIODevice::ReadOnly) ? pid_t(f.readAll().trimmed().toInt()) : 0;
        if (pid <= 0 || server_.state() == QProcess::NotRunning)
            return 0;
        QFile stat(QString("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> after = line.mid(line.lastIndexOf(')') + 2).split(' ');
        return after.size() > 1 && after[1].toLongLong() == server_.processId() ? pid : 0;
    }

    const bool throughAlsa_;
    QTemporaryDir dir_;
    QProcess server_;
    QString home_;
    QString why_;
    static constexpr int kAnswerMs = 10000;
    mutable QString failure_;
};
