// The drive table: the mount table parser on real samples, which mounts become drives, their
// kinds, letters kept across mount, unmount and remount, and the QUILLO_DRIVES replacement.
#include "TempDrives.h"

#include "platform/Drives.h"
#include "platform/MountInfo.h"

#include <QFile>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <tuple>

using namespace platform;

namespace {

std::string sample(const char* name)
{
    QFile f(qEnvironmentVariable("QUILLO_TEST_DATA") + QStringLiteral("/mountinfo/") + QString::fromLatin1(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().toStdString();
}

// "C=/ D=/media/x:2 ..." for a table, so a whole table compares in one line.
QString describe(const std::vector<DriveInfo>& table)
{
    // The kind comes out as its number: 0 unknown, 1 no root, 2 removable, 3 fixed, 4 remote, 5
    // CD-ROM, 6 RAM disk. A drive without a medium has an empty root and reads "K=:5".
    QStringList parts;
    for (const DriveInfo& d : table)
        parts << QStringLiteral("%1=%2:%3").arg(QChar(d.letter)).arg(QString::fromStdString(d.root)).arg(d.kind);
    return parts.join(QLatin1Char(' '));
}

// A sysfs tree like the kernel's for the block devices of the desktop sample.
void makeSysfs(const std::string& sys)
{
    namespace fs = std::filesystem;
    struct Device {
        const char* majMin;
        const char* path;    // below devices/
        const char* removable;
    };
    // The disks separate the two signs of a removable drive. sdb hangs on a USB path with its flag
    // at 0, sdc is on an ATA path with the flag at 1, and sdd has neither, so a kind that rests on
    // one sign alone fails a row of kinds().
    const Device devices[] = {
        {"259:2", "pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1/nvme0n1p2", "0"},
        {"8:17", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1", "0"},
        {"8:33", "pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sdc/sdc1", "1"},
        {"8:49", "pci0000:00/0000:00:17.0/ata4/host3/target3:0:0/3:0:0:0/block/sdd/sdd1", "0"},
    };
    fs::create_directories(sys + "/dev/block");
    for (const Device& d : devices) {
        const fs::path part = fs::path(sys) / "devices" / d.path;
        fs::create_directories(part);
        std::ofstream(part / "partition") << "1\n";
        // The flag belongs to the whole disk, one folder above the partition: for 8:17 it goes to
        // block/sdb/removable, not into sdb1. A lookup by a partition's number has to go up one
        // level to find it.
        std::ofstream(part.parent_path() / "removable") << d.removable << "\n";
        fs::create_symlink(fs::path("../../devices") / d.path, fs::path(sys) / "dev/block" / d.majMin);
    }
    // Encrypted volumes: dm-0 on the USB stick's partition, dm-1 on the internal disk's.
    for (const auto& [dm, majMin, under] : {std::tuple{"dm-0", "253:0", devices[1].path}, std::tuple{"dm-1", "253:1", devices[3].path}}) {
        const fs::path mapped = fs::path(sys) / "devices/virtual/block" / dm;
        fs::create_directories(mapped / "slaves");
        // The mapped device's own flag is 0 in both cases. What tells dm-0 from dm-1 is the disk
        // behind the link in slaves.
        std::ofstream(mapped / "removable") << "0\n";
        // Four steps up from slaves pass dm-0, block and virtual and end in devices, below which
        // the paths of the table start.
        fs::create_symlink(fs::path("../../../..") / under, mapped / "slaves" / fs::path(under).filename());
        fs::create_symlink(fs::path("../../devices/virtual/block") / dm, fs::path(sys) / "dev/block" / majMin);
    }
}

MountEntry mount(const std::string& point, const std::string& fs, const std::string& source, unsigned major = 0,
                 unsigned minor = 0)
{
    MountEntry m;
    m.mountPoint = point;
    m.fsType = fs;
    m.source = source;
    m.major = major;
    m.minor = minor;
    return m;
}

} // namespace

// QTest runs the private slots in the order they are declared, and calls a slot once for each row
// of its _data partner. The sysfs tree in sys_ is written once at the start and then just read.
class TestDrives : public QObject {
    Q_OBJECT

    QTemporaryDir sys_;

private slots:
    void initTestCase() { makeSysfs(sys_.path().toStdString()); }

    void parseDesktopSample()
    {
        const auto mounts = ParseMountInfo(sample("desktop.mountinfo"));
        QCOMPARE(mounts.size(), size_t(22));
        const auto stick = std::find_if(mounts.begin(), mounts.end(), [](const MountEntry& m) { return m.id == 60; });
        QVERIFY(stick != mounts.end());
        QCOMPARE(stick->mountPoint, std::string("/media/user/MUSIC STICK"));
        QCOMPARE(stick->fsType, std::string("vfat"));
        QCOMPARE(stick->source, std::string("/dev/sdb1"));
        QCOMPARE(stick->major, 8u);
        QCOMPARE(stick->minor, 17u);
        QCOMPARE(stick->parentId, 28);
        QCOMPARE(stick->root, std::string("/"));
    }

    void parseEdgeLines()
    {
        // The first line has too few fields and the last has no " - " before the file system type;
        // both are skipped without ending the parse. Mount 48 keeps "(deleted)" as part of its
        // name. Mount 49 has no super options and still counts, with an empty string there. \134
        // is a backslash and \011 a tab in octal.
        const auto mounts = ParseMountInfo("garbage\n"
                                           "48 20 0:39 / /mnt/foo\\040(deleted) rw,relatime - bar /fooooo rw\n"
                                           "49 20 0:5 / /mnt/a\\134b\\011c rw - ext4 /dev/x\n"
                                           "50 20 0:5 / /mnt/no-separator rw ext4 /dev/x rw\n");
        QCOMPARE(mounts.size(), size_t(2));
        QCOMPARE(mounts[0].mountPoint, std::string("/mnt/foo (deleted)"));
        QCOMPARE(mounts[0].superOptions, std::string("rw"));
        QCOMPARE(mounts[1].mountPoint, std::string("/mnt/a\\b\tc"));
        QCOMPARE(mounts[1].superOptions, std::string());
    }

    void drivesOfSamples_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("optical");
        QTest::addColumn<QString>("table");
        // The 22 mounts give eight drives; the rest get no letter. Two optical drives are passed
        // in: one holds the disc at E:, the other has no mount and takes K:, after the mounted
        // ones, with an empty root.
        QTest::newRow("desktop")
            << "desktop.mountinfo" << QStringList{"/dev/sr0", "/dev/sr1"}
            << "C=/:3 D=/media/user/MUSIC STICK:2 E=/media/user/AUDIO_CD_2003:5 F=/mnt/nas:4 G=/mnt/share:4 "
               "H=/home/user/remote:4 I=/mnt/ram:6 J=/run/media/user/Backup:2 K=:5";
        QTest::newRow("util-linux")
            << "util-linux-test.mountinfo" << QStringList{}
            << "C=/:3 D=/mnt/sounds:4 E=/mnt/foo (deleted):3 F=/mnt/test/foobar:6";
    }
    void drivesOfSamples()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, optical);
        QFETCH(QString, table);
        std::vector<std::string> devices;
        for (const QString& d : optical)
            devices.push_back(d.toStdString());
        const auto text = sample(file.toLatin1().constData());
        QVERIFY(!text.empty());
        // No earlier table is passed, so letters go out in mount order from C:. The kinds come
        // from the test's sysfs tree and not from the machine it runs on.
        QCOMPARE(describe(AssignDrives(ParseMountInfo(text), devices, {}, sys_.path().toStdString())), table);
    }

    void kinds_data()
    {
        QTest::addColumn<QString>("point");
        QTest::addColumn<QString>("fs");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("majMin");
        QTest::addColumn<uint>("kind");
        // 8:33 has its removable flag set, yet the drive is fixed: for the root mount the flag
        // does not count.
        QTest::newRow("root") << "/" << "ext4" << "/dev/sdd1" << "8:33" << uint(DRIVE_FIXED);
        QTest::newRow("usb stick") << "/media/u/S" << "vfat" << "/dev/sdb1" << "8:17" << uint(DRIVE_REMOVABLE);
        QTest::newRow("removable flag") << "/media/u/R" << "ext4" << "/dev/sdc1" << "8:33" << uint(DRIVE_REMOVABLE);
        QTest::newRow("internal disk") << "/mnt/data" << "ext4" << "/dev/sdd1" << "8:49" << uint(DRIVE_FIXED);
        QTest::newRow("encrypted usb stick") << "/media/u/E" << "ext4" << "/dev/dm-0" << "253:0" << uint(DRIVE_REMOVABLE);
        QTest::newRow("encrypted internal disk") << "/mnt/e" << "ext4" << "/dev/dm-1" << "253:1" << uint(DRIVE_FIXED);
        QTest::newRow("no sysfs entry") << "/mnt/data" << "ext4" << "/dev/x" << "9:9" << uint(DRIVE_FIXED);
        QTest::newRow("nfs") << "/mnt/nas" << "nfs4" << "h:/e" << "0:51" << uint(DRIVE_REMOTE);
        QTest::newRow("cifs") << "/srv/s" << "cifs" << "//h/s" << "0:52" << uint(DRIVE_REMOTE);
        QTest::newRow("smb3") << "/srv/s" << "smb3" << "//h/s" << "0:52" << uint(DRIVE_REMOTE);
        QTest::newRow("sshfs") << "/home/u/r" << "fuse.sshfs" << "u@h:/" << "0:53" << uint(DRIVE_REMOTE);
        QTest::newRow("iso9660") << "/media/u/CD" << "iso9660" << "/dev/sr0" << "11:0" << uint(DRIVE_CDROM);
        QTest::newRow("udf on loop") << "/srv/dvd" << "udf" << "/dev/loop3" << "7:3" << uint(DRIVE_CDROM);
        QTest::newRow("audio cd fs on sr") << "/media/u/A" << "cddafs" << "/dev/sr1" << "11:1" << uint(DRIVE_CDROM);
        QTest::newRow("tmpfs") << "/mnt/ram" << "tmpfs" << "tmpfs" << "0:54" << uint(DRIVE_RAMDISK);
        QTest::newRow("ramfs") << "/mnt/ram" << "ramfs" << "none" << "0:55" << uint(DRIVE_RAMDISK);
    }
    void kinds()
    {
        QFETCH(QString, point);
        QFETCH(QString, fs);
        QFETCH(QString, source);
        QFETCH(QString, majMin);
        QFETCH(uint, kind);
        const QStringList mm = majMin.split(QLatin1Char(':'));
        const auto m = mount(point.toStdString(), fs.toStdString(), source.toStdString(), mm[0].toUInt(), mm[1].toUInt());
        QCOMPARE(MountKind(m, sys_.path().toStdString()), uint32_t(kind));
    }

    void lettersAcrossMountAndUnmount()
    {
        // With no sysfs to look in, the vfat sticks come out as fixed (3), which is enough for a
        // test of letters.
        const std::string nosys = "/nonexistent-sysfs";
        std::vector<MountEntry> mounts = {mount("/", "ext4", "/dev/a"), mount("/media/u/ONE", "vfat", "/dev/b"),
                                          mount("/mnt/nas", "nfs", "h:/x"), mount("/media/u/TWO", "vfat", "/dev/c")};
        auto table = AssignDrives(mounts, {"/dev/sr0"}, {}, nosys);
        QCOMPARE(describe(table), QString("C=/:3 D=/media/u/ONE:3 E=/mnt/nas:4 F=/media/u/TWO:3 G=:5"));

        // ONE goes: the others keep their letters, D: is free.
        mounts.erase(mounts.begin() + 1);
        // Passing the last table back in is what keeps the letters. With an empty one, /mnt/nas
        // would move to D:, TWO to E: and the optical drive to F:.
        table = AssignDrives(mounts, {"/dev/sr0"}, table, nosys);
        QCOMPARE(describe(table), QString("C=/:3 E=/mnt/nas:4 F=/media/u/TWO:3 G=:5"));

        // A disc comes into the optical drive: it keeps its letter, now with a root.
        mounts.push_back(mount("/media/u/DISC", "iso9660", "/dev/sr0"));
        // The mount is matched to the optical drive by its source, /dev/sr0. Taken as a new drive
        // it would get D:, the lowest free letter.
        table = AssignDrives(mounts, {"/dev/sr0"}, table, nosys);
        QCOMPARE(describe(table), QString("C=/:3 E=/mnt/nas:4 F=/media/u/TWO:3 G=/media/u/DISC:5"));

        // A new stick takes the lowest free letter; ONE coming back takes the next.
        mounts.push_back(mount("/media/u/THREE", "vfat", "/dev/d"));
        table = AssignDrives(mounts, {"/dev/sr0"}, table, nosys);
        // The former letter of ONE is not reserved for it: D: went to THREE in the call before, C:
        // to G: are in use, so it gets H:.
        mounts.push_back(mount("/media/u/ONE", "vfat", "/dev/b"));
        table = AssignDrives(mounts, {"/dev/sr0"}, table, nosys);
        QCOMPARE(describe(table),
                 QString("C=/:3 D=/media/u/THREE:3 E=/mnt/nas:4 F=/media/u/TWO:3 G=/media/u/DISC:5 H=/media/u/ONE:3"));

        // The disc goes out: the drive keeps G: without a root.
        mounts.erase(std::find_if(mounts.begin(), mounts.end(), [](const MountEntry& m) { return m.source == "/dev/sr0"; }));
        table = AssignDrives(mounts, {"/dev/sr0"}, table, nosys);
        QCOMPARE(describe(table), QString("C=/:3 D=/media/u/THREE:3 E=/mnt/nas:4 F=/media/u/TWO:3 G=:5 H=/media/u/ONE:3"));
    }

    void lettersRunOut()
    {
        std::vector<MountEntry> mounts = {mount("/", "ext4", "/dev/a")};
        // 31 mounts compete for the 24 letters C: to Z:. The root takes C:, m0 takes D:, and so on
        // to m22 at Z:; m23 to m29 are left without a drive. Equal sources do not merge the
        // mounts.
        for (int i = 0; i < 30; ++i)
            mounts.push_back(mount("/mnt/m" + std::to_string(i), "ext4", "/dev/x"));
        const auto table = AssignDrives(mounts, {}, {}, "/nonexistent-sysfs");
        QCOMPARE(table.size(), size_t(24));
        QCOMPARE(table.back().letter, 'Z');
        QCOMPARE(table.back().root, std::string("/mnt/m22"));
    }

    void stackedMountHidesEarlier()
    {
        const std::vector<MountEntry> mounts = {mount("/", "ext4", "/dev/a"), mount("/mnt/x", "ext4", "/dev/b"),
                                                mount("/mnt/x", "nfs", "h:/y")};
        // Only the later mount can be seen at /mnt/x, so there is one drive with that mount's kind
        // (4, remote), and no letter is spent on the hidden one.
        QCOMPARE(describe(AssignDrives(mounts, {}, {}, "/nonexistent-sysfs")), QString("C=/:3 D=/mnt/x:4"));
    }

    void override_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("table");
        // The table is sorted by letter and not kept in the order of the text; an entry without a
        // kind is fixed.
        QTest::newRow("example") << "C=/,T=/srv/music:removable,N=/mnt/share:remote"
                                 << "C=/:3 N=/mnt/share:4 T=/srv/music:2";
        QTest::newRow("kinds") << "D=/a:unknown,E=/b:noroot,F=/c:cdrom,G=/d:ramdisk,H=/e:fixed"
                               << "D=/a:0 E=/b:1 F=/c:5 G=/d:6 H=/e:3";
        QTest::newRow("kind by number") << "D=/a:kind=7,E=/b:kind=2" << "D=/a:7 E=/b:2";
        QTest::newRow("kind by number malformed") << "D=/a:kind=,E=/b:kind=x,F=/c:kind=5" << "F=/c:5";
        // The letter is turned to upper case and the last slash is cut from /srv/music/, while a
        // root of "/" stays whole.
        QTest::newRow("no medium, trailing slash, lower case") << "e=:cdrom,t=/srv/music/" << "E=:5 T=/srv/music:3";
        // Each bad entry is dropped by itself: a digit for a letter, no equals sign, an unknown
        // kind, a serial that is not hexadecimal.
        QTest::newRow("malformed skipped") << "C=/,1=/x,T,U=/u:bogus,V=/v:serial=zz,W=/w" << "C=/:3 W=/w:3";
        QTest::newRow("later wins") << "T=/a,T=/b:remote" << "T=/b:4";
        QTest::newRow("empty") << "" << "";
    }
    void override()
    {
        QFETCH(QString, text);
        QFETCH(QString, table);
        QCOMPARE(describe(ParseDriveOverride(text.toStdString())), table);
    }

    void overrideLabelAndSerial()
    {
        const auto t = ParseDriveOverride("S=/x:fixed:label=SYSTEM DISK:serial=1234abcd");
        QCOMPARE(t.size(), size_t(1));
        QCOMPARE(t[0].labelOverride.value_or("-"), std::string("SYSTEM DISK"));
        // The serial is read as hexadecimal without a 0x in front.
        QCOMPARE(t[0].serialOverride.value_or(0), uint32_t(0x1234abcd));
    }

    void servicesFollowEnvironment()
    {
        TempDrives drives;
        drives.map("C=/,T=@:removable,N=@:remote,E=:cdrom");
        // Bit 0 is A:, so C:, E:, N: and T: are bits 2, 4, 13 and 19. E: counts although it has no
        // medium.
        QCOMPARE(GetLogicalDrives(), (1u << 2) | (1u << 4) | (1u << 13) | (1u << 19));
        QCOMPARE(GetDriveTypeA("T:\\"), DRIVE_REMOVABLE);
        QCOMPARE(GetDriveTypeA("t:"), DRIVE_REMOVABLE);
        QCOMPARE(GetDriveTypeA("N:/"), DRIVE_REMOTE);
        QCOMPARE(GetDriveTypeA("E:\\"), DRIVE_CDROM);
        QCOMPARE(GetDriveTypeA("C:\\"), DRIVE_FIXED);
        // A letter without a drive, a path below the root, an empty string and a digit all get the
        // same answer as a missing drive.
        QCOMPARE(GetDriveTypeA("Q:\\"), DRIVE_NO_ROOT_DIR);
        QCOMPARE(GetDriveTypeA("T:\\SUB"), DRIVE_NO_ROOT_DIR);
        QCOMPARE(GetDriveTypeA(""), DRIVE_NO_ROOT_DIR);
        QCOMPARE(GetDriveTypeA("1:\\"), DRIVE_NO_ROOT_DIR);
        QCOMPARE(DriveOf('t')->root, drives.path());

        drives.map("T=@");
        QCOMPARE(GetLogicalDrives(), 1u << 19);
        // ReloadDrives tells whether the table changed. map has already brought the new one in, so
        // there is nothing left to find.
        QVERIFY(!ReloadDrives());
    }

    void mountTableFromEnvironment()
    {
        QTemporaryDir dir;
        const std::string file = dir.path().toStdString() + "/mountinfo";
        const std::string head = "1 0 8:1 / / rw - ext4 /dev/a rw\n";
        std::ofstream(file) << head << "2 1 8:2 / /mnt/one rw - ext4 /dev/b rw\n3 1 8:3 / /mnt/two rw - ext4 /dev/c rw\n";
        // QUILLO_DRIVES would take the place of the mount table, so it has to go before the
        // reload.
        qunsetenv("QUILLO_DRIVES");
        qputenv("QUILLO_MOUNTINFO", QByteArray::fromStdString(file));
        ReloadDrives();
        QCOMPARE(DriveOf('E')->root, std::string("/mnt/two"));
        std::ofstream(file) << head << "3 1 8:3 / /mnt/two rw - ext4 /dev/c rw\n";
        QVERIFY(ReloadDrives());
        QVERIFY(!DriveOf('D'));
        // The letter was kept from the table before; a fresh start would give /mnt/two D:.
        QCOMPARE(DriveOf('E')->root, std::string("/mnt/two"));
        // Asking for the drives reads a changed table without being told.
        std::ofstream(file) << head << "3 1 8:3 / /mnt/two rw - ext4 /dev/c rw\n4 1 8:4 / /mnt/new rw - ext4 /dev/d rw\n";
        // The order of these checks matters: DriveOf answers from the table already loaded and
        // still has no D:, GetLogicalDrives reads the changed file, and after it DriveOf knows
        // /mnt/new.
        QCOMPARE(DriveOf('D').has_value(), false);
        QCOMPARE(GetLogicalDrives(), (1u << 2) | (1u << 3) | (1u << 4));
        QCOMPARE(DriveOf('D')->root, std::string("/mnt/new"));
        // The drives must not stay tied to a file that goes away with dir, so they are read again
        // without it.
        qunsetenv("QUILLO_MOUNTINFO");
        ReloadDrives();
    }
};

QTEST_MAIN(TestDrives)
#include "tst_drives.moc"
