// The file source panel: the file list follows the folder selected in the tree, moves the working
// folder with it, and keeps its folder and rows when the new folder cannot be entered. Drives are
// temporary folders mapped through QUILLO_DRIVES; the last test plays through the real engine.
#include "FormFixture.h"
#include "tests/TempFolder.h"

#include "platform/CurrentDirectory.h"
#include "platform/Drives.h"
#include "platform/LastError.h"

#include <QScopeGuard>
#include <QTest>

#include <cstdlib>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace toolkit;

namespace {

// The captions in the order shown, so comparisons check the sorting as well as the contents.
std::vector<std::string> rows(const TFileListBox& list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.Items().Count(); ++i)
        out.push_back(list.Items().Caption(i));
    return out;
}

// Indexes count from 0 in the order that rows() returns.
std::vector<int> selectedRows(const TFileListBox& list)
{
    std::vector<int> out;
    for (int i = 0; i < list.Items().Count(); ++i)
        if (list.Items().Selected(i))
            out.push_back(i);
    return out;
}

// The node whose folder is path (upper case, trailing backslash), among the nodes read so far.
TTreeNode* nodeOf(TTreeNode* first, const std::string& path)
{
    for (TTreeNode* n = first; n; n = n->GetNextSibling()) {
        if (TDirTree::NodePath(n) == path)
            return n;
        // Goes through everything below a node before its next sibling. A node without children
        // passes null down, which ends the loop at once.
        if (TTreeNode* below = nodeOf(n->GetFirstChild(), path))
            return below;
    }
    return nullptr;
}

// A failed QVERIFY leaves only this function: the test is marked as failed, but the caller goes
// on. An existing file would be emptied.
void touch(const QString& path)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}

// Root enters every folder, so while one lives the process acts as the user "nobody" (its
// effective user id only; the real one brings root's rights back). Other users keep their own.
class ActingAsNobody {
public:
    ActingAsNobody()
    {
        // The group has to change first, because after seteuid the process no longer has the right
        // to change it. Without root rights nothing is changed and dropped_ stays false.
        if (geteuid() != 0 || setegid(65534) != 0)
            return;
        dropped_ = seteuid(65534) == 0;
        // The group was changed but the user was not, so the group is put back. If that fails the
        // process must not go on with mixed rights.
        if (!dropped_ && setegid(0) != 0)
            std::abort();
    }
    ~ActingAsNobody()
    {
        // The reverse order of the constructor: the user comes back first, since only root may
        // then set the group back. Running later tests with the wrong rights would falsify them,
        // hence the abort.
        if (dropped_ && (seteuid(0) != 0 || setegid(0) != 0))
            std::abort();
    }
    // A copy would restore the rights a second time in its destructor, possibly while the original
    // still relies on them being dropped.
    ActingAsNobody(const ActingAsNobody&) = delete;
    ActingAsNobody& operator=(const ActingAsNobody&) = delete;
    // True also when the process was not root to begin with. It is false when root rights are
    // still in force, where a locked folder could be entered and would prove nothing.
    bool ok() const { return dropped_ || geteuid() != 0; }

private:
    bool dropped_ = false;
};

} // namespace

// The tests share one folder tree, mapped as drive M:, and each starts with Music as the working
// folder. A test that adds, removes or locks something there has to undo it, or the rows expected
// by later tests no longer match.
class TestFileSource : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void startShowsTheCurrentFolder();
    void choosingAFolderMovesTheList_data();
    void choosingAFolderMovesTheList();
    void driveRootEntriesHaveOneBackslash();
    void expandingLeavesTheList_data();
    void expandingLeavesTheList();
    void sameFolderInOtherCaseIsNotReadAgain();
    void fileAddedUnderARestoredFolderTimeShows();
    void dialogsOpenInTheChosenFolder_data();
    void dialogsOpenInTheChosenFolder();
    void folderThatCannotBeEntered_data();
    void folderThatCannotBeEntered();
    void folderToPlayedPlaylist();

private:
    QString posix(const QString& rel) const { return root + '/' + rel; }

    TempFolder base;
    QString root;
    QString previousDir;
};

void TestFileSource::initTestCase()
{
    qputenv("QUILLO_AUDIO", "null");
    QVERIFY(base.isValid());
    previousDir = QDir::currentPath();
    root = base.filePath("m");
    // Another user must be able to reach the folders, for the one that refuses entry.
    QVERIFY(QFile::setPermissions(base.path(), QFile::permissions(base.path()) | QFileDevice::ExeOther));
    for (const char* dir : {"Music/Rock", "Other/Deep", "Songs", "Gone", "Locked"})
        QVERIFY(QDir().mkpath(posix(dir)));
    // Music holds two audio files and a text file, so lists of it are expected as A.mp3, b.mp3:
    // sorted without regard to case and without notes.txt.
    for (const char* file : {"Music/b.mp3", "Music/A.mp3", "Music/notes.txt", "Music/Rock/x.mp3", "Other/y.mp2", "r.mp3"})
        touch(posix(file));
    const QString data = qEnvironmentVariable("QUILLO_TEST_DATA");
    for (const char* file : {"gapless_a.mp3", "gapless_b.mp3"})
        QVERIFY(QFile::copy(data + '/' + file, posix(QString("Songs/") + file)));
    // M: holds the folders; N: is an optical drive without a disc.
    qputenv("QUILLO_DRIVES", QString("M=%1:fixed:label=MUSIC:serial=1234,N=:cdrom").arg(root).toUtf8());
    platform::ReloadDrives();
}

void TestFileSource::cleanupTestCase()
{
    // Moves out of the temporary folder before the destructor of base runs.
    QDir::setCurrent(previousDir);
    qunsetenv("QUILLO_DRIVES");
    platform::ReloadDrives();
}

void TestFileSource::init()
{
    // The tree's initial folder does not exist, so every window starts on the current directory.
    QVERIFY(QDir::setCurrent(posix("Music")));
}

void TestFileSource::startShowsTheCurrentFolder()
{
    FormFixture f;
    // The tree reports folders in upper case with a trailing backslash, and the list drops that
    // backslash except at a drive root. The comparisons in the other tests follow this difference.
    QCOMPARE(f.form->DirTree1->SelectedDirectory(), std::string("M:\\MUSIC\\"));
    // The list starts on the working folder as stored on disk; the tree hands over the same folder.
    QCOMPARE(f.form->FileListBox1->Directory(), std::string("M:\\Music"));
    QCOMPARE(rows(*f.form->FileListBox1), (std::vector<std::string>{"A.mp3", "b.mp3"}));
    QVERIFY(selectedRows(*f.form->FileListBox1).empty());
    QVERIFY(f.boxes.empty());
}

void TestFileSource::choosingAFolderMovesTheList_data()
{
    QTest::addColumn<QString>("select");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("onDisk");
    QTest::addColumn<QStringList>("files");
    // select is given to the tree with or without a trailing backslash, and folder is what the
    // list must report in either case. onDisk is the same folder below root in its real spelling.
    QTest::newRow("sub-folder") << "M:\\MUSIC\\ROCK" << "M:\\MUSIC\\ROCK" << "Music/Rock" << QStringList{"x.mp3"};
    QTest::newRow("mp2 only") << "M:\\OTHER\\" << "M:\\OTHER" << "Other" << QStringList{"y.mp2"};
    QTest::newRow("no audio") << "M:\\OTHER\\DEEP" << "M:\\OTHER\\DEEP" << "Other/Deep" << QStringList{};
    // A root keeps its backslash. onDisk is empty here, so posix() returns root with a slash at
    // its end, which cleanPath removes before the comparison.
    QTest::newRow("drive root") << "M:\\" << "M:\\" << "" << QStringList{"r.mp3"};
}

void TestFileSource::choosingAFolderMovesTheList()
{
    QFETCH(QString, select);
    QFETCH(QString, folder);
    QFETCH(QString, onDisk);
    QFETCH(QStringList, files);
    FormFixture f;
    // A row is selected beforehand so that the empty selection checked below shows that the change
    // of folder cleared it.
    f.form->FileListBox1->Items().SetSelected(0, true);
    f.form->DirTree1->SetSelectedDirectory(select.toStdString());

    QCOMPARE(QString::fromStdString(f.form->FileListBox1->Directory()), folder);
    std::vector<std::string> expected;
    for (const QString& name : files)
        expected.push_back(name.toStdString());
    QCOMPARE(rows(*f.form->FileListBox1), expected);
    QVERIFY(selectedRows(*f.form->FileListBox1).empty());
    QCOMPARE(QDir::currentPath(), QDir::cleanPath(posix(onDisk)));
    QVERIFY(f.boxes.empty());
}

void TestFileSource::driveRootEntriesHaveOneBackslash()
{
    FormFixture f;
    f.form->DirTree1->SetSelectedDirectory("M:\\");
    f.form->Selectall1Click(nullptr);
    f.form->Button1Click(nullptr);
    // The directory already ends in a backslash at a root, so joining it to the name must not add
    // another one.
    QCOMPARE(f.playlist(), (std::vector<std::string>{"M:\\r.mp3"}));
}

void TestFileSource::expandingLeavesTheList_data()
{
    QTest::addColumn<bool>("clearSelection");
    QTest::newRow("a node that is not selected") << false;
    QTest::newRow("nothing selected") << true;
}

void TestFileSource::expandingLeavesTheList()
{
    QFETCH(bool, clearSelection);
    FormFixture f;
    TFileListBox& list = *f.form->FileListBox1;
    // Row 1 is b.mp3. It must still be selected at the end, as reading the list again could lose
    // the selection.
    list.Items().SetSelected(1, true);
    if (clearSelection) {
        // With no node selected the tree reports "?" instead of a folder. Expanding a node in this
        // state must not send the list there.
        f.form->DirTree1->SetSelected(nullptr);
        QCOMPARE(f.form->DirTree1->SelectedDirectory(), std::string("?"));
    }
    // A file that appears now would show if the list were read again.
    touch(posix("Music/c.mp3"));
    TTreeNode* other = nodeOf(f.form->DirTree1->Items()->GetFirstNode(), "M:\\OTHER\\");
    QVERIFY(other);
    QVERIFY(!other->Expanded());
    int expansions = 0;
    // The form's own handler is wrapped, not replaced. It still runs, and the count proves that
    // the expansion reached it, so an unchanged list cannot come from an event that never fired.
    const auto handler = f.form->DirTree1->OnExpanded;
    f.form->DirTree1->OnExpanded = [&](TObject* s, TTreeNode* n) {
        ++expansions;
        handler(s, n);
    };
    other->Expand();
    // Removed before the comparisons, since a failing one returns at once and would leave the file
    // for the next tests.
    QFile::remove(posix("Music/c.mp3"));

    QCOMPARE(expansions, 1);
    QCOMPARE(list.Directory(), std::string("M:\\Music"));
    QCOMPARE(rows(list), (std::vector<std::string>{"A.mp3", "b.mp3"}));
    QCOMPARE(selectedRows(list), std::vector<int>{1});
    QCOMPARE(QDir::currentPath(), posix("Music"));
}

void TestFileSource::sameFolderInOtherCaseIsNotReadAgain()
{
    FormFixture f;
    TFileListBox& list = *f.form->FileListBox1;
    f.form->DirTree1->SetSelectedDirectory("M:\\OTHER");
    // The list goes to Music by itself while the tree stays on OTHER. Selecting MUSIC is then a
    // real change for the tree, but for the list it is the folder it already shows, spelled in
    // another case.
    list.SetDirectory("M:\\Music");
    list.Items().SetSelected(0, true);
    // If the folder were read again, c.mp3 would appear as a third row.
    touch(posix("Music/c.mp3"));
    f.form->DirTree1->SetSelectedDirectory("M:\\MUSIC");
    QFile::remove(posix("Music/c.mp3"));

    QCOMPARE(f.form->DirTree1->SelectedDirectory(), std::string("M:\\MUSIC\\"));
    QCOMPARE(list.Directory(), std::string("M:\\Music"));
    QCOMPARE(rows(list), (std::vector<std::string>{"A.mp3", "b.mp3"}));
    QCOMPARE(selectedRows(list), std::vector<int>{0});
}

// A file added to a folder whose time is then set back, as tar -x, rsync -a, cp -a and touch -r
// do, shows when the folder is chosen again.
void TestFileSource::fileAddedUnderARestoredFolderTimeShows()
{
    const std::string music = posix("Music").toStdString();
    struct stat before;
    QVERIFY(stat(music.c_str(), &before) == 0);
    // The folder's time as a restore leaves it: well in the past.
    timespec times[2] = {before.st_atim, before.st_mtim};
    // Index 1 is the modification time, and it goes back by 3600 seconds, one hour. The access
    // time at index 0 is kept.
    times[1].tv_sec -= 3600;
    QVERIFY(utimensat(AT_FDCWD, music.c_str(), times, 0) == 0);
    // Read back, because the file system may store the time more coarsely than it was given.
    QVERIFY(stat(music.c_str(), &before) == 0);
    FormFixture f;
    TFileListBox& list = *f.form->FileListBox1;
    QCOMPARE(rows(list), (std::vector<std::string>{"A.mp3", "b.mp3"}));
    // Leaves Music so that choosing it later is a change of folder. Staying there would be the
    // case of sameFolderInOtherCaseIsNotReadAgain.
    f.form->DirTree1->SetSelectedDirectory("M:\\OTHER");
    QCOMPARE(list.Directory(), std::string("M:\\OTHER"));

    touch(posix("Music/c.mp3"));
    // The guard removes the file on every way out, including a failed comparison.
    const auto remove = qScopeGuard([&] { QFile::remove(posix("Music/c.mp3")); });
    // Adding the file moved the folder's modification time forward, and this sets it back to the
    // earlier value.
    QVERIFY(utimensat(AT_FDCWD, music.c_str(), times, 0) == 0);
    struct stat after;
    QVERIFY(stat(music.c_str(), &after) == 0);
    // Makes sure the test really has its precondition: the time is equal to the nanosecond, so
    // code that trusts it alone would show the old two rows.
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    f.form->DirTree1->SetSelectedDirectory("M:\\MUSIC");
    QCOMPARE(list.Directory(), std::string("M:\\MUSIC"));
    QCOMPARE(rows(list), (std::vector<std::string>{"A.mp3", "b.mp3", "c.mp3"}));
}

void TestFileSource::dialogsOpenInTheChosenFolder_data()
{
    QTest::addColumn<bool>("addOnly");
    QTest::newRow("Open and play") << false;
    QTest::newRow("Open and add to playlist") << true;
}

void TestFileSource::dialogsOpenInTheChosenFolder()
{
    QFETCH(bool, addOnly);
    FormFixture f;
    f.form->DirTree1->SetSelectedDirectory("M:\\MUSIC\\ROCK\\");
    std::vector<std::string> openedIn;
    const std::string chosen = "M:\\OTHER\\y.mp2";
    // Answers in place of the dialog and notes the working folder at the moment the dialog is
    // asked for, which is where it would open.
    SetDialogResponder([&](const TDialogRequest&) {
        openedIn.push_back(platform::GetCurrentDirectoryA());
        return std::optional(std::vector<std::string>{chosen});
    });
    if (addOnly)
        f.form->Openandaddtoplaylist1Click(nullptr);
    else
        f.form->Open1Click(nullptr);

    // The tree was given upper case, but the working folder comes back as spelled on disk. Exactly
    // one entry also shows that the dialog was asked for once.
    QCOMPARE(openedIn, std::vector<std::string>{"M:\\Music\\Rock"});
    // The chosen file's folder is now the working folder; the file list stays where it was.
    QCOMPARE(QDir::currentPath(), posix("Other"));
    QCOMPARE(f.form->FileListBox1->Directory(), std::string("M:\\MUSIC\\ROCK"));
    QCOMPARE(rows(*f.form->FileListBox1), std::vector<std::string>{"x.mp3"});
}

void TestFileSource::folderThatCannotBeEntered_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("message");
    QTest::newRow("drive without a medium") << "N:\\" << QStringLiteral("No medium found.");
    QTest::newRow("folder gone") << "M:\\GONE\\" << QStringLiteral("No such file or directory.");
    QTest::newRow("access refused") << "M:\\LOCKED\\" << QStringLiteral("Permission denied.");
}

void TestFileSource::folderThatCannotBeEntered()
{
    QFETCH(QString, node);
    QFETCH(QString, message);
    FormFixture f;
    TFileListBox& list = *f.form->FileListBox1;
    list.Items().SetSelected(1, true);
    // The node is looked up while the folder still exists, as the tree read it when the window was
    // built. Only then is the folder removed or locked, so the tree offers a folder that can no
    // longer be entered.
    TTreeNode* target = nodeOf(f.form->DirTree1->Items()->GetFirstNode(), node.toStdString());
    QVERIFY(target);
    const bool gone = node.contains(QStringLiteral("GONE"));
    const bool locked = node.contains(QStringLiteral("LOCKED"));
    if (gone)
        QVERIFY(QDir(posix("Gone")).removeRecursively());
    if (locked)
        QVERIFY(chmod(QFile::encodeName(posix("Locked")).constData(), 0) == 0);
    {
        // The optional lets only the locked case drop its rights. They return at the end of this
        // block, before the folders are repaired and the results compared.
        std::optional<ActingAsNobody> nobody;
        if (locked)
            QVERIFY(nobody.emplace().ok());
        f.form->DirTree1->SetSelected(target);
    }
    // Repaired before the comparisons, so that a failing one does not leave later tests without
    // the folder.
    if (gone)
        QVERIFY(QDir().mkpath(posix("Gone")));
    if (locked)
        QVERIFY(chmod(QFile::encodeName(posix("Locked")).constData(), 0755) == 0);

    QCOMPARE(f.boxes.size(), size_t(1));
    const TBoxRecord& box = f.boxes.front().Box;
    QCOMPARE(box.Kind, TBoxKind::Error);
    QCOMPARE(box.Caption, std::string("Quillo"));
    QCOMPARE(QString::fromStdString(box.Text), message);
    // A refused folder changes nothing: the list keeps its folder, rows and selection, and the
    // working folder stays too.
    QCOMPARE(list.Directory(), std::string("M:\\Music"));
    QCOMPARE(rows(list), (std::vector<std::string>{"A.mp3", "b.mp3"}));
    QCOMPARE(selectedRows(list), std::vector<int>{1});
    QCOMPARE(QDir::currentPath(), posix("Music"));
}

void TestFileSource::folderToPlayedPlaylist()
{
    std::vector<std::string> boxes;
    // Set before the form is built, so that a box shown during construction is recorded too.
    SetBoxResponder([&](const TBoxRecord& b) { boxes.push_back(b.Text); });
    TForm1 form;
    form.DirTree1->SetSelectedDirectory("M:\\SONGS\\");
    QCOMPARE(rows(*form.FileListBox1), (std::vector<std::string>{"gapless_a.mp3", "gapless_b.mp3"}));
    form.Selectall1Click(nullptr);
    form.Button1Click(nullptr);
    QCOMPARE(form.ListView1->Items().Count(), 2);
    QCOMPARE(form.ListView1->Items().Caption(1), std::string("M:\\SONGS\\gapless_b.mp3"));

    form.SpeedBtn2->SetDown(true);
    form.BitBtn5Click(nullptr);
    QCOMPARE(form.StatusBar1->SimpleText(), std::string("PLAYING"));
    // Playback runs in real time, so these checks repeat while events are processed, for up to 5
    // seconds each. The statistics, the duration and the position need not arrive together.
    QTRY_VERIFY_WITH_TIMEOUT(form.StatsLabel->Caption().starts_with("MPEG 1 Layer 3"), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(form.DurationCode->Caption() != "00:00:00", 5000);
    QTRY_VERIFY_WITH_TIMEOUT(form.TrackBar1->Position() > 0, 5000);
    // Index 1 is the second file, reached without a click once the first has ended. The status
    // must stay PLAYING across the change.
    QTRY_COMPARE_WITH_TIMEOUT(form.CurrentTrack, 1, 8000);
    QCOMPARE(form.StatusBar1->SimpleText(), std::string("PLAYING"));
    // Repeat is down: after the last entry playback starts over at the first.
    QTRY_COMPARE_WITH_TIMEOUT(form.CurrentTrack, 0, 8000);
    QCOMPARE(form.StatusBar1->SimpleText(), std::string("PLAYING"));

    // Stopping puts the time and the track bar back to zero and enables BitBtn5 again.
    form.BitBtn7Click(nullptr);
    QCOMPARE(form.StatusBar1->SimpleText(), std::string("READY"));
    QCOMPARE(form.TimeCode->Caption(), std::string("00:00:00"));
    QCOMPARE(form.TrackBar1->Position(), 0);
    QVERIFY(form.BitBtn5->Enabled());
    // The responder refers to the local vector boxes, so it is taken away before that vector goes
    // out of scope.
    SetBoxResponder(nullptr);
    QVERIFY(boxes.empty());
}

QTEST_MAIN(TestFileSource)
#include "tst_filesource.moc"
