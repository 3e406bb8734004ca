// The program as a shell or a file manager starts it: --help and --version without a display,
// unknown options, arguments left out with their reason on stderr, starts without a display, a
// second start handing its files to the running program over a private session bus (also from
// where there is no display), a second start with nothing to hand over, a running program that
// does not answer or answers late, starts at once, a start that raises the running window on a
// private X server, a track playing in the window on a private X server, and a start without any
// bus.
#include "SessionBus.h"
#include "XServer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTest>

#include <fstream>

#include <signal.h>

namespace {

QString dataFile(const char* name)
{
    return qEnvironmentVariable("QUILLO_TEST_DATA") + "/" + name;
}

// However the test ends, the program does not outlive it, stopped or not.
class EndsWithTheTest {
public:
    explicit EndsWithTheTest(QProcess& program) : program_(program) {}
    ~EndsWithTheTest()
    {
        if (program_.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(program_.processId()), SIGCONT);
        program_.kill();
        program_.waitForFinished(5000);
    }

private:
    QProcess& program_;
};

} // namespace

class TestProgram : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(runtime.isValid());
        QVERIFY(QDir().mkpath(dir.filePath("Album")));
        // 17 s each, so that none ends on its own while the test steps through them.
        QFile piece(dataFile("cbr128.mp3"));
        QVERIFY(piece.open(QIODevice::ReadOnly));
        const QByteArray audio = piece.readAll().repeated(5);
        for (const char* name : {"first.mp3", "second.mp3", "third.mp3", "Album/B.mp3", "Album/a.mp3"}) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(audio), audio.size());
        }
    }

    void information_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("start");
        QTest::newRow("--help") << "--help" << "Usage: quillo [--help] [--version] [FILE|FOLDER|URI...]\n";
        QTest::newRow("--version") << "--version" << QString("quillo %1\n").arg(QUILLO_VERSION);
    }

    void information()
    {
        QFETCH(QString, option);
        QFETCH(QString, start);
        // No display and no platform: the answer comes before the window system is asked.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        p.setProcessEnvironment(env);
        p.start(QUILLO_BINARY, {dir.filePath("first.mp3"), option});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(QString::fromUtf8(p.readAllStandardOutput()).startsWith(start));
        QCOMPARE(p.readAllStandardError(), QByteArray());
    }

    void unknownOption()
    {
        QProcess p;
        p.setProcessEnvironment(programEnvironment());
        p.start(QUILLO_BINARY, {"-platform", "offscreen", "--shuffle"});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 2);
        QCOMPARE(QString::fromUtf8(p.readAllStandardError()),
                 QString("quillo: unknown option --shuffle (see quillo --help)\n"));
    }

    void secondStartHandsItsFilesOver()
    {
        SessionBus bus;
        if (!bus.ok())
            QSKIP(qPrintable("no private session bus: " + bus.error));
        if (QStandardPaths::findExecutable("playerctl").isEmpty())
            QSKIP("playerctl is not installed (scripts/install-deps installs it)");
        QProcessEnvironment env = programEnvironment(bus.environment());
        env.insert("QUILLO_AUDIO", "null");
        QProcess first;
        first.setProcessEnvironment(env);
        first.start(QUILLO_BINARY, {"-platform", "offscreen", dir.filePath("first.mp3")});
        QVERIFY(first.waitForStarted(10000));
        // However the test ends, the program does not outlive it.
        const auto end = qScopeGuard([&first] {
            if (first.state() != QProcess::NotRunning) {
                first.kill();
                first.waitForFinished(5000);
            }
        });
        QTRY_COMPARE_WITH_TIMEOUT(bus.run("playerctl", {"-p", "quillo", "status"}).out, QString("Playing"), 15000);
        QTRY_COMPARE(title(bus), QString("first.mp3"));

        // The second start: a file, a missing one (named on stderr, left out), a folder.
        QProcess second;
        second.setProcessEnvironment(env);
        second.setWorkingDirectory(dir.path());
        second.start(QUILLO_BINARY, {"-platform", "offscreen", "second.mp3", "missing.mp3", "Album"});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(second.readAllStandardError()),
                 QString("quillo: missing.mp3: No such file or directory\n"));

        // The running program appended them and plays the first; the folder follows, sorted.
        QTRY_COMPARE(url(bus), "file://" + dir.path() + "/second.mp3");
        QCOMPARE(bus.run("playerctl", {"-p", "quillo", "status"}).out, QString("Playing"));
        QCOMPARE(bus.run("playerctl", {"-p", "quillo", "next"}).code, 0);
        QTRY_COMPARE(url(bus), "file://" + dir.path() + "/Album/a.mp3");
        QCOMPARE(bus.run("playerctl", {"-p", "quillo", "next"}).code, 0);
        QTRY_COMPARE(url(bus), "file://" + dir.path() + "/Album/B.mp3");
        for (int i = 0; i < 3; ++i)
            QCOMPARE(bus.run("playerctl", {"-p", "quillo", "previous"}).code, 0);
        QTRY_COMPARE(title(bus), QString("first.mp3"));

        // Only one program holds a player name.
        const QString names = bus.run("playerctl", {"--list-all"}).out;
        QCOMPARE(names, QString("quillo"));

        QDBusConnection client = QDBusConnection::connectToBus(bus.address, "program-test");
        const QDBusMessage reply = client.call(QDBusMessage::createMethodCall(
            "org.mpris.MediaPlayer2.quillo", "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2", "Quit"));
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
        QDBusConnection::disconnectFromBus("program-test");
    }

    void withoutDisplay_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("display");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("messages");
        const QString noDisplay = "quillo: cannot open a display for the window (DISPLAY and WAYLAND_DISPLAY are not set)\n";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << QString() << 2
                                        << "quillo: unknown option --bogus (see quillo --help)\n";
        QTest::newRow("--help after the end of options is a file")
            << QStringList{"--", "--help"} << QString() << 1 << "quillo: --help: No such file or directory\n" + noDisplay;
        QTest::newRow("a file") << QStringList{dir.filePath("first.mp3")} << QString() << 1 << noDisplay;
        QTest::newRow("a missing file") << QStringList{"/nonexistent.mp3"} << QString() << 1
                                        << "quillo: /nonexistent.mp3: No such file or directory\n" + noDisplay;
        QTest::newRow("nothing") << QStringList{} << QString() << 1 << noDisplay;
        QTest::newRow("a display that does not answer")
            << QStringList{dir.filePath("first.mp3")} << ":4711" << 1
            << "quillo: cannot open a display for the window (DISPLAY=:4711 does not answer)\n";
    }

    void withoutDisplay()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, display);
        QFETCH(int, code);
        QFETCH(QString, messages);
        // No bus to hand the files to, no display, and the toolkit's own messages not silenced:
        // the program's lines are all that is said.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime.filePath("no-bus"));
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        env.remove("QT_LOGGING_RULES");
        env.remove("DISPLAY");
        if (!display.isEmpty())
            env.insert("DISPLAY", display);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QUILLO_BINARY, args);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(QString::fromUtf8(p.readAllStandardError()), messages);
        QCOMPARE(p.exitCode(), code);
        QCOMPARE(p.readAllStandardOutput(), QByteArray());
    }

    void secondStartWithoutAWindow_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("display");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("messages");
        QTest::addColumn<QString>("playing");
        QTest::newRow("files from where there is no display")
            << QStringList{"second.mp3"} << false << 0 << QString() << "second.mp3";
        QTest::newRow("a missing file") << QStringList{"-platform", "offscreen", "/nonexistent.mp3"} << true << 1
                                        << "quillo: /nonexistent.mp3: No such file or directory\n"
                                           "quillo: nothing playable to hand to the running Quillo\n"
                                        << "first.mp3";
        QTest::newRow("a folder without audio files, no display")
            << QStringList{"empty"} << false << 1
            << "quillo: empty: no *.mp? files in this folder\n"
               "quillo: nothing playable to hand to the running Quillo\n"
            << "first.mp3";
        QTest::newRow("nothing named, no display: the running window is raised")
            << QStringList{} << false << 0 << QString() << "first.mp3";
    }

    void secondStartWithoutAWindow()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, display);
        QFETCH(int, code);
        QFETCH(QString, messages);
        QFETCH(QString, playing);
        SessionBus bus;
        if (!bus.ok())
            QSKIP(qPrintable("no private session bus: " + bus.error));
        if (QStandardPaths::findExecutable("playerctl").isEmpty())
            QSKIP("playerctl is not installed (scripts/install-deps installs it)");
        QVERIFY(QDir(dir.path()).mkpath("empty"));
        QProcess first;
        const EndsWithTheTest end(first);
        startFirst(first, bus);
        if (QTest::currentTestFailed())
            return;

        QProcessEnvironment env = programEnvironment(bus.environment());
        if (!display) {
            env.remove("DISPLAY");
            env.remove("WAYLAND_DISPLAY");
            env.remove("QT_QPA_PLATFORM");
        }
        QProcess second;
        second.setProcessEnvironment(env);
        second.setWorkingDirectory(dir.path());
        second.start(QUILLO_BINARY, args);
        // A second window would keep it running.
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(QString::fromUtf8(second.readAllStandardError()), messages);
        QCOMPARE(second.exitCode(), code);
        QTRY_COMPARE(url(bus), "file://" + dir.filePath(playing));
        QCOMPARE(bus.run("playerctl", {"--list-all"}).out, QString("quillo"));
    }

    void runningProgramThatDoesNotAnswer_data()
    {
        QTest::addColumn<bool>("files");
        QTest::addColumn<int>("starts");
        QTest::newRow("files") << true << 1;
        QTest::newRow("nothing named") << false << 1;
        // Each says its one line and nothing more while it ends.
        QTest::newRow("twenty at once") << true << 20;
    }

    void runningProgramThatDoesNotAnswer()
    {
        QFETCH(bool, files);
        QFETCH(int, starts);
        SessionBus bus;
        if (!bus.ok())
            QSKIP(qPrintable("no private session bus: " + bus.error));
        if (QStandardPaths::findExecutable("playerctl").isEmpty())
            QSKIP("playerctl is not installed (scripts/install-deps installs it)");
        QProcess first;
        const EndsWithTheTest end(first);
        startFirst(first, bus);
        if (QTest::currentTestFailed())
            return;

        // Stopped, as a program busy on a dead network drive would be: it holds its bus name and
        // takes no calls.
        QCOMPARE(::kill(pid_t(first.processId()), SIGSTOP), 0);
        // The toolkit's warnings not silenced: a start without a window says nothing of its own.
        QProcessEnvironment env = programEnvironment(bus.environment());
        env.remove("QT_LOGGING_RULES");
        std::vector<std::unique_ptr<QProcess>> seconds;
        for (int i = 0; i < starts; ++i) {
            seconds.push_back(std::make_unique<QProcess>());
            seconds.back()->setProcessEnvironment(env);
            seconds.back()->start(QUILLO_BINARY, files ? QStringList{"-platform", "offscreen", dir.filePath("second.mp3")}
                                                       : QStringList{"-platform", "offscreen"});
        }
        for (const auto& second : seconds) {
            QVERIFY(second->waitForFinished(30000));
            QCOMPARE(QString::fromUtf8(second->readAllStandardError()),
                     files ? QString("quillo: the running Quillo does not answer; the files were not handed over\n")
                           : QString("quillo: the running Quillo does not answer\n"));
            QCOMPARE(second->exitCode(), 1);
        }
        // Asked of the bus itself: a client that would also talk to the stopped player could wait.
        // Said on failure: whether the bus answered, and whether the player is still there.
        QString asked;
        const QStringList names = playerNames(bus, &asked);
        QVERIFY2(names == QStringList{"org.mpris.MediaPlayer2.quillo"},
                 qPrintable(QString("names: %1 (%2); the stopped player %3").arg(names.join(' '), asked, processState(first))));

        // Woken, it finds the hand-over waiting, too late: it plays on what it played. Calls are
        // taken in order, so once the status is answered the hand-over has been dealt with.
        QCOMPARE(::kill(pid_t(first.processId()), SIGCONT), 0);
        QCOMPARE(bus.run("playerctl", {"-p", "quillo", "status"}).out, QString("Playing"));
        QCOMPARE(url(bus), "file://" + dir.filePath("first.mp3"));
        QTest::qWait(500);
        QCOMPARE(url(bus), "file://" + dir.filePath("first.mp3"));
    }

    void handOverRacingItsTakeBy_data()
    {
        QTest::addColumn<int>("late");
        QTest::addColumn<int>("code");   // -1: either answer, as long as it is the truth
        QTest::newRow("taken up at once") << 0 << 0;
        QTest::newRow("taken up late, within the wait") << 1000 << 0;
        QTest::newRow("taken up at the take-by time") << 2000 << -1;
        QTest::newRow("taken up after the wait") << 3000 << 1;
    }

    void handOverRacingItsTakeBy()
    {
        QFETCH(int, late);
        QFETCH(int, code);
        SessionBus bus;
        if (!bus.ok())
            QSKIP(qPrintable("no private session bus: " + bus.error));
        if (QStandardPaths::findExecutable("playerctl").isEmpty())
            QSKIP("playerctl is not installed (scripts/install-deps installs it)");
        QProcess first;
        const EndsWithTheTest end(first);
        QProcessEnvironment firstEnv = programEnvironment(bus.environment());
        firstEnv.insert("QUILLO_TEST_HAND_OVER_LATE", QString::number(late));
        startFirst(first, bus, firstEnv);
        if (QTest::currentTestFailed())
            return;

        QProcess second;
        second.setProcessEnvironment(programEnvironment(bus.environment()));
        QElapsedTimer sent;
        sent.start();
        second.start(QUILLO_BINARY, {"-platform", "offscreen", dir.filePath("second.mp3")});
        QVERIFY(second.waitForFinished(15000));
        const QString said = QString::fromUtf8(second.readAllStandardError());
        if (code != -1)
            QCOMPARE(second.exitCode(), code);
        if (second.exitCode() == 0) {
            QCOMPARE(said, QString());
            QTRY_COMPARE_WITH_TIMEOUT(url(bus), "file://" + dir.filePath("second.mp3"), 10000);
            return;
        }
        QCOMPARE(second.exitCode(), 1);
        QCOMPARE(said, QString("quillo: the running Quillo does not answer; the files were not handed over\n"));
        // Well after the running side took the call up: the files never play.
        QTest::qWait(std::max(0, late + 1500 - int(sent.elapsed())));
        QCOMPARE(bus.run("playerctl", {"-p", "quillo", "status"}).out, QString("Playing"));
        QCOMPARE(url(bus), "file://" + dir.filePath("first.mp3"));
    }

    void startsAtOnceGiveOnePlayer()
    {
        SessionBus bus;
        if (!bus.ok())
            QSKIP(qPrintable("no private session bus: " + bus.error));
        if (QStandardPaths::findExecutable("playerctl").isEmpty())
            QSKIP("playerctl is not installed (scripts/install-deps installs it)");
        QProcessEnvironment env = programEnvironment(bus.environment());
        env.insert("QUILLO_AUDIO", "null");
        const QStringList files{"first.mp3", "second.mp3", "third.mp3", "Album/a.mp3", "Album/B.mp3"};
        std::vector<std::unique_ptr<QProcess>> starts;
        std::vector<std::unique_ptr<EndsWithTheTest>> ends;
        for (const QString& f : files) {
            starts.push_back(std::make_unique<QProcess>());
            ends.push_back(std::make_unique<EndsWithTheTest>(*starts.back()));
            starts.back()->setProcessEnvironment(env);
            starts.back()->start(QUILLO_BINARY, {"-platform", "offscreen", dir.filePath(f)});
        }
        // All but one hand over and end; one plays.
        QElapsedTimer t;
        t.start();
        auto running = [&] {
            return std::count_if(starts.begin(), starts.end(),
                                 [](const auto& p) { return p->state() != QProcess::NotRunning; });
        };
        while (running() > 1 && t.elapsed() < 30000)
            QTest::qWait(50);
        QCOMPARE(int(running()), 1);
        for (const auto& p : starts) {
            if (p->state() != QProcess::NotRunning)
                continue;
            QCOMPARE(QString::fromUtf8(p->readAllStandardError()), QString());
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            QCOMPARE(p->exitCode(), 0);
        }
        QCOMPARE(playerNames(bus), QStringList{"org.mpris.MediaPlayer2.quillo"});

        // Its playlist holds the five files, each once.
        QTRY_COMPARE_WITH_TIMEOUT(bus.run("playerctl", {"-p", "quillo", "status"}).out, QString("Playing"), 15000);
        // Back to the first entry (at it, Previous is refused).
        for (int i = 0; i < files.size(); ++i) {
            bus.run("playerctl", {"-p", "quillo", "previous"});
            QTest::qWait(100);
        }
        QStringList heard{url(bus)};
        for (int i = 1; i < files.size(); ++i) {
            QCOMPARE(bus.run("playerctl", {"-p", "quillo", "next"}).code, 0);
            QTRY_VERIFY(url(bus) != heard.back());
            heard.append(url(bus));
        }
        QStringList expected;
        for (const QString& f : files)
            expected.append("file://" + dir.filePath(f));
        heard.sort();
        expected.sort();
        QCOMPARE(heard, expected);
    }

    void startWithoutFilesRaisesTheRunningWindow_data()
    {
        QTest::addColumn<bool>("manager");
        QTest::addColumn<QString>("startupId");
        QTest::newRow("no window manager: the keyboard goes to the window") << false << QString();
        QTest::newRow("a window manager: _NET_ACTIVE_WINDOW") << true << QString();
        QTest::newRow("a window manager: _NET_ACTIVE_WINDOW with the launch's time")
            << true << "quillo-test-1_TIME4242";
    }

    void startWithoutFilesRaisesTheRunningWindow()
    {
        QFETCH(bool, manager);
        QFETCH(QString, startupId);
        SessionBus bus;
        if (!bus.ok())
            QSKIP(qPrintable("no private session bus: " + bus.error));
        if (QStandardPaths::findExecutable("playerctl").isEmpty())
            QSKIP("playerctl is not installed (scripts/install-deps installs it)");
        XServer x;
        if (!x.ok())
            QSKIP(qPrintable("no private X server: " + x.error));
        if (manager)
            x.ActAsWindowManager({"_NET_ACTIVE_WINDOW"});
        QProcessEnvironment env = programEnvironment(bus.environment());
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", x.display);
        env.remove("WAYLAND_DISPLAY");
        QProcess first;
        const EndsWithTheTest end(first);
        env.insert("QUILLO_AUDIO", "null");
        first.setProcessEnvironment(env);
        first.start(QUILLO_BINARY, {dir.filePath("first.mp3")});
        QVERIFY(first.waitForStarted(10000));
        QTRY_COMPARE_WITH_TIMEOUT(bus.run("playerctl", {"-p", "quillo", "status"}).out, QString("Playing"), 15000);
        const uint32_t pid = uint32_t(first.processId());
        // Another window has the keyboard now; then the desktop's menu entry is clicked again (at
        // the server's time 4242, or from a terminal).
        QTest::qWait(500);
        x.TakeFocus();
        QTRY_COMPARE(x.Focus(), xcb_window_t(XCB_NONE));
        if (!startupId.isEmpty())
            env.insert("DESKTOP_STARTUP_ID", startupId);
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(QUILLO_BINARY, {});
        QVERIFY(second.waitForFinished(15000));
        QCOMPARE(QString::fromUtf8(second.readAllStandardError()), QString());
        QCOMPARE(second.exitCode(), 0);
        if (manager) {
            const xcb_atom_t active = x.Atom("_NET_ACTIVE_WINDOW");
            auto askedWithLaunchTime = [&] {
                for (const XServer::Message& m : x.Heard(active))
                    if (m.Data[0] == 1 && (startupId.isEmpty() || m.Data[1] == 4242) && x.PidOf(m.Window) == pid)
                        return true;
                return false;
            };
            QTRY_VERIFY_WITH_TIMEOUT(askedWithLaunchTime(), 10000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(x.PidOf(x.Focus()) == pid, 10000);
        }
        QCOMPARE(playerNames(bus), QStringList{"org.mpris.MediaPlayer2.quillo"});
        QCOMPARE(url(bus), "file://" + dir.filePath("first.mp3"));
    }

    // While a track plays in the window on X11, the program waits for no answer from the X
    // server: its X event thread sleeps, and the window thread wakes about once a second, for
    // the time.
    void playingInItsWindowWaitsForNoAnswerFromTheXServer()
    {
        XServer x;
        if (!x.ok())
            QSKIP(qPrintable("no private X server: " + x.error));
        QProcessEnvironment env = programEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", x.display);
        env.insert("QUILLO_AUDIO", "null");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_XCB_NO_MITSHM");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        QProcess p;
        const EndsWithTheTest end(p);
        p.setProcessEnvironment(env);
        p.start(QUILLO_BINARY, {dir.filePath("first.mp3")});
        QVERIFY(p.waitForStarted(10000));
        const QString tasks = QString("/proc/%1/task").arg(p.processId());
        const QString main = QString::number(p.processId());
        QString events;
        QTRY_VERIFY_WITH_TIMEOUT(!(events = threadNamed(tasks, "QXcbEventQueue")).isEmpty(), 10000);
        // The window is shown and the track plays (17 s).
        QTest::qWait(2500);
        const long eventsBefore = wakeups(tasks, events);
        const long mainBefore = wakeups(tasks, main);
        QTest::qWait(4000);
        QCOMPARE(p.state(), QProcess::Running);
        QVERIFY(wakeups(tasks, main) - mainBefore >= 3);
        QVERIFY2(wakeups(tasks, events) - eventsBefore <= 1, qPrintable(QString::number(wakeups(tasks, events) - eventsBefore)));
    }

    void withoutSessionBusSaysNothing_data()
    {
        QTest::addColumn<bool>("unset");
        QTest::newRow("no bus address") << true;
        QTest::newRow("a bus that is not there") << false;
    }

    void withoutSessionBusSaysNothing()
    {
        QFETCH(bool, unset);
        QProcessEnvironment env = programEnvironment();
        env.insert("QUILLO_AUDIO", "null");
        env.remove("DISPLAY");
        if (unset)
            env.remove("DBUS_SESSION_BUS_ADDRESS");
        else
            env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime.filePath("no-bus"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QUILLO_BINARY, {"-platform", "offscreen", dir.filePath("first.mp3")});
        QVERIFY(p.waitForStarted(10000));
        QVERIFY(!p.waitForFinished(2000));
        p.terminate();
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(QString::fromUtf8(p.readAllStandardError()), QString());
    }

private:
    // Starts the program on bus with first.mp3 and waits until it plays.
    void startFirst(QProcess& first, const SessionBus& bus) { startFirst(first, bus, programEnvironment(bus.environment())); }
    void startFirst(QProcess& first, const SessionBus& bus, QProcessEnvironment env)
    {
        env.insert("QUILLO_AUDIO", "null");
        first.setProcessEnvironment(env);
        first.start(QUILLO_BINARY, {"-platform", "offscreen", dir.filePath("first.mp3")});
        QVERIFY(first.waitForStarted(10000));
        QTRY_COMPARE_WITH_TIMEOUT(bus.run("playerctl", {"-p", "quillo", "status"}).out, QString("Playing"), 15000);
        QTRY_COMPARE(url(bus), "file://" + dir.filePath("first.mp3"));
    }

    // The program's environment: what it says on stderr is its own; Qt's warnings about the
    // offscreen platform and a missing runtime folder are no part of it.
    QProcessEnvironment programEnvironment(QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) const
    {
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.insert("QT_LOGGING_RULES", "default.warning=false");
        return env;
    }

    // The names on bus that a player of this program holds; how the bus answered in asked.
    static QStringList playerNames(const SessionBus& bus, QString* asked = nullptr)
    {
        QDBusConnection client = QDBusConnection::connectToBus(bus.address, "program-names");
        const QDBusMessage reply = client.call(QDBusMessage::createMethodCall(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames"));
        if (asked)
            *asked = reply.type() == QDBusMessage::ReplyMessage ? QString("the bus answered")
                                                                : "the bus did not answer: " + reply.errorName() + " " + reply.errorMessage();
        QStringList names;
        for (const QString& name : reply.arguments().value(0).toStringList())
            if (name.startsWith("org.mpris.MediaPlayer2.quillo"))
                names.append(name);
        QDBusConnection::disconnectFromBus("program-names");
        return names;
    }

    // Whether a program runs, and in which state the kernel has it (R, S, T for stopped...).
    static QString processState(const QProcess& program)
    {
        if (program.state() == QProcess::NotRunning)
            return QString("has ended (status %1)").arg(program.exitCode());
        QFile stat("/proc/" + QString::number(program.processId()) + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            return "runs, its state unknown";
        return "runs in state " + QString::fromLatin1(stat.readAll()).section(')', -1).trimmed().section(' ', 0, 0);
    }

    // The thread of the process whose tasks are in tasks named name, as its task id.
    static QString threadNamed(const QString& tasks, const char* name)
    {
        for (const QString& t : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks + "/" + t + "/comm");
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
                return t;
        }
        return {};
    }

    // How often thread (a task id) has gone to sleep of itself: its voluntary context switches.
    static long wakeups(const QString& tasks, const QString& thread)
    {
        std::ifstream status((tasks + "/" + thread + "/status").toStdString());
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                return std::stol(line.substr(24));
        return -1;
    }

    static QString title(const SessionBus& bus) { return bus.run("playerctl", {"-p", "quillo", "metadata", "xesam:title"}).out; }
    static QString url(const SessionBus& bus) { return bus.run("playerctl", {"-p", "quillo", "metadata", "xesam:url"}).out; }

    QTemporaryDir dir;
    QTemporaryDir runtime;
};

QTEST_MAIN(TestProgram)
#include "tst_program.moc"
