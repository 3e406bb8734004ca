// Network drives answer within the deadline or count as not available; the caller is never held.
#include "SearchAll.h"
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
#include <thread>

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
    void cleanup()
    {
        SetNetworkProbeForTesting(nullptr);
        qunsetenv("QUILLO_MOUNTINFO");
    }

    void stuckServerCountsAsNotAvailable_data()
    {
        QTest::addColumn<QString>("table");    // QUILLO_DRIVES, "@" standing for the temporary folder
        QTest::addColumn<QString>("type");     // the mount's file system type in the mount table
        QTest::addColumn<QString>("mount");    // the folder of it where that file system is mounted
        QTest::addColumn<QString>("link");     // a link to the mount, through which it is reached
        QTest::addColumn<QString>("folder");   // the drive path of the network folder
        QTest::newRow("network drive") << "N=@:remote" << QString() << QString() << QString() << "N:\\";
        QTest::newRow("network mount below a fixed drive") << "T=@" << "nfs" << "net" << QString() << "T:\\NET\\";
        QTest::newRow("a link to a network mount") << "T=@" << "nfs" << "net" << "linked" << "T:\\LINKED\\";
        QTest::newRow("the desktop's gvfs mount") << "T=@" << "fuse.gvfsd-fuse" << "gvfs" << QString() << "T:\\GVFS\\";
        QTest::newRow("an automount point before its mount") << "T=@" << "autofs" << "auto" << QString()
                                                             << "T:\\AUTO\\";
        QTest::newRow("rclone") << "T=@" << "fuse.rclone" << "cloud" << QString() << "T:\\CLOUD\\";
    }
    void stuckServerCountsAsNotAvailable()
    {
        QFETCH(QString, table);
        QFETCH(QString, type);
        QFETCH(QString, mount);
        QFETCH(QString, link);
        QFETCH(QString, folder);
        TempDrives drives;
        std::string root = drives.path();
        if (!mount.isEmpty()) {
            drives.mkdir(mount.toStdString());
            root = drives.path(mount.toStdString());
            drives.file("mountinfo", "90 1 0:40 / " + root + " rw,relatime - " + type.toStdString() + " server:/export rw\n");
            qputenv("QUILLO_MOUNTINFO", QByteArray::fromStdString(drives.path("mountinfo")));
        }
        if (!link.isEmpty())
            QVERIFY(symlink(root.c_str(), drives.path(link.toStdString()).c_str()) == 0);
        drives.mkdir((mount.isEmpty() ? QString("Music") : mount + "/Music").toStdString());
        drives.map(table.toStdString());
        // Shared, so the stuck probe thread may outlive this test safely.
        auto server = std::make_shared<StuckServer>();
        SetNetworkProbeForTesting([server](const std::string&) { return server->probe(); });
        const std::string music = folder.toStdString() + "MUSIC";

        QElapsedTimer clock;
        clock.start();
        WIN32_FIND_DATAA data;
        QCOMPARE(FindFirstFileA(music + "\\*.*", &data), INVALID_HANDLE_VALUE);
        QCOMPARE(GetLastError(), ERROR_BAD_NETPATH);
        const qint64 first = clock.elapsed();
        // The deadline, with room for a busy machine.
        QVERIFY2(first >= 900 && first < 2000, qPrintable(QString::number(first)));

        // Later calls do not wait on the stuck probe again: it did not answer a moment ago.
        clock.restart();
        QCOMPARE(GetFileAttributesA(music), INVALID_FILE_ATTRIBUTES);
        QCOMPARE(GetLastError(), ERROR_BAD_NETPATH);
        QVERIFY(!ToPosixPath(drives.path((link.isEmpty() ? mount : link).toStdString()) + "/Music"));
        QCOMPARE(GetLastError(), ERROR_BAD_NETPATH);
        if (mount.isEmpty()) {
            QVERIFY(!GetVolumeInformationA("N:\\", nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));
            QCOMPARE(GetLastError(), ERROR_BAD_NETPATH);
        } else {
            // A drive whose root lies on the mount has no volume information: the media check
            // after a device notice does not wait for it.
            drives.map(table.toStdString() + ",V=" + drives.path((link.isEmpty() ? mount : link).toStdString()) + "/Music");
            QVERIFY(!GetVolumeInformationA("V:\\", nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));
            QCOMPARE(GetLastError(), ERROR_BAD_NETPATH);
            // The folder that holds the mount, or the link to it, lists it as a folder without
            // looking into it.
            const std::string name = (link.isEmpty() ? mount : link).toUpper().toStdString();
            const auto entries = ListFolder("T:\\", name, false);
            QCOMPARE(entries.size(), std::size_t(1));
            QCOMPARE(entries[0].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
        }
        QVERIFY2(clock.elapsed() < 900, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(server->calls.load(), 1);

        // Once it answers, the folder is there again.
        server->release();
        QTRY_VERIFY(RootAnswers(root));
        QCOMPARE(GetFileAttributesA(music), FILE_ATTRIBUTE_DIRECTORY);
    }

    // A stuck probe holds no caller past the deadline twice in a row: expanding a folder that
    // holds one dead mount costs one deadline, not one per look at the mount.
    void notAnsweringIsKept()
    {
        TempDrives drives;
        drives.map("N=@:remote");
        auto server = std::make_shared<StuckServer>();
        SetNetworkProbeForTesting([server](const std::string&) { return server->probe(); });
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!RootAnswers(drives.path()));
        QVERIFY(clock.elapsed() >= 900);
        clock.restart();
        for (int i = 0; i < 3; ++i)
            QVERIFY(!RootAnswers(drives.path()));
        QVERIFY2(clock.elapsed() < 900, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(server->calls.load(), 1);
        server->release();
        QTRY_VERIFY(RootAnswers(drives.path()));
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

    // A search that waits for a mount that does not answer holds up no search on another thread.
    void searchWaitingForAMountHoldsNoOther()
    {
        TempDrives drives;
        drives.mkdir("Music");
        drives.file("Music/a.mp3");
        drives.mkdir("net");
        drives.file("mountinfo", "90 1 0:40 / " + drives.path("net") + " rw,relatime - nfs server:/export rw\n");
        qputenv("QUILLO_MOUNTINFO", QByteArray::fromStdString(drives.path("mountinfo")));
        drives.map("T=@");
        auto server = std::make_shared<StuckServer>();
        SetNetworkProbeForTesting([server](const std::string&) { return server->probe(); });

        // In byte order, "net" comes last: the search waits there, for the deadline.
        QStringList found;
        std::thread waiting([&] { found = searchAll("T:\\*.*"); });
        QTRY_COMPARE(server->calls.load(), 1);
        QElapsedTimer clock;
        clock.start();
        const QStringList music = searchAll("T:\\MUSIC\\*.mp3");
        const qint64 took = clock.elapsed();
        waiting.join();
        server->release();
        QCOMPARE(music, QStringList{"a.mp3:80"});
        // Well within the deadline the other search waits for, with room for a busy machine.
        QVERIFY2(took < 500, qPrintable(QString::number(took)));
        QCOMPARE(found, QStringList({"Music:10", "mountinfo:80", "net:10"}));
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
