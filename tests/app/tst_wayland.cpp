// The window on Wayland, in a compositor of its own: Weston's headless backend on a private
// runtime folder, started before the application so that Qt's Wayland platform connects to it.
// The window runs natively there at its fixed size, its About box is its child (a compositor
// keeps only a child above its window), and a playlist plays through the engine's null output.
#include "app/Form1.h"
#include "toolkit/Application.h"
#include "toolkit/MessageBox.h"

#include <QMessageBox>
#include <QTimer>
#include <QWindow>
#include <QTest>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace toolkit;
using namespace std::chrono_literals;

namespace {

// Weston on the headless backend, serving one socket in a runtime folder of its own; ended, with
// the clients it started, when the object goes. ok() is false, with the reason in error, when it
// cannot start.
class Compositor {
public:
    static constexpr const char* kSocket = "quillo-test";

    Compositor()
    {
        char folder[] = "/tmp/quillo-wayland-XXXXXX";
        if (!mkdtemp(folder)) {
            error = "no private runtime folder could be made";
            return;
        }
        runtime = folder;
        log_ = runtime + "/weston.log";
        std::vector<std::string> args = {"weston", "--backend=headless-backend.so", std::string("--socket=") + kSocket,
                                         "--idle-time=0", "--no-config", "--log=" + log_};
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime};
        for (char** e = environ; *e; ++e)
            if (!std::string_view(*e).starts_with("XDG_RUNTIME_DIR=") && !std::string_view(*e).starts_with("WAYLAND_"))
                env.emplace_back(*e);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawnp(&pid_, "weston", nullptr, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
            error = "weston does not start (scripts/install-deps installs weston)";
            return;
        }
        const std::filesystem::path socket = std::filesystem::path(runtime) / kSocket;
        for (auto waited = 0ms; waited < 10s; waited += 50ms) {
            if (std::filesystem::exists(socket))
                return;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                error = "weston ended at start: " + logText();
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
        error = "weston made no socket within 10 s: " + logText();
    }

    ~Compositor()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            for (auto waited = 0ms; waited < 5s && waitpid(pid_, &status, WNOHANG) == 0; waited += 50ms)
                std::this_thread::sleep_for(50ms);
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        if (!runtime.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(runtime, ignored);
        }
    }

    bool ok() const { return error.empty(); }

    std::string logText() const
    {
        QFile f(QString::fromStdString(log_));
        return f.open(QIODevice::ReadOnly) ? f.readAll().right(2000).toStdString() : std::string("(no log)");
    }

    std::string runtime;
    std::string error;

private:
    pid_t pid_ = -1;
    std::string log_;
};

Compositor* compositor = nullptr;

} // namespace

class TestWayland : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!compositor->ok())
            QSKIP(qPrintable("no Wayland compositor: " + QString::fromStdString(compositor->error)));
        if (QGuiApplication::platformName() != QLatin1String("wayland"))
            QSKIP(qPrintable("Qt's Wayland platform did not connect to weston (scripts/install-deps installs "
                             "qt6-wayland); weston's log: "
                             + QString::fromStdString(compositor->logText())));
        qputenv("QUILLO_AUDIO", "null");
        QVERIFY(dir.isValid());
        QDir::setCurrent(dir.path());
        Application().SetTitle("Quillo");
    }

    // The window is a native Wayland window at its fixed size, and Player only still shrinks it.
    void windowRunsNatively()
    {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(form.windowHandle()->handle());
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QCOMPARE(form.ClientWidth(), kClientWidth);
        QCOMPARE(form.ClientHeight(), kClientHeight);
        QTest::mouseClick(form.ExpandBtn, Qt::LeftButton);
        QTRY_COMPARE(form.Height(), kPlayerOnlyHeight);
        QVERIFY(form.StatusBar1->isVisible());
        QTest::mouseClick(form.ExpandBtn, Qt::LeftButton);
        QTRY_COMPARE(form.Height(), kFullHeight);
    }

    // The About box is the window's child, placed above it by the compositor as its transient.
    void aboutBoxIsAChildOfTheWindow()
    {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(Application().MainForm(), static_cast<QWidget*>(&form));
        QWidget* parent = nullptr;
        QWindow* transientParent = nullptr;
        bool exposed = false;
        QString text;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            poll.stop();
            exposed = QTest::qWaitForWindowExposed(box);
            parent = box->parentWidget();
            transientParent = box->windowHandle()->transientParent();
            text = box->text();
            box->accept();
        });
        poll.start();
        form.About1->Action()->trigger();
        QVERIFY(exposed);
        QCOMPARE(parent, static_cast<QWidget*>(&form));
        QCOMPARE(transientParent, form.windowHandle());
        QVERIFY(text.startsWith(QStringLiteral("Quillo v2.0 [build 226]\n")));
    }

    // Play runs the list through, entry by entry, on the real engine, to the ready state.
    void playsAPlaylist()
    {
        const QString data = qEnvironmentVariable("QUILLO_TEST_DATA");
        const std::vector<std::string> entries = {QFile::encodeName(data + "/one_second.mp3").toStdString(),
                                                  QFile::encodeName(data + "/tag_v2.mp3").toStdString()};
        for (const std::string& e : entries)
            if (!QFile::exists(QFile::decodeName(QByteArray::fromStdString(e))))
                QSKIP("the fixtures are missing (scripts/make-fixtures makes them)");
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        std::vector<std::string> opened;
        form.OnInputOpened = [&](const std::string& path) { opened.push_back(path); };
        for (const std::string& e : entries)
            form.ListView1->Items().Add(e);
        QTest::mouseClick(form.BitBtn5, Qt::LeftButton);
        QCOMPARE(form.StatusBar1->SimpleText(), std::string("PLAYING"));
        QTRY_COMPARE_WITH_TIMEOUT(form.TitleLabel->Caption(), std::string("V2 Artist - V2 Title"), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(form.StatusBar1->SimpleText(), std::string("READY"), 15000);
        QCOMPARE(opened, entries);
        QCOMPARE(form.DurationCode->Caption(), std::string("00:00:02"));
        QVERIFY(form.BitBtn5->Enabled());
    }

private:
    QTemporaryDir dir;
};

int main(int argc, char** argv)
{
    Compositor weston;
    compositor = &weston;
    if (weston.ok()) {
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(weston.runtime));
        qputenv("WAYLAND_DISPLAY", Compositor::kSocket);
        // Offscreen only when Qt cannot reach the compositor; the test then says so and skips.
        qputenv("QT_QPA_PLATFORM", "wayland;offscreen");
        // The window draws in shared memory; without the EGL integration no graphics driver is
        // loaded and unloaded behind the test's back.
        qputenv("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", "none");
    }
    QApplication app(argc, argv);
    TestWayland test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wayland.moc"
