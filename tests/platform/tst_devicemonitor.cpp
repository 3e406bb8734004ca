// The device monitor: a change of the watched mount table reloads the drives and posts one
// device-change event to every top-level widget, on the UI thread, within a second.
#include "platform/DeviceMonitor.h"
#include "platform/Drives.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <fstream>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace platform;

namespace {

// Counts the device-change events that reach the widgets it is installed on. Once an event comes
// on another thread, onUiThread stays false, whatever follows.
class NoticeCounter : public QObject {
public:
    int count = 0;
    bool onUiThread = true;
    qint64 lastAt = -1;
    // Borrowed from the test and may be null; lastAt then stays at -1.
    QElapsedTimer* clock = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == DeviceChangeEventType()) {
            ++count;
            onUiThread = onUiThread && QThread::currentThread() == qApp->thread();
            if (clock)
                lastAt = clock->elapsed();
        }
        // The event is passed on, so counting does not keep it from the widget.
        return QObject::eventFilter(watched, e);
    }
};

// Mount tables in the format of the kernel's mountinfo. The first holds only the root; the second
// line adds a stick, which gets the letter D in the tests below.
const char* kTable = "1 0 8:1 / / rw - ext4 /dev/a rw\n";
const char* kStick = "2 1 8:2 / /media/u/STICK rw - vfat /dev/b rw\n";

} // namespace

class TestDeviceMonitor : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::string table_;

private slots:
    // The table must exist and be named in QUILLO_MOUNTINFO before the drives are reloaded.
    // QUILLO_DRIVES is cleared so that a mapping from the caller's environment does not take part.
    void initTestCase()
    {
        table_ = dir_.path().toStdString() + "/mountinfo";
        std::ofstream(table_) << kTable;
        qunsetenv("QUILLO_DRIVES");
        qputenv("QUILLO_MOUNTINFO", QByteArray::fromStdString(table_));
        ReloadDrives();
    }
    // The monitor is stopped first, so it no longer watches the table when the variable goes and
    // the drives are read again.
    void cleanupTestCase()
    {
        StopDeviceMonitor();
        qunsetenv("QUILLO_MOUNTINFO");
        ReloadDrives();
    }

    void eventTypeIsRegisteredOnce()
    {
        QVERIFY(DeviceChangeEventType() >= QEvent::User);
        QCOMPARE(DeviceChangeEventType(), DeviceChangeEventType());
        QCOMPARE(DeviceChangeEvent().type(), DeviceChangeEventType());
    }

    // Filters a and b sit on top-level widgets and must get each notice; c sits on a child and
    // must get none.
    void mountReachesEveryWindow()
    {
        QWidget first, second;
        QWidget child(&first);
        NoticeCounter a, b, c;
        QElapsedTimer clock;
        a.clock = &clock;
        first.installEventFilter(&a);
        second.installEventFilter(&b);
        child.installEventFilter(&c);
        StartDeviceMonitor(table_);
        // Gives the monitor time to start on the table with only the root, so that the write below
        // is a change to it.
        QTest::qWait(300);
        QVERIFY(!DriveOf('D'));

        clock.start();
        std::ofstream(table_) << kTable << kStick;
        QTRY_COMPARE_WITH_TIMEOUT(a.count, 1, 2000);
        QVERIFY2(a.lastAt < 1000, qPrintable(QString::number(a.lastAt)));
        // The second window may get its event a moment after the first, hence another wait instead
        // of a plain comparison.
        QTRY_COMPARE(b.count, 1);
        QVERIFY(a.onUiThread && b.onUiThread);
        QCOMPARE(c.count, 0);
        QCOMPARE(DriveOf('D').value_or(DriveInfo{}).root, std::string("/media/u/STICK"));

        // An unmount followed at once by another change gives one notice.
        std::ofstream(table_) << kTable;
        // Two writes in direct succession must add one notice, from 1 to 2. The wait of 500 ms
        // afterwards gives a late third one time to show. D now names the RAM disk, as the stick
        // is gone from the table.
        std::ofstream(table_) << kTable << "3 1 0:9 / /mnt/ram rw - tmpfs tmpfs rw\n";
        QTRY_COMPARE_WITH_TIMEOUT(a.count, 2, 2000);
        QTest::qWait(500);
        QCOMPARE(a.count, 2);
        QCOMPARE(DriveOf('D').value_or(DriveInfo{}).root, std::string("/mnt/ram"));

        // Nothing changes: no notice.
        QTest::qWait(500);
        QCOMPARE(a.count, 2);
    }

    // The kernel's own table, in a mount namespace of this process only: a tmpfs mounted under
    // /mnt there becomes a RAM disk, and the notice comes through POLLPRI.
    void realMountTable()
    {
        // MS_PRIVATE with MS_REC keeps the mounts made here from spreading to the namespace the
        // process came from.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            QSKIP("no private mount namespace here (needs CAP_SYS_ADMIN)");
        // An empty tmpfs over /mnt gives a place to make the folder without touching the real one.
        QVERIFY(mount("quillo-mnt", "/mnt", "tmpfs", 0, nullptr) == 0);
        QVERIFY(::mkdir("/mnt/quillo-ram", 0755) == 0);
        // Without the variable the drives are read from the kernel's own table, the one
        // StartDeviceMonitor() watches when given no path.
        qunsetenv("QUILLO_MOUNTINFO");
        ReloadDrives();
        // Later counts are compared with this one, so the drives the machine has itself do not
        // matter.
        const auto before = Drives();

        QWidget window;
        NoticeCounter counter;
        QElapsedTimer clock;
        counter.clock = &clock;
        window.installEventFilter(&counter);
        StartDeviceMonitor();
        QTest::qWait(300);
        clock.start();
        QVERIFY(mount("quillo-ram", "/mnt/quillo-ram", "tmpfs", 0, nullptr) == 0);
        QTRY_COMPARE_WITH_TIMEOUT(counter.count, 1, 2000);
        QVERIFY2(counter.lastAt < 1000, qPrintable(QString::number(counter.lastAt)));
        const auto after = Drives();
        QCOMPARE(after.size(), before.size() + 1);
        const auto ram = std::find_if(after.begin(), after.end(), [](const DriveInfo& d) { return d.root == "/mnt/quillo-ram"; });
        QVERIFY(ram != after.end());
        QCOMPARE(ram->kind, DRIVE_RAMDISK);

        QVERIFY(umount("/mnt/quillo-ram") == 0);
        QTRY_COMPARE_WITH_TIMEOUT(counter.count, 2, 2000);
        QCOMPARE(Drives().size(), before.size());
        // Stopped before /mnt is unmounted, so the cleanup is not watched. The variable is then
        // set back, as later tests use the table file again.
        StopDeviceMonitor();
        umount("/mnt");
        qputenv("QUILLO_MOUNTINFO", QByteArray::fromStdString(table_));
        ReloadDrives();
    }

    void stoppedMonitorIsSilent()
    {
        QWidget window;
        NoticeCounter counter;
        window.installEventFilter(&counter);
        StartDeviceMonitor(table_);
        StopDeviceMonitor();
        std::ofstream(table_) << kTable << kStick;
        // Longer than a notice should need to be put together, so one from a monitor still running
        // would be counted.
        QTest::qWait(700);
        QCOMPARE(counter.count, 0);
    }

    void restartOnAnotherTable()
    {
        QWidget window;
        NoticeCounter counter;
        window.installEventFilter(&counter);
        const std::string other = dir_.path().toStdString() + "/other";
        std::ofstream(other) << kTable;
        StartDeviceMonitor(table_);
        // A second start without a stop in between must move the watch to the new table and drop
        // the old one.
        StartDeviceMonitor(other);
        QTest::qWait(300);
        // A real change when the tests run in order: stoppedMonitorIsSilent left the stick in this
        // table. It must give no notice, as only the other table is watched now.
        std::ofstream(table_) << kTable;
        QTest::qWait(600);
        QCOMPARE(counter.count, 0);
        std::ofstream(other) << kTable << kStick;
        QTRY_COMPARE_WITH_TIMEOUT(counter.count, 1, 2000);
        StopDeviceMonitor();
    }
};

QTEST_MAIN(TestDeviceMonitor)
#include "tst_devicemonitor.moc"
