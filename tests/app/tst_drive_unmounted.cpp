// A removable drive pulled while the window shows one of its folders in the tree and the file
// list and plays one of its files: the device notice takes the drive out of the tree, the file
// list leaves the folder that is gone, the playing file plays to its end, the entries still on
// the drive are passed over, and the window ends ready.
#include "ClockedForm.h"

#include "platform/DeviceMonitor.h"
#include "platform/Drives.h"

#include <QTest>

using namespace std::chrono_literals;

class TestDriveUnmounted : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pulledWhileShownAndPlaying();

private:
    void publish(bool withStick);

    QTemporaryDir base;
    QString previousDir;
};

void TestDriveUnmounted::publish(bool withStick)
{
    QString table = QString("S=%1:fixed").arg(base.filePath("s"));
    if (withStick)
        table += QString(",U=%1:removable:label=STICK:serial=7").arg(base.filePath("u"));
    qputenv("QUILLO_DRIVES", QFile::encodeName(table));
    platform::ReloadDrives();
}

void TestDriveUnmounted::initTestCase()
{
    QVERIFY(base.isValid());
    previousDir = QDir::currentPath();
    QVERIFY(QDir().mkpath(base.filePath("s/Home")));
    QVERIFY(QDir().mkpath(base.filePath("u/Music")));
    const QString data = qEnvironmentVariable("QUILLO_TEST_DATA");
    QVERIFY(QFile::copy(data + "/cbr128.mp3", base.filePath("u/Music/long.mp3")));   // 3.5 s
    QVERIFY(QFile::copy(data + "/one_second.mp3", base.filePath("u/Music/short.mp3")));
    QVERIFY(QFile::copy(data + "/one_second.mp3", base.filePath("s/Home/home.mp3")));
    publish(true);
    QVERIFY(QDir::setCurrent(base.filePath("s/Home")));
}

void TestDriveUnmounted::cleanupTestCase()
{
    QDir::setCurrent(previousDir);
    qunsetenv("QUILLO_DRIVES");
    platform::ReloadDrives();
}

void TestDriveUnmounted::pulledWhileShownAndPlaying()
{
    ClockedForm w;
    TForm1& form = *w.form;
    TDirTree& tree = *form.DirTree1;
    tree.SetSelectedDirectory("U:\\MUSIC");
    QCOMPARE(tree.SelectedDirectory(), std::string("U:\\MUSIC\\"));
    QCOMPARE(form.FileListBox1->Directory(), std::string("U:\\MUSIC"));
    QCOMPARE(form.FileListBox1->Items().Count(), 2);
    form.Selectall1Click(nullptr);
    form.Button1Click(nullptr);
    form.ListView1->Items().Add("S:\\Home\\home.mp3");
    QCOMPARE(form.ListView1->Items().Caption(0), std::string("U:\\MUSIC\\long.mp3"));

    form.BitBtn5Click(nullptr);
    w.run(1s);
    QCOMPARE(form.TitleLabel->Caption(), std::string("long.mp3"));

    // Pulled: the medium is gone from the table and its folders from the disk.
    publish(false);
    QVERIFY(QDir(base.filePath("u")).removeRecursively());
    platform::DeviceChangeEvent notice;
    QCoreApplication::sendEvent(&form, &notice);

    QCOMPARE(TDirTree::NodePath(tree.Items()->GetFirstNode()), std::string("S:\\"));
    QVERIFY(!tree.Items()->GetFirstNode()->GetNextSibling());
    // The selection goes to the drive that is left, and the list follows it.
    QCOMPARE(tree.SelectedDirectory(), std::string("S:\\"));
    QCOMPARE(form.FileListBox1->Directory(), std::string("S:\\"));
    QCOMPARE(form.FileListBox1->Items().Count(), 0);
    QCOMPARE(w.status(), std::string("PLAYING"));

    // The open file plays on to its end; the other entry on the stick cannot be opened.
    w.run(2s);
    QCOMPARE(form.TitleLabel->Caption(), std::string("long.mp3"));
    w.run(2s);
    QCOMPARE(form.TitleLabel->Caption(), std::string("home.mp3"));
    const std::vector<std::string> logs = w.takeLogs();
    QCOMPARE(logs.size(), size_t(1));
    QVERIFY2(QString::fromStdString(logs.front()).contains("short.mp3"), logs.front().c_str());
    w.run(1s);
    QCOMPARE(w.ends, 3);
    QCOMPARE(w.status(), std::string("READY"));
    QVERIFY(w.boxes.empty());
}

QTEST_MAIN(TestDriveUnmounted)
#include "tst_drive_unmounted.moc"
