// A private D-Bus session bus for one test: dbus-daemon started with --session --print-address,
// ended when the object goes. ok() is false, with the reason in error, when it cannot start.
// run() starts a client (playerctl, the program itself) on this bus and keeps the caller's event
// loop turning while it runs, so that a service in the test's own process can answer it.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

struct ProcessResult {
    int code = -1;           // -1: did not start or did not end in time
    QString out;
    QString err;
};

class SessionBus {
public:
    SessionBus()
    {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) {
            error = "dbus-daemon is not installed (scripts/install-deps installs it)";
            return;
        }
        daemon_.start("dbus-daemon", {"--session", "--print-address=1", "--nofork", "--nopidfile"});
        if (!daemon_.waitForStarted(5000)) {
            error = "dbus-daemon does not start: " + daemon_.errorString();
            return;
        }
        QElapsedTimer t;
        t.start();
        QByteArray line;
        while (!line.contains('\n') && t.elapsed() < 5000 && daemon_.state() == QProcess::Running)
            if (daemon_.waitForReadyRead(500))
                line += daemon_.readAllStandardOutput();
        address = QString::fromUtf8(line).trimmed();
        if (address.isEmpty())
            error = "dbus-daemon gave no address: " + QString::fromUtf8(daemon_.readAllStandardError());
    }

    ~SessionBus()
    {
        daemon_.terminate();
        if (!daemon_.waitForFinished(3000)) {
            daemon_.kill();
            daemon_.waitForFinished(3000);
        }
    }

    bool ok() const { return !address.isEmpty(); }

    // The environment of a client on this bus.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", address);
        return env;
    }

    // Runs program to its end (at most timeoutMs), the event loop turning meanwhile.
    ProcessResult run(const QString& program, const QStringList& args, int timeoutMs = 10000) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        QEventLoop loop;
        QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&p, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        p.start(program, args);
        if (p.state() != QProcess::NotRunning)
            loop.exec();
        ProcessResult r;
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(3000);
            r.err = "did not end in time";
            return r;
        }
        r.code = p.exitStatus() == QProcess::NormalExit && p.error() != QProcess::FailedToStart ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        r.err += QString::fromUtf8(p.readAllStandardError()).trimmed();
        return r;
    }

    QString address;
    QString error;

private:
    QProcess daemon_;
};
