// Files dropped on the tree: Qt drops of files on its client area reach OnDropFiles with the
// point, the folder's Path, the names in order and the key states; drops that are not taken
// raise nothing; the registration follows AcceptDropFiles and the window. The program's own drags
// go to OnDragOver and OnDragDrop, never the file-drop way, whether or not files are accepted.
#include "DriveFixture.h"

#include "platform/Drop.h"

#include "toolkit/DragDrop.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QSysInfo>
#include <QUrl>

Q_DECLARE_METATYPE(TShiftState)

class TestDropFiles : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void dropIgnoredWhenOff_data();
    void dropIgnoredWhenOff();
    void dropBelowLastNode();
    void threeFilesOnAFolder_data();
    void threeFilesOnAFolder();
    void dropWithoutNames();
    void dropOutsideClientArea();
    void dragIsAcceptedOnlyWhenOn();
    void registrationFollowsSetting();
    void longNamesArriveWhole();
    void fileUrlHosts_data();
    void fileUrlHosts();
    void ownDragIsNoFileDrop_data();
    void ownDragIsNoFileDrop();

private:
    struct Drop {
        int x, y;
        std::string dir;
        std::vector<std::string> files;
        TShiftState shift;
    };

    // A host whose tree shows C: expanded, with the folder Windows on screen.
    void open(TreeHost& host);
    // The point of the viewport where node is shown.
    static QPoint pointOf(TreeHost& host, TTreeNode* node);
    // Hands a Qt drop of the POSIX files at point in the tree's client area to the tree, the
    // dragging program proposing the action proposed; returns the action confirmed to it.
    static Qt::DropAction dropAt(TreeHost& host, QPoint point, const QStringList& files,
                                 Qt::KeyboardModifiers modifiers = {}, Qt::DropAction proposed = Qt::CopyAction);
    // The same for a drop of the URLs of mime.
    static Qt::DropAction dropMime(TreeHost& host, QPoint point, const QMimeData& mime,
                                   Qt::KeyboardModifiers modifiers, Qt::DropAction proposed);

    std::unique_ptr<MappedDrives> drives_;
    std::vector<Drop> drops_;
};

void TestDropFiles::init()
{
    drives_ = std::make_unique<MappedDrives>();
    drives_->Add('C');
    drives_->Dirs('C', {"Windows/System", "Music"});
    for (const char* name : {"b.mp3", "a.mp3", "c.mp3"})
        drives_->File('C', QString("Music/") + name);
    drops_.clear();
}

void TestDropFiles::cleanup()
{
    drives_.reset();
}

void TestDropFiles::open(TreeHost& host)
{
    host.tree->OnDropFiles = [this](TObject* sender, std::int32_t x, std::int32_t y, const std::string& dir,
                                    TStrings* files, TShiftState shift) {
        QVERIFY(sender);
        drops_.push_back({x, y, dir, files->Items(), shift});
    };
    host.tree->HandleNeeded();
    host.tree->ReadDrives();
    host.tree->SetSelectedDirectory("C:\\Windows\\System");
    QVERIFY(QTest::qWaitForWindowExposed(&host.owner));
}

QPoint TestDropFiles::pointOf(TreeHost& host, TTreeNode* node)
{
    const QWidget* viewport = host.tree->Handle()->viewport();
    for (int y = 0; y < viewport->height(); ++y)
        if (host.tree->GetNodeAt(100, y) == node)
            return QPoint(100, y);
    return QPoint(-1, -1);
}

Qt::DropAction TestDropFiles::dropAt(TreeHost& host, QPoint point, const QStringList& files,
                                     Qt::KeyboardModifiers modifiers, Qt::DropAction proposed)
{
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& f : files)
        urls << QUrl::fromLocalFile(f);
    mime.setUrls(urls);
    return dropMime(host, point, mime, modifiers, proposed);
}

Qt::DropAction TestDropFiles::dropMime(TreeHost& host, QPoint point, const QMimeData& mime,
                                       Qt::KeyboardModifiers modifiers, Qt::DropAction proposed)
{
    // Qt hands a drop to the client area only within a drag of its own making, which a test
    // cannot start; the event goes where Qt delivers it, the window's event procedure.
    QDropEvent drop(QPointF(point), proposed, &mime, Qt::LeftButton, modifiers);
    if (!host.tree->WndProc(&drop))
        return Qt::DropAction(-1);
    return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
}

void TestDropFiles::dropIgnoredWhenOff_data()
{
    QTest::addColumn<bool>("accept");    // AcceptDropFiles
    QTest::addColumn<bool>("handler");   // OnDropFiles assigned
    QTest::newRow("AcceptDropFiles off") << false << true;
    QTest::newRow("no OnDropFiles handler") << true << false;
}

void TestDropFiles::dropIgnoredWhenOff()
{
    QFETCH(bool, accept);
    QFETCH(bool, handler);
    TreeHost host;
    open(host);
    if (!handler)
        host.tree->OnDropFiles = nullptr;
    host.tree->SetAcceptDropFiles(accept);
    host.tree->FDropFiles->Add("kept");
    const QPoint p = pointOf(host, host.tree->FindNode("C:\\WINDOWS\\"));
    QVERIFY(p.y() >= 0);
    // Nothing takes it, so nothing is confirmed: a Move confirmed would tell a file manager that
    // the files went.
    QCOMPARE(dropAt(host, p, {drives_->Posix('C', "Music/a.mp3")}, {}, Qt::MoveAction), Qt::IgnoreAction);
    QVERIFY(drops_.empty());
    QVERIFY(!host.tree->DropTarget());
    QCOMPARE(host.tree->FDropFiles->Items(),
             accept ? std::vector<std::string>{"C:\\Music\\a.mp3"} : std::vector<std::string>{"kept"});
    QCOMPARE(platform::IsDropRegistered(host.tree->Handle()->viewport()), accept);
}

void TestDropFiles::dropBelowLastNode()
{
    TreeHost host;
    open(host);
    host.tree->SetAcceptDropFiles(true);
    const QWidget* viewport = host.tree->Handle()->viewport();
    const QPoint below(100, viewport->height() - 2);
    QVERIFY(!host.tree->GetNodeAt(below.x(), below.y()));
    QCOMPARE(dropAt(host, below, {drives_->Posix('C', "Music/a.mp3")}, {}, Qt::MoveAction), Qt::IgnoreAction);
    QVERIFY(drops_.empty());
    QVERIFY(!host.tree->DropTarget());
}

void TestDropFiles::threeFilesOnAFolder_data()
{
    QTest::addColumn<int>("keys");   // Qt modifiers held down during the drop
    QTest::addColumn<TShiftState>("shift");
    QTest::newRow("no keys") << 0 << TShiftState{};
    QTest::newRow("Ctrl and Shift") << int(Qt::ControlModifier | Qt::ShiftModifier) << TShiftState{toolkit::ssShift, toolkit::ssCtrl};
    QTest::newRow("Alt alone") << int(Qt::AltModifier) << TShiftState{toolkit::ssAlt};
}

void TestDropFiles::threeFilesOnAFolder()
{
    QFETCH(int, keys);
    QFETCH(TShiftState, shift);
    TreeHost host;
    open(host);
    host.tree->SetAcceptDropFiles(true);
    TTreeNode* windows = host.tree->FindNode("C:\\WINDOWS\\");
    const QPoint p = pointOf(host, windows);
    QVERIFY(p.y() >= 0);

    const Qt::KeyboardModifiers modifiers(keys);
    QWidget* viewport = host.tree->Handle()->viewport();
    if (modifiers & Qt::ShiftModifier)
        QTest::keyPress(viewport, Qt::Key_Shift, Qt::ShiftModifier);
    if (modifiers & Qt::ControlModifier)
        QTest::keyPress(viewport, Qt::Key_Control, modifiers & (Qt::ShiftModifier | Qt::ControlModifier));
    if (modifiers & Qt::AltModifier)
        QTest::keyPress(viewport, Qt::Key_Alt, Qt::AltModifier);
    TTreeNode* targetDuringDrop = nullptr;
    host.tree->OnDropFiles = [&](TObject*, std::int32_t x, std::int32_t y, const std::string& dir, TStrings* files,
                                 TShiftState s) {
        targetDuringDrop = host.tree->DropTarget();
        drops_.push_back({x, y, dir, files->Items(), s});
    };
    QCOMPARE(dropAt(host, p,
                    {drives_->Posix('C', "Music/b.mp3"), drives_->Posix('C', "Music/a.mp3"),
                     drives_->Posix('C', "Music/c.mp3")},
                    modifiers),
             Qt::CopyAction);
    QTest::keyRelease(viewport, Qt::Key_Shift, Qt::NoModifier);

    QCOMPARE(drops_.size(), std::size_t(1));
    const Drop& d = drops_[0];
    QCOMPARE(QPoint(d.x, d.y), p);
    QCOMPARE(d.dir, std::string("C:\\WINDOWS\\"));
    QCOMPARE(d.files, (std::vector<std::string>{"C:\\Music\\b.mp3", "C:\\Music\\a.mp3", "C:\\Music\\c.mp3"}));
    QVERIFY(d.shift == shift);
    QCOMPARE(targetDuringDrop, windows);
    // The highlight is gone afterwards; the names stay until the next drop.
    QVERIFY(!host.tree->DropTarget());
    QCOMPARE(host.tree->FDropFiles->Items(), d.files);
    QCOMPARE(host.tree->SelectedDirectory(), std::string("C:\\WINDOWS\\SYSTEM\\"));
}

void TestDropFiles::dropWithoutNames()
{
    TreeHost host;
    open(host);
    host.tree->SetAcceptDropFiles(true);
    host.tree->FDropFiles->Add("earlier");
    const QPoint p = pointOf(host, host.tree->FindNode("C:\\WINDOWS\\"));
    QCOMPARE(dropAt(host, p, QStringList(), {}, Qt::MoveAction), Qt::IgnoreAction);
    QVERIFY(drops_.empty());
    QVERIFY(!host.tree->DropTarget());
    QCOMPARE(host.tree->FDropFiles->Count(), 0);
}

void TestDropFiles::dropOutsideClientArea()
{
    TreeHost host;
    open(host);
    host.tree->SetAcceptDropFiles(true);
    const QPoint p = pointOf(host, host.tree->FindNode("C:\\WINDOWS\\"));
    // The drop services report the point as outside the client area: nothing is taken.
    host.tree->WMDropFiles(platform::MakeDrop(p, false, {"C:\\Music\\a.mp3"}));
    QVERIFY(drops_.empty());
    QVERIFY(!host.tree->DropTarget());
    // The same drop inside is taken, and the drop handle is released afterwards.
    const platform::HDROP drop = platform::MakeDrop(p, true, {"C:\\Music\\a.mp3"});
    host.tree->WMDropFiles(drop);
    QCOMPARE(drops_.size(), std::size_t(1));
    QCOMPARE(platform::DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0), 0u);
}

void TestDropFiles::dragIsAcceptedOnlyWhenOn()
{
    TreeHost host;
    open(host);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(drives_->Posix('C', "Music/a.mp3"))});
    QWidget* viewport = host.tree->Handle()->viewport();
    const QPoint p = pointOf(host, host.tree->FindNode("C:\\WINDOWS\\"));
    {
        QDragEnterEvent enter(p, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        enter.ignore();
        QCoreApplication::sendEvent(viewport, &enter);
        QVERIFY(!enter.isAccepted());
    }
    host.tree->SetAcceptDropFiles(true);
    {
        QDragEnterEvent enter(p, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        enter.ignore();
        QCoreApplication::sendEvent(viewport, &enter);
        QVERIFY(enter.isAccepted());
    }
}

void TestDropFiles::registrationFollowsSetting()
{
    TreeHost host;
    // Switched on before the window exists: the window is registered when it is made.
    host.tree->SetAcceptDropFiles(true);
    QVERIFY(!host.tree->HandleAllocated());
    host.tree->HandleNeeded();
    QVERIFY(platform::IsDropRegistered(host.tree->Handle()->viewport()));
    host.tree->SetAcceptDropFiles(false);
    QVERIFY(!platform::IsDropRegistered(host.tree->Handle()->viewport()));
    QVERIFY(!host.tree->AcceptDropFiles());

    // While designing the window is never registered.
    host.tree->SetState(toolkit::TComponentStateFlag::Designing, true);
    host.tree->SetAcceptDropFiles(true);
    QVERIFY(host.tree->AcceptDropFiles());
    QVERIFY(!platform::IsDropRegistered(host.tree->Handle()->viewport()));
    host.tree->SetState(toolkit::TComponentStateFlag::Designing, false);
}

void TestDropFiles::longNamesArriveWhole()
{
    TreeHost host;
    open(host);
    host.tree->SetAcceptDropFiles(true);
    // Longer than the 259 characters a name was once cut to, which made it another file's name.
    const std::string longName = "C:\\" + std::string(4000, 'x');
    host.tree->WMDropFiles(platform::MakeDrop(pointOf(host, host.tree->FindNode("C:\\WINDOWS\\")), true,
                                              {longName, longName.substr(0, 259), "C:\\short"}));
    QCOMPARE(drops_.size(), std::size_t(1));
    QCOMPARE(drops_[0].files, (std::vector<std::string>{longName, longName.substr(0, 259), "C:\\short"}));
}

void TestDropFiles::fileUrlHosts_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("taken");
    QTest::newRow("no host") << QString() << true;
    QTest::newRow("localhost") << "localhost" << true;
    QTest::newRow("this machine") << QSysInfo::machineHostName() << true;
    // The path names a file of that host; here it would name another file.
    QTest::newRow("another host") << "fileserver.example.org" << false;
}

void TestDropFiles::fileUrlHosts()
{
    QFETCH(QString, host);
    QFETCH(bool, taken);
    TreeHost tree;
    open(tree);
    tree.tree->SetAcceptDropFiles(true);
    QMimeData mime;
    QUrl url = QUrl::fromLocalFile(drives_->Posix('C', "Music/a.mp3"));
    url.setHost(host);
    mime.setData("text/uri-list", url.toEncoded() + "\r\n");
    const QPoint p = pointOf(tree, tree.tree->FindNode("C:\\WINDOWS\\"));
    QCOMPARE(dropMime(tree, p, mime, {}, Qt::MoveAction), taken ? Qt::MoveAction : Qt::IgnoreAction);
    QCOMPARE(drops_.size(), std::size_t(taken ? 1 : 0));
    if (taken)
        QCOMPARE(drops_[0].files, std::vector<std::string>{"C:\\Music\\a.mp3"});
}

void TestDropFiles::ownDragIsNoFileDrop_data()
{
    QTest::addColumn<bool>("acceptFiles");
    QTest::newRow("files accepted") << true;
    QTest::newRow("files not accepted") << false;
}

void TestDropFiles::ownDragIsNoFileDrop()
{
    QFETCH(bool, acceptFiles);
    TreeHost host;
    open(host);
    host.tree->SetAcceptDropFiles(acceptFiles);
    host.tree->FDropFiles->Add("kept");
    std::vector<toolkit::TDragState> states;
    host.tree->OnDragOver = [&](TObject*, TObject*, int, int, toolkit::TDragState state, bool&) {
        states.push_back(state);
    };
    std::vector<QPoint> ownDrops;
    host.tree->OnDragDrop = [&](TObject*, TObject*, int x, int y) { ownDrops.push_back(QPoint(x, y)); };
    TObject source;
    std::unique_ptr<QMimeData> mime(toolkit::DragSession::Begin(&source));
    const QPoint p = pointOf(host, host.tree->FindNode("C:\\WINDOWS\\"));
    QWidget* viewport = host.tree->Handle()->viewport();
    QVERIFY(viewport->acceptDrops());
    QDragEnterEvent enter(p, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QCoreApplication::sendEvent(viewport, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(p), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QCoreApplication::sendEvent(viewport, &drop);
    toolkit::DragSession::End();
    QVERIFY(drop.isAccepted());
    QCOMPARE(states, std::vector<toolkit::TDragState>{toolkit::TDragState::dsDragEnter});
    QCOMPARE(ownDrops, std::vector<QPoint>{p});
    QVERIFY(drops_.empty());
    QCOMPARE(host.tree->FDropFiles->Items(), std::vector<std::string>{"kept"});

    // Files still take the file-drop way while OnDragOver is assigned.
    if (acceptFiles) {
        QCOMPARE(dropAt(host, p, {drives_->Posix('C', "Music/a.mp3")}), Qt::CopyAction);
        QCOMPARE(drops_.size(), std::size_t(1));
        QCOMPARE(ownDrops.size(), std::size_t(1));
    }
}

QTEST_MAIN(TestDropFiles)
#include "tst_dropfiles.moc"
