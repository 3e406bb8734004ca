// Files and folders dropped from a file manager onto the playlist: appended in drop order, each
// folder as its *.mp? files in the file list's order, as Add appends (nothing plays); taken as a
// copy so the file manager keeps its files; the program's own drags and the main window's tree
// take nothing.
#include "FormFixture.h"

#include "platform/Drives.h"
#include "toolkit/DragDrop.h"

#include <QMimeData>
#include <QTest>

#include <fstream>

class TestPlaylistDrop : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(base.isValid());
        for (const char* name : {"b.mp3", "a.mp3", "Music/Z.mp3", "Music/y.MP2", "Music/x.txt", "Music/Sub/w.mp3"})
            touch(name);
        qputenv("QUILLO_DRIVES", QString("M=%1").arg(base.path()).toUtf8());
        platform::ReloadDrives();
    }

    void cleanupTestCase()
    {
        qunsetenv("QUILLO_DRIVES");
        platform::ReloadDrives();
    }

    void dropsAreAppendedInOrder()
    {
        FormFixture f;
        f.fillPlaylist({"C:\\FIRST.MP3"});
        QMimeData mime;
        mime.setUrls({url("b.mp3"), url("Music"), url("missing.mp3"), url("a.mp3")});
        const QDropEvent* drop = dragAndDrop(f.form->ListView1->viewport(), mime, Qt::CopyAction | Qt::MoveAction);
        QVERIFY(moveAccepted_);
        QVERIFY(drop->isAccepted());
        // Never a move: the file manager would delete what it thinks was moved.
        QCOMPARE(drop->dropAction(), Qt::CopyAction);
        QCOMPARE(f.playlist(), (std::vector<std::string>{"C:\\FIRST.MP3", "M:\\b.mp3", "M:\\Music\\y.MP2",
                                                         "M:\\Music\\Z.mp3", "M:\\a.mp3"}));
        QVERIFY(f.commands().empty());
        QCOMPARE(f.status(), std::string("READY"));
        QVERIFY(f.boxes.empty());
    }

    void refused_data()
    {
        QTest::addColumn<bool>("internal");
        QTest::addColumn<bool>("onTree");
        QTest::addColumn<int>("actions");
        QTest::addColumn<QString>("host");   // of the file URL
        QTest::newRow("a move only") << false << false << int(Qt::MoveAction) << QString();
        QTest::newRow("the program's own drag") << true << false << int(Qt::CopyAction) << QString();
        QTest::newRow("on the main window's tree") << false << true << int(Qt::CopyAction) << QString();
        // Its path would name a file of this machine.
        QTest::newRow("another host's file") << false << false << int(Qt::CopyAction) << "fileserver.example.org";
    }

    void refused()
    {
        QFETCH(bool, internal);
        QFETCH(bool, onTree);
        QFETCH(int, actions);
        QFETCH(QString, host);
        FormFixture f;
        QMimeData mime;
        QUrl file = url("a.mp3");
        file.setHost(host);
        mime.setUrls({file});
        if (internal)
            mime.setData(toolkit::DragSession::MimeType, "token");
        QWidget* target = onTree ? f.form->DirTree1->Handle()->viewport() : f.form->ListView1->viewport();
        // Even a drop delivered after refused moves adds nothing.
        const QDropEvent* drop = dragAndDrop(target, mime, Qt::DropActions(actions));
        QVERIFY(!moveAccepted_);
        QVERIFY(!drop->isAccepted() || drop->dropAction() == Qt::IgnoreAction);
        QVERIFY(f.playlist().empty());
        QVERIFY(f.boxes.empty());
    }

private:
    QUrl url(const char* name) const { return QUrl::fromLocalFile(base.filePath(name)); }

    void touch(const char* name)
    {
        const QString path = base.filePath(name);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        std::ofstream(path.toStdString()) << "x";
    }

    // Enter, move and drop at the middle of target; the drop event is kept for the checks.
    const QDropEvent* dragAndDrop(QWidget* target, const QMimeData& mime, Qt::DropActions actions)
    {
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, actions, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDragMoveEvent move(at, actions, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &move);
        moveAccepted_ = move.isAccepted() && move.dropAction() != Qt::IgnoreAction;
        drop_ = std::make_unique<QDropEvent>(QPointF(at), actions, &mime, Qt::LeftButton, Qt::NoModifier);
        drop_->ignore();
        QCoreApplication::sendEvent(target, drop_.get());
        return drop_.get();
    }

    QTemporaryDir base;
    std::unique_ptr<QDropEvent> drop_;
    bool moveAccepted_ = false;
};

QTEST_MAIN(TestPlaylistDrop)
#include "tst_playlist_drop.moc"
