// Network drives answer within the deadline or count as not available; the caller is never held.
#include "TempDrives.h"

#include "platform/FileAttributes.h"
#include "platform/FindFile.h"
#include "platform/LastError.h"
#include "platform/NetworkProbe.h"
#include "platform/PathMap.h"
#include "platform/VolumeInfo.h"

#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace platform;

namespace {

// A server that does not answer until released.
struct StuckServer {
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::atomic<int> calls{0};

    bool probe()
    {
        ++calls;
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return open; });
        return true;
    }
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        released.notify_all();
    }
};

} // namespace

class TestNetwork : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { SetNetworkProbeForTesting(nullptr); }

    void stuckServerCountsAsNotAvailable()
    {
        TempDrives drives;
        drives.mkdir("Music");
        drives.map("N=@:remote");
        // Shared, so the stuck probe thread may outlive this test safely.
        auto server = std::make_shared<StuckServer>();
        SetNetworkProbeForTesting([server](const std::string&) { return server->probe(); });

        QElapsedTimer clock;
        clock.start();
        QVERIFY(!GetVolumeInformationA("N:\\", nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));
        QCOMPARE(GetLastError(), ERROR_BAD_NETPATH);
        const qint64 first = clock.elapsed();
        // The deadline, with room for a busy machine.
        QVERIFY2(first >= 900 && first < 2000, qPrintable(QString::number(first)));

        // Later calls wait on the same stuck probe, each at most the deadline.
        WIN32_FIND_DATAA data;
        clock.restart();
        QCOMPARE(FindFirstFileA("N:\\MUSIC\\*.*", &data), INVALID_HANDLE_VALUE);
        QCOMPARE(GetLastError(), ERROR_BAD_NETPATH);
        QCOMPARE(GetFileAttributesA("N:\\MUSIC"), INVALID_FILE_ATTRIBUTES);
        QVERIFY(clock.elapsed() < 3000);
        QCOMPARE(server->calls.load(), 1);

        // Once it answers, the drive is there again.
        server->release();
        QTRY_VERIFY(RootAnswers(drives.path()));
        QCOMPARE(GetFileAttributesA("N:\\MUSIC"), FILE_ATTRIBUTE_DIRECTORY);
    }

    void answerIsKept()
    {
        TempDrives drives;
        drives.map("N=@:remote");
        auto calls = std::make_shared<std::atomic<int>>(0);
        SetNetworkProbeForTesting([calls](const std::string&) {
            ++*calls;
            return true;
        });
        QVERIFY(RootAnswers(drives.path()));
        QVERIFY(RootAnswers(drives.path()));
        QVERIFY(GetVolumeInformationA("N:\\", nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));
        QCOMPARE(calls->load(), 1);
        ForgetNetworkAnswers();
        QVERIFY(RootAnswers(drives.path()));
        QCOMPARE(calls->load(), 2);
    }

    void refusingServer()
    {
        TempDrives drives;
        drives.map("N=@:remote");
        SetNetworkProbeForTesting([](const std::string&) { return false; });
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!ToPosixPath("N:\\"));
        QCOMPARE(GetLastError(), ERROR_BAD_NETPATH);
        QVERIFY(clock.elapsed() < 500);
    }

    void realProbe()
    {
        TempDrives drives;
        QVERIFY(RootAnswers(drives.path()));
        QVERIFY(!RootAnswers(drives.path("missing")));
    }

    void localDrivesAreNotProbed()
    {
        TempDrives drives;
        drives.map("T=@");
        auto calls = std::make_shared<std::atomic<int>>(0);
        SetNetworkProbeForTesting([calls](const std::string&) {
            ++*calls;
            return false;
        });
        QCOMPARE(GetFileAttributesA("T:\\"), FILE_ATTRIBUTE_DIRECTORY);
        QCOMPARE(calls->load(), 0);
    }
};

QTEST_MAIN(TestNetwork)
#include "tst_network.moc"
