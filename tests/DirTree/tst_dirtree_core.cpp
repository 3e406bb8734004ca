// The folder-tree control's core and path helpers: construction and its defaults, node data and
// its release, the change-suppression counter, destruction, the path helpers, the on-disk and
// shell spellings, the folder search and the exact node lookup.
#include "TreeFixture.h"

#include "platform/CurrentDirectory.h"
#include "platform/FindFile.h"

#include <QApplication>

// Qt Test runs each slot once per row of the _data slot named after it, or once when there is
// none. The slots share no state: each builds its own tree, and those that need real folders map a
// TempDrive as T: first, so that the tree is destroyed before the mapping goes.
class TestDirTreeCore : public QObject {
    Q_OBJECT

private slots:
    void constructionDefaults_data();
    void constructionDefaults();
    void driveDirsFollowCurrentDirectory();
    void attachEntry();
    void clearNodesRaisesChangeOnlyUnlocked_data();
    void clearNodesRaisesChangeOnlyUnlocked();
    void unlockChange_data();
    void unlockChange();
    void deleteItemSeesDataNil_data();
    void deleteItemSeesDataNil();
    void destruction_data();
    void destruction();
    void pathHelpers_data();
    void pathHelpers();
    void properCasePath_data();
    void properCasePath();
    void diskAndShellNames_data();
    void diskAndShellNames();
    void pathExists_data();
    void pathExists();
    void folderSearch();
    void folderSearchOfMissingFolder();
    void findNodeReadsNothing();
};

// "C=/" maps the whole POSIX root as C:, so that folders outside the temporary one have a drive
// path too; with the empty row T: is the only drive.
void TestDirTreeCore::constructionDefaults_data()
{
    QTest::addColumn<QString>("more");
    QTest::newRow("system folder on a drive") << "C=/";
    QTest::newRow("system folder on no drive") << "";
}

// Both rows expect the same defaults, so nothing here may depend on whether the system folder can
// be reached through a drive.
void TestDirTreeCore::constructionDefaults()
{
    QFETCH(QString, more);
    TempDrive drive(more.toStdString());
    TestTree t;
    // Construction alone creates neither the window nor nodes, although ReadOnStart is set.
    QVERIFY(!t.HandleAllocated());
    QCOMPARE(t.Items()->Count(), 0);
    QVERIFY(t.ReadOnStart());
    QVERIFY(t.DirTypes() == (TDirTypes{dtNormal, dtAll}));
    // Pins the bit layout besides the members: dtNormal and dtAll together are bits 4 and 5, 0x10
    // + 0x20 = 0x30.
    QCOMPARE(int(t.DirTypes().ToBits()), 0x30);
    QVERIFY(!t.GoBelowRecycleBin());
    QVERIFY(!t.FastLoad());
    QCOMPARE(int(t.DriveTypes().ToBits()), 0x3F);
    QVERIFY(!t.ShowShareOverlay());
    QVERIFY(!t.AcceptDropFiles());
    QVERIFY(!t.HideSelection());
    QVERIFY(t.SortType() == toolkit::TSortType::stNone);
    QCOMPARE(t.FChangeLock, 0);
    QCOMPARE(t.FDriveMask, 0u);
    QVERIFY(!t.FRecreating);
    QVERIFY(t.FDropFiles && t.FDropFiles->Count() == 0);
    QCOMPARE(t.InitialDirectory(), platform::GetCurrentDirectoryA());
    // More than a bare root such as "C:\", which has 3 characters, and ending in a backslash, in
    // both rows.
    QVERIFY(t.FWindowsDir.size() > 3 && t.FWindowsDir.back() == '\\');
    for (std::int32_t serial : t.FDriveSerials)
        QCOMPARE(serial, 0);

    // The images are the program-wide list, shared: the closed and open folder differ.
    QCOMPARE(t.Images(), t.FSysImages.get());
    QVERIFY(t.FSysImages->SharesImages());
    QVERIFY(t.FSysImages->Count() > 1);
    QVERIFY(t.FClosedFolderIcon != t.FOpenFolderIcon);
    QVERIFY(!t.FSysImages->Icon(t.FClosedFolderIcon).isNull());
}

// The tree takes the current directory at construction, as its initial directory and as the
// remembered folder of that drive.
void TestDirTreeCore::driveDirsFollowCurrentDirectory()
{
    TempDrive drive;
    drive.folders({"Data/Music"});
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(drive.posix("Data/Music")));
    TestTree t;
    // Put back before the first check, since a failing QCOMPARE leaves the slot at once. The
    // checks below then also show that the tree kept what it read when it was built.
    QDir::setCurrent(before);
    QCOMPARE(t.InitialDirectory(), std::string("T:\\Data\\Music"));
    for (int i = 0; i < 26; ++i) {
        // Index 19 is T and holds the folder in upper case, while InitialDirectory above keeps the
        // spelling on disk. The other letters start at their roots, as index 2 at "C:\".
        const std::string expected = i == 'T' - 'A' ? "T:\\DATA\\MUSIC" : std::string(1, char('A' + i)) + ":\\";
        QCOMPARE(t.FDriveDirs[std::size_t(i)], expected);
    }
}

void TestDirTreeCore::attachEntry()
{
    TestTree t;
    t.AttachEntry(nullptr, "C:\\X\\", false, nullptr);   // nothing happens, nothing breaks

    int cookie = 0;
    TTreeNode* node = t.Items()->Add(nullptr, "x");
    // The lower-case drive letter and the é (C3 A9) show that the whole path is stored in upper
    // case, beyond ASCII too: é becomes É (C3 89).
    t.AttachEntry(node, "t:\\Data\\Caf\xc3\xa9\\", false, &cookie);
    const TDirEntry* entry = t.EntryOf(node);
    QVERIFY(entry);
    QVERIFY(t.HasEntry(node));
    QCOMPARE(entry->Path, std::string("T:\\DATA\\CAF\xc3\x89\\"));
    QVERIFY(!entry->Scanned);
    QCOMPARE(entry->UserData, static_cast<void*>(&cookie));
    QVERIFY(!entry->ShellFolder);
    QVERIFY(!entry->ItemIdList);
    QCOMPARE(node->OverlayIndex(), -1);
    QCOMPARE(TDirTree::NodePath(node), entry->Path);

    // A placeholder is a child without an entry. HasEntry and NodePath must accept it, and a null
    // node as well, because code that walks the tree meets both.
    TTreeNode* placeholder = t.Items()->AddChild(node, "");
    QVERIFY(!t.HasEntry(placeholder));
    QVERIFY(!t.HasEntry(nullptr));
    QCOMPARE(TDirTree::NodePath(placeholder), std::string());
    QCOMPARE(TDirTree::NodePath(nullptr), std::string());
}

// Clearing an unlocked tree raises one OnChange whether or not a node was selected; under a lock
// it raises none.
void TestDirTreeCore::clearNodesRaisesChangeOnlyUnlocked_data()
{
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<int>("changes");
    QTest::newRow("unlocked, a node selected") << false << true << 1;
    QTest::newRow("unlocked, nothing selected") << false << false << 1;
    QTest::newRow("inside a bulk operation") << true << true << 0;
}

void TestDirTreeCore::clearNodesRaisesChangeOnlyUnlocked()
{
    QFETCH(bool, locked);
    QFETCH(bool, selected);
    QFETCH(int, changes);
    std::vector<TTreeNode*> seen;   // before the tree: destroying it raises OnChange
    TestTree t;
    TTreeNode* c = t.AddDrive("C:\\");
    t.EntryOf(c)->Scanned = true;   // keeps X when selecting it expands C:
    TTreeNode* x = t.Items()->AddChild(c, "X");
    t.AttachEntry(x, "C:\\X\\", false, nullptr);
    t.Items()->AddChild(x, "");
    if (selected) {
        t.SetSelected(x);
        QVERIFY(t.Selected());
    }
    // Set after the selection, so that the event SetSelected raises is not counted.
    t.OnChange = [&](TObject* sender, TTreeNode* node) {
        QCOMPARE(sender, static_cast<TObject*>(&t));
        seen.push_back(node);
    };
    if (locked)
        t.LockChange();
    t.ClearNodes();
    QCOMPARE(int(seen.size()), changes);
    // The event comes with no node, since the one that was selected is gone.
    for (TTreeNode* node : seen)
        QCOMPARE(node, nullptr);
    QCOMPARE(t.Items()->Count(), 0);
    QCOMPARE(t.Selected(), nullptr);
    // The counter runs downwards, so one lock reads -1. ClearNodes must leave it as it found it,
    // or the caller's own unlock would no longer balance.
    QCOMPARE(t.FChangeLock, locked ? -1 : 0);
}

// The counter is 0 when free and negative while locked. "LLU" goes 0, -1, -2, -1 and raises
// nothing. In "LUUU" the first unlock reaches 0 and raises a change; the two further ones raise
// one each and stay at 0, so surplus unlocks never push the counter above it.
void TestDirTreeCore::unlockChange_data()
{
    QTest::addColumn<QString>("steps");   // L = LockChange, U = UnlockChange
    QTest::addColumn<int>("changes");
    QTest::addColumn<int>("lock");
    QTest::newRow("balanced") << "LU" << 1 << 0;
    QTest::newRow("nested") << "LLUU" << 1 << 0;
    QTest::newRow("still locked") << "LLU" << 0 << -1;
    QTest::newRow("more unlocks than locks") << "LUUU" << 3 << 0;
    QTest::newRow("unlock alone") << "U" << 1 << 0;
}

void TestDirTreeCore::unlockChange()
{
    QFETCH(QString, steps);
    QFETCH(int, changes);
    QFETCH(int, lock);
    std::vector<TTreeNode*> seen;   // before the tree: destroying it raises OnChange
    TestTree t;
    TTreeNode* c = t.AddDrive("C:\\");
    // Selected before the handler is set, so the events counted come from the unlocks alone, and
    // each must carry this node.
    t.SetSelected(c);
    t.OnChange = [&](TObject*, TTreeNode* node) { seen.push_back(node); };
    for (QChar step : steps)
        step == 'L' ? t.LockChange() : t.UnlockChange();
    QCOMPARE(int(seen.size()), changes);
    for (TTreeNode* node : seen)
        QCOMPARE(node, c);
    QCOMPARE(t.FChangeLock, lock);
}

// Placeholders count as deleted nodes. Clearing removes T:, X, its placeholder, Y and D:, which
// makes 5; deleting T: spares D: and makes 4; the last two rows keep T: as well and make 3.
void TestDirTreeCore::deleteItemSeesDataNil_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("deleted");
    QTest::newRow("ClearNodes") << "clear" << 5;
    QTest::newRow("delete a drive") << "delete" << 4;
    QTest::newRow("delete children") << "children" << 3;
    QTest::newRow("reset") << "reset" << 3;
}

void TestDirTreeCore::deleteItemSeesDataNil()
{
    QFETCH(QString, operation);
    QFETCH(int, deleted);
    TempDrive drive;
    int seen = 0;   // before the tree: destroying it deletes the nodes left
    TestTree t;
    // T:\ (empty on disk) with X (holding a placeholder) and Y, and D:\.
    TTreeNode* c = t.AddDrive("T:\\");
    TTreeNode* x = t.Items()->AddChild(c, "X");
    t.AttachEntry(x, "T:\\X\\", false, nullptr);
    t.Items()->AddChild(x, "");
    TTreeNode* y = t.Items()->AddChild(c, "Y");
    t.AttachEntry(y, "T:\\Y\\", false, nullptr);
    t.AddDrive("D:\\");

    // By the time the handler runs the node's entry has been released and Data is null, so a
    // handler can use the caption but not the path. The sender is the node collection, not the
    // tree.
    t.OnDeleteItem = [&](TObject* sender, TTreeNode* node) {
        QCOMPARE(sender, static_cast<TObject*>(t.Items()));
        QCOMPARE(node->Data(), nullptr);
        ++seen;
    };
    if (operation == "clear")
        t.ClearNodes();
    else if (operation == "delete")
        c->Delete();
    else if (operation == "children")
        c->DeleteChildren();
    else
        t.ResetNode(c);   // the drive is empty on disk: the probe adds nothing
    QCOMPARE(seen, deleted);
    // Nodes still left are deleted when the tree goes out of scope. Without this the handler would
    // run then and call into a tree that is being destroyed.
    t.OnDeleteItem = nullptr;
}

// Both ways delete the same two nodes, but OnChange is raised only when the tree is deleted on its
// own.
void TestDirTreeCore::destruction_data()
{
    QTest::addColumn<bool>("byOwner");
    QTest::newRow("on its own") << false;
    QTest::newRow("by its owner") << true;
}

void TestDirTreeCore::destruction()
{
    QFETCH(bool, byOwner);
    // Raw pointers, because the row decides which of the two is deleted first; an owner deletes
    // the components it still holds.
    auto* owner = new toolkit::TComponent;
    auto* t = new TestTree(owner);
    // A letter without a drive reads serial -1; recorded so, selecting its node is no change of
    // medium, which would reset the node.
    t->FDriveSerials['Q' - 'A'] = -1;
    TTreeNode* c = t->AddDrive("Q:\\");
    t->Items()->AddChild(c, "");
    t->SetSelected(c);
    std::vector<TTreeNode*> changes;
    int deletions = 0;
    t->OnChange = [&](TObject*, TTreeNode* node) { changes.push_back(node); };
    t->OnDeleteItem = [&](TObject*, TTreeNode* node) {
        QCOMPARE(node->Data(), nullptr);
        ++deletions;
    };
    if (byOwner) {
        delete owner;
        QVERIFY(changes.empty());
    } else {
        delete t;
        // One change with no node, raised as the selected node goes.
        QCOMPARE(changes, (std::vector<TTreeNode*>{nullptr}));
        // The tree must have taken itself off its owner's list, or deleting the owner next would
        // delete it a second time.
        QVERIFY(owner->Components().empty());
        delete owner;
    }
    // The Q: node and its placeholder.
    QCOMPARE(deletions, 2);
}

// Only the prefix rows use n; the others pass 0. A count is compared as text, so that one expected
// column serves all four helpers.
void TestDirTreeCore::pathHelpers_data()
{
    QTest::addColumn<QString>("helper");
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("expected");
    QTest::newRow("count none") << "count" << "C:" << 0 << "0";
    QTest::newRow("count three") << "count" << "C:\\DATA\\MUSIC\\" << 0 << "3";
    QTest::newRow("prefix 1") << "prefix" << "C:\\DATA\\MUSIC\\" << 1 << "C:\\";
    QTest::newRow("prefix 2") << "prefix" << "C:\\DATA\\MUSIC\\" << 2 << "C:\\DATA\\";
    QTest::newRow("prefix 3") << "prefix" << "C:\\DATA\\MUSIC\\" << 3 << "C:\\DATA\\MUSIC\\";
    // Asking for more backslashes than the path has returns the whole path, here 5 of 3, and in
    // the next row 3 of 2.
    QTest::newRow("prefix 5, fewer backslashes") << "prefix" << "C:\\DATA\\MUSIC\\" << 5 << "C:\\DATA\\MUSIC\\";
    QTest::newRow("prefix without trailing") << "prefix" << "C:\\DATA\\MUSIC" << 3 << "C:\\DATA\\MUSIC";
    QTest::newRow("add to empty") << "add" << "" << 0 << "";
    QTest::newRow("add to drive") << "add" << "C:" << 0 << "C:\\";
    QTest::newRow("add to ending") << "add" << "C:\\DATA\\" << 0 << "C:\\DATA\\";
    QTest::newRow("remove from root") << "remove" << "C:\\" << 0 << "C:";
    // One backslash is taken off per call, not the whole run at the end.
    QTest::newRow("remove only one") << "remove" << "C:\\DATA\\\\" << 0 << "C:\\DATA\\";
    QTest::newRow("remove from empty") << "remove" << "" << 0 << "";
    QTest::newRow("remove none") << "remove" << "C:\\DATA" << 0 << "C:\\DATA";
}

void TestDirTreeCore::pathHelpers()
{
    QFETCH(QString, helper);
    QFETCH(QString, input);
    QFETCH(int, n);
    QFETCH(QString, expected);
    const std::string s = input.toStdString();
    std::string got;
    if (helper == "count")
        got = std::to_string(TDirTree::CountBackslashes(s));
    else if (helper == "prefix")
        got = TDirTree::PathPrefix(s, n);
    else if (helper == "add")
        got = TDirTree::AddBackslash(s);
    else
        got = TDirTree::RemoveBackslash(s);
    QCOMPARE(QString::fromStdString(got), expected);
}

// The result never ends in a backslash, and the drive letter comes out in upper case.
void TestDirTreeCore::properCasePath_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("upper case with trailing backslash") << "T:\\DATA\\MUSIC\\" << "T:\\Data\\Music";
    QTest::newRow("lower-case drive, no trailing") << "t:\\data\\music" << "T:\\Data\\Music";
    QTest::newRow("missing component keeps its letters") << "T:\\DATA\\NOPE\\" << "T:\\Data\\NOPE";
    // From the first component that is missing, the rest stays as given: Music exists under Data,
    // but that must not lend its spelling to a MUSIC below GONE.
    QTest::newRow("missing in the middle") << "T:\\GONE\\MUSIC\\" << "T:\\GONE\\MUSIC";
    QTest::newRow("a file") << "T:\\DATA\\NOTES.TXT" << "T:\\Data\\Notes.txt";
    // É has to match the é on disk, so the comparison must fold case beyond ASCII.
    QTest::newRow("non-ASCII name") << "T:\\CAF\xc3\x89\\" << "T:\\Caf\xc3\xa9";
}

void TestDirTreeCore::properCasePath()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    TempDrive drive;
    drive.folders({"Data/Music", QString::fromUtf8("Caf\xc3\xa9")});
    drive.file("Data/Notes.txt");
    QCOMPARE(QString::fromStdString(TDirTree::ProperCasePath(input.toStdString())), expected);
}

// Both helpers return the last component alone, with a backslash at its end whether or not the
// input had one. A component that cannot be found keeps its given letters, and an empty path stays
// empty.
void TestDirTreeCore::diskAndShellNames_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("disk");
    QTest::addColumn<QString>("shell");
    QTest::newRow("folder") << "T:\\DATA\\" << "Data\\" << "Data\\";
    QTest::newRow("folder without backslash") << "T:\\DATA\\MUSIC" << "Music\\" << "Music\\";
    QTest::newRow("missing folder") << "T:\\DATA\\XYZ\\" << "XYZ\\" << "XYZ\\";
    QTest::newRow("empty") << "" << "" << "";
    QTest::newRow("missing drive") << "Q:\\ABC\\" << "ABC\\" << "ABC\\";
}

void TestDirTreeCore::diskAndShellNames()
{
    QFETCH(QString, input);
    QFETCH(QString, disk);
    QFETCH(QString, shell);
    TempDrive drive;
    drive.folders({"Data/Music"});
    QCOMPARE(QString::fromStdString(TDirTree::DiskName(input.toStdString())), disk);
    QCOMPARE(QString::fromStdString(TDirTree::ShellDisplayName(input.toStdString())), shell);
}

// Files count as existing, and the upper-case paths must find names stored in mixed case. Q: is
// not in TempDrive's table, so even its root is missing.
void TestDirTreeCore::pathExists_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("exists");
    QTest::newRow("drive root") << "T:\\" << true;
    QTest::newRow("folder") << "T:\\DATA" << true;
    QTest::newRow("file") << "T:\\DATA\\NOTES.TXT" << true;
    QTest::newRow("missing") << "T:\\DATA\\NOPE" << false;
    QTest::newRow("missing drive") << "Q:\\" << false;
}

void TestDirTreeCore::pathExists()
{
    QFETCH(QString, path);
    QFETCH(bool, exists);
    TempDrive drive;
    drive.folders({"Data"});
    drive.file("Data/Notes.txt");
    QCOMPARE(TDirTree::PathExists(path.toStdString()), exists);
}

void TestDirTreeCore::folderSearch()
{
    TempDrive drive;
    drive.folders({"Data/b", "Data/A"});
    drive.file("Data/c.mp3");
    TDirRec rec;
    // Filled beforehand, so that the null check in the loop shows that DirFindFirst resets it.
    rec.UserData = &rec;
    // 0 means an entry was found. "*.*" also has to match names without a dot, such as A and b.
    QCOMPARE(TDirTree::DirFindFirst("T:\\DATA\\*.*", rec), 0);
    QStringList names;
    std::int32_t result = 0;
    while (result == 0) {
        QCOMPARE(rec.UserData, nullptr);
        QCOMPARE(rec.Name, rec.FindData.cFileName);
        // Bit 0x10 marks a folder; the slash added to its name lets the final comparison check
        // names and kinds together.
        const bool folder = rec.Attr & 0x10;
        names << QString::fromStdString(rec.Name) + (folder ? "/" : "");
        result = TDirTree::DirFindNext(rec);
    }
    QVERIFY(result != 0);
    // Running to the end of the search does not replace this call: the handle belongs to whoever
    // began the search.
    platform::FindClose(rec.FindHandle);
    // The dot entries are part of the result and come first; A precedes b although b was created
    // first.
    QCOMPARE(names, (QStringList{"./", "../", "A/", "b/", "c.mp3"}));
}

void TestDirTreeCore::folderSearchOfMissingFolder()
{
    TempDrive drive;
    TDirRec rec;
    rec.Name = "stale";
    QVERIFY(TDirTree::DirFindFirst("T:\\NOPE\\*.*", rec) != 0);
    // A failed search leaves the invalid handle in the record, so there is nothing to close. The
    // same record is then used again for a drive that does not exist.
    QCOMPARE(rec.FindHandle, platform::INVALID_HANDLE_VALUE);
    QVERIFY(TDirTree::DirFindFirst("Q:\\*.*", rec) != 0);
    QCOMPARE(rec.FindHandle, platform::INVALID_HANDLE_VALUE);
}

// FindNode looks only among the nodes already present: it returns null for a folder that exists on
// disk but has no node yet, and neither reads folders nor marks nodes as scanned.
void TestDirTreeCore::findNodeReadsNothing()
{
    TempDrive drive;
    drive.folders({"Data/Music"});
    TestTree t;
    QCOMPARE(t.FindNode("T:\\"), nullptr);   // no nodes at all
    TTreeNode* c = t.AddDrive("C:\\");
    TTreeNode* tnode = t.AddDrive("T:\\");
    // Gives T: its placeholder, because the drive has a folder, but does not read the children.
    t.ProbeNode(tnode);

    QCOMPARE(t.FindNode("T:"), tnode);
    QCOMPARE(t.FindNode("t:\\"), tnode);
    QCOMPARE(t.FindNode("C:\\"), c);
    QCOMPARE(t.FindNode(""), nullptr);
    // Data is on disk, yet only the placeholder stands for it here; the checks that follow show
    // that the search left T: unread.
    QCOMPARE(t.FindNode("T:\\DATA"), nullptr);
    QVERIFY(!t.IsScanned(tnode));
    QCOMPARE(childCaptions(tnode), QStringList{"<>"});

    t.ReadChildren(tnode);
    TTreeNode* data = tnode->GetFirstChild();
    QCOMPARE(t.FindNode("T:\\DATA"), data);
    QCOMPARE(t.FindNode("t:\\data\\"), data);
    // Music has no node yet. The answer is null and not its nearest ancestor, Data; nor does the
    // partial name in the next check match.
    QCOMPARE(t.FindNode("T:\\DATA\\MUSIC\\"), nullptr);
    QCOMPARE(t.FindNode("T:\\DAT"), nullptr);
    QVERIFY(!t.IsScanned(data));
    QCOMPARE(data->Count(), 0);
    // No wait cursor may be left set after the reading and searching above.
    QVERIFY(!QGuiApplication::overrideCursor());
}

// Supplies main() with the QApplication that widgets need before the first slot runs. The moc
// output is included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestDirTreeCore)
#include "tst_dirtree_core.moc"
