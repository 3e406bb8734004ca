// Files that go away while the window knows them: a playlist entry removed before its turn or
// while it plays, a file removed after the file list showed it, a file chosen in the open dialog
// that is gone when it is opened. The window passes over what cannot be played, with one line
// on stderr naming it, and ends ready; no box, no stall.
#include "ClockedForm.h"

#include "platform/Drives.h"

#include <QTest>

using namespace std::chrono_literals;

class TestVanishingFiles : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void playlistEntryVanishes_data();
    void playlistEntryVanishes();
    void listedFileVanishesBeforeItIsAdded();
    void openedFileVanishes();

private:
    QString posix(const QString& name) const { return base.filePath("v/Music/" + name); }

    QTemporaryDir base;
    QString previousDir;
};

void TestVanishingFiles::initTestCase()
{
    QVERIFY(base.isValid());
    previousDir = QDir::currentPath();
    QVERIFY(QDir().mkpath(base.filePath("v/Music")));
    qputenv("QUILLO_DRIVES", QFile::encodeName(QString("V=%1:fixed").arg(base.filePath("v"))));
    platform::ReloadDrives();
}

void TestVanishingFiles::cleanupTestCase()
{
    QDir::setCurrent(previousDir);
    qunsetenv("QUILLO_DRIVES");
    platform::ReloadDrives();
}

// Three one-second files, a.mp3 to c.mp3, in V:\Music, which is the working folder.
void TestVanishingFiles::init()
{
    const QString source = qEnvironmentVariable("QUILLO_TEST_DATA") + "/one_second.mp3";
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
        QFile::remove(posix(name));
        QVERIFY(QFile::copy(source, posix(name)));
    }
    QVERIFY(QDir::setCurrent(base.filePath("v/Music")));
}

void TestVanishingFiles::playlistEntryVanishes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("afterMs");   // of playing; -1: before Play is pressed
    QTest::addColumn<QStringList>("played");
    QTest::addColumn<bool>("logged");

    // An open file keeps its data when its name goes: it plays to its end.
    QTest::newRow("the playing entry") << "a.mp3" << 300 << QStringList{"a.mp3", "b.mp3", "c.mp3"} << false;
    QTest::newRow("the next entry, while the first plays") << "b.mp3" << 300 << QStringList{"a.mp3", "c.mp3"} << true;
    QTest::newRow("the first entry, before Play") << "a.mp3" << -1 << QStringList{"b.mp3", "c.mp3"} << true;
    QTest::newRow("the last entry, before Play") << "c.mp3" << -1 << QStringList{"a.mp3", "b.mp3"} << true;
}

void TestVanishingFiles::playlistEntryVanishes()
{
    QFETCH(QString, name);
    QFETCH(int, afterMs);
    QFETCH(QStringList, played);
    QFETCH(bool, logged);
    ClockedForm w;
    TForm1& form = *w.form;
    QStringList titles, unplayable;
    auto handler = form.XaudioPlayer->OnNotifyInputName;
    form.XaudioPlayer->OnNotifyInputName = [&](TObject* sender, const std::string& title) {
        (form.XaudioPlayer->InputUnplayable() ? unplayable : titles) << QString::fromStdString(title);
        handler(sender, title);
    };
    form.Selectall1Click(nullptr);
    form.Button1Click(nullptr);
    QCOMPARE(form.ListView1->Items().Count(), 3);

    if (afterMs < 0)
        QVERIFY(QFile::remove(posix(name)));
    form.BitBtn5Click(nullptr);
    if (afterMs >= 0) {
        w.run(std::chrono::milliseconds(afterMs));
        QVERIFY(QFile::remove(posix(name)));
    }
    w.run(4s);

    QCOMPARE(titles, played);
    // The one that went is named as it fails.
    QCOMPARE(unplayable, logged ? QStringList{name} : QStringList{});
    QCOMPARE(w.ends, 3);
    QCOMPARE(w.stops, 1);
    const std::vector<std::string> logs = w.takeLogs();
    QCOMPARE(logs.size(), size_t(logged ? 1 : 0));
    if (logged)
        QVERIFY2(QString::fromStdString(logs.front()).contains(name), logs.front().c_str());
    QCOMPARE(w.status(), std::string("READY"));
    QCOMPARE(form.CurrentTrack, 0);
    QVERIFY(w.boxes.empty());
}

// The file list shows what it read; a file gone since is still added as the user chose it,
// and playing passes over it.
void TestVanishingFiles::listedFileVanishesBeforeItIsAdded()
{
    ClockedForm w;
    TForm1& form = *w.form;
    QCOMPARE(form.FileListBox1->Items().Count(), 3);
    QVERIFY(QFile::remove(posix("b.mp3")));
    form.Selectall1Click(nullptr);
    form.Button1Click(nullptr);
    QCOMPARE(form.ListView1->Items().Caption(1), std::string("V:\\Music\\b.mp3"));

    form.BitBtn5Click(nullptr);
    w.run(3s);
    QCOMPARE(w.ends, 3);
    QCOMPARE(w.takeLogs().size(), size_t(1));
    QCOMPARE(w.status(), std::string("READY"));
    QVERIFY(w.boxes.empty());
}

// Open and play on a file that is gone by the time it is opened: the window ends ready.
void TestVanishingFiles::openedFileVanishes()
{
    ClockedForm w;
    TForm1& form = *w.form;
    toolkit::SetDialogResponder([&](const toolkit::TDialogRequest&) {
        QFile::remove(posix("a.mp3"));
        return std::optional(std::vector<std::string>{"V:\\Music\\a.mp3"});
    });
    form.Open1Click(nullptr);
    QCOMPARE(w.status(), std::string("PLAYING"));
    w.run(1s);
    QCOMPARE(w.ends, 1);
    QCOMPARE(w.stops, 1);
    QCOMPARE(w.takeLogs().size(), size_t(1));
    QCOMPARE(w.status(), std::string("READY"));
    QVERIFY(form.BitBtn5->Enabled());
    QVERIFY(w.boxes.empty());
}

QTEST_MAIN(TestVanishingFiles)
#include "tst_vanishing_files.moc"
