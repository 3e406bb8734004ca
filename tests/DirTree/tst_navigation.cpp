// Path navigation: SelectedDirectory read and write, the node lookups of the walk, keeping the
// selection when DirTypes or GoBelowRecycleBin change, the change hook with media changes and
// FDriveDirs, the click override, and the owner's device notices with CheckMedia.
#include "DriveFixture.h"
#include "tests/AsNobody.h"

#include "platform/PathMap.h"

#include <QApplication>

#include <filesystem>

#include <sys/stat.h>

#include <stdexcept>

// Runs a directory tree inside a TreeHost window against drive letters mapped to folders on disk,
// and checks which node ends up selected, how nodes are captioned and which events the host's log
// holds. Each test builds on fresh drives, then normally creates the window handle, reads the
// drives and makes a first selection, in that order, since a path can only be walked once drive
// nodes exist. The log is cleared just before the step under test, so the counts belong to that
// step alone. Media changes are played by mapping a letter again with another label and serial
// while the tree still holds the old nodes. The metatype declaration lets sets of folder types
// travel through the data tables.
Q_DECLARE_METATYPE(TDirTypes)

class TestNavigation : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around every data row, not just around every function. A
    // slot ending in _data fills the rows for the slot of the same name without the ending, so the
    // two names must be changed together.
    void init();
    void cleanup();

    void writeAndRead_data();
    void writeAndRead();
    void emptyTextIsInvalid();
    void driveIsReadNotExpanded();
    void walkExpandsAncestorsAndProbes();
    void lookupsReadWhatTheyFind();
    void refreshKeepsOrFallsBack_data();
    void refreshKeepsOrFallsBack();
    void refreshFallsBackOnDriveDirs();
    void changeHookRecordsDriveDirs();
    void firstFolderOnRemovableDriveStaysSelected();
    void mediumSwappedThenClick_data();
    void mediumSwappedThenClick();
    void clickWithSameMedium();
    void mediumSwappedThenWritten_data();
    void mediumSwappedThenWritten();
    void mouseOnFoldersOfSwappedDisc_data();
    void mouseOnFoldersOfSwappedDisc();
    void deviceNoticeChecksMediaFromZ();
    void deviceNoticeWithNewDrive();
    void noticeWaitingWhileDrivesAreRead_data();
    void noticeWaitingWhileDrivesAreRead();
    void ownerSeesEveryOtherEvent();
    void initialDirectoryAtRunTime();
    void shownFolderKeepsItsEntry_data();
    void shownFolderKeepsItsEntry();
    void selectsBelowAFolderThatCannotBeListed_data();
    void selectsBelowAFolderThatCannotBeListed();

private:
    // Tests change this mapping while a tree is alive; that is how a disc is swapped or a drive
    // comes and goes.
    std::unique_ptr<MappedDrives> drives_;
};

// Gives each row the same two fixed drives. No letter E: or above is mapped here, so tests that
// need a changeable drive add it themselves, normally before they make the tree.
void TestNavigation::init()
{
    drives_ = std::make_unique<MappedDrives>();
    drives_->Add('C', "fixed:serial=C0");
    // Each folder serves a case: Data has visible and hidden children, Recycled has a child that
    // is normally not listed, Empty has none, and Tools has one child, so that a probe finds
    // something.
    drives_->Dirs('C', {"Data/Music/Rock", "Data/.hidden/Inner", "Data/Plain", "Recycled/Sub", "Empty", "Tools/Bin"});
    drives_->File('C', "Data/song.mp3");
    drives_->Add('D', "fixed:serial=D0");
    // Music, music and MUSIC are three separate folders, so the disk below must tell letter case
    // apart. The last entry is one folder whose name contains a backslash, not two levels.
    drives_->Dirs('D', {"Docs/Letters", "Case/Music", "Case/music", "Case/MUSIC", "Case/a\\b"});
    // The current drive is D:, so a path that does not exist leads to D:\.
    drives_->SetCurrent('D', "Docs");
}

void TestNavigation::cleanup()
{
    // The hosts are locals of the test functions, so every tree is gone before the drives it was
    // reading are taken away.
    drives_.reset();
}

void TestNavigation::writeAndRead_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<TDirTypes>("types");
    QTest::addColumn<QString>("selected");   // "D:\DOCS\" is the selection before the write

    const TDirTypes normal{dtNormal, dtAll};
    // "?" is also what SelectedDirectory() gives when nothing is selected, so writing such a
    // reading back changes nothing.
    QTest::newRow("no folder") << "?" << normal << "D:\\DOCS\\";
    QTest::newRow("drive without backslash") << "C:" << normal << "C:\\";
    QTest::newRow("drive root") << "C:\\" << normal << "C:\\";
    QTest::newRow("mixed case, no trailing backslash") << "c:\\data\\Music" << normal << "C:\\DATA\\MUSIC\\";
    QTest::newRow("trailing backslash") << "C:\\DATA\\MUSIC\\ROCK\\" << normal << "C:\\DATA\\MUSIC\\ROCK\\";
    QTest::newRow("missing folder: current drive's root") << "C:\\Data\\Nowhere" << normal << "D:\\";
    QTest::newRow("missing drive: current drive's root") << "Q:\\Data" << normal << "D:\\";
    QTest::newRow("existing file: nothing") << "C:\\Data\\song.mp3" << normal << "D:\\DOCS\\";
    // The folder exists and is only filtered out, so this differs from the missing folder above:
    // the old selection stays instead of giving way to D:\.
    QTest::newRow("hidden folder without dtHidden") << "C:\\Data\\.hidden" << TDirTypes{dtNormal} << "D:\\DOCS\\";
    QTest::newRow("hidden folder with dtHidden") << "C:\\Data\\.hidden\\Inner" << TDirTypes{dtNormal, dtHidden}
                                                 << "C:\\DATA\\.HIDDEN\\INNER\\";
    // GoBelowRecycleBin is not switched on in this test, so Sub is out of reach although the bin
    // itself can be selected, as the next row shows.
    QTest::newRow("below the recycle bin") << "C:\\Recycled\\Sub" << normal << "D:\\DOCS\\";
    QTest::newRow("the recycle bin itself") << "C:\\recycled" << normal << "C:\\RECYCLED\\";
    // Folders alike ignoring case: each is reached by the name the tree shows it by.
    QTest::newRow("upper-case form") << "d:\\case\\MUSIC\\" << normal << "D:\\CASE\\MUSIC\\";
    // Of the three folders only MUSIC is spelled exactly like its upper-case form and keeps the
    // plain name. The other two need a suffix to stay apart, so a path typed as on disk reads back
    // with that suffix.
    QTest::newRow("spelled as on disk, alike ignoring case") << "D:\\Case\\music" << normal
                                                             << "D:\\CASE\\MUSIC~9F9C4FD4\\";
    QTest::newRow("another spelled as on disk") << "D:\\Case\\Music" << normal << "D:\\CASE\\MUSIC~584A1D74\\";
    QTest::newRow("mangled name in other case") << "d:\\case\\music~9f9c4fd4" << normal
                                                << "D:\\CASE\\MUSIC~9F9C4FD4\\";
    // A backslash separates folders in a path, so the name a\b cannot appear as it is; the tree
    // shows an underscore in its place and adds a suffix.
    QTest::newRow("a backslash in a name, by its mangled name") << "D:\\Case\\a_b~299C2FB6" << normal
                                                                << "D:\\CASE\\A_B~299C2FB6\\";
}

void TestNavigation::writeAndRead()
{
    QFETCH(QString, path);
    QFETCH(TDirTypes, types);
    QFETCH(QString, selected);
    TreeHost host;
    // Set before the drives are read, so that the tree is built with the row's filter from the
    // start.
    host.tree->SetDirTypes(types);
    host.tree->HandleNeeded();
    host.tree->ReadDrives();
    host.tree->SetSelectedDirectory("D:\\Docs");
    QCOMPARE(host.tree->SelectedDirectory(), std::string("D:\\DOCS\\"));
    host.log.Clear();

    host.tree->SetSelectedDirectory(path.toStdString());
    QCOMPARE(QString::fromStdString(host.tree->SelectedDirectory()), selected);
    const bool moved = selected != "D:\\DOCS\\";
    QCOMPARE(host.log.changes.size(), std::size_t(moved ? 1 : 0));
    if (moved)
        QCOMPARE(QString::fromStdString(host.log.changes[0]), selected);
    QCOMPARE(host.tree->Selected()->Selected(), true);
    // Whatever the walk did to the cursor or to repainting must be undone when it returns, also in
    // the rows where the path was refused.
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    QVERIFY(host.tree->Handle()->updatesEnabled());
}

// An empty path is an error for the caller, unlike "?", which is ignored. The exception must leave
// the selection as it was and log no change.
void TestNavigation::emptyTextIsInvalid()
{
    TreeHost host;
    host.tree->HandleNeeded();
    host.tree->ReadDrives();
    host.tree->SetSelectedDirectory("C:\\Data");
    host.log.Clear();
    try {
        host.tree->SetSelectedDirectory("");
        QFAIL("an empty path was taken");
    } catch (const std::exception& e) {
        QCOMPARE(std::string(e.what()), std::string("Invalid Path Name"));
    }
    QCOMPARE(host.tree->SelectedDirectory(), std::string("C:\\DATA\\"));
    QVERIFY(host.log.changes.empty());

    // Nothing selected reads "?", also before the window exists.
    TreeHost bare;
    QCOMPARE(bare.tree->SelectedDirectory(), std::string("?"));
    bare.tree->HandleNeeded();
    bare.tree->ReadDrives();
    QCOMPARE(bare.tree->SelectedDirectory(), std::string("?"));
}

// Selecting a folder reads its direct children but does not open it.
void TestNavigation::driveIsReadNotExpanded()
{
    TreeHost host;
    host.tree->HandleNeeded();
    host.tree->ReadDrives();
    host.tree->SetSelectedDirectory("C:");
    TTreeNode* c = host.tree->FindNode("C:\\");
    QCOMPARE(host.tree->Selected(), c);
    QVERIFY(host.tree->IsScanned(c));
    QVERIFY(!c->Expanded());
    QCOMPARE(childTexts(c), (QStringList{"Data", "Empty", "Recycled", "Tools"}));
    // Data and Tools do have subfolders, yet show no child here: the probe that adds a placeholder
    // comes with expanding the parent, and C: was only selected.
    for (const TTreeNode* child = c->GetFirstChild(); child; child = child->GetNextSibling())
        QCOMPARE(child->Count(), 0);
}

// The walk to C:\Data\Music opens C: and Data on the way, while Music, the end of the path, is
// read but stays closed.
void TestNavigation::walkExpandsAncestorsAndProbes()
{
    TreeHost host;
    host.tree->HandleNeeded();
    host.tree->ReadDrives();
    host.tree->SetSelectedDirectory("C:\\Data\\Music");
    TTreeNode* c = host.tree->FindNode("C:\\");
    TTreeNode* data = host.tree->FindNode("C:\\DATA\\");
    TTreeNode* music = host.tree->FindNode("C:\\DATA\\MUSIC\\");
    QVERIFY(c->Expanded());
    QVERIFY(data->Expanded());
    QVERIFY(!music->Expanded());
    QVERIFY(host.tree->IsScanned(music));
    QCOMPARE(childTexts(music), QStringList{"Rock"});
    // The expansions probed the ancestors' children: Tools has its button; Empty, Plain and the
    // recycle bin (nothing below it is listed) have none.
    QCOMPARE(childTexts(host.tree->FindNode("C:\\TOOLS\\")), QStringList{"<>"});
    QCOMPARE(childTexts(host.tree->FindNode("C:\\RECYCLED\\")), QStringList{});
    QCOMPARE(childTexts(host.tree->FindNode("C:\\EMPTY\\")), QStringList{});
    QCOMPARE(childTexts(host.tree->FindNode("C:\\DATA\\PLAIN\\")), QStringList{});
    // Being probed is not being scanned: Empty has no children either way, and only this flag
    // tells that it has not been read yet.
    QVERIFY(!host.tree->IsScanned(host.tree->FindNode("C:\\EMPTY\\")));
}

// FindTopNode() and FindChildNode() ignore letter case, read the children of the node they return
// and give null when there is no match. None of the lookups changes the selection.
void TestNavigation::lookupsReadWhatTheyFind()
{
    TreeHost host;
    host.tree->HandleNeeded();
    host.tree->ReadDrives();
    TTreeNode* d = host.tree->FindTopNode("d:\\");
    QCOMPARE(d, host.tree->FindNode("D:\\"));
    QVERIFY(host.tree->IsScanned(d));
    TTreeNode* docs = host.tree->FindChildNode(d, "D:\\docs\\");
    QVERIFY(docs);
    QCOMPARE(TDirTree::NodePath(docs), std::string("D:\\DOCS\\"));
    QVERIFY(host.tree->IsScanned(docs));
    QVERIFY(!host.tree->FindChildNode(d, "D:\\NONE\\"));
    QVERIFY(!host.tree->FindTopNode("Q:\\"));
    // The scan stops at a placeholder.
    TTreeNode* c = host.tree->FindNode("C:\\");
    QCOMPARE(childTexts(c), QStringList{"<>"});
    QVERIFY(!host.tree->FindChildNode(c, "C:\\DATA\\"));
    QVERIFY(!host.tree->Selected());
}

// The columns "types" and "below" are the settings under which the folder is selected; the "new"
// ones are then applied to the finished tree.
void TestNavigation::refreshKeepsOrFallsBack_data()
{
    QTest::addColumn<TDirTypes>("types");
    QTest::addColumn<bool>("below");
    QTest::addColumn<QString>("path");
    QTest::addColumn<TDirTypes>("newTypes");
    QTest::addColumn<bool>("newBelow");
    QTest::addColumn<QString>("selected");

    const TDirTypes all{dtNormal, dtAll};
    const TDirTypes hidden{dtNormal, dtHidden};
    QTest::newRow("still admitted: kept") << hidden << false << "C:\\Data\\.hidden\\Inner" << all << false
                                          << "C:\\DATA\\.HIDDEN\\INNER\\";
    QTest::newRow("no longer admitted: its drive root") << hidden << false << "C:\\Data\\.hidden\\Inner"
                                                        << TDirTypes{dtNormal} << false << "C:\\";
    QTest::newRow("below the recycle bin, then not allowed") << all << true << "C:\\Recycled\\Sub" << all << false
                                                             << "C:\\";
    // Both settings change here, so the selection has to survive one rebuild after the other.
    QTest::newRow("plain folder across a change") << all << false << "D:\\Docs\\Letters" << hidden << true
                                                  << "D:\\DOCS\\LETTERS\\";
}

void TestNavigation::refreshKeepsOrFallsBack()
{
    QFETCH(TDirTypes, types);
    QFETCH(bool, below);
    QFETCH(QString, path);
    QFETCH(TDirTypes, newTypes);
    QFETCH(bool, newBelow);
    QFETCH(QString, selected);
    TreeHost host;
    host.tree->SetDirTypes(types);
    host.tree->SetGoBelowRecycleBin(below);
    host.tree->HandleNeeded();
    host.tree->ReadDrives();
    host.tree->SetSelectedDirectory(path.toStdString());
    // Makes sure that the start folder was really reached, or a later fallback would prove
    // nothing. The expected text is built by adding a backslash, so paths in the table must not
    // end in one.
    QCOMPARE(QString::fromStdString(host.tree->SelectedDirectory()), path.toUpper() + "\\");
    host.log.Clear();

    host.tree->SetDirTypes(newTypes);
    host.tree->SetGoBelowRecycleBin(newBelow);
    QCOMPARE(QString::fromStdString(host.tree->SelectedDirectory()), selected);
    // Two setters run and each may rebuild and report, so only the last change is compared.
    QCOMPARE(QString::fromStdString(host.log.changes.back()), selected);
    QCOMPARE(host.tree->FChangeLock, 0);
    // Setting the same values again rebuilds nothing.
    host.log.Clear();
    host.tree->SetDirTypes(newTypes);
    host.tree->SetGoBelowRecycleBin(newBelow);
    // A rebuild would delete nodes, so an empty list of deletions shows that the setters noticed
    // the equal values.
    QVERIFY(host.log.deletions.empty());
}

// Plays both ends of the fallback chain once the selected drive is gone: first the remembered
// folder of the first drive, then, if that is not admitted, the drive itself.
void TestNavigation::refreshFallsBackOnDriveDirs()
{
    // The tree is made with the current directory on C:, so C:'s last folder is C:\Data as the
    // platform reports it (no trailing backslash).
    drives_->SetCurrent('C', "Data");
    TreeHost host;
    // The array is indexed by drive letter counted from A, so C: is 2, D: is 3 and E: is 4.
    QCOMPARE(host.tree->FDriveDirs[2], std::string("C:\\DATA"));
    host.tree->HandleNeeded();
    host.tree->ReadDrives();
    host.tree->SetSelectedDirectory("D:\\Docs\\Letters");
    // The rebuild leaves D: out: neither the old folder nor its drive root has a node, so the
    // tree falls back on the last folder of the first drive.
    host.tree->OnAddDir = [](TObject*, const std::string& path, bool& doAdd) { doAdd = path != "D:\\"; };
    host.log.Clear();
    host.tree->SetDirTypes(TDirTypes{dtNormal, dtHidden});
    QCOMPARE(drivePaths(*host.tree), QStringList{"C:\\"});
    QCOMPARE(host.tree->SelectedDirectory(), std::string("C:\\DATA\\"));
    QCOMPARE(host.log.changes, std::vector<std::string>{"C:\\DATA\\"});

    // A last folder that is no longer admitted leaves the drive itself selected.
    host.tree->SetSelectedDirectory("C:\\Data\\.hidden");
    // D: was left out of the last rebuild. Dropping the filter and changing another setting
    // rebuilds the tree with D: in it, so that D:\Docs can be selected again.
    host.tree->OnAddDir = nullptr;
    host.tree->SetGoBelowRecycleBin(true);
    host.tree->SetSelectedDirectory("D:\\Docs");
    host.tree->OnAddDir = [](TObject*, const std::string& path, bool& doAdd) { doAdd = path != "D:\\"; };
    host.log.Clear();
    host.tree->SetDirTypes(TDirTypes{dtNormal});
    QCOMPARE(host.tree->SelectedDirectory(), std::string("C:\\"));
    QCOMPARE(host.log.changes.back(), std::string("C:\\"));
}

void TestNavigation::changeHookRecordsDriveDirs()
{
    TreeHost host;
    host.tree->HandleNeeded();
    host.tree->ReadDrives();
    host.tree->SetSelectedDirectory("C:\\Data\\Music");
    host.tree->SetSelectedDirectory("D:\\Docs");
    QCOMPARE(host.tree->FDriveDirs[2], std::string("C:\\DATA\\MUSIC\\"));
    QCOMPARE(host.tree->FDriveDirs[3], std::string("D:\\DOCS\\"));
    // No drive E: exists in this test; its entry is simply the root of that letter.
    QCOMPARE(host.tree->FDriveDirs[4], std::string("E:\\"));

    // Locked, the hook does nothing: no record and no OnChange.
    host.log.Clear();
    // The lock is set by hand to a nonzero value and must go back to 0 afterwards, since a locked
    // tree reports and records nothing.
    host.tree->FChangeLock = -1;
    host.tree->SetSelectedDirectory("C:\\Data");
    QCOMPARE(host.tree->FDriveDirs[2], std::string("C:\\DATA\\MUSIC\\"));
    QVERIFY(host.log.changes.empty());
    host.tree->FChangeLock = 0;
}

// Reading the drives already stores the serial of the stick. The first selection on it therefore
// finds the medium unchanged and must not reset the drive, which would move the selection to R:\.
void TestNavigation::firstFolderOnRemovableDriveStaysSelected()
{
    drives_->Add('R', "removable:label=STICK:serial=5");
    drives_->Dirs('R', {"Songs", "Other"});
    TreeHost host;
    host.tree->HandleNeeded();
    host.tree->ReadDrives();
    QCOMPARE(host.tree->SerialOf('R'), 5);
    host.log.Clear();
    host.tree->SetSelectedDirectory("R:\\Songs");
    QCOMPARE(host.tree->SelectedDirectory(), std::string("R:\\SONGS\\"));
    QCOMPARE(host.log.changes, std::vector<std::string>{"R:\\SONGS\\"});
    // Real names here mean that the drive was not reset; a reset would leave placeholders, as in
    // the test that follows.
    QCOMPARE(childTexts(host.tree->FindNode("R:\\")), (QStringList{"Other", "Songs"}));
}

void TestNavigation::mediumSwappedThenClick_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("newMedium");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("children");
    // An empty drive has the serial -1, and its caption loses the label.
    QTest::addColumn<int>("serial");
    // The reset probes (a placeholder for the new disc's folder) and adds one more placeholder.
    QTest::newRow("optical, new disc") << "cdrom" << true << "TWO (E:)" << QStringList{"<>", "<>"} << 2;
    QTest::newRow("removable, new stick") << "removable" << true << "TWO (E:)" << QStringList{"<>", "<>"} << 2;
    QTest::newRow("optical, disc taken out") << "cdrom" << false << "(E:)" << QStringList{} << -1;
    QTest::newRow("removable, stick taken out") << "removable" << false << "Removable Disk (E:)" << QStringList{}
                                                << -1;
}

void TestNavigation::mediumSwappedThenClick()
{
    QFETCH(QString, kind);
    QFETCH(bool, newMedium);
    QFETCH(QString, caption);
    QFETCH(QStringList, children);
    QFETCH(int, serial);
    drives_->Add('E', kind + ":label=ONE:serial=1");
    drives_->Dirs('E', {"Album/Disc1", "Bonus"});
    TreeHost host;
    host.tree->HandleNeeded();
    host.tree->ReadDrives();
    host.tree->SetSelectedDirectory("E:\\Album\\Disc1");
    QCOMPARE(host.tree->SelectedDirectory(), std::string("E:\\ALBUM\\DISC1\\"));
    // Taken before the swap and including the drive node itself, which survives the reset; hence
    // one deletion fewer than this count is expected below.
    const int nodesOnE = subtreeSize(host.tree->FindNode("E:\\"));

    if (newMedium) {
        const QString other = drives_->Base() + "/second-disc";
        QVERIFY(QDir().mkpath(other + "/Tracks"));
        drives_->Map('E', other, kind + ":label=TWO:serial=2");
    } else {
        // An empty root stands for a drive without a medium: the letter remains, so the drive node
        // must remain too.
        drives_->Map('E', QString(), kind);
    }
    host.log.Clear();
    // The click finds that the medium is no longer the one the tree has read. It resets the drive
    // and selects its root, which logs a change, and it does not reach the host as a click.
    host.tree->Click();

    TTreeNode* e = host.tree->FindNode("E:\\");
    QCOMPARE(host.log.clicks, 0);
    QCOMPARE(host.log.changes, std::vector<std::string>{"E:\\"});
    QCOMPARE(host.tree->Selected(), e);
    QCOMPARE(QString::fromStdString(e->Text()), caption);
    QCOMPARE(childTexts(e), children);
    QVERIFY(!host.tree->IsScanned(e));
    QCOMPARE(host.tree->SerialOf('E'), serial);
    QCOMPARE(int(host.log.deletions.size()), nodesOnE - 1);
    // The remembered folder belonged to the old medium, so the reset replaces it with the root.
    QCOMPARE(host.tree->FDriveDirs[4], std::string("E:\\"));
    QCOMPARE(host.tree->FChangeLock, 0);
}

// The counterpart of the swapped medium: with nothing to reset, the click goes through to the host
// and no change is logged.
void TestNavigation::clickWithSameMedium()
{
    TreeHost host;
    host.tree->HandleNeeded();
    host.tree->ReadDrives();
    host.tree->Click();
    QCOMPARE(host.log.clicks, 0);   // nothing selected: the click is not reported
    host.tree->SetSelectedDirectory("C:\\Data");
    host.log.Clear();
    host.tree->Click();
    QCOMPARE(host.log.clicks, 1);
    QVERIFY(host.log.changes.empty());
}

void TestNavigation::mediumSwappedThenWritten_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("optical") << "cdrom";
    QTest::newRow("removable") << "removable";
}

void TestNavigation::mediumSwappedThenWritten()
{
    QFETCH(QString, kind);
    drives_->Add('E', kind + ":label=ONE:serial=1");
    drives_->Dirs('E', {"Album/Disc1", "Bonus"});
    TreeHost host;
    host.tree->HandleNeeded();
    host.tree->ReadDrives();
    host.tree->SetSelectedDirectory("E:\\Album");
    // The selection leaves E: before the swap, so that writing E:\Album later is a real change of
    // selection.
    host.tree->SetSelectedDirectory("D:\\Docs");
    // Another medium with the same folders: the node found for the folder goes with the drive's
    // reset when the folder is selected.
    drives_->Map('E', drives_->Root('E'), kind + ":label=TWO:serial=2");
    host.log.Clear();
    host.tree->SetSelectedDirectory("E:\\Album");

    QCOMPARE(host.tree->SelectedDirectory(), std::string("E:\\ALBUM\\"));
    // Selecting the folder first uncovers the swap, and the reset moves to the root; then the
    // write still reaches its goal through newly read nodes. A click, by contrast, ends at the
    // root.
    QCOMPARE(host.log.changes, (std::vector<std::string>{"E:\\", "E:\\ALBUM\\"}));
    QCOMPARE(host.tree->FindNode("E:\\")->Text(), std::string("TWO (E:)"));
    QCOMPARE(host.tree->SerialOf('E'), 2);
    // The reset threw away the opened branch, so the drive must have been expanded again for the
    // folder to be in view.
    QVERIFY(host.tree->Selected()->IsVisible());
    QCOMPARE(host.tree->FChangeLock, 0);
}

void TestNavigation::mouseOnFoldersOfSwappedDisc_data()
{
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<int>("clicks");
    // The selected folder: no selection change, the click override finds the new disc.
    QTest::newRow("the selected folder") << "E:\\ALBUM\\" << 0;
    // Another folder: the selection change finds the new disc and resets the drive under the
    // pointer; the click that follows is on a drive that is up to date.
    QTest::newRow("another folder") << "E:\\BONUS\\" << 1;
}

void TestNavigation::mouseOnFoldersOfSwappedDisc()
{
    QFETCH(QString, clicked);
    QFETCH(int, clicks);
    drives_->Add('E', "cdrom:label=ONE:serial=1");
    drives_->Dirs('E', {"Album", "Bonus"});
    TreeHost host;
    host.tree->HandleNeeded();
    host.tree->ReadDrives();
    host.tree->SetSelectedDirectory("E:\\Album");
    // The search for the node and the click below work with real positions in the viewport, so the
    // window has to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&host.owner));
    TTreeNode* target = host.tree->FindNode(clicked.toStdString());
    QWidget* viewport = host.tree->Handle()->viewport();
    QPoint point(-1, -1);
    // Goes down the viewport one pixel at a time until the target is found at x = 100. If the node
    // is not in view, y stays -1 and the check after the loop fails.
    for (int y = 0; y < viewport->height() && point.y() < 0; ++y)
        if (host.tree->GetNodeAt(100, y) == target)
            point = QPoint(100, y);
    QVERIFY(point.y() >= 0);

    drives_->Map('E', drives_->Root('E'), "cdrom:label=TWO:serial=2");
    host.log.Clear();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, point);
    TTreeNode* e = host.tree->FindNode("E:\\");
    QCOMPARE(host.tree->Selected(), e);
    QCOMPARE(e->Text(), std::string("TWO (E:)"));
    QCOMPARE(host.log.changes.back(), std::string("E:\\"));
    QCOMPARE(host.log.clicks, clicks);
    QCOMPARE(host.tree->SerialOf('E'), 2);
}

void TestNavigation::deviceNoticeChecksMediaFromZ()
{
    drives_->Add('E', "cdrom:label=E1:serial=E1");
    drives_->Add('F', "cdrom:label=F1:serial=F1");
    drives_->Dirs('F', {"Tracks"});
    TreeHost host;
    host.tree->HandleNeeded();
    host.tree->ReadDrives();
    host.tree->SetSelectedDirectory("F:\\Tracks");
    // The selection is moved away from F:, so that refreshing that drive does not touch the
    // selected folder.
    host.tree->SetSelectedDirectory("C:\\Data");

    // Both discs change; no drive comes or goes. Letters G: to Z: have no drive and are passed
    // over; F: is refreshed, E: waits for the next notice.
    drives_->Map('E', drives_->Root('E'), "cdrom:label=E2:serial=E2");
    drives_->Map('F', drives_->Root('F'), "cdrom:label=F2:serial=F2");
    host.log.Clear();
    host.DeviceNotice();
    // The tree takes the notice before the owner's own handling, so the owner counts none.
    QCOMPARE(host.owner.deviceNotices, 0);
    QCOMPARE(host.tree->FindNode("F:\\")->Text(), std::string("F2 (F:)"));
    QCOMPARE(host.tree->FindNode("E:\\")->Text(), std::string("E1 (E:)"));
    // The serial in the drive's description is read as hexadecimal: "F2" gives 0xF2, which is 242.
    QCOMPARE(host.tree->SerialOf('F'), 0xF2);
    // The folder is still on the disc, but its node went with the reset and FindNode() does not
    // read the drive again.
    QVERIFY(!host.tree->FindNode("F:\\TRACKS\\"));
    QCOMPARE(host.log.changes, std::vector<std::string>{"C:\\DATA\\"});

    host.log.Clear();
    host.DeviceNotice();
    QCOMPARE(host.tree->FindNode("E:\\")->Text(), std::string("E2 (E:)"));
    QCOMPARE(host.log.changes, std::vector<std::string>{"C:\\DATA\\"});

    // Nothing changed: nothing is refreshed, and the change step still runs once.
    host.log.Clear();
    host.DeviceNotice();
    QVERIFY(host.log.deletions.empty());
    QCOMPARE(host.log.changes, std::vector<std::string>{"C:\\DATA\\"});
    QCOMPARE(host.tree->FChangeLock, 0);
    QCOMPARE(host.owner.deviceNotices, 0);
}

void TestNavigation::deviceNoticeWithNewDrive()
{
    TreeHost host;
    host.tree->HandleNeeded();
    host.tree->ReadDrives();
    host.tree->SetSelectedDirectory("D:\\Docs");
    drives_->Add('E', "removable:label=STICK:serial=7");
    host.log.Clear();
    host.DeviceNotice();
    QCOMPARE(drivePaths(*host.tree), (QStringList{"C:\\", "D:\\", "E:\\"}));
    QCOMPARE(host.tree->FindNode("E:\\")->Text(), std::string("STICK (E:)"));
    // One OnChange, after the update: the update's own change step is held back by the notice.
    QCOMPARE(host.log.changes, std::vector<std::string>{"D:\\DOCS\\"});

    // Now the drive holding the selection goes. The check asks for one change event and a path
    // that is not on D:, and leaves open which folder on the remaining drives is chosen.
    drives_->Remove('D');
    host.log.Clear();
    host.DeviceNotice();
    QCOMPARE(drivePaths(*host.tree), (QStringList{"C:\\", "E:\\"}));
    QCOMPARE(host.log.changes.size(), std::size_t(1));
    QVERIFY(!QString::fromStdString(host.log.changes[0]).startsWith("D:"));
}

void TestNavigation::noticeWaitingWhileDrivesAreRead_data()
{
    QTest::addColumn<bool>("recycleBin");   // the setting changed: GoBelowRecycleBin, else DirTypes
    QTest::newRow("DirTypes") << false;
    QTest::newRow("GoBelowRecycleBin") << true;
}

void TestNavigation::noticeWaitingWhileDrivesAreRead()
{
    QFETCH(bool, recycleBin);
    TreeHost host;
    host.tree->HandleNeeded();
    host.tree->ReadDrives();
    host.tree->SetSelectedDirectory("D:\\Docs");
    // A drive comes, and its notice waits in the queue when the setting rebuilds the tree.
    drives_->Add('E', "removable:label=STICK:serial=7");
    // Posting only queues the notice, and the event then belongs to Qt. The test runs no event
    // loop of its own, so the notice can be delivered only if the setter below processes events
    // during its rebuild.
    QCoreApplication::postEvent(&host.owner, new platform::DeviceChangeEvent);
    if (recycleBin)
        host.tree->SetGoBelowRecycleBin(true);
    else
        host.tree->SetDirTypes(TDirTypes{dtNormal, dtHidden});
    // E: is found by the rebuild and announced by the notice, and must still be listed only once.
    QCOMPARE(drivePaths(*host.tree), (QStringList{"C:\\", "D:\\", "E:\\"}));
    // One bit per drive letter, with A: as bit 0: bits 2, 3 and 4 are C:, D: and E:.
    QCOMPARE(host.tree->FDriveMask, 0b11100u);
    QCOMPARE(host.tree->SelectedDirectory(), std::string("D:\\DOCS\\"));
    QCOMPARE(host.tree->FChangeLock, 0);
}

// The tree listens in on its owner's events but may keep only device notices. A user event must
// arrive and a resize must take effect as if the tree were not there.
void TestNavigation::ownerSeesEveryOtherEvent()
{
    TreeHost host;
    host.tree->HandleNeeded();
    QEvent user(QEvent::User);
    QCoreApplication::sendEvent(&host.owner, &user);
    QCOMPARE(host.owner.otherEvents, 1);
    host.owner.resize(320, 410);
    QCOMPARE(host.owner.size(), QSize(320, 410));
    host.DeviceNotice();
    QCOMPARE(host.owner.deviceNotices, 0);
}

// Once the drives have been read, setting the initial directory only stores the text, in the
// spelling given, and selects nothing.
void TestNavigation::initialDirectoryAtRunTime()
{
    TreeHost host;
    host.tree->HandleNeeded();
    host.tree->ReadDrives();
    host.tree->SetInitialDirectory("C:\\Data");
    QCOMPARE(host.tree->InitialDirectory(), std::string("C:\\Data"));
    QVERIFY(!host.tree->Selected());
    QVERIFY(host.log.changes.empty());
}

void TestNavigation::shownFolderKeepsItsEntry_data()
{
    QTest::addColumn<QStringList>("changes");   // "+NAME" made, "-NAME" removed beside abc, in turn
    // Both look-alikes could claim the plain name ABC if names were given out afresh: "ABC" equals
    // the upper-case form, and "Abc" sorts before "abc" because 'A' is 0x41 and 'a' is 0x61.
    QTest::newRow("its upper-case spelling appears, then goes") << QStringList{"+ABC", "-ABC"};
    QTest::newRow("a name first in byte order appears, then goes") << QStringList{"+Abc", "-Abc"};
}

// A folder node read into the tree (caption abc, Path D:\CASE2\ABC\) and the path handed over
// for it keep leading to abc while a folder alike to it appears and goes.
void TestNavigation::shownFolderKeepsItsEntry()
{
    QFETCH(QStringList, changes);
    // The subfolder carries its parent's spelling in its name, so the children read later tell
    // which of the look-alike folders was opened.
    drives_->Dirs('D', {"Case2/abc/in abc"});
    TreeHost host;
    host.tree->HandleNeeded();
    host.tree->ReadDrives();
    host.tree->SetSelectedDirectory("D:\\Case2");
    TTreeNode* abc = host.tree->FindNode("D:\\CASE2\\ABC\\");
    QVERIFY(abc);
    QCOMPARE(abc->Text(), std::string("abc"));
    const std::string handedOver = "D:\\CASE2\\ABC\\";
    for (const QString& change : changes) {
        const QString name = change.mid(1);
        if (change.startsWith('+'))
            drives_->Dirs('D', {"Case2/" + name + "/in " + name});
        else
            std::filesystem::remove_all(drives_->Posix('D', "Case2/" + name).toStdString());
        // A path that cannot be resolved becomes an empty string here, so the comparison fails
        // with both values shown instead of an exception being thrown.
        QCOMPARE(QString::fromStdString(platform::ToPosixPath(handedOver).value_or("")),
                 drives_->Posix('D', "Case2/abc"));
        // The node read before reads its own folder now.
        host.tree->ResetNode(abc);
        host.tree->ReadChildren(abc);
        QCOMPARE(childTexts(abc), QStringList{"in abc"});
        // A tree that reads the folder afresh shows abc by the same name, and the other apart.
        TreeHost fresh;
        fresh.tree->HandleNeeded();
        fresh.tree->ReadDrives();
        fresh.tree->SetSelectedDirectory(handedOver);
        QCOMPARE(fresh.tree->SelectedDirectory(), handedOver);
        QCOMPARE(fresh.tree->Selected()->Text(), std::string("abc"));
        QCOMPARE(childTexts(fresh.tree->Selected()), QStringList{"in abc"});
        // After "+ABC" the parent holds abc and the look-alike, which makes 2; after "-ABC" only
        // abc is left.
        QCOMPARE(fresh.tree->Selected()->Parent()->Count(), change.startsWith('+') ? 2 : 1);
    }
}

void TestNavigation::selectsBelowAFolderThatCannotBeListed_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("selected");   // "D:\DOCS\" is the selection before
    // The two captions are joined by "|", so a lone "|" means that the selection is a drive root
    // and no captions were collected.
    QTest::addColumn<QString>("captions");   // of the selected node and its parent
    QTest::newRow("as the folder is spelled") << "D:\\Home\\user\\Music\\Rock" << "D:\\HOME\\USER\\MUSIC\\ROCK\\"
                                              << "Rock|Music";
    QTest::newRow("the folder below it") << "D:\\Home\\user\\Music" << "D:\\HOME\\USER\\MUSIC\\" << "Music|user";
    QTest::newRow("not there: the current drive's root") << "D:\\Home\\user\\Nope" << "D:\\" << "|";
}

// A folder one may enter but not list (0711, read as another user): the folders below it are
// passed through by their names, so the tree selects them and the file list can follow.
void TestNavigation::selectsBelowAFolderThatCannotBeListed()
{
    QFETCH(QString, path);
    QFETCH(QString, selected);
    QFETCH(QString, captions);
    drives_->Dirs('D', {"Home/user/Music/Rock"});
    const std::string user = drives_->Posix('D', "Home/user").toStdString();
    // The other user has to get through the base folder to reach the mapped drives at all; only
    // Home/user is meant to refuse listing.
    QVERIFY(chmod(drives_->Base().toStdString().c_str(), 0755) == 0);
    QVERIFY(chmod(user.c_str(), enterOnlyMode()) == 0);
    const auto result = asNobody([&] {
        platform::ForgetListings();
        TreeHost host;
        host.tree->HandleNeeded();
        host.tree->ReadDrives();
        host.tree->SetSelectedDirectory("D:\\Docs");
        host.tree->SetSelectedDirectory(path.toStdString());
        // The findings are packed into one string and compared after the call, because the Qt Test
        // macros leave the surrounding function with a plain return, which does not fit a lambda
        // that returns text.
        const TTreeNode* node = host.tree->Selected();
        std::string text = host.tree->SelectedDirectory() + "|";
        if (node && node->Parent() && host.tree->SelectedDirectory().size() > 3)
            text += node->Text() + "|" + node->Parent()->Text();
        else
            text += "|";
        return text;
    });
    // The mode is put back before any check of the result: a failing check returns at once and
    // would leave behind a folder with restricted access.
    QVERIFY(chmod(user.c_str(), 0755) == 0);
    // The result can be empty, so this must come before it is dereferenced.
    QVERIFY(result);
    QCOMPARE(QString::fromStdString(*result), selected + "|" + captions);
}

// The trees are widgets and need the application object this macro creates. The moc output is
// included below because the class with Q_OBJECT is declared in this source file rather than in a
// header.
QTEST_MAIN(TestNavigation)
#include "tst_navigation.moc"
