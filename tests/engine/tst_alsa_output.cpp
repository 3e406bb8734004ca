// The ALSA output's device thread: it goes on with its rounds while the engine's side is caught
// inside any of its calls (it shares no lock with them), requests from the engine's thread race
// nothing, and it runs at real-time priority where the process may, through RealtimeKit where
// only that allows it, and at normal priority, said once, where nothing does; the threads a
// plugin starts are not named as it is.
#include "../SoundServers.h"
#include "../app/SessionBus.h"

#include "engine/Clock.h"
#include "engine/output/AlsaOutput.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The monotonic clock, which stops the one thread it is told of inside its next reading, until
// released; it counts the readings of every other thread (the device thread's: one a round at least).
class FreezingClock : public engine::Clock {
public:
    int64_t NowNs() const override
    {
        if (std::this_thread::get_id() == frozen_ && armed_.exchange(false)) {
            entered_ = true;
            std::unique_lock lock(m_);
            released_.wait(lock, [this] { return release_; });
        } else if (std::this_thread::get_id() != frozen_) {
            ++others_;
        }
        return engine::MonotonicClock().NowNs();
    }
    bool IsVirtual() const override { return false; }

    void Freeze(std::thread::id thread) { frozen_ = thread; }
    void Arm() { armed_ = true; }
    bool Entered() const { return entered_; }
    int OtherReadings() const { return others_; }
    void Release()
    {
        std::lock_guard lock(m_);
        release_ = true;
        released_.notify_all();
    }

private:
    std::thread::id frozen_;
    mutable std::atomic<bool> armed_{false};
    mutable std::atomic<bool> entered_{false};
    mutable std::atomic<int> others_{0};
    mutable std::mutex m_;
    mutable std::condition_variable released_;
    bool release_ = false;
};

// The calling thread's capabilities include CAP_SYS_NICE (23) or CAP_SETPCAP (8).
bool hasCapability(int bit)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("CapEff:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> bit & 1) != 0;
    return false;
}

// Whether this process may set a thread of its own to SCHED_RR by itself.
bool mayRaiseThreads()
{
    bool may = false;
    std::thread([&] {
        sched_param p{};
        p.sched_priority = 1;
        may = pthread_setschedparam(pthread_self(), SCHED_RR, &p) == 0;
    }).join();
    return may;
}

// RealtimeKit as the probe's system bus offers it, granting what it is told to with the powers
// of this process, and refusing, as RealtimeKit does, a process whose real-time threads could
// run longer than RTTimeUSecMax without sleeping.
class FakeRealtimeKit : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.RealtimeKit1")
    Q_PROPERTY(int MaxRealtimePriority READ maxRealtimePriority)
    Q_PROPERTY(int MinNiceLevel READ minNiceLevel)
    Q_PROPERTY(qlonglong RTTimeUSecMax READ rtTimeUSecMax)

public:
    bool GrantsRealtime = true;
    bool GrantsNice = true;
    QStringList Refusals;

    int maxRealtimePriority() const { return 20; }
    int minNiceLevel() const { return -15; }
    qlonglong rtTimeUSecMax() const { return 200000; }

public slots:
    void MakeThreadRealtime(qulonglong thread, uint priority)
    {
        if (!GrantsRealtime || !limited(thread) || priority > uint(maxRealtimePriority()))
            return refuse("MakeThreadRealtime");
        sched_param p{};
        p.sched_priority = int(priority);
        if (sched_setscheduler(pid_t(thread), SCHED_RR | SCHED_RESET_ON_FORK, &p) != 0)
            refuse("MakeThreadRealtime: " + QString::fromUtf8(std::strerror(errno)));
    }
    void MakeThreadHighPriority(qulonglong thread, int nice)
    {
        if (!GrantsNice || nice < minNiceLevel())
            return refuse("MakeThreadHighPriority");
        if (setpriority(PRIO_PROCESS, id_t(thread), nice) != 0)
            refuse("MakeThreadHighPriority: " + QString::fromUtf8(std::strerror(errno)));
    }

private:
    // The thread's process keeps RLIMIT_RTTIME, soft and hard, within RTTimeUSecMax.
    bool limited(qulonglong thread) const
    {
        QFile limits(QString("/proc/%1/limits").arg(thread));
        if (!limits.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray& line : limits.readAll().split('\n')) {
            if (!line.startsWith("Max realtime timeout"))
                continue;
            const QList<QByteArray> f = line.mid(20).simplified().split(' ');
            bool softOk = false, hardOk = false;
            const qlonglong soft = f.value(0).toLongLong(&softOk), hard = f.value(1).toLongLong(&hardOk);
            return softOk && hardOk && soft <= rtTimeUSecMax() && hard <= rtTimeUSecMax();
        }
        return false;
    }
    void refuse(const QString& what)
    {
        Refusals << what;
        sendErrorReply(QDBusError::AccessDenied, what);
    }
};

// The names of this process's threads.
QStringList threads()
{
    QStringList names;
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + task + "/comm");
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    return names;
}

struct Probe {
    QList<QList<int>> Threads;   // policy, priority, nice of each open's device thread
    QStringList Logs;
    qulonglong Wrote = 0, Took = 0;
    QString Lost;
    QString Output;
    int Code = -1;   // its exit status; -1: it crashed or did not end
};

} // namespace

class TestAlsaOutput : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // ALSA reads its configuration once: the PipeWire plugin's device must be in it from the start.
        PipeWireServer::UseAlsaHome(&noPlugin);
        // No RealtimeKit but the tests' own.
        QVERIFY(noBus.isValid());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + noBus.filePath("none")).toUtf8());
    }

    void theDeviceThreadNeverWaitsForTheEnginesSide_data()
    {
        QTest::addColumn<QString>("call");
        for (const char* call : {"Write", "Delay", "Buffered", "Pause", "Play", "Drop", "Drain", "TimeUntilSpace", "LostReason", "Played"})
            QTest::newRow(call) << call;
    }

    // The engine's thread is stopped inside one of the output's calls, where it reads the clock,
    // or just after a call that reads none: the device thread goes on with its rounds meanwhile
    // (it looks at the device at least once within the stall limit while the device plays).
    void theDeviceThreadNeverWaitsForTheEnginesSide()
    {
        QFETCH(QString, call);
        auto clock = std::make_shared<FreezingClock>();
        std::atomic<bool> opened{false}, done{false};
        std::string error;
        std::thread engineThread([&] {
            clock->Freeze(std::this_thread::get_id());
            engine::AlsaOutput out("null", clock);
            if (!out.Open({48000, 2}, error)) {
                done = true;
                return;
            }
            const std::vector<int16_t> pcm(2 * 4800);
            out.Write(pcm.data(), 4800);
            if (call == "Play")
                out.Pause(true);
            opened = true;
            clock->Arm();
            if (call == "Write")
                out.Write(pcm.data(), 4800);
            else if (call == "Delay")
                out.Delay();
            else if (call == "Buffered")
                out.Buffered();
            else if (call == "Pause")
                out.Pause(true);
            else if (call == "Play")
                out.Pause(false);
            else if (call == "Drop")
                out.Drop();
            else if (call == "Drain")
                out.Drain();
            else if (call == "TimeUntilSpace")
                out.TimeUntilSpace(48000);
            else if (call == "LostReason")
                out.LostReason();
            else
                out.Played();
            // A call that read no clock is stopped here instead, holding whatever it left held.
            clock->NowNs();
            done = true;
            out.Close();
        });
        QTRY_VERIFY_WITH_TIMEOUT(clock->Entered() || done, 10000);
        QVERIFY2(opened, error.c_str());
        const int before = clock->OtherReadings();
        const auto stall = std::chrono::nanoseconds(engine::DeviceStall::kLeast);
        std::this_thread::sleep_for(stall + 1500ms);
        const int during = clock->OtherReadings() - before;
        clock->Release();
        engineThread.join();
        QVERIFY2(during > 0, qPrintable(call + " held the device thread"));
    }

    // The engine's thread asks for everything in quick turns while the device thread plays:
    // the counts stay within what the output can hold, and a Drop empties them at once.
    void requestsInQuickTurnsRaceNothing()
    {
        auto clock = std::make_shared<engine::MonotonicClock>();
        engine::AlsaOutput out("null", clock);
        std::string error;
        QVERIFY2(out.Open({44100, 2}, error), error.c_str());
        const std::vector<int16_t> pcm(2 * 44100, 1000);
        std::mt19937 random(29);
        const size_t most = 2 * 44100 * 4;   // far above the output's buffers and the device's
        const auto until = std::chrono::steady_clock::now() + 2s;
        int turns = 0;
        while (std::chrono::steady_clock::now() < until) {
            ++turns;
            switch (random() % 8) {
            case 0:
                out.Pause(true);
                break;
            case 1:
                out.Pause(false);
                break;
            case 2:
                out.Drop();
                QCOMPARE(out.Delay(), size_t(0));
                QCOMPARE(out.Buffered(), size_t(0));
                break;
            case 3:
                out.Drain();
                break;
            case 4:
                out.SetVolume(double(random() % 100) / 100);
                break;
            case 5:
                out.TimeUntilSpace(4410);
                break;
            default:
                out.Write(pcm.data(), 1 + random() % 8820);
                break;
            }
            QVERIFY2(out.Delay() < most && out.Buffered() < most, qPrintable(QString("turn %1").arg(turns)));
            if (turns % 64 == 0)
                std::this_thread::sleep_for(1ms);
        }
        QVERIFY(out.LostReason().empty());
        out.Drop();
        // Once the device thread has let the dropped frames go, the queue has room again.
        size_t in = 0;
        QTRY_VERIFY_WITH_TIMEOUT((in += out.Write(pcm.data(), 441 - in)) == 441, 3000);
        QVERIFY(out.Delay() <= 441);
        out.Close();
    }

    void theDeviceThreadIsRaisedWherePossible_data()
    {
        QTest::addColumn<bool>("mayRaise");   // the probe may set real-time scheduling itself
        QTest::addColumn<int>("kit");         // 0: no RealtimeKit; 1: it grants real time; 2: a nice level only; 3: nothing
        QTest::addColumn<int>("policy");
        QTest::addColumn<int>("nice");
        QTest::addColumn<bool>("told");       // the log says once that it plays at normal priority
        QTest::newRow("allowed") << true << 0 << SCHED_RR << 0 << false;
        QTest::newRow("refused, no RealtimeKit") << false << 0 << SCHED_OTHER << 0 << true;
        QTest::newRow("refused, RealtimeKit grants real time") << false << 1 << SCHED_RR << 0 << false;
        QTest::newRow("refused, RealtimeKit grants a nice level") << false << 2 << SCHED_OTHER << -11 << false;
        QTest::newRow("refused, RealtimeKit grants nothing") << false << 3 << SCHED_OTHER << 0 << true;
    }

    // A process of its own plays on ALSA's null device twice: its device thread runs at the
    // scheduling the system allows, and playback goes on whatever it is.
    void theDeviceThreadIsRaisedWherePossible()
    {
        QFETCH(bool, mayRaise);
        QFETCH(int, kit);
        QFETCH(int, policy);
        QFETCH(int, nice);
        QFETCH(bool, told);
        QStringList command{QUILLO_ALSA_PRIORITY_PROBE};
        if (mayRaise) {
            if (!mayRaiseThreads())
                QSKIP("this process may not raise a thread itself; the refused rows cover it");
        } else {
            // No RLIMIT_RTPRIO, and, where this process has it, no CAP_SYS_NICE either.
            command = QStringList{"prlimit", "--rtprio=0"} + command;
            if (hasCapability(23)) {
                if (!hasCapability(8))
                    QSKIP("CAP_SYS_NICE cannot be dropped here (no CAP_SETPCAP)");
                command = QStringList{"setpriv", "--bounding-set=-sys_nice"} + command;
            }
        }
        std::unique_ptr<SessionBus> bus;
        FakeRealtimeKit fake;
        fake.GrantsRealtime = kit == 1;
        fake.GrantsNice = kit == 2;
        QString busAddress = QString::fromUtf8(qgetenv("DBUS_SYSTEM_BUS_ADDRESS"));
        if (kit != 0) {
            if (!hasCapability(23))
                QSKIP("the stand-in RealtimeKit needs CAP_SYS_NICE, as RealtimeKit has");
            bus = std::make_unique<SessionBus>();
            QVERIFY2(bus->ok(), qPrintable(bus->error));
            busAddress = bus->address;
            QDBusConnection connection = QDBusConnection::connectToBus(busAddress, "system");
            QVERIFY(connection.registerObject("/org/freedesktop/RealtimeKit1", &fake,
                                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
            QVERIFY(connection.registerService("org.freedesktop.RealtimeKit1"));
        }
        const Probe probe = runProbe(command, busAddress);
        if (kit != 0)
            QDBusConnection::disconnectFromBus("system");
        const QString what = probe.Output + "\nRealtimeKit refused: " + fake.Refusals.join("; ");
        QVERIFY2(probe.Code == 0 && probe.Threads.size() == 2, qPrintable(what));
        for (const QList<int>& t : probe.Threads) {
            QVERIFY2(t.value(0) == policy, qPrintable(what));
            if (policy == SCHED_RR)
                QVERIFY2(t.value(1) == engine::AlsaOutput::kRealtimePriority, qPrintable(what));
            QVERIFY2(t.value(2) == nice, qPrintable(what));
        }
        QVERIFY2(probe.Logs.size() == (told ? 1 : 0), qPrintable(what));
        if (told)
            QVERIFY2(probe.Logs.first().contains("normal priority"), qPrintable(what));
        QVERIFY2(probe.Wrote > 0 && probe.Took == probe.Wrote && probe.Lost.isEmpty(), qPrintable(what));
    }

    // Through PipeWire's ALSA plugin, whose data thread the device thread starts as it opens the
    // device: that thread has a name of its own, and the device thread plays.
    void thePluginsThreadsAreNotNamedAsTheDeviceThread()
    {
        const auto server = StartSoundServer("pipewire-alsa", noPlugin);
        if (!server)
            return;
        const auto reached = server->ReachedFromHere();
        engine::AlsaOutput out("pipewire", std::make_shared<engine::MonotonicClock>());
        std::string error;
        QVERIFY2(out.Open({44100, 2}, error), error.c_str());
        const std::vector<int16_t> pcm(2 * 44100, 1000);
        QCOMPARE(out.Write(pcm.data(), 44100), size_t(44100));
        out.Drain();
        QTRY_COMPARE_WITH_TIMEOUT(server->Streams(), 1, 10000);
        const QStringList names = threads();
        QVERIFY2(names.count("quillo-alsa") == 1 && names.contains("alsa-plugin"), qPrintable(names.join(' ')));
        QTRY_COMPARE_WITH_TIMEOUT(out.Delay(), size_t(0), 10000);
        QVERIFY(out.LostReason().empty());
    }

    // Through PipeWire's ALSA plugin: what the device holds stands still at once on Pause, though
    // the device thread pauses the device a moment later, counts down again after Play, and is
    // gone at once on Drop.
    void pauseHoldsTheCountAndDropEmptiesItAtOnce()
    {
        const auto server = StartSoundServer("pipewire-alsa", noPlugin);
        if (!server)
            return;
        const auto reached = server->ReachedFromHere();
        engine::AlsaOutput out("pipewire", std::make_shared<engine::MonotonicClock>());
        std::string error;
        QVERIFY2(out.Open({44100, 2}, error), error.c_str());
        const std::vector<int16_t> pcm(2 * 44100, 1000);
        // Three seconds: more than the device's buffer, so that much is left once it has moved.
        const size_t total = 3 * 44100;
        size_t in = 0;
        QTRY_VERIFY_WITH_TIMEOUT((in += out.Write(pcm.data(), std::min<size_t>(44100, total - in))) == total, 5000);
        out.Drain();
        QTRY_VERIFY_WITH_TIMEOUT(out.Played(), 10000);
        out.Pause(true);
        const size_t held = out.Delay();
        QVERIFY2(held > 4410, qPrintable(QString::number(held)));   // most of the second is still to play
        QTest::qWait(300);
        // The device thread pauses the device a moment after the Pause: those frames played.
        const size_t paused = out.Delay();
        QVERIFY2(paused <= held && paused + 441 >= held, qPrintable(QString("%1 then %2").arg(held).arg(paused)));
        QTest::qWait(200);
        QCOMPARE(out.Delay(), paused);
        QVERIFY(!out.TimeUntilSpace(1));
        out.Pause(false);
        QTest::qWait(300);
        QVERIFY2(out.Delay() + 4410 <= paused, qPrintable(QString("%1 then %2").arg(paused).arg(out.Delay())));
        out.Drop();
        QCOMPARE(out.Delay(), size_t(0));
        QCOMPARE(out.Buffered(), size_t(0));
        QCOMPARE(*out.TimeUntilSpace(4410), 0ns);
        QVERIFY(out.LostReason().empty());
    }

private:
    // Runs the probe, this thread's event loop turning meanwhile for the stand-in RealtimeKit.
    static Probe runProbe(const QStringList& command, const QString& busAddress)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", busAddress);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        QEventLoop loop;
        QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&p, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        p.start(command.first(), command.mid(1));
        if (p.state() != QProcess::NotRunning)
            loop.exec();
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(3000);
        }
        Probe probe;
        probe.Code = p.exitStatus() == QProcess::NormalExit && p.error() != QProcess::FailedToStart ? p.exitCode() : -1;
        probe.Output = command.join(' ') + ":\n" + QString::fromUtf8(p.readAll());
        for (const QString& line : probe.Output.split('\n')) {
            if (line.startsWith("thread ")) {
                QList<int> t;
                for (const QString& n : line.mid(7).split(' '))
                    t << n.toInt();
                probe.Threads << t;
            } else if (line.startsWith("log ")) {
                probe.Logs << line.mid(4);
            } else if (line.startsWith("wrote ")) {
                const QStringList f = line.split(' ');
                probe.Wrote = f.value(1).toULongLong();
                probe.Took = f.value(3).toULongLong();
                probe.Lost = f.mid(5).join(' ').trimmed();
            }
        }
        return probe;
    }

    QTemporaryDir noBus;
    QString noPlugin;   // why PipeWire's ALSA plugin is not there
};

QTEST_MAIN(TestAlsaOutput)
#include "tst_alsa_output.moc"
