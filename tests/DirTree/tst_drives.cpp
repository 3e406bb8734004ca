// Drive nodes: which drives show for which DriveTypes, their captions and serials, reading and
// updating the drive level (refused drives, letter order, no change), the DriveTypes setter,
// expand buttons with and without FastLoad, and the shared-folder overlay.
#include "DriveFixture.h"

#include "platform/ShareInfo.h"
#include "platform/ShellInfo.h"

#include <QApplication>

// Gives drive letters to temporary folders, with a field string for kind, label and serial, and
// checks the drive nodes a tree makes of them. The usual order is to map drives, create the window
// with HandleNeeded, call ReadDrives, then alter the mapping and call UpdateDrives. ReadDrives
// does nothing without a window, so that order matters. What the tree knows is compared in three
// places: its nodes, the bit mask FDriveMask and the serial recorded for a letter, while the
// host's log holds the change and delete notices. The declaration lets drive type sets travel as
// columns of test data.
Q_DECLARE_METATYPE(TDriveTypes)

class TestDrives : public QObject {
    Q_OBJECT

private slots:
    void shownDrives_data();
    void shownDrives();
    void captions_data();
    void captions();
    void driveSerialLeavesTableAlone();
    void readDrivesNeedsWindowAndNoLoading();
    void refusedDriveComesBackUnasked();
    void insertedInLetterOrder_data();
    void insertedInLetterOrder();
    void vanishedDriveGoesWithItsSubtree();
    void updateWithoutChange();
    void driveTypesSetter();
    void expandButtons_data();
    void expandButtons();
    void shareOverlay();
};

// One drive of every kind; I: has no root folder behind it, J: is of a kind above RAM disk.
static void mapEveryKind(MappedDrives& drives)
{
    drives.Add('C', "fixed");
    drives.Add('D', "removable");
    drives.Add('E', "remote");
    drives.Add('F', "cdrom");
    drives.Add('G', "ramdisk");
    drives.Add('H', "unknown");
    drives.Map('I', QString(), "noroot");
    drives.Add('J', "kind=7");
}

void TestDrives::shownDrives_data()
{
    QTest::addColumn<TDriveTypes>("types");
    QTest::addColumn<QStringList>("shown");

    const QStringList all{"C:\\", "D:\\", "E:\\", "F:\\", "G:\\", "H:\\", "I:\\", "J:\\"};
    QTest::newRow("all six") << TDriveTypes{drtUnknown, drtRemovable, drtFixed, drtRemote, drtCDRom, drtRamDisk}
                             << all;
    QTest::newRow("the main window's five")
        << TDriveTypes{drtRemovable, drtFixed, drtRemote, drtCDRom, drtRamDisk}
        << QStringList{"C:\\", "D:\\", "E:\\", "F:\\", "G:\\", "I:\\", "J:\\"};
    // I: and J: are in every row's list, so no choice of types can hide them; with an empty set
    // they are all that is left.
    QTest::newRow("empty: only the kinds no member stands for") << TDriveTypes{} << QStringList{"I:\\", "J:\\"};
    QTest::newRow("fixed") << TDriveTypes{drtFixed} << QStringList{"C:\\", "I:\\", "J:\\"};
    QTest::newRow("network and optical") << TDriveTypes{drtRemote, drtCDRom}
                                         << QStringList{"E:\\", "F:\\", "I:\\", "J:\\"};
    QTest::newRow("unknown and RAM") << TDriveTypes{drtUnknown, drtRamDisk}
                                     << QStringList{"G:\\", "H:\\", "I:\\", "J:\\"};
}

void TestDrives::shownDrives()
{
    QFETCH(TDriveTypes, types);
    QFETCH(QStringList, shown);
    MappedDrives drives;
    mapEveryKind(drives);
    TreeHost host;
    host.tree->HandleNeeded();
    // The types are set before the drives are read, so the first reading already works with the
    // row's set.
    host.tree->SetDriveTypes(types);
    host.tree->ReadDrives();

    QCOMPARE(drivePaths(*host.tree), shown);
    // Bit 0 stands for A:, bit 1 for B: and so on. The "fixed" row shows C:, I: and J:, which
    // gives 0x4 + 0x100 + 0x200 = 0x304.
    std::uint32_t mask = 0;
    for (const QString& root : shown)
        mask |= 1u << (root[0].toLatin1() - 'A');
    QCOMPARE(host.tree->GetShownDrives(), mask);
    // With no handler to refuse a drive, the mask kept by the tree equals the one worked out
    // afresh.
    QCOMPARE(host.tree->FDriveMask, mask);
}

void TestDrives::captions_data()
{
    QTest::addColumn<QString>("fields");
    QTest::addColumn<bool>("withMedium");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("serial");

    // The serial field is read as hexadecimal: 1234ABCD is 0x1234ABCD, and "77" further down is
    // 0x77, not seventy-seven.
    QTest::newRow("fixed with a label") << "fixed:label=SYSTEM:serial=1234ABCD" << true << "SYSTEM (K:)"
                                        << int(0x1234ABCD);
    // The leading space is real: the volume answers with an empty label, and label, space and
    // letter are joined as usual. In the next row no volume answers, so the letter stands alone
    // and the serial is -1.
    QTest::newRow("fixed without a label") << "fixed:serial=BEEF" << true << " (K:)" << 0xBEEF;
    QTest::newRow("fixed without volume information") << "fixed" << false << "(K:)" << -1;
    QTest::newRow("optical without a disc") << "cdrom" << false << "(K:)" << -1;
    QTest::newRow("optical with a labelled disc") << "cdrom:label=ALBUM:serial=77" << true << "ALBUM (K:)" << 0x77;
    // A network drive shows the shell's display name, also when its volume has a label; the
    // serial is still recorded.
    QTest::newRow("network without a label") << "remote:serial=42" << true << "Network Drive (K:)" << 0x42;
    QTest::newRow("network with a label") << "remote:label=SHARE:serial=43" << true << "SHARE (K:)" << 0x43;
    // A removable drive's caption is the shell's display name when its node is made.
    QTest::newRow("removable without a label") << "removable:serial=51" << true << "Removable Disk (K:)" << 0x51;
    QTest::newRow("removable with a label") << "removable:label=STICK:serial=52" << true << "STICK (K:)" << 0x52;
}

void TestDrives::captions()
{
    QFETCH(QString, fields);
    QFETCH(bool, withMedium);
    QFETCH(QString, caption);
    QFETCH(int, serial);
    MappedDrives drives;
    // An empty folder name maps the letter with nothing behind it, so the drive exists but its
    // volume cannot be queried.
    if (withMedium)
        drives.Add('K', fields);
    else
        drives.Map('K', QString(), fields);
    TreeHost host;
    host.tree->HandleNeeded();
    host.tree->ReadDrives();

    const TTreeNode* node = host.tree->Items()->GetFirstNode();
    QVERIFY(node);
    QCOMPARE(QString::fromStdString(node->Text()), caption);
    QCOMPARE(TDirTree::NodePath(node), std::string("K:\\"));
    QCOMPARE(host.tree->SerialOf('K'), serial);
    QVERIFY(!node->GetNextSibling());
}

void TestDrives::driveSerialLeavesTableAlone()
{
    MappedDrives drives;
    drives.Add('C', "fixed:serial=10");
    TreeHost host;
    host.tree->HandleNeeded();
    host.tree->ReadDrives();
    QCOMPARE(host.tree->SerialOf('C'), 0x10);

    // The same letter and folder with another serial: to the tree this is a changed medium.
    drives.Map('C', drives.Root('C'), "fixed:serial=11");
    // DriveSerial asks the drive now, while SerialOf returns what was recorded when the drives
    // were read. If asking also updated the record, the two could no longer be compared to notice
    // a change.
    QCOMPARE(host.tree->DriveSerial('C'), 0x11);
    QCOMPARE(host.tree->SerialOf('C'), 0x10);
    // The two report a missing drive differently: -1 means the query failed, 0 means nothing was
    // ever recorded for the letter.
    QCOMPARE(host.tree->DriveSerial('Q'), -1);
    QCOMPARE(host.tree->SerialOf('Q'), 0);

    std::int32_t serial = 0;
    std::string caption;
    // A lower-case letter is accepted and comes out as a capital in the caption. The serial
    // returned is the current one, 0x11, not the recorded 0x10.
    host.tree->DriveCaption('c', serial, caption);
    QCOMPARE(caption, std::string(" (C:)"));
    QCOMPARE(serial, 0x11);
}

void TestDrives::readDrivesNeedsWindowAndNoLoading()
{
    MappedDrives drives;
    drives.Add('C');
    TreeHost host;
    // Without a window the call leaves everything alone and does not create the window itself.
    host.tree->ReadDrives();
    QVERIFY(!host.tree->HandleAllocated());
    QCOMPARE(host.tree->FDriveMask, 0u);

    host.tree->HandleNeeded();
    // The window exists now, so only the loading state can be what holds the reading back.
    host.tree->BeginLoading();
    host.tree->ReadDrives();
    QCOMPARE(host.tree->Items()->Count(), 0);
    host.tree->SetState(toolkit::TComponentStateFlag::Loading, false);
    host.tree->ReadDrives();
    QCOMPARE(drivePaths(*host.tree), QStringList{"C:\\"});
    // Reading locks the change step while it works; 0 shows that each lock taken was released, so
    // later selections are reported again.
    QCOMPARE(host.tree->FChangeLock, 0);
}

void TestDrives::refusedDriveComesBackUnasked()
{
    MappedDrives drives;
    drives.Add('C');
    drives.Add('D');
    TreeHost host;
    QStringList asked;
    host.tree->OnAddDir = [&](TObject*, const std::string& path, bool& doAdd) {
        asked << QString::fromStdString(path);
        if (path == "D:\\")
            doAdd = false;
    };
    host.tree->HandleNeeded();
    host.tree->ReadDrives();
    QCOMPARE(drivePaths(*host.tree), QStringList{"C:\\"});
    QCOMPARE(asked, (QStringList{"C:\\", "D:\\"}));
    // Bits 2 and 3 are C: and D:. The mask records which drives are present and of a shown type,
    // so D: is in it although the handler refused its node.
    QCOMPARE(host.tree->FDriveMask, 0b1100u);

    // Vanishing changes no node; coming back lists it without OnAddDir being asked.
    drives.Remove('D');
    // The result tells whether the nodes changed. D: had none to remove, so it is false, yet the
    // mask below still drops its bit.
    QVERIFY(!host.tree->UpdateDrives());
    QCOMPARE(host.tree->FDriveMask, 0b0100u);
    drives.Add('D');
    asked.clear();
    host.log.Clear();
    // D: now differs from the mask, which makes it a new drive. Without the update in between, its
    // return would have gone unnoticed.
    QVERIFY(host.tree->UpdateDrives());
    QCOMPARE(drivePaths(*host.tree), (QStringList{"C:\\", "D:\\"}));
    QVERIFY(asked.isEmpty());
    QCOMPARE(host.tree->FDriveMask, 0b1100u);
    // Nothing is selected, and the change step still runs once, logged as "nil".
    QCOMPARE(host.log.changes, std::vector<std::string>{"nil"});
}

void TestDrives::insertedInLetterOrder_data()
{
    QTest::addColumn<char>("letter");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("between") << 'D' << QStringList{"C:\\", "D:\\", "E:\\"};
    QTest::newRow("after all") << 'Z' << QStringList{"C:\\", "E:\\", "Z:\\"};
    // Inserting before the first node is the edge case: there is no earlier drive to put B:
    // behind.
    QTest::newRow("before all") << 'B' << QStringList{"B:\\", "C:\\", "E:\\"};
}

void TestDrives::insertedInLetterOrder()
{
    QFETCH(char, letter);
    QFETCH(QStringList, order);
    MappedDrives drives;
    drives.Add('C');
    drives.Add('E');
    TreeHost host;
    host.tree->HandleNeeded();
    host.tree->ReadDrives();
    // A selection is needed to show that adding a drive leaves it where it was. The log is cleared
    // next, as selecting writes to it.
    host.tree->SetSelectedDirectory("E:\\");
    host.log.Clear();

    drives.Add(letter, "fixed:label=NEW:serial=99");
    QVERIFY(host.tree->UpdateDrives());
    QCOMPARE(drivePaths(*host.tree), order);
    TTreeNode* added = host.tree->FindNode(std::string(1, letter) + ":");
    QVERIFY(added);
    QCOMPARE(added->Text(), std::string("NEW (") + letter + ":)");
    QCOMPARE(host.tree->SerialOf(letter), 0x99);
    // The change step runs once, after the update, for the node still selected.
    QCOMPARE(host.log.changes, std::vector<std::string>{"E:\\"});
    QCOMPARE(host.tree->FChangeLock, 0);
}

void TestDrives::vanishedDriveGoesWithItsSubtree()
{
    MappedDrives drives;
    drives.Add('C');
    drives.Add('E');
    drives.Dirs('E', {"One/Deep", "Two"});
    TreeHost host;
    host.tree->HandleNeeded();
    host.tree->ReadDrives();
    host.tree->SetSelectedDirectory("E:\\One\\Deep");
    QCOMPARE(host.tree->SelectedDirectory(), std::string("E:\\ONE\\DEEP\\"));
    // Counted while the subtree still exists. Selecting Deep had the levels above it read, so the
    // number covers more than the drive node, placeholders included.
    const int gone = subtreeSize(host.tree->FindNode("E:\\"));
    host.log.Clear();

    drives.Remove('E');
    QVERIFY(host.tree->UpdateDrives());
    QCOMPARE(drivePaths(*host.tree), QStringList{"C:\\"});
    QCOMPARE(int(host.log.deletions.size()), gone);
    // The selection left the drive with it; the change step reported where it went.
    QVERIFY(host.tree->SelectedDirectory().rfind("E:", 0) != 0);
    // Either outcome is accepted, another node selected or none; what counts is that the last
    // report agrees with the final state.
    QCOMPARE(host.log.changes.back(), host.tree->Selected() ? host.tree->SelectedDirectory() : std::string("nil"));
}

void TestDrives::updateWithoutChange()
{
    MappedDrives drives;
    drives.Add('C');
    drives.Add('D', "cdrom");
    TreeHost host;
    host.tree->HandleNeeded();
    host.tree->ReadDrives();
    host.tree->SetSelectedDirectory("C:\\");
    const TTreeNode* first = host.tree->Items()->GetFirstNode();
    host.log.Clear();

    // With the mapping untouched there is nothing to do: no rebuilt nodes, no notices, and the
    // first node is still the same object.
    QVERIFY(!host.tree->UpdateDrives());
    QVERIFY(host.log.changes.empty());
    QVERIFY(host.log.deletions.empty());
    QCOMPARE(host.tree->Items()->GetFirstNode(), first);
    QCOMPARE(host.tree->FChangeLock, 0);
}

void TestDrives::driveTypesSetter()
{
    MappedDrives drives;
    drives.Add('C');
    drives.Add('E', "cdrom:label=ONE:serial=1");
    drives.Dirs('E', {"Album/Disc1", "Other"});
    drives.Add('G', "cdrom:label=TWO:serial=2");
    TreeHost host;
    host.tree->HandleNeeded();
    host.tree->ReadDrives();
    // Visiting Album has E: read, so it holds real folders and not just a placeholder. Going back
    // to C: keeps the selection clear of the drives about to leave.
    host.tree->SetSelectedDirectory("E:\\Album");
    host.tree->SetSelectedDirectory("C:\\");
    const int cdNodes = subtreeSize(host.tree->FindNode("E:\\")) + subtreeSize(host.tree->FindNode("G:\\"));
    const int before = host.tree->Items()->Count();
    host.log.Clear();

    // The same value does nothing.
    host.tree->SetDriveTypes(host.tree->DriveTypes());
    QVERIFY(host.log.changes.empty());
    QCOMPARE(host.tree->Items()->Count(), before);

    TDriveTypes types = host.tree->DriveTypes();
    host.tree->SetDriveTypes(types.Exclude(drtCDRom));
    QCOMPARE(drivePaths(*host.tree), QStringList{"C:\\"});
    // ResetNode probes E: again before the node goes, so the placeholder it adds goes too.
    QCOMPARE(int(host.log.deletions.size()), cdNodes + 1);
    // The extra placeholder was both added and deleted within the call, so the total falls by
    // cdNodes alone although one more deletion was logged.
    QCOMPARE(host.tree->Items()->Count(), before - cdNodes);
    QCOMPARE(host.log.changes, std::vector<std::string>{"C:\\"});

    host.tree->SetDriveTypes(types.Include(drtCDRom));
    QCOMPARE(drivePaths(*host.tree), (QStringList{"C:\\", "E:\\", "G:\\"}));
    QCOMPARE(host.tree->FindNode("G:\\")->Text(), std::string("TWO (G:)"));
    // Optical drives come back with a placeholder, their discs untouched.
    QCOMPARE(childTexts(host.tree->FindNode("E:\\")), QStringList{"<>"});
}

void TestDrives::expandButtons_data()
{
    QTest::addColumn<bool>("fastLoad");
    QTest::addColumn<QStringList>("children");
    // C: has a folder, D: is fixed and empty, E: is removable and empty, F: an empty network
    // drive, G: an empty drive of a kind above RAM disk, H: a drive without a root.
    QTest::newRow("probed") << false << QStringList{"<>", "", "<>", "", "", "<>"};
    // No drive is looked into, so even the empty ones get a button; it only goes once the drive is
    // read.
    QTest::newRow("fast load") << true << QStringList{"<>", "<>", "<>", "<>", "<>", "<>"};
}

void TestDrives::expandButtons()
{
    QFETCH(bool, fastLoad);
    QFETCH(QStringList, children);
    MappedDrives drives;
    drives.Add('C');
    drives.Dirs('C', {"Data"});
    drives.Add('D');
    drives.Add('E', "removable");
    drives.Add('F', "remote");
    drives.Add('G', "kind=7");
    drives.Map('H', QString(), "noroot");
    TreeHost host;
    // Set before the drives are read, since that is when the buttons are decided.
    host.tree->SetFastLoad(fastLoad);
    host.tree->HandleNeeded();
    host.tree->ReadDrives();

    QStringList got;
    for (const TTreeNode* n = host.tree->Items()->GetFirstNode(); n; n = n->GetNextSibling())
        got << childTexts(n).join(',');
    QCOMPARE(got, children);
    // Neither way of giving a button counts as reading; the contents are still to be fetched on
    // the first expansion.
    for (const TTreeNode* n = host.tree->Items()->GetFirstNode(); n; n = n->GetNextSibling())
        QVERIFY(!host.tree->IsScanned(n));
}

void TestDrives::shareOverlay()
{
    MappedDrives drives;
    drives.Add('C');
    drives.Dirs('C', {"Shared/Inner", "Shared/Music", "Plain/Sub"});
    drives.Add('D');
    drives.Dirs('D', {"Any"});
    const QString exports = drives.Base() + "/exports";
    {
        QFile f(exports);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // One line per share in the NFS exports format, a folder followed by who may use it.
        // Shared, Shared/Music and the root of D: are exported; Inner is left out deliberately.
        f.write((drives.Posix('C', "Shared") + " *(ro)\n" + drives.Posix('C', "Shared/Music") + " *(ro)\n"
                 + drives.Root('D') + " *(ro)\n")
                    .toUtf8());
    }
    platform::ShareSources sources;
    sources.exportsFile = exports.toStdString();
    // The other two sources point at paths that do not exist, so shares set up on the machine
    // running the test cannot add overlays.
    sources.usershareDir = (drives.Base() + "/no-usershares").toStdString();
    sources.smbConf = (drives.Base() + "/no-smb.conf").toStdString();
    platform::SetShareSources(sources);

    TreeHost host;
    host.tree->HandleNeeded();
    host.tree->ReadDrives();
    host.tree->SetSelectedDirectory("C:\\Shared");   // C: and Shared read; Plain not
    // Lists every node in tree order with its overlay index. Placeholders have no entry and so no
    // path to ask for, hence the "<>".
    auto overlays = [&] {
        QStringList out;
        for (int i = 0; i < host.tree->Items()->Count(); ++i) {
            const TTreeNode* n = host.tree->Items()->Item(i);
            out << QString("%1=%2").arg(n->Data() ? QString::fromStdString(TDirTree::NodePath(n)) : "<>")
                       .arg(n->OverlayIndex());
        }
        return out;
    };
    const QStringList off{"C:\\=-1", "C:\\PLAIN\\=-1", "<>=-1", "C:\\SHARED\\=-1", "C:\\SHARED\\INNER\\=-1",
                          "C:\\SHARED\\MUSIC\\=-1", "D:\\=-1", "<>=-1"};
    QCOMPARE(overlays(), off);

    host.tree->SetShowShareOverlay(true);
    // Only the exported folders change from -1 to 0. Inner stays at -1 although its parent is
    // shared: a share marks its own folder, not what lies below.
    const QStringList on{"C:\\=-1", "C:\\PLAIN\\=-1", "<>=-1", "C:\\SHARED\\=0", "C:\\SHARED\\INNER\\=-1",
                         "C:\\SHARED\\MUSIC\\=0", "D:\\=0", "<>=-1"};
    QCOMPARE(overlays(), on);
    QVERIFY(host.tree->EntryOf(host.tree->FindNode("C:\\SHARED\\"))->ShellFolder);

    host.tree->SetShowShareOverlay(false);
    QCOMPARE(overlays(), off);

    // A second time works them out again, and nodes made while it is on get theirs.
    drives.Dirs('C', {"Plain/Shared2"});
    {
        QFile f(exports);
        QVERIFY(f.open(QIODevice::Append));
        f.write((drives.Posix('C', "Plain/Shared2") + " *(ro)\n").toUtf8());
    }
    host.tree->SetShowShareOverlay(true);
    // The list is the same as before although Shared2 is now exported: Plain has not been read, so
    // there is no node to mark yet.
    QCOMPARE(overlays(), on);
    // Selecting the path reads Plain, and its two children are made while the overlay is on, one
    // shared and one not.
    host.tree->SetSelectedDirectory("C:\\Plain\\Shared2");
    QCOMPARE(host.tree->FindNode("C:\\PLAIN\\SHARED2\\")->OverlayIndex(), 0);
    QCOMPARE(host.tree->FindNode("C:\\PLAIN\\SUB\\")->OverlayIndex(), -1);

    // The sources are set outside the tree and outlive it, so the defaults are put back.
    platform::SetShareSources(platform::ShareSources{});
}

QTEST_MAIN(TestDrives)
#include "tst_drives.moc"
