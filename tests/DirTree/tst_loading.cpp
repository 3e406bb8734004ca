// Loading and the window's life: Loaded lists the drives and selects the initial folder or the
// current directory; a form description's DriveTypes lists them once more while loading; the
// owner hook and the drop registration follow the window across its re-creation, which brings
// back the drives and the selected folder.
#include "DriveFixture.h"

#include "platform/Drop.h"

#include <QApplication>

class TestLoading : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readOnStartOff();
    void loadedSelects_data();
    void loadedSelects();
    void formDescriptionWithFiveDriveTypes();
    void recreationByBorderStyle();
    void mountTableChangeReachesTheTree();
    void destroyWndUnhooksAndSaves();
    void recreationWithoutDrivesReadsNone();
    void ownerThatIsNoWidget();
    void treeDestroyedBeforeItsOwner();

private:
    std::unique_ptr<MappedDrives> drives_;
};

void TestLoading::init()
{
    drives_ = std::make_unique<MappedDrives>();
    drives_->Add('C');
    drives_->Dirs('C', {"Data/Music", ".config/Inner"});
    drives_->File('C', "Data/song.mp3");
    drives_->Add('D', "cdrom:label=DISC:serial=D1");
    drives_->SetCurrent('C', "Data");
}

void TestLoading::cleanup()
{
    drives_.reset();
}

void TestLoading::readOnStartOff()
{
    TreeHost host;
    host.tree->BeginLoading();
    host.tree->SetReadOnStart(false);
    host.tree->SetInitialDirectory("C:\\Data\\Music");
    host.tree->EndLoading();
    QVERIFY(!host.tree->Loading());
    QVERIFY(host.tree->HandleAllocated());
    QCOMPARE(host.tree->Items()->Count(), 0);
    QCOMPARE(host.tree->SelectedDirectory(), std::string("?"));
    QVERIFY(host.log.changes.empty());
}

void TestLoading::loadedSelects_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("selected");
    QTest::newRow("existing folder") << "C:\\Data\\Music" << "C:\\DATA\\MUSIC\\";
    QTest::newRow("missing folder: the current directory") << "D:\\Quillo\\quillo-1" << "C:\\DATA\\";
    QTest::newRow("a file: the current directory") << "C:\\Data\\song.mp3" << "C:\\DATA\\";
    QTest::newRow("empty: the current directory") << "" << "C:\\DATA\\";
    // A folder below a hidden one that DirTypes leaves out has no node: nothing is selected.
    QTest::newRow("folder without a node") << "C:\\.config\\Inner" << "?";
}

void TestLoading::loadedSelects()
{
    QFETCH(QString, initial);
    QFETCH(QString, selected);
    TreeHost host;
    host.tree->BeginLoading();
    host.tree->SetDirTypes(TDirTypes{dtNormal});
    host.tree->SetInitialDirectory(initial.toStdString());
    host.tree->EndLoading();
    QCOMPARE(drivePaths(*host.tree), (QStringList{"C:\\", "D:\\"}));
    QCOMPARE(QString::fromStdString(host.tree->SelectedDirectory()), selected);
    if (selected == "?")
        QVERIFY(host.log.changes.empty());
    else
        QCOMPARE(host.log.changes, std::vector<std::string>{selected.toStdString()});
}

void TestLoading::formDescriptionWithFiveDriveTypes()
{
    TreeHost host;
    host.tree->BeginLoading();
    host.tree->SetDriveTypes(TDriveTypes{drtRemovable, drtFixed, drtRemote, drtCDRom, drtRamDisk});
    // The setter lists the drives while loading, which makes the window and hooks the owner.
    QVERIFY(host.tree->HandleAllocated());
    QCOMPARE(drivePaths(*host.tree), (QStringList{"C:\\", "D:\\"}));
    QVERIFY(host.tree->FOwnerHandle);
    host.tree->SetInitialDirectory("C:\\Data\\Music");
    const int listed = host.tree->Items()->Count();
    host.log.Clear();
    host.tree->EndLoading();
    // Loaded lists them again from scratch; the walk then reads C: in place of its placeholder.
    QCOMPARE(int(host.log.deletions.size()), listed + 1);
    QCOMPARE(drivePaths(*host.tree), (QStringList{"C:\\", "D:\\"}));
    QCOMPARE(host.tree->SelectedDirectory(), std::string("C:\\DATA\\MUSIC\\"));
}

void TestLoading::recreationByBorderStyle()
{
    TreeHost host;
    host.tree->BeginLoading();
    host.tree->SetInitialDirectory("C:\\Data\\Music");
    host.tree->EndLoading();
    host.tree->SetAcceptDropFiles(true);
    host.tree->SetSelectedDirectory("D:\\");
    host.tree->SetSelectedDirectory("C:\\Data\\Music");
    QTreeWidget* before = host.tree->Handle();
    QVERIFY(platform::IsDropRegistered(before->viewport()));
    host.log.Clear();

    host.tree->SetBorderStyle(toolkit::TBorderStyle::bsNone);
    QVERIFY(host.tree->AcceptDropFiles());
    QVERIFY(platform::IsDropRegistered(host.tree->Handle()->viewport()));
    QVERIFY(!host.tree->FRecreating);
    // The drives come back and the saved folder is selected again.
    QCOMPARE(drivePaths(*host.tree), (QStringList{"C:\\", "D:\\"}));
    QCOMPARE(host.tree->SelectedDirectory(), std::string("C:\\DATA\\MUSIC\\"));
    QCOMPARE(host.log.changes.back(), std::string("C:\\DATA\\MUSIC\\"));
    // The FDriveDirs the hook recorded survive the new window.
    QCOMPARE(host.tree->FDriveDirs[3], std::string("D:\\"));

    // The owner is hooked again: its device notices reach the tree, not the owner.
    drives_->Add('E', "fixed:label=NEW:serial=E");
    host.DeviceNotice();
    QCOMPARE(host.owner.deviceNotices, 0);
    QCOMPARE(drivePaths(*host.tree), (QStringList{"C:\\", "D:\\", "E:\\"}));
}

void TestLoading::mountTableChangeReachesTheTree()
{
    // The hooked tree starts the platform's watch; a change of the mount table becomes one
    // device notice on the owner, which the tree takes.
    const QString table = drives_->Base() + "/mountinfo";
    auto writeTable = [&](const QByteArray& text) {
        QFile f(table);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    writeTable("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
    setenv("QUILLO_MOUNTINFO", table.toUtf8().constData(), 1);
    {
        TreeHost host;
        host.tree->BeginLoading();
        host.tree->EndLoading();
        QCOMPARE(drivePaths(*host.tree), (QStringList{"C:\\", "D:\\"}));
        drives_->Add('E', "fixed:label=NEW:serial=E");
        // The watch reads the table as it starts, on its own thread, and may do so after a first
        // change: the table changes again until the notice has come.
        for (int mount = 1; mount <= 10 && drivePaths(*host.tree).size() < 3; ++mount) {
            writeTable("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n23 22 8:17 / /media/m" + QByteArray::number(mount)
                       + " rw - ext4 /dev/sdb1 rw\n");
            for (int waited = 0; waited < 1000 && drivePaths(*host.tree).size() < 3; waited += 50)
                QTest::qWait(50);
        }
        QCOMPARE(drivePaths(*host.tree), (QStringList{"C:\\", "D:\\", "E:\\"}));
        QCOMPARE(host.owner.deviceNotices, 0);
    }
    unsetenv("QUILLO_MOUNTINFO");
    platform::StopDeviceMonitor();
}

void TestLoading::destroyWndUnhooksAndSaves()
{
    TreeHost host;
    host.tree->BeginLoading();
    host.tree->SetInitialDirectory("C:\\Data\\Music");
    host.tree->EndLoading();
    host.tree->SetAcceptDropFiles(true);
    QPointer<QWidget> viewport = host.tree->Handle()->viewport();
    host.log.Clear();

    host.tree->DestroyWnd();
    QVERIFY(!host.tree->HandleAllocated());
    QVERIFY(host.tree->FRecreating);
    QCOMPARE(host.tree->FSavedPath, std::string("C:\\DATA\\MUSIC\\"));
    QVERIFY(!host.tree->FOwnerHandle);
    QVERIFY(viewport.isNull());
    QVERIFY(host.tree->AcceptDropFiles());
    // Every node went, with its deletion notice, and OnChange for no node.
    QCOMPARE(int(host.log.deletions.size()) > 0, true);
    QCOMPARE(host.log.changes, std::vector<std::string>{"nil"});
    // The owner has its own handling back: it sees its device notices again.
    host.DeviceNotice();
    QCOMPARE(host.owner.deviceNotices, 1);

    host.tree->CreateWnd();
    QVERIFY(host.tree->FOwnerHandle);
    QCOMPARE(host.tree->SelectedDirectory(), std::string("C:\\DATA\\MUSIC\\"));
    QVERIFY(platform::IsDropRegistered(host.tree->Handle()->viewport()));
    host.DeviceNotice();
    QCOMPARE(host.owner.deviceNotices, 1);
}

void TestLoading::recreationWithoutDrivesReadsNone()
{
    TreeHost host;
    host.tree->BeginLoading();
    host.tree->SetReadOnStart(false);
    host.tree->EndLoading();
    host.tree->SetBorderStyle(toolkit::TBorderStyle::bsNone);
    QCOMPARE(host.tree->Items()->Count(), 0);
    QCOMPARE(host.tree->SelectedDirectory(), std::string("?"));
}

void TestLoading::ownerThatIsNoWidget()
{
    toolkit::TComponent owner;
    auto* tree = new OpenTree(&owner);
    tree->BeginLoading();
    tree->SetInitialDirectory("C:\\Data");
    tree->EndLoading();
    QVERIFY(!tree->FOwnerHandle);
    QCOMPARE(tree->SelectedDirectory(), std::string("C:\\DATA\\"));
}

void TestLoading::treeDestroyedBeforeItsOwner()
{
    OwnerWindow owner;
    auto* tree = new OpenTree(&owner);
    tree->SetParentWidget(&owner);
    tree->BeginLoading();
    tree->EndLoading();
    QVERIFY(tree->FOwnerHandle);
    delete tree;
    platform::DeviceChangeEvent notice;
    QCoreApplication::sendEvent(&owner, &notice);
    QCOMPARE(owner.deviceNotices, 1);
}

QTEST_MAIN(TestLoading)
#include "tst_loading.moc"
