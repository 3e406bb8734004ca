// Reading folders into the tree: admission (recycle bin, OnAddDir, DirTypes), reading, probing and
// resetting, OnFindDir, sorting, captions and icons, and the expanding hook.
#include "TreeFixture.h"

#include "platform/FileAttributes.h"
#include "platform/EntryNames.h"
#include "platform/LastError.h"
#include "platform/PathMap.h"
#include "platform/ShellInfo.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QSet>

#include <sys/stat.h>
#include <unistd.h>

// Builds real folders under a TempDrive, which the tree sees as T:, or lets an OnFindDir handler
// invent them, and checks the nodes a TestTree makes of them. A test adds a drive node and then
// either calls the steps itself, ReadChildren to list one level and ProbeNode or ProbeChildren to
// decide on expand buttons, or calls Expand, which runs them in that order. An unread folder's
// button is a placeholder child, shown as "<>" in the caption lists. Slots ending in _data supply
// the rows for the slot of the same name. The class has no fields, so tests share nothing through
// it and can run in any order.
class TestDirTreeReading : public QObject {
    Q_OBJECT

private slots:
    void recycleBinRule_data();
    void recycleBinRule();
    void recycleBinOnDisk();
    void dirTypes_data();
    void dirTypes();
    void hiddenFoldersOnDisk_data();
    void hiddenFoldersOnDisk();
    void onAddDirHidesFoldersAndButtons();
    void filesOnlyGiveNoButton();
    void readChildrenSortsInLocaleIgnoringCase();
    void captionKeepsDiskCase();
    void everyChildReadsItsOwnFolder_data();
    void everyChildReadsItsOwnFolder();
    void subtreeKeyExpandsEachFolderOnce_data();
    void subtreeKeyExpandsEachFolderOnce();
    void folderIcons();
    void expandingReadsProbesThenAsks_data();
    void expandingReadsProbesThenAsks();
    void collapseAndExpandAgain();
    void onFindDirReplacesTheSearch();
    void onFindDirInProbe();
    void unreadableFolderIsNotRetriedUntilReset();
    void nothingIsReadWhileDesigning();
};

void TestDirTreeReading::recycleBinRule_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("below");   // GoBelowRecycleBin
    QTest::addColumn<bool>("admitted");
    // This equals "admitted" in every row: the recycle bin rule decides first, and a folder it
    // refuses is never offered to the handler, which therefore cannot bring it back.
    QTest::addColumn<bool>("asked");   // OnAddDir consulted
    QTest::newRow("recycled itself") << "C:\\RECYCLED\\" << false << true << true;
    QTest::newRow("below recycled") << "C:\\RECYCLED\\SUB\\" << false << false << false;
    QTest::newRow("recycler itself, deeper") << "C:\\DATA\\Recycler\\" << false << true << true;
    QTest::newRow("below recycler") << "C:\\DATA\\Recycler\\S-1-5\\" << false << false << false;
    QTest::newRow("case ignored") << "c:\\ReCyClEd\\x\\" << false << false << false;
    QTest::newRow("drive root") << "C:\\" << false << true << true;
    // RECYCLEDX begins with the bin's name but is another folder. Comparing only the first
    // letters, without the backslash that ends the name, would wrongly refuse SUB here.
    QTest::newRow("similar name") << "C:\\RECYCLEDX\\SUB\\" << false << true << true;
    // The first name found must not hide the other: this folder lies below RECYCLER.
    QTest::newRow("recycled below recycler") << "C:\\RECYCLER\\RECYCLED\\" << false << false << false;
    // With the switch on, two paths refused above are admitted and the handler is asked again, so
    // the switch lifts the rule and not the handler's say.
    QTest::newRow("go below: recycled") << "C:\\RECYCLED\\SUB\\" << true << true << true;
    QTest::newRow("go below: recycler") << "C:\\DATA\\Recycler\\S-1-5\\" << true << true << true;
}

// Calls CanAddDir with bare path strings; no drive or node is involved, so only the rule itself
// can decide the result.
void TestDirTreeReading::recycleBinRule()
{
    QFETCH(QString, path);
    QFETCH(bool, below);
    QFETCH(bool, admitted);
    QFETCH(bool, asked);
    std::string seen;
    TestTree t;
    t.SetGoBelowRecycleBin(below);
    t.OnAddDir = [&](TObject* sender, const std::string& name, bool& doAdd) {
        QCOMPARE(sender, static_cast<TObject*>(&t));
        // The flag arrives true: a handler that leaves it alone admits the folder, and one that
        // wants it out has to clear it.
        QVERIFY(doAdd);
        seen = name;
    };
    QCOMPARE(t.CanAddDir(path.toStdString()), admitted);
    // The handler is given the path unchanged, closing backslash included. An empty string means
    // it was not called at all.
    QCOMPARE(seen, asked ? path.toStdString() : std::string());
}

// The same rule seen through the tree: reading and probing both have to ask it, or a bin would
// show a button that opens onto nothing.
void TestDirTreeReading::recycleBinOnDisk()
{
    TempDrive drive;
    drive.folders({"RECYCLED/Sub", "Data/Recycler/S-1-5/Deep", "Data/Music"});
    TestTree t;
    TTreeNode* root = t.AddDrive("T:\\");
    t.ReadChildren(root);
    t.ProbeChildren(root);
    QCOMPARE(childCaptions(root), (QStringList{"Data", "RECYCLED"}));
    TTreeNode* recycled = t.FindNode("T:\\RECYCLED\\");
    QVERIFY(recycled);
    QCOMPARE(recycled->Count(), 0);   // no expand button: nothing below is admitted
    TTreeNode* recycler = t.Walk(root, "T:\\DATA\\RECYCLER");
    QVERIFY(recycler);
    // S-1-5 does exist on disk below this node, so the empty result comes from the rule and not
    // from an empty folder.
    t.ReadChildren(recycler);
    QCOMPARE(recycler->Count(), 0);
}

// The rows pin down one rule. dtAll admits everything; otherwise a folder needs the matching
// member for every one of hidden, system and archive that it carries, and a folder with none of
// the three needs dtNormal. Read-only plays no part on either side.
void TestDirTreeReading::dirTypes_data()
{
    QTest::addColumn<int>("types");   // bits of TDirTypes
    QTest::addColumn<int>("attributes");
    QTest::addColumn<bool>("admitted");
    // Sets travel through the table as plain ints, with a member's ordinal as its bit number,
    // which is the layout FromBits takes back in dirTypes().
    const int normal = 1 << dtNormal, all = 1 << dtAll, hidden = 1 << dtHidden, system = 1 << dtSystem,
              archive = 1 << dtArchive, readOnly = 1 << dtReadOnly;
    // 0x10 is the directory bit. The others add hidden 0x02, system 0x04, archive 0x20 or
    // read-only 0x01, so hs is 0x10 + 0x02 + 0x04 = 0x16.
    const int plain = 0x10, h = 0x12, s = 0x14, a = 0x30, hs = 0x16, ro = 0x11;
    QTest::newRow("normal: plain") << normal << plain << true;
    QTest::newRow("normal: read-only") << normal << ro << true;
    QTest::newRow("normal: hidden") << normal << h << false;
    QTest::newRow("normal: system") << normal << s << false;
    QTest::newRow("normal: archive") << normal << a << false;
    // Adding archive widens the set without narrowing it: the next row shows that a plain folder
    // still gets in through dtNormal.
    QTest::newRow("normal+archive: archive") << (normal | archive) << a << true;
    QTest::newRow("normal+archive: plain") << (normal | archive) << plain << true;
    QTest::newRow("normal+archive: hidden") << (normal | archive) << h << false;
    QTest::newRow("hidden: hidden") << hidden << h << true;
    QTest::newRow("hidden: plain") << hidden << plain << false;
    // One matching member is not enough: the system bit has no member in this set, so the folder
    // stays out until the next row adds dtSystem.
    QTest::newRow("hidden: hidden+system") << hidden << hs << false;
    QTest::newRow("hidden+system: hidden+system") << (hidden | system) << hs << true;
    QTest::newRow("empty: plain") << 0 << plain << false;
    QTest::newRow("empty: hidden") << 0 << h << false;
    QTest::newRow("all: hidden+system") << all << hs << true;
    QTest::newRow("all: plain") << all << plain << true;
    // dtReadOnly admits nothing by itself, not even a read-only folder; the last row succeeds
    // through dtNormal, just as the second row does without it.
    QTest::newRow("read-only alone: read-only") << readOnly << ro << false;
    QTest::newRow("read-only alone: plain") << readOnly << plain << false;
    QTest::newRow("read-only+normal: read-only") << (readOnly | normal) << ro << true;
}

void TestDirTreeReading::dirTypes()
{
    QFETCH(int, types);
    QFETCH(int, attributes);
    QFETCH(bool, admitted);
    TestTree t;
    t.SetDirTypes(TDirTypes::FromBits(std::uint8_t(types)));
    QCOMPARE(t.MatchesDirTypes(std::uint32_t(attributes)), admitted);
}

void TestDirTreeReading::hiddenFoldersOnDisk_data()
{
    QTest::addColumn<int>("types");
    QTest::addColumn<QStringList>("children");
    // On disk a leading dot is what makes a folder hidden, so .hid needs dtHidden or dtAll while
    // Shown needs dtNormal or dtAll.
    QTest::newRow("normal and all") << int((TDirTypes{dtNormal, dtAll}).ToBits()) << QStringList{".hid", "Shown"};
    QTest::newRow("normal") << int((TDirTypes{dtNormal}).ToBits()) << QStringList{"Shown"};
    QTest::newRow("hidden") << int((TDirTypes{dtHidden}).ToBits()) << QStringList{".hid"};
    QTest::newRow("none") << 0 << QStringList{};
}

void TestDirTreeReading::hiddenFoldersOnDisk()
{
    QFETCH(int, types);
    QFETCH(QStringList, children);
    TempDrive drive;
    drive.folders({".hid", "Shown"});
    // A file beside the folders, which must neither be listed nor earn the drive a button in the
    // row where no folder is admitted.
    drive.file("file.txt");
    TestTree t;
    t.SetDirTypes(TDirTypes::FromBits(std::uint8_t(types)));
    TTreeNode* root = t.AddDrive("T:\\");
    t.ProbeNode(root);
    // The probe runs before the read and has to agree with it: exactly one placeholder if reading
    // would list something, none otherwise.
    QCOMPARE(root->Count(), children.isEmpty() ? 0 : 1);
    t.ReadChildren(root);
    // An exact match also proves that reading took the probe's placeholder away; left behind, it
    // would appear as an extra "<>".
    QCOMPARE(childCaptions(root), children);
}

void TestDirTreeReading::onAddDirHidesFoldersAndButtons()
{
    TempDrive drive;
    drive.folders({"A/Secret", "A/Other", "B/Secret"});
    QStringList asked;
    TestTree t;
    t.OnAddDir = [&](TObject*, const std::string& name, bool& doAdd) {
        asked << QString::fromStdString(name);
        // The search text works because the handler gets a full path with a closing backslash, as
        // in T:\A\Secret\. It would also match folders below a Secret.
        if (name.find("\\Secret\\") != std::string::npos)
            doAdd = false;
    };
    TTreeNode* root = t.AddDrive("T:\\");
    t.ReadChildren(root);
    // Reading lists one level only, so the folders inside A and B have not been offered yet. That
    // happens in the probe that follows.
    QCOMPARE(asked, (QStringList{"T:\\A\\", "T:\\B\\"}));
    t.ProbeChildren(root);
    // A keeps its button through Other; B's only sub-folder is refused.
    QCOMPARE(childCaptions(root->GetFirstChild()), QStringList{"<>"});
    QCOMPARE(root->GetFirstChild()->GetNextSibling()->Count(), 0);
    t.ReadChildren(root->GetFirstChild());
    // The handler is asked again when A is really read, so Secret stays out here as well; a
    // probe's answer is not carried over.
    QCOMPARE(childCaptions(root->GetFirstChild()), QStringList{"Other"});
}

// Files is not empty, so this separates "has entries" from "has folders": a probe that stopped at
// the first entry of any kind would give it a button.
void TestDirTreeReading::filesOnlyGiveNoButton()
{
    TempDrive drive;
    drive.folders({"Files"});
    drive.file("Files/a.mp3");
    drive.file("Files/b.txt");
    TestTree t;
    TTreeNode* root = t.AddDrive("T:\\");
    t.ReadChildren(root);
    t.ProbeChildren(root);
    TTreeNode* files = root->GetFirstChild();
    QCOMPARE(files->Text(), std::string("Files"));
    QCOMPARE(files->Count(), 0);
    QVERIFY(!files->HasChildren());
}

void TestDirTreeReading::readChildrenSortsInLocaleIgnoringCase()
{
    TempDrive drive;
    drive.folders({"cherry", "Banana", "apple", "Zebra", "10", "9"});
    TestTree t;
    TTreeNode* root = t.AddDrive("T:\\");
    t.ReadChildren(root);
    // Digits compare as text, so "10" comes before "9". A plain byte comparison would put Banana
    // and Zebra ahead of apple, since capitals have the lower codes.
    QCOMPARE(childCaptions(root), (QStringList{"10", "9", "apple", "Banana", "cherry", "Zebra"}));
    QVERIFY(t.IsScanned(root));
    for (TTreeNode* c = root->GetFirstChild(); c; c = c->GetNextSibling()) {
        QVERIFY(!t.IsScanned(c));
        QCOMPARE(c->Count(), 0);   // no probes: the caller decides
    }
    // Read once: a second read changes nothing and deletes nothing.
    int deleted = 0;
    t.OnDeleteItem = [&](TObject*, TTreeNode*) { ++deleted; };
    t.ReadChildren(root);
    QCOMPARE(deleted, 0);
    QCOMPARE(root->Count(), 6);
    // The counter is declared after the tree and so dies before it. Without this line, a delete
    // notice sent while the tree is torn down would write to a variable that is gone.
    t.OnDeleteItem = nullptr;
}

void TestDirTreeReading::captionKeepsDiskCase()
{
    TempDrive drive;
    drive.folders({"Data/Music"});
    TestTree t;
    TTreeNode* root = t.AddDrive("T:\\");
    // The walk is given capitals throughout and still finds Data and Music, so the steps match
    // folder names without regard to case.
    TTreeNode* music = t.Walk(root, "T:\\DATA\\MUSIC");
    QVERIFY(music);
    QCOMPARE(music->Text(), std::string("Music"));
    // Caption and path differ on purpose: the caption has the letters found on disk, while
    // NodePath gives capitals and a closing backslash.
    QCOMPARE(TDirTree::NodePath(music), std::string("T:\\DATA\\MUSIC\\"));
    QCOMPARE(music->Parent()->Text(), std::string("Data"));

    // A folder added by path in other letter case takes its caption from the disk.
    TTreeNode* again = t.AddFolderNode(music->Parent(), "T:\\DATA\\music", nullptr);
    QCOMPARE(again->Text(), std::string("Music"));
    QCOMPARE(TDirTree::NodePath(again), std::string("T:\\DATA\\MUSIC\\"));
    // A folder node needs a parent to hang below; with none, nothing is made and the result is
    // null.
    QCOMPARE(t.AddFolderNode(nullptr, "T:\\DATA\\", nullptr), nullptr);
}

// Node paths are in capitals, so names that differ only in case would share one path. These rows
// check that such siblings stay apart by way of mangled names.
void TestDirTreeReading::everyChildReadsItsOwnFolder_data()
{
    // Names are byte arrays, not strings, because some rows hold bytes that are not valid UTF-8
    // and would not survive a conversion.
    QTest::addColumn<QByteArrayList>("names");   // sibling folders
    QTest::addColumn<QByteArrayList>("marks");   // the one folder inside each
    QTest::newRow("names alike ignoring case") << QByteArrayList{"Music", "music", "MUSIC"}
                                               << QByteArrayList{"in Music", "in music", "in MUSIC"};
    // With no folder spelled MUSIC there is no exact match for the upper-case path, so the choice
    // between the two cannot rest on one.
    QTest::newRow("no exact upper-case name") << QByteArrayList{"Music", "music"}
                                              << QByteArrayList{"in Music", "in music"};
    // "a" holds "b": the folder that "a\b" read as a path would lead to.
    QTest::newRow("a backslash, beside its look-alike path") << QByteArrayList{"a\\b", "a"}
                                                             << QByteArrayList{"in a-b", "b"};
    // The third folder really bears the name that mangling "music" would produce, so a mangled
    // name has to be told from a real one that looks the same.
    QTest::newRow("a real name that is another's mangled name")
        << QByteArrayList{"music", "Music", QByteArray::fromStdString(platform::MangledName("music"))}
        << QByteArrayList{"in music", "in Music", "in mangled"};
    QTest::newRow("names not UTF-8, alike ignoring case") << QByteArrayList{"x\xe9", "X\xe9"}
                                                           << QByteArrayList{"in lower", "in upper"};
    // The literals are split after \x9f because a hex escape takes in every hex digit that
    // follows; written together, the "e" would become part of the number.
    QTest::newRow("sharp s") << QByteArrayList{"stra\xc3\x9f" "e", "STRA\xc3\x9f" "E"}
                             << QByteArrayList{"in lower", "in upper"};
    // Legal in names here; no wildcards where a name is looked up.
    QTest::newRow("wildcard characters") << QByteArrayList{"*", "?", "What?", "What"}
                                         << QByteArrayList{"in star", "in question mark", "in What-q", "in What"};
}

void TestDirTreeReading::everyChildReadsItsOwnFolder()
{
    QFETCH(QByteArrayList, names);
    QFETCH(QByteArrayList, marks);
    TempDrive drive;
    // Folders are made with mkdir on raw bytes, since names holding a backslash or invalid UTF-8
    // need to reach the disk exactly as listed. The base path must end in a slash for the names to
    // be appended directly.
    const QByteArray base = QFile::encodeName(drive.posix(""));
    for (qsizetype i = 0; i < names.size(); ++i) {
        QVERIFY(::mkdir((base + names[i]).constData(), 0755) == 0);
        QVERIFY(::mkdir((base + names[i] + "/" + marks[i]).constData(), 0755) == 0);
    }
    TestTree t;
    TTreeNode* root = t.AddDrive("T:\\");
    t.ReadChildren(root);
    // Checked before the loop: together with the "seen" set below, it makes nodes and folders
    // match one to one, with none dropped and none shown twice.
    QCOMPARE(root->Count(), int(names.size()));
    QSet<qsizetype> seen;
    for (TTreeNode* child = root->GetFirstChild(); child; child = child->GetNextSibling()) {
        // The caption is one folder's own name or its mangled name, and the Path leads there.
        const std::string caption = child->Text();
        // Finds the folder this caption belongs to, by real name first and mangled name second.
        // Ending at names.size() means the caption fits no folder.
        qsizetype i = 0;
        while (i < names.size() && caption != names[i].toStdString()
               && caption != platform::MangledName(names[i].toStdString()))
            ++i;
        QVERIFY2(i < names.size(), caption.c_str());
        QVERIFY(!seen.contains(i));
        seen.insert(i);
        // value_or turns a path that leads nowhere into an empty string, so it fails as an
        // ordinary mismatch and both sides are printed.
        QCOMPARE(QByteArray::fromStdString(platform::ToPosixPath(TDirTree::NodePath(child)).value_or("")),
                 base + names[i]);
        // The name on disk of its Path, as a caption is made of a handler's name, is its own.
        QCOMPARE(TDirTree::DiskName(TDirTree::NodePath(child)), caption + "\\");
        QCOMPARE(TDirTree::ProperCasePath(TDirTree::NodePath(child)), "T:\\" + caption);
        // Reading it gives that folder's own content.
        t.ReadChildren(child);
        // The marks within a row differ, so opening a look-alike sibling by mistake shows at once:
        // music would list "in Music" in place of "in music".
        QCOMPARE(childCaptions(child), QStringList{QString::fromUtf8(marks[i])});
    }
}

void TestDirTreeReading::subtreeKeyExpandsEachFolderOnce_data()
{
    QTest::addColumn<QStringList>("links");      // "NAME=TARGET" in Top/Sub
    QTest::addColumn<QStringList>("expanded");   // the links the key expands
    // The common nodes are five: T:, Top, Sub, Other and its placeholder. The rows then give 5 + 4
    // = 9 for two links with placeholders, 5 + 5 = 10 for A, Inner, Deep, B and a placeholder, and
    // 5 + 2 = 7 for one link with its placeholder.
    QTest::addColumn<int>("nodes");              // in the tree afterwards
    // Beside T:, Top, Sub and Other with its placeholder, which every row has:
    // each link would unfold the whole tree below itself again: the two links and a placeholder each.
    QTest::newRow("links back to ancestors") << QStringList{"Up=..", "Root=../.."} << QStringList{} << 9;
    // Other holds Inner, which holds Deep: the first link unfolds it, the second is Other again;
    // A with Inner and Deep, B with its placeholder.
    QTest::newRow("the same folder twice") << QStringList{"A=../../Other", "B=../../Other"} << QStringList{"A"} << 10;
    // The kernel's interfaces hold no music, and /sys alone unfolds without end through its
    // links: the link with its placeholder.
    QTest::newRow("a link to /sys/bus") << QStringList{"Bus=/sys/bus"} << QStringList{} << 7;
    QTest::newRow("a link to /proc") << QStringList{"Proc=/proc"} << QStringList{} << 7;
}

void TestDirTreeReading::subtreeKeyExpandsEachFolderOnce()
{
    QFETCH(QStringList, links);
    QFETCH(QStringList, expanded);
    QFETCH(int, nodes);
    TempDrive drive;
    drive.folders({"Top/Sub", "Other/Inner/Deep"});
    QStringList names;
    for (const QString& link : links) {
        const QString target = link.section('=', 1);
        // Only absolute targets are checked. Relative ones are resolved from the link's own
        // folder, Top/Sub, so they would be looked up in the wrong place here; "../../Other" leads
        // to the drive's Other.
        if (target.startsWith('/') && !QFileInfo(target).isDir())
            QSKIP(qPrintable(target + " is not there to link to"));
        QVERIFY(QFile::link(target, drive.posix("Top/Sub/" + link.section('=', 0, 0))));
        names << link.section('=', 0, 0);
    }
    // Child nodes come out sorted, so the row's Up and Root have to be compared as Root and Up.
    names.sort();
    int asked = 0;
    TestTree t;
    // Each link would unfold without end; the guard keeps a failure finite.
    t.OnAddDir = [&](TObject*, const std::string&, bool& doAdd) { doAdd = ++asked < 2000; };
    // The key press below is sent to the tree's window, so the window has to exist first.
    t.HandleNeeded();
    TTreeNode* root = t.AddDrive("T:\\");
    t.Items()->AddChild(root, "");
    root->Expand();
    // Other sorts before Top, so Top is the second child.
    TTreeNode* top = root->GetFirstChild()->GetNextSibling();
    QCOMPARE(top->Text(), std::string("Top"));
    // The selection only gives the key its node: the change hook, which would take the drive
    // node made here (no serial recorded) for a changed medium, stays quiet.
    t.LockChange();
    t.SetSelected(top);
    // The asterisk key expands everything below the selected node. Other lies beside Top and
    // therefore keeps its placeholder.
    QTest::keyClick(t.Handle(), Qt::Key_Asterisk);

    TTreeNode* sub = top->GetFirstChild();
    QVERIFY(top->Expanded());
    QVERIFY(sub && sub->Expanded());
    QCOMPARE(childCaptions(sub), names);
    for (TTreeNode* link = sub->GetFirstChild(); link; link = link->GetNextSibling())
        QCOMPARE(link->Expanded(), expanded.contains(QString::fromStdString(link->Text())));
    // The total catches what the loop above cannot: nodes unfolded further down, below a link that
    // looks right itself.
    QCOMPARE(t.Items()->Count(), nodes);
}

void TestDirTreeReading::folderIcons()
{
    TempDrive drive;
    drive.folders({"Data"});
    std::vector<TTreeNode*> iconed;
    TestTree t;
    t.OnGetIcon = [&](TObject* sender, TTreeNode* node) {
        QCOMPARE(sender, static_cast<TObject*>(&t));
        // The image is already set when the handler runs, which is what lets the handler replace
        // it.
        QVERIFY(node->ImageIndex() >= 0);
        iconed.push_back(node);
    };
    TTreeNode* root = t.AddDrive("T:\\");
    t.ReadChildren(root);
    TTreeNode* data = root->GetFirstChild();
    // The handler was in place before AddDrive, yet only Data is reported: making the drive node
    // this way sets no icon, while reading a folder does so for the child it adds.
    QCOMPARE(iconed, std::vector<TTreeNode*>{data});
    QCOMPARE(data->ImageIndex(), t.FClosedFolderIcon);
    QCOMPARE(data->SelectedIndex(), t.FOpenFolderIcon);

    // An icon of its own: the selected image is the shell's open-state icon for the path.
    platform::SHFILEINFOA info;
    // The expected index comes from the same shell lookup and not from a constant, because this
    // test fixes only that the tree uses the open-state icon of the node's path.
    platform::SHGetFileInfoA("T:\\", 0, &info, sizeof(info),
                             platform::SHGFI_SYSICONINDEX | platform::SHGFI_OPENICON | platform::SHGFI_SMALLICON);
    t.SetNodeIcons(root, platform::kImageDriveFixed);
    QCOMPARE(root->ImageIndex(), platform::kImageDriveFixed);
    QCOMPARE(root->SelectedIndex(), info.iIcon);

    // The handler has the last word.
    t.OnGetIcon = [&](TObject*, TTreeNode* node) { node->SetSelectedIndex(5); };
    t.SetNodeIcons(data, t.FClosedFolderIcon);
    QCOMPARE(data->SelectedIndex(), 5);

    // A path the shell does not know gets index 0 for its selected image.
    TTreeNode* gone = t.AddFolderNode(root, "T:\\GONE", nullptr);
    t.SetNodeIcons(gone, 3);
    // The handler is still attached and puts 5 over whatever the failed lookup gave. The 0 only
    // shows once the handler is gone.
    QCOMPARE(gone->SelectedIndex(), 5);
    t.OnGetIcon = nullptr;
    t.SetNodeIcons(gone, 3);
    QCOMPARE(gone->SelectedIndex(), 0);
}

void TestDirTreeReading::expandingReadsProbesThenAsks_data()
{
    QTest::addColumn<bool>("allow");
    QTest::newRow("allowed") << true;
    QTest::newRow("refused") << false;
}

void TestDirTreeReading::expandingReadsProbesThenAsks()
{
    QFETCH(bool, allow);
    TempDrive drive;
    drive.folders({"A/A1", "B"});
    QStringList events;
    TestTree t;
    t.OnAddDir = [&](TObject*, const std::string& name, bool&) {
        // Reading and probing run under a wait cursor, so it has to be up whenever OnAddDir is
        // called.
        const QCursor* cursor = QGuiApplication::overrideCursor();
        QVERIFY(cursor && cursor->shape() == Qt::WaitCursor);
        events << "add " + QString::fromStdString(name);
    };
    t.OnExpanding = [&](TObject*, TTreeNode* node, bool& allowExpansion) {
        QVERIFY(allowExpansion);
        // By now the disk work is done and the cursor is back to normal, before the handler is
        // asked.
        QVERIFY(!QGuiApplication::overrideCursor());
        events << "expanding " + QString::fromStdString(node->Text());
        allowExpansion = allow;
    };
    t.OnExpanded = [&](TObject*, TTreeNode* node) { events << "expanded " + QString::fromStdString(node->Text()); };
    TTreeNode* root = t.AddDrive("T:\\");
    t.Items()->AddChild(root, "");   // the drive's placeholder
    root->Expand();

    // The whole level is read before the first probe: A and B come first, then A1 from probing A.
    // B is probed too but has no folder to report. Only then is the handler asked.
    QStringList expected{"add T:\\A\\", "add T:\\B\\", "add T:\\A\\A1\\", "expanding T:\\"};
    if (allow)
        expected << "expanded T:\\";
    QCOMPARE(events, expected);
    QCOMPARE(root->Expanded(), allow);
    // A refusal stops the opening and nothing else: the children read before the question stay,
    // and the node counts as read.
    QVERIFY(t.IsScanned(root));
    QCOMPARE(childCaptions(root), (QStringList{"A", "B"}));
    QCOMPARE(childCaptions(root->GetFirstChild()), QStringList{"<>"});
    QCOMPARE(root->GetFirstChild()->GetNextSibling()->Count(), 0);
    QVERIFY(!QGuiApplication::overrideCursor());
}

void TestDirTreeReading::collapseAndExpandAgain()
{
    TempDrive drive;
    drive.folders({"A/A1", "B/B1", "C"});
    int deleted = 0;
    TestTree t;
    t.OnDeleteItem = [&](TObject*, TTreeNode* node) {
        // Only placeholders are expected to go in this test, and a placeholder has no entry
        // attached.
        QCOMPARE(node->Data(), nullptr);
        ++deleted;
    };
    TTreeNode* root = t.AddDrive("T:\\");
    t.Items()->AddChild(root, "");
    root->Expand();
    QCOMPARE(deleted, 1);   // the drive's placeholder
    TTreeNode* a = root->GetFirstChild();
    TTreeNode* b = a->GetNextSibling();
    b->Expand();            // B is read; A stays unscanned
    QVERIFY(t.IsScanned(b));

    // Reading B removed its placeholder and was counted, so the count starts again for the steps
    // below.
    deleted = 0;
    root->Collapse();
    root->Expand();
    QCOMPARE(deleted, 0);
    QCOMPARE(root->GetFirstChild(), a);
    // Expanding the drive again probes its unread children again, and a probe adds a placeholder
    // without looking for an earlier one: one from the first expansion plus one now makes two.
    QCOMPARE(childCaptions(a), (QStringList{"<>", "<>"}));   // one more placeholder
    QCOMPARE(childCaptions(b), QStringList{"B1"});           // scanned: left alone
    QCOMPARE(a->GetNextSibling()->GetNextSibling()->Count(), 0);

    a->Expand();
    QCOMPARE(deleted, 2);   // both placeholders went, each with its notice
    QCOMPARE(childCaptions(a), QStringList{"A1"});
    // Taken off before the tree goes, so that no notice sent during teardown reaches the check and
    // the counter above.
    t.OnDeleteItem = nullptr;
}

void TestDirTreeReading::onFindDirReplacesTheSearch()
{
    TempDrive drive;
    drive.folders({"OnDisk"});   // never seen: the handler does the searching
    // Only the addresses of these matter; they serve as recognisable UserData values.
    int nodeData = 0, forB = 0, forA = 0;
    struct Call {
        std::string path;
        bool first;
        void* userData;
        std::string nameOnEntry;
    };
    std::vector<Call> calls;
    TestTree t;
    t.OnFindDir = [&](TObject* sender, const std::string& path, TDirRec& rec, std::int32_t& result, bool first) {
        QCOMPARE(sender, static_cast<TObject*>(&t));
        calls.push_back({path, first, rec.UserData, rec.Name});
        // The call was stored just above, so the size is already 1 on the first call and the cases
        // count from one.
        switch (calls.size()) {
        case 1:
            rec.Attr = 0x10;
            rec.Name = "B";
            rec.UserData = &forB;
            result = 0;
            break;
        case 2:
            rec.Attr = 0x10;
            rec.Name = "a";
            rec.UserData = &forA;
            result = 0;
            break;
        case 3:
            // 0x20 lacks the directory bit 0x10. The entry is passed over but the search goes on,
            // which is why a fourth call follows.
            rec.Attr = 0x20;   // a file: not listed
            rec.Name = "c.txt";
            result = 0;
            break;
        // A result other than 0 ends the search.
        default:
            result = 1;
        }
    };
    TTreeNode* root = t.Items()->Add(nullptr, "T:");
    t.AttachEntry(root, "T:\\", false, &nodeData);
    t.ReadChildren(root);

    QCOMPARE(calls.size(), std::size_t(4));
    for (std::size_t i = 0; i < calls.size(); ++i) {
        QCOMPARE(calls[i].path, std::string("T:\\"));
        QCOMPARE(calls[i].first, i == 0);
        QCOMPARE(calls[i].userData, static_cast<void*>(&nodeData));   // re-loaded before every call
    }
    QCOMPARE(calls[0].nameOnEntry, std::string());                    // zero on the first call
    QCOMPARE(calls[1].nameOnEntry, std::string("B"));                 // what the last call left
    // The handler gave B before a, so the order seen here is the tree's own sorting.
    QCOMPARE(childCaptions(root), (QStringList{"a", "B"}));
    // The UserData set for an entry goes to the node made from it and stays with it through the
    // sort, while the parent's own value is left as it was.
    QCOMPARE(t.EntryOf(root->GetFirstChild())->UserData, static_cast<void*>(&forA));
    QCOMPARE(t.EntryOf(root->GetLastChild())->UserData, static_cast<void*>(&forB));
    QCOMPARE(t.EntryOf(root)->UserData, static_cast<void*>(&nodeData));
    QCOMPARE(TDirTree::NodePath(root->GetFirstChild()), std::string("T:\\A\\"));
}

// In contrast to reading, a probe makes no node for what it finds, so the UserData left by the
// handler goes back to the probed node itself.
void TestDirTreeReading::onFindDirInProbe()
{
    int first = 0, second = 0;
    std::vector<void*> seenOnEntry;
    TestTree t;
    t.OnFindDir = [&](TObject*, const std::string&, TDirRec& rec, std::int32_t& result, bool isFirst) {
        seenOnEntry.push_back(rec.UserData);
        // This handler always reports success, so only stopping at the first folder ends the
        // search.
        rec.Attr = isFirst ? 0x20 : 0x10;   // a file, then a folder
        rec.Name = isFirst ? "f" : "D";
        rec.UserData = isFirst ? static_cast<void*>(&first) : static_cast<void*>(&second);
        result = 0;
    };
    TTreeNode* node = t.Items()->Add(nullptr, "X");
    t.AttachEntry(node, "X:\\", false, nullptr);
    t.ProbeNode(node);
    // Written back after every call and re-loaded before the next; the probe stops at the folder.
    QCOMPARE(seenOnEntry, (std::vector<void*>{nullptr, &first}));
    QCOMPARE(t.EntryOf(node)->UserData, static_cast<void*>(&second));
    QCOMPARE(childCaptions(node), QStringList{"<>"});
    QVERIFY(!t.IsScanned(node));
    // A direct second probe runs in full and adds a second placeholder, since the node is still
    // unread.
    t.ProbeNode(node);
    QCOMPARE(childCaptions(node), (QStringList{"<>", "<>"}));
}

void TestDirTreeReading::unreadableFolderIsNotRetriedUntilReset()
{
    TempDrive drive;
    drive.folders({"Box/Inner"});
    TestTree t;
    TTreeNode* root = t.AddDrive("T:\\");
    t.Items()->AddChild(root, "");
    root->Expand();
    TTreeNode* box = root->GetFirstChild();
    QCOMPARE(childCaptions(box), QStringList{"<>"});

    // The folder cannot be read when it is expanded: it ends read, empty, without a button.
    QVERIFY(QDir(drive.posix("Box")).removeRecursively());
    // The button was given while Inner still existed. It is now out of date, and expanding is the
    // step that finds out.
    box->Expand();
    QVERIFY(t.IsScanned(box));
    QCOMPARE(box->Count(), 0);
    QVERIFY(!box->HasChildren());

    // It is back, but nothing retries until the node is reset.
    drive.folders({"Box/Inner"});
    box->Expand();
    box->Collapse();
    box->Expand();
    // Expanding the drive again probes only unread children. Box counts as read, so even this
    // leaves it without a button.
    root->Collapse();
    root->Expand();
    QCOMPARE(box->Count(), 0);
    // Resetting clears the read mark and probes at once, so the button returns from what is on
    // disk now.
    t.ResetNode(box);
    QVERIFY(!t.IsScanned(box));
    QCOMPARE(childCaptions(box), QStringList{"<>"});
    box->Expand();
    QCOMPARE(childCaptions(box), QStringList{"Inner"});

    // The superuser may read a folder whatever its permissions say, so this part would prove
    // nothing when run as root.
    if (geteuid() != 0) {
        // Without read permission the search fails the same way.
        drive.folders({"Locked/Sub"});
        // The drive was read before Locked existed, so it has to be reset for the new folder to
        // appear.
        t.ResetNode(root);
        QFile::setPermissions(drive.posix("Locked"), QFileDevice::WriteOwner);
        root->Expand();
        TTreeNode* locked = t.FindNode("T:\\LOCKED\\");
        QVERIFY(locked);
        locked->Expand();
        QCOMPARE(locked->Count(), 0);
        // Permissions are given back so that the temporary folder can be cleared away afterwards.
        QFile::setPermissions(drive.posix("Locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}

void TestDirTreeReading::nothingIsReadWhileDesigning()
{
    TempDrive drive;
    drive.folders({"A/B"});
    TestTree t;
    t.SetState(toolkit::TComponentStateFlag::Designing, true);
    TTreeNode* root = t.AddDrive("T:\\");
    t.ProbeNode(root);
    t.ReadChildren(root);
    t.ProbeChildren(root);
    QCOMPARE(root->Count(), 0);
    // Skipped is not the same as read: the node keeps no mark, so it is not taken for an empty
    // folder that was already looked at.
    QVERIFY(!t.IsScanned(root));
}

QTEST_MAIN(TestDirTreeReading)
#include "tst_dirtree_reading.moc"
