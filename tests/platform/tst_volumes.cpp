// Volume information: labels, serials, drives without a medium, label links with escapes.
#include "TempDrives.h"

#include "platform/LastError.h"
#include "platform/VolumeInfo.h"

#include <QFileInfo>
#include <QTest>

#include <filesystem>

using namespace platform;

// Tests that need drives build a TempDrives of their own and describe the drives to map() as a
// comma-separated list, where "@" stands for the fixture's temporary folder. They then query by
// drive root, as a caller would. Outputs are optional pointers, and the text outputs come with a
// size that counts a terminating byte.
class TestVolumes : public QObject {
    Q_OBJECT
private slots:
    void overriddenLabelAndSerial()
    {
        TempDrives drives;
        drives.map("S=@:fixed:label=SYSTEM:serial=DEADBEEF");
        // The old text has to be replaced, not appended to.
        std::string label = "old", fs;
        uint32_t serial = 0, longest = 0, flags = 0;
        QVERIFY(GetVolumeInformationA("S:\\", &label, 24, &serial, &longest, &flags, &fs, 499));
        QCOMPARE(label, std::string("SYSTEM"));
        QCOMPARE(serial, 0xDEADBEEFu);
        QVERIFY(longest >= 255);
        QVERIFY(!fs.empty());
        // A small letter without a backslash names the same root, and null outputs with size 0 are
        // simply skipped.
        QVERIFY(GetVolumeInformationA("s:", nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));
    }

    void labelCutAtCharacterBoundary()
    {
        TempDrives drives;
        // The label has 22 letters, then an umlaut of two bytes, then "X". Size 24 leaves room for
        // 23 bytes, which would split the umlaut, so 22 are kept. Size 25 leaves 24, and the
        // umlaut just fits.
        drives.map("S=@:label=ABCDEFGHIJKLMNOPQRSTUV\xc3\xa4X");
        std::string label;
        QVERIFY(GetVolumeInformationA("S:\\", &label, 24, nullptr, nullptr, nullptr, nullptr, 0));
        QCOMPARE(label, std::string("ABCDEFGHIJKLMNOPQRSTUV"));
        QVERIFY(GetVolumeInformationA("S:\\", &label, 25, nullptr, nullptr, nullptr, nullptr, 0));
        QCOMPARE(label, std::string("ABCDEFGHIJKLMNOPQRSTUV\xc3\xa4"));
    }

    void serialFollowsTheFileSystem()
    {
        TempDrives drives;
        drives.map("S=@,R=/,P=/proc");
        uint32_t tree = 0, root = 0, proc = 0;
        // Filled beforehand to show that a drive without a label empties the string.
        std::string label = "x";
        QVERIFY(GetVolumeInformationA("S:\\", &label, 24, &tree, nullptr, nullptr, nullptr, 0));
        QCOMPARE(label, std::string());
        QVERIFY(GetVolumeInformationA("R:\\", nullptr, 0, &root, nullptr, nullptr, nullptr, 0));
        QVERIFY(GetVolumeInformationA("P:\\", nullptr, 0, &proc, nullptr, nullptr, nullptr, 0));
        uint32_t again = 0;
        QVERIFY(GetVolumeInformationA("S:\\", nullptr, 0, &again, nullptr, nullptr, nullptr, 0));
        // The serial has to be repeatable: asking again for the same drive gives the same number.
        QCOMPARE(again, tree);
        if (std::filesystem::status(drives.path()).type() == std::filesystem::file_type::directory) {
            // The keyword "struct" is needed because stat is also the name of the function called
            // on the next line.
            struct stat a, b;
            QVERIFY(stat("/", &a) == 0 && stat("/proc", &b) == 0);
            // The serials can be expected to differ only if "/" and "/proc" lie on different
            // devices, so that is established first.
            QVERIFY(a.st_dev != b.st_dev);
            QVERIFY(root != proc);
        }
    }

    // A drive that QUILLO_DRIVES names has no file-system type of its own: it is the type of the
    // mount that holds its root in the mount table that QUILLO_MOUNTINFO names.
    void fileSystemFromTheMountTable()
    {
        TempDrives drives;
        drives.mkdir("stick");
        // In each line the fifth field is the mount point and the type follows the lone dash. The
        // stick folder is listed twice, as when one mount covers another; the later line, vfat,
        // has to win over ntfs3.
        drives.file("mountinfo", "1 0 8:1 / / rw - ext4 /dev/a rw\n"
                                 "2 1 8:2 / " + drives.path() + " rw - ext4 /dev/b rw\n"
                                 "3 1 8:3 / " + drives.path("stick") + " rw - ntfs3 /dev/c rw\n"
                                 "4 1 8:4 / " + drives.path("stick") + " rw - vfat /dev/d rw\n");
        qputenv("QUILLO_MOUNTINFO", QByteArray::fromStdString(drives.path("mountinfo")));
        // U tests the path comparison: "stickier" begins with the letters of "stick" but does not
        // lie under it. It must fall back to the mount of the whole folder, ext4, just as T does.
        drives.map("S=@/stick,T=@,U=@/stickier");
        drives.mkdir("stickier");
        std::string fs;
        QVERIFY(GetVolumeInformationA("S:\\", nullptr, 0, nullptr, nullptr, nullptr, &fs, 499));
        QCOMPARE(fs, std::string("vfat"));
        QVERIFY(GetVolumeInformationA("T:\\", nullptr, 0, nullptr, nullptr, nullptr, &fs, 499));
        QCOMPARE(fs, std::string("ext4"));
        QVERIFY(GetVolumeInformationA("U:\\", nullptr, 0, nullptr, nullptr, nullptr, &fs, 499));
        QCOMPARE(fs, std::string("ext4"));
        // Size 3 leaves two bytes for the name, so "vfat" arrives as "vf" and the call still
        // succeeds.
        QVERIFY(GetVolumeInformationA("S:\\", nullptr, 0, nullptr, nullptr, nullptr, &fs, 3));
        QCOMPARE(fs, std::string("vf"));
        // The environment belongs to the whole process; later tests would otherwise go on reading
        // this table.
        qunsetenv("QUILLO_MOUNTINFO");
    }

    void fileSystemFromASampleTable()
    {
        const QString sample = qEnvironmentVariable("QUILLO_SHARED_DIR") + "/mountinfo-samples/util-linux-test.mountinfo";
        // The sample lies outside the test, so its absence skips the test instead of failing it.
        if (!QFileInfo::exists(sample))
            QSKIP("no mount table samples (QUILLO_SHARED_DIR/mountinfo-samples)");
        TempDrives drives;
        qputenv("QUILLO_MOUNTINFO", sample.toLocal8Bit());
        drives.map("R=/");
        std::string fs;
        QVERIFY(GetVolumeInformationA("R:\\", nullptr, 0, nullptr, nullptr, nullptr, &fs, 499));
        // Cleared before the comparison because a failing QCOMPARE leaves the function at once.
        qunsetenv("QUILLO_MOUNTINFO");
        QCOMPARE(fs, std::string("ext3"));
    }

    void notAvailable_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<uint>("error");
        // A drive that is known but cannot be read, for want of a medium or of its folder, is "not
        // ready". An unmapped letter, or text that is no drive root, is "path not found".
        QTest::newRow("no medium") << "E:\\" << uint(ERROR_NOT_READY);
        QTest::newRow("root gone") << "G:\\" << uint(ERROR_NOT_READY);
        QTest::newRow("no drive") << "Q:\\" << uint(ERROR_PATH_NOT_FOUND);
        QTest::newRow("not a root") << "S:\\X" << uint(ERROR_PATH_NOT_FOUND);
        QTest::newRow("empty") << "" << uint(ERROR_PATH_NOT_FOUND);
    }
    void notAvailable()
    {
        QFETCH(QString, root);
        QFETCH(uint, error);
        TempDrives drives;
        drives.map("S=@,E=:cdrom,G=@/gone");
        std::string label = "kept";
        uint32_t serial = 77;
        QVERIFY(!GetVolumeInformationA(root.toStdString(), &label, 24, &serial, nullptr, nullptr, nullptr, 0));
        // The error code is read straight after the failed call, before another one could change
        // it.
        QCOMPARE(GetLastError(), uint32_t(error));
    }

    void labelLinks()
    {
        TempDrives t;
        t.mkdir("dev");
        t.file("dev/sdb1");
        t.file("dev/sdc1");
        t.mkdir("by-label");
        // The link's name carries the label, with the blank written as an escape, and its target
        // names the device. The target is relative, so it has to be resolved from the folder of
        // the link before it can match the device path asked for.
        QVERIFY(symlink("../dev/sdb1", t.path("by-label/MUSIC\\x20STICK").c_str()) == 0);
        QVERIFY(symlink("../dev/sdc1", t.path("by-label/Backup").c_str()) == 0);
        QCOMPARE(LabelOfDevice(t.path("dev/sdb1"), t.path("by-label")), std::string("MUSIC STICK"));
        QCOMPARE(LabelOfDevice(t.path("dev/sdc1"), t.path("by-label")), std::string("Backup"));
        // A device without a link, a network share and a missing link folder all give an empty
        // label rather than an error.
        QCOMPARE(LabelOfDevice(t.path("dev/sdd1"), t.path("by-label")), std::string());
        QCOMPARE(LabelOfDevice("//nas/public", t.path("by-label")), std::string());
        QCOMPARE(LabelOfDevice(t.path("dev/sdb1"), t.path("no-such-folder")), std::string());
    }

    void udevEscapes_data()
    {
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("blank") << QByteArray("MUSIC\\x20STICK") << QByteArray("MUSIC STICK");
        // A slash cannot occur in a file name, so a label containing one reaches the link folder
        // only in escaped form.
        QTest::newRow("slash") << QByteArray("A\\x2fB") << QByteArray("A/B");
        QTest::newRow("utf-8 kept") << QByteArray("M\xc3\xbcsik") << QByteArray("M\xc3\xbcsik");
        QTest::newRow("bad escape kept") << QByteArray("A\\xZZ") << QByteArray("A\\xZZ");
        // An escape needs two hex digits. With one digit before the end of the text, it stays as
        // it is written.
        QTest::newRow("short escape kept") << QByteArray("A\\x2") << QByteArray("A\\x2");
    }
    void udevEscapes()
    {
        QFETCH(QByteArray, in);
        QFETCH(QByteArray, out);
        QCOMPARE(QByteArray::fromStdString(DecodeUdevEscapes(in.toStdString())), out);
    }
};

QTEST_MAIN(TestVolumes)
#include "tst_volumes.moc"
