// Dragging within the program between tree views: OnDragOver decides acceptance (no handler
// refuses), OnDragDrop gets the source and the point, the states come enter, move, leave; mime
// data of our type without the running drag's token is ignored; BeginDrag and the automatic mode
// raise OnStartDrag and, when the drag ends, OnEndDrag with the accepting control or nullptr.
#include "toolkit/TreeView.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

using namespace toolkit;

Q_DECLARE_METATYPE(TDragState)

namespace {

struct OverCall {
    TObject* sender;
    TObject* source;
    int x, y;
    TDragState state;
    bool acceptIn;
};

struct DropCall {
    TObject* sender;
    TObject* source;
    int x, y;
};

// A shown tree with a few nodes.
std::unique_ptr<TCustomTreeView> makeTree(int left)
{
    auto tree = std::make_unique<TCustomTreeView>();
    tree->SetBounds(left, 0, 200, 200);
    for (const char* text : {"one", "two", "three"})
        tree->Items()->Add(nullptr, text);
    tree->Handle()->show();
    return tree;
}

// Sends a drag event of type to the tree's client area; true when the tree accepted it.
bool sendDrag(TCustomTreeView& tree, QEvent::Type type, QPoint point, const QMimeData* mime)
{
    QWidget* viewport = tree.Handle()->viewport();
    if (type == QEvent::DragLeave) {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(viewport, &leave);
        return false;
    }
    if (type == QEvent::Drop) {
        QDropEvent drop(QPointF(point), Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        drop.ignore();
        QCoreApplication::sendEvent(viewport, &drop);
        return drop.isAccepted();
    }
    QDragMoveEvent move(point, Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier, type);
    move.ignore();
    QCoreApplication::sendEvent(viewport, &move);
    return move.isAccepted();
}

// Ends the drag that QDrag::exec is running, as the Escape key does.
void cancelDragSoon(bool* fired)
{
    QTimer::singleShot(0, [fired] {
        *fired = true;
        QVERIFY(DragSession::Active());
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::topLevelWidgets().first(),
                        Qt::Key_Escape);
    });
}

} // namespace

class TestTreeDrag : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void dragOverDecidesDrop_data();
    void dragOverDecidesDrop();
    void statesComeInOrder();
    void foreignTokenIsIgnored_data();
    void foreignTokenIsIgnored();
    void beginDragImmediateCancelled();
    void dropEndsWithTarget();
    void automaticModeWaitsForDistance_data();
    void automaticModeWaitsForDistance();

private:
    std::vector<OverCall> overs_;
    std::vector<DropCall> drops_;
};

void TestTreeDrag::cleanup()
{
    overs_.clear();
    drops_.clear();
    DragSession::End();
}

void TestTreeDrag::dragOverDecidesDrop_data()
{
    QTest::addColumn<bool>("handler");
    QTest::addColumn<bool>("accept");   // what the handler leaves in Accept
    QTest::addColumn<bool>("dropped");
    QTest::newRow("accepted") << true << true << true;
    QTest::newRow("refused") << true << false << false;
    QTest::newRow("no handler") << false << true << false;
}

void TestTreeDrag::dragOverDecidesDrop()
{
    QFETCH(bool, handler);
    QFETCH(bool, accept);
    QFETCH(bool, dropped);
    auto source = makeTree(0);
    auto target = makeTree(220);
    if (handler)
        target->OnDragOver = [&, accept](TObject* sender, TObject* src, int x, int y, TDragState state, bool& acc) {
            overs_.push_back({sender, src, x, y, state, acc});
            acc = accept;
        };
    target->OnDragDrop = [&](TObject* sender, TObject* src, int x, int y) { drops_.push_back({sender, src, x, y}); };

    std::unique_ptr<QMimeData> mime(DragSession::Begin(source.get()));
    QVERIFY(mime);
    QCOMPARE(sendDrag(*target, QEvent::DragEnter, QPoint(10, 12), mime.get()), dropped);
    QCOMPARE(sendDrag(*target, QEvent::DragMove, QPoint(30, 40), mime.get()), dropped);
    QCOMPARE(sendDrag(*target, QEvent::Drop, QPoint(31, 41), mime.get()), dropped);

    if (handler) {
        QCOMPARE(overs_.size(), std::size_t(2));
        for (const OverCall& call : overs_) {
            QCOMPARE(call.sender, static_cast<TObject*>(target.get()));
            QCOMPARE(call.source, static_cast<TObject*>(source.get()));
            QVERIFY(call.acceptIn);
        }
        QCOMPARE(overs_[1].x, 30);
        QCOMPARE(overs_[1].y, 40);
    }
    if (dropped) {
        QCOMPARE(drops_.size(), std::size_t(1));
        QCOMPARE(drops_[0].sender, static_cast<TObject*>(target.get()));
        QCOMPARE(drops_[0].source, static_cast<TObject*>(source.get()));
        QCOMPARE(drops_[0].x, 31);
        QCOMPARE(drops_[0].y, 41);
        QCOMPARE(DragSession::Target(), static_cast<TObject*>(target.get()));
        QCOMPARE(DragSession::TargetPoint(), QPoint(31, 41));
    } else {
        QVERIFY(drops_.empty());
        QVERIFY(!DragSession::Target());
    }
}

void TestTreeDrag::statesComeInOrder()
{
    auto source = makeTree(0);
    auto target = makeTree(220);
    target->OnDragOver = [&](TObject* sender, TObject* src, int x, int y, TDragState state, bool& acc) {
        overs_.push_back({sender, src, x, y, state, acc});
    };
    std::unique_ptr<QMimeData> mime(DragSession::Begin(source.get()));
    sendDrag(*target, QEvent::DragEnter, QPoint(5, 6), mime.get());
    sendDrag(*target, QEvent::DragMove, QPoint(7, 8), mime.get());
    sendDrag(*target, QEvent::DragMove, QPoint(9, 10), mime.get());
    sendDrag(*target, QEvent::DragLeave, QPoint(), mime.get());
    // A second leave without a new enter has nothing to report.
    sendDrag(*target, QEvent::DragLeave, QPoint(), mime.get());

    QCOMPARE(overs_.size(), std::size_t(4));
    const TDragState states[] = {TDragState::dsDragEnter, TDragState::dsDragMove, TDragState::dsDragMove,
                                 TDragState::dsDragLeave};
    const QPoint points[] = {{5, 6}, {7, 8}, {9, 10}, {9, 10}};
    for (std::size_t i = 0; i < overs_.size(); ++i) {
        QCOMPARE(overs_[i].state, states[i]);
        QCOMPARE(QPoint(overs_[i].x, overs_[i].y), points[i]);
    }
    // After the leave a drop is not taken.
    QVERIFY(!sendDrag(*target, QEvent::Drop, QPoint(9, 10), mime.get()));
}

void TestTreeDrag::foreignTokenIsIgnored_data()
{
    QTest::addColumn<bool>("running");   // a drag of ours is running meanwhile
    QTest::newRow("own drag running") << true;
    QTest::newRow("no drag running") << false;
}

void TestTreeDrag::foreignTokenIsIgnored()
{
    QFETCH(bool, running);
    auto source = makeTree(0);
    auto target = makeTree(220);
    target->OnDragOver = [&](TObject* sender, TObject* src, int x, int y, TDragState state, bool& acc) {
        overs_.push_back({sender, src, x, y, state, acc});
    };
    target->OnDragDrop = [&](TObject* sender, TObject* src, int x, int y) { drops_.push_back({sender, src, x, y}); };
    std::unique_ptr<QMimeData> own;
    if (running)
        own.reset(DragSession::Begin(source.get()));
    QMimeData foreign;
    foreign.setData(DragSession::MimeType, QByteArray(16, 'x'));
    QVERIFY(!sendDrag(*target, QEvent::DragEnter, QPoint(5, 5), &foreign));
    QVERIFY(!sendDrag(*target, QEvent::DragMove, QPoint(6, 6), &foreign));
    QVERIFY(!sendDrag(*target, QEvent::Drop, QPoint(6, 6), &foreign));
    QVERIFY(overs_.empty());
    QVERIFY(drops_.empty());
    QVERIFY(!DragSession::Target());
    if (running) {
        // The same tree still takes the real drag.
        QVERIFY(sendDrag(*target, QEvent::DragEnter, QPoint(5, 5), own.get()));
        QCOMPARE(overs_.size(), std::size_t(1));
    }
}

void TestTreeDrag::beginDragImmediateCancelled()
{
    auto source = makeTree(0);
    source->Handle()->setFocus();
    std::vector<std::string> log;
    TObject* endTarget = source.get();
    source->OnStartDrag = [&](TObject* sender, TDragObject*& object) {
        QCOMPARE(sender, static_cast<TObject*>(source.get()));
        QVERIFY(!object);
        log.push_back("start");
    };
    source->OnEndDrag = [&](TObject* sender, TObject* target, int, int) {
        QCOMPARE(sender, static_cast<TObject*>(source.get()));
        endTarget = target;
        log.push_back("end");
    };
    bool fired = false;
    cancelDragSoon(&fired);
    source->BeginDrag(true);
    QVERIFY(fired);
    QCOMPARE(log, (std::vector<std::string>{"start", "end"}));
    QVERIFY(!endTarget);
    QVERIFY(!source->Dragging());
    QVERIFY(!DragSession::Active());
}

void TestTreeDrag::dropEndsWithTarget()
{
    auto source = makeTree(0);
    auto target = makeTree(220);
    source->Handle()->setFocus();
    TDragObject object;
    source->OnStartDrag = [&](TObject*, TDragObject*& dragObject) { dragObject = &object; };
    target->OnDragOver = [](TObject*, TObject*, int, int, TDragState, bool&) {};
    target->OnDragDrop = [&](TObject* sender, TObject* src, int x, int y) { drops_.push_back({sender, src, x, y}); };
    TObject* endTarget = nullptr;
    QPoint endPoint;
    source->OnEndDrag = [&](TObject*, TObject* t, int x, int y) {
        endTarget = t;
        endPoint = QPoint(x, y);
    };
    bool fired = false;
    QTimer::singleShot(0, [&] {
        fired = true;
        // The running drag's own data, dropped on the other tree, then the drag is let go.
        auto* drag = source->Handle()->viewport()->findChild<QDrag*>();
        QVERIFY(drag);
        QVERIFY(sendDrag(*target, QEvent::DragEnter, QPoint(20, 25), drag->mimeData()));
        QVERIFY(sendDrag(*target, QEvent::Drop, QPoint(21, 26), drag->mimeData()));
        QTest::keyClick(source->Handle(), Qt::Key_Escape);
    });
    source->BeginDrag(true);
    QVERIFY(fired);
    QCOMPARE(drops_.size(), std::size_t(1));
    QCOMPARE(drops_[0].source, static_cast<TObject*>(&object));
    QCOMPARE(endTarget, static_cast<TObject*>(target.get()));
    QCOMPARE(endPoint, QPoint(21, 26));
}

void TestTreeDrag::automaticModeWaitsForDistance_data()
{
    QTest::addColumn<TDragMode>("mode");
    QTest::addColumn<bool>("starts");
    QTest::newRow("automatic") << TDragMode::dmAutomatic << true;
    QTest::newRow("manual") << TDragMode::dmManual << false;
}

void TestTreeDrag::automaticModeWaitsForDistance()
{
    QFETCH(TDragMode, mode);
    QFETCH(bool, starts);
    auto source = makeTree(0);
    QVERIFY(QTest::qWaitForWindowExposed(source->Handle()));
    source->SetDragMode(mode);
    int startCount = 0;
    int endCount = 0;
    source->OnStartDrag = [&](TObject*, TDragObject*&) { ++startCount; };
    source->OnEndDrag = [&](TObject*, TObject*, int, int) { ++endCount; };
    QWidget* viewport = source->Handle()->viewport();
    const QPoint press(20, 10);

    // A release before the drag distance is reached ends the waiting drag.
    QTest::mousePress(viewport, Qt::LeftButton, {}, press);
    QCOMPARE(source->Dragging(), starts);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, press);
    QVERIFY(!source->Dragging());
    QCOMPARE(startCount, 0);

    QTest::mousePress(viewport, Qt::LeftButton, {}, press);
    QMouseEvent nearMove(QEvent::MouseMove, press + QPoint(1, 0), viewport->mapToGlobal(press + QPoint(1, 0)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &nearMove);
    QCOMPARE(startCount, 0);
    QCOMPARE(source->Dragging(), starts);

    bool fired = false;
    if (starts)
        cancelDragSoon(&fired);
    const QPoint far = press + QPoint(QApplication::startDragDistance() + 5, 0);
    QMouseEvent farMove(QEvent::MouseMove, far, viewport->mapToGlobal(far), Qt::NoButton, Qt::LeftButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &farMove);
    QCOMPARE(fired, starts);
    QCOMPARE(startCount, starts ? 1 : 0);
    QCOMPARE(endCount, starts ? 1 : 0);
    QVERIFY(!source->Dragging());
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, far);
}

QTEST_MAIN(TestTreeDrag)
#include "tst_treedrag.moc"
