// The program as a blind person hears it: Orca, the screen reader, with its speech going to its
// debug log, on the test's own X server (Xvfb), session bus and accessibility bus, with a home and
// settings of its own; the program plays a track and is paused from the desktop's media controls
// (playerctl). Orca speaks the new track's title and "PAUSED" while the focus stays where it was.
#include "SessionBus.h"

#include <QDir>
#include <QSocketNotifier>
#include <QElapsedTimer>
#include <QFile>
#include <memory>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A terminal for Orca's debug log: Python writes a file block by block, a terminal line by line,
// so what Orca says is read as it says it. The test reads the other end as lines arrive.
class LogTerminal {
public:
    LogTerminal()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            return;
        path = QString::fromLocal8Bit(ptsname(master_));
        // Held open, so that the terminal outlives Orca's closing of it; raw, so lines stay as written.
        slave_ = ::open(ptsname(master_), O_RDWR | O_NOCTTY);
        termios raw{};
        if (slave_ < 0 || tcgetattr(slave_, &raw) != 0)
            return;
        cfmakeraw(&raw);
        tcsetattr(slave_, TCSANOW, &raw);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        notifier_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });
        ok = true;
    }

    ~LogTerminal()
    {
        notifier_.reset();
        if (slave_ >= 0)
            ::close(slave_);
        if (master_ >= 0)
            ::close(master_);
    }

    QString text()
    {
        drain();
        return QString::fromUtf8(text_);
    }

    bool ok = false;
    QString path;

private:
    void drain()
    {
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(master_, buffer, sizeof buffer)) > 0)
            text_.append(buffer, qsizetype(n));
    }

    int master_ = -1;
    int slave_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    QByteArray text_;
};

// Ends a started process, gently first.
void end(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

} // namespace

class TestScreenReader : public QObject {
    Q_OBJECT

private slots:
    void titleAndPauseAreSpoken()
    {
        for (const char* tool : {"orca", "Xvfb", "playerctl"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QSKIP(qPrintable(QString(tool) + " is not installed (scripts/install-deps installs it)"));
        SessionBus bus;
        if (!bus.ok())
            QSKIP(qPrintable(bus.error));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.path();
        for (const char* sub : {"home", "config", "data", "cache", "runtime", "orca"})
            QVERIFY(QDir(root).mkpath(sub));
        QVERIFY(QFile::setPermissions(root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                             | QFileDevice::ExeOwner));

        // A track long enough to be paused while it plays: one file's frames twenty times over.
        QFile piece(qEnvironmentVariable("QUILLO_TEST_DATA") + "/stereo48.mp3");
        QVERIFY(piece.open(QIODevice::ReadOnly));
        const QByteArray frames = piece.readAll();
        const QString track = root + "/Lighthouse Keeper.mp3";
        QFile out(track);
        QVERIFY(out.open(QIODevice::WriteOnly));
        for (int i = 0; i < 20; ++i)
            out.write(frames);
        out.close();

        QProcess xvfb;
        xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        QVERIFY(xvfb.waitForStarted(5000));
        QByteArray number;
        QElapsedTimer waited;
        waited.start();
        while (!number.contains('\n') && waited.elapsed() < 10000 && xvfb.state() == QProcess::Running)
            if (xvfb.waitForReadyRead(500))
                number += xvfb.readAllStandardOutput();
        if (number.trimmed().isEmpty())
            QSKIP(qPrintable("Xvfb does not start: " + QString::fromUtf8(xvfb.readAllStandardError())));

        // Nothing of the machine's own settings: Orca's, the desktop's, the sessions'.
        QProcessEnvironment env = bus.environment();
        env.insert("DISPLAY", ":" + QString::fromLatin1(number.trimmed()));
        env.insert("HOME", root + "/home");
        env.insert("XDG_CONFIG_HOME", root + "/config");
        env.insert("XDG_DATA_HOME", root + "/data");
        env.insert("XDG_CACHE_HOME", root + "/cache");
        env.insert("XDG_RUNTIME_DIR", root + "/runtime");
        env.remove("AT_SPI_BUS_ADDRESS");
        env.remove("WAYLAND_DISPLAY");

        LogTerminal log;
        QVERIFY2(log.ok, "no terminal for Orca's log");
        QProcess orca;
        orca.setProcessEnvironment(env);
        orca.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        orca.setStandardOutputFile(QProcess::nullDevice());
        // No speech server: what Orca would say goes to its debug log only.
        orca.start("orca", {"--disable", "speech", "--user-prefs", root + "/orca", "--debug-file", log.path});
        QVERIFY(orca.waitForStarted(5000));
        auto logged = [&](const QRegularExpression& pattern, int timeoutMs) {
            QElapsedTimer t;
            t.start();
            do {
                if (pattern.match(log.text()).hasMatch())
                    return true;
                QTest::qWait(100);
            } while (t.elapsed() < timeoutMs && orca.state() == QProcess::Running);
            return false;
        };
        if (!logged(QRegularExpression("Startup complete"), 30000)) {
            end(orca);
            end(xvfb);
            QSKIP("Orca does not start here");
        }

        QProcess quillo;
        env.insert("QT_QPA_PLATFORM", "xcb");
        // The bridge is on for a screen reader that is already running, as the desktop has it.
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        env.insert("QUILLO_AUDIO", "null");
        quillo.setProcessEnvironment(env);
        quillo.setProcessChannelMode(QProcess::ForwardedChannels);
        quillo.start(QUILLO_BINARY, {track});
        QVERIFY(quillo.waitForStarted(5000));

        const QRegularExpression titleSpoken("SPEECH OUTPUT: '[^'\\n]*Lighthouse Keeper\\.mp3");
        const QRegularExpression pauseSpoken("SPEECH OUTPUT: '[^'\\n]*PAUSED");
        ProcessResult paused;
        if (logged(titleSpoken, 30000)) {
            paused = bus.run("playerctl", {"--player=quillo", "pause"});
            logged(pauseSpoken, 30000);
        }
        const QString said = log.text();
        end(quillo);
        end(orca);
        end(xvfb);
        const bool title = said.contains(titleSpoken);
        const bool pause = said.contains(pauseSpoken);
        QStringList spoken;
        for (const QString& line : said.split('\n'))
            if (line.contains("SPEECH OUTPUT") || line.contains("notification |"))
                spoken << line;
        const QString heard = spoken.join('\n');
        if (!title || !pause)
            qWarning().noquote() << "What Orca was told and said:\n" + heard;
        QVERIFY2(title, qPrintable("Orca did not speak the title:\n" + heard));
        QCOMPARE(paused.code, 0);
        QVERIFY2(pause, qPrintable("Orca did not speak PAUSED:\n" + heard));
        // Announcements: the focus never went to what Orca said.
        QVERIFY(!said.contains(QRegularExpression("locusOfFocus: \\[notification")));
    }
};

QTEST_MAIN(TestScreenReader)
#include "tst_screen_reader.moc"
