// Dragging within the program between tree views: OnDragOver decides acceptance (no handler
// refuses), OnDragDrop gets the source and the point, the states come enter, move, leave; mime
// data of our type without the running drag's token is ignored; BeginDrag and the automatic mode
// raise OnStartDrag and, when the drag ends, OnEndDrag with the accepting control or nullptr.
// The drag itself runs a scripted course: Qt's needs a windowing system with a pointer.
#include "toolkit/TreeView.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QTreeWidget>

#include <memory>

using namespace toolkit;

Q_DECLARE_METATYPE(TDragState)

namespace {

// The arguments of one OnDragOver call, kept so that they can be checked after the events.
// acceptIn is the value Accept had on entry, before the handler wrote to it.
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

// A shown tree with a few nodes, whose drag runs a scripted course instead of Qt's (which needs a
// windowing system with a pointer): the script sees the running drag and may deliver its data.
class DragTree : public TCustomTreeView {
public:
    // Runs in place of the drag's own loop. Left empty, it stands for a drag that ends without any
    // control taking it.
    std::function<void(QDrag*)> course;
    // Whether the session and the tree both counted as dragging while the drag ran. This has to be
    // noted during the run, since both are over by the time BeginDrag returns.
    bool sessionSeen = false;

protected:
    void RunDrag(QDrag* drag) override
    {
        sessionSeen = DragSession::Active() && Dragging();
        if (course)
            course(drag);
    }
};

// Trees are 200 wide, so left values of 0 and 220 put two of them side by side without overlap.
// The caller owns the tree.
std::unique_ptr<DragTree> makeTree(int left)
{
    auto tree = std::make_unique<DragTree>();
    tree->SetBounds(left, 0, 200, 200);
    for (const char* text : {"one", "two", "three"})
        tree->Items()->Add(nullptr, text);
    tree->Handle()->show();
    return tree;
}

// Sends a drag event of type to the tree's client area; true when the tree took it with a drop
// action. Qt hands moves, drops and leaves to the widget that took the last enter, so each
// sequence of a test ends with a drop or a leave.
bool sendDrag(TCustomTreeView& tree, QEvent::Type type, QPoint point, const QMimeData* mime)
{
    // An item view receives its drag events on the viewport, and the points are in the viewport's
    // coordinates.
    QWidget* viewport = tree.Handle()->viewport();
    if (type == QEvent::DragLeave) {
        // A leave event carries neither point nor data and has no answer to report, so the result
        // is false.
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(viewport, &leave);
        return false;
    }
    if (type == QEvent::Drop) {
        QDropEvent drop(QPointF(point), Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        // The event starts out ignored, so an accepted one afterwards is the tree's own doing.
        drop.ignore();
        QCoreApplication::sendEvent(viewport, &drop);
        return drop.isAccepted();
    }
    // An enter event is a move event with another type and no further data, so this one class
    // serves for both.
    QDragMoveEvent move(point, Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier, type);
    move.ignore();
    QCoreApplication::sendEvent(viewport, &move);
    // Both parts are needed: a tree may accept the event with IgnoreAction, which keeps the moves
    // coming but permits no drop. That counts as a refusal here.
    return move.isAccepted() && move.dropAction() != Qt::IgnoreAction;
}

} // namespace

// Handlers write what they receive into overs_ and drops_, and the tests check these after sending
// events or running a scripted drag. These lists and the static DragSession outlive a single test,
// so cleanup() has to reset them.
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

// Qt Test calls this after every data row, also when a check has failed and left the test early.
// Tests that open a session with Begin and do not close it rely on the End here.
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
    // The accept value has no effect in this row, as no handler is there to pass it on.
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
            // The incoming value is recorded before the next line overwrites it.
            overs_.push_back({sender, src, x, y, state, acc});
            acc = accept;
        };
    target->OnDragDrop = [&](TObject* sender, TObject* src, int x, int y) { drops_.push_back({sender, src, x, y}); };

    // Begin opens the session and returns mime data that the test must free. The same data goes
    // with all three events, because its token ties them to this drag.
    std::unique_ptr<QMimeData> mime(DragSession::Begin(source.get()));
    QVERIFY(mime);
    QCOMPARE(sendDrag(*target, QEvent::DragEnter, QPoint(10, 12), mime.get()), dropped);
    QCOMPARE(sendDrag(*target, QEvent::DragMove, QPoint(30, 40), mime.get()), dropped);
    // The drop is sent even after a refusal, to show that the tree turns it away by itself.
    QCOMPARE(sendDrag(*target, QEvent::Drop, QPoint(31, 41), mime.get()), dropped);

    if (handler) {
        // One call for the enter and one for the move; the drop makes none. The refused row has
        // two as well, so a refused enter must not stop the moves from arriving.
        QCOMPARE(overs_.size(), std::size_t(2));
        for (const OverCall& call : overs_) {
            QCOMPARE(call.sender, static_cast<TObject*>(target.get()));
            QCOMPARE(call.source, static_cast<TObject*>(source.get()));
            // Accept comes in as true, so a handler that leaves it alone accepts the drag.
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
        // The drop leaves its target and point in the session, which is still open here because
        // nothing has ended it.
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
    // This handler does not touch acc, so the drag stays accepted throughout.
    target->OnDragOver = [&](TObject* sender, TObject* src, int x, int y, TDragState state, bool& acc) {
        overs_.push_back({sender, src, x, y, state, acc});
    };
    std::unique_ptr<QMimeData> mime(DragSession::Begin(source.get()));
    sendDrag(*target, QEvent::DragEnter, QPoint(5, 6), mime.get());
    sendDrag(*target, QEvent::DragMove, QPoint(7, 8), mime.get());
    sendDrag(*target, QEvent::DragMove, QPoint(9, 10), mime.get());
    sendDrag(*target, QEvent::DragLeave, QPoint(), mime.get());

    QCOMPARE(overs_.size(), std::size_t(4));
    const TDragState states[] = {TDragState::dsDragEnter, TDragState::dsDragMove, TDragState::dsDragMove,
                                 TDragState::dsDragLeave};
    // The leave event has no point of its own, so the last move's point, 9, 10, is reported again.
    const QPoint points[] = {{5, 6}, {7, 8}, {9, 10}, {9, 10}};
    for (std::size_t i = 0; i < overs_.size(); ++i) {
        QCOMPARE(overs_[i].state, states[i]);
        QCOMPARE(QPoint(overs_[i].x, overs_[i].y), points[i]);
    }
}

void TestTreeDrag::foreignTokenIsIgnored_data()
{
    // Chooses which data is sent and whether a session is open: 0 for foreign data in the middle
    // of a real drag, 1 for foreign data with no drag, 2 for data whose drag is over.
    QTest::addColumn<int>("mode");
    QTest::newRow("wrong token during own drag") << 0;
    QTest::newRow("wrong token, no drag") << 1;
    QTest::newRow("token of an ended drag") << 2;
}

void TestTreeDrag::foreignTokenIsIgnored()
{
    QFETCH(int, mode);
    auto source = makeTree(0);
    auto target = makeTree(220);
    target->OnDragOver = [&](TObject* sender, TObject* src, int x, int y, TDragState state, bool& acc) {
        overs_.push_back({sender, src, x, y, state, acc});
    };
    target->OnDragDrop = [&](TObject* sender, TObject* src, int x, int y) { drops_.push_back({sender, src, x, y}); };
    QMimeData wrong;
    // The mime type is right but the bytes are not the token of a drag, so checking the type alone
    // would let this through.
    wrong.setData(DragSession::MimeType, QByteArray(16, 'x'));
    if (mode == 0) {
        // The real drag is over the tree; events with a wrong token in between are not its.
        std::unique_ptr<QMimeData> own(DragSession::Begin(source.get()));
        // A proper enter comes first, so the wrong events meet a tree that is already accepting a
        // drag.
        QVERIFY(sendDrag(*target, QEvent::DragEnter, QPoint(5, 5), own.get()));
        QVERIFY(!sendDrag(*target, QEvent::DragMove, QPoint(6, 6), &wrong));
        QVERIFY(!sendDrag(*target, QEvent::Drop, QPoint(6, 6), &wrong));
        // Only the proper enter reached the handler.
        QCOMPARE(overs_.size(), std::size_t(1));
    } else {
        std::unique_ptr<QMimeData> stale;
        if (mode == 2) {
            // The data outlives its session: its token was good once and must stop counting when
            // the session ends.
            stale.reset(DragSession::Begin(source.get()));
            DragSession::End();
        }
        QVERIFY(!sendDrag(*target, QEvent::DragEnter, QPoint(5, 5), mode == 2 ? stale.get() : &wrong));
        QVERIFY(overs_.empty());
    }
    QVERIFY(drops_.empty());
    // Holds for all three modes: no foreign drop was recorded as the session's target either.
    QVERIFY(!DragSession::Target());
}

void TestTreeDrag::beginDragImmediateCancelled()
{
    auto source = makeTree(0);
    std::vector<std::string> log;
    // Starts as the source rather than nullptr, so the check for nullptr below also proves that
    // OnEndDrag wrote to it.
    TObject* endTarget = source.get();
    source->OnStartDrag = [&](TObject* sender, TDragObject*& object) {
        QCOMPARE(sender, static_cast<TObject*>(source.get()));
        // No drag object is given at first; the handler may put its own here, as
        // dropEndsWithTarget does.
        QVERIFY(!object);
        log.push_back("start");
    };
    source->course = [&](QDrag* drag) {
        QVERIFY(drag->mimeData());
        // While the drag runs, its mime data leads back to the tree that began it.
        QCOMPARE(DragSession::SourceOf(drag->mimeData()), static_cast<TObject*>(source.get()));
        log.push_back("run");
    };
    source->OnEndDrag = [&](TObject* sender, TObject* target, int, int) {
        QCOMPARE(sender, static_cast<TObject*>(source.get()));
        endTarget = target;
        log.push_back("end");
    };
    // With true the whole drag runs inside this call, so the log is complete when it returns.
    source->BeginDrag(true);
    QVERIFY(source->sessionSeen);
    QCOMPARE(log, (std::vector<std::string>{"start", "run", "end"}));
    QVERIFY(!endTarget);
    QVERIFY(!source->Dragging());
    QVERIFY(!DragSession::Active());
}

void TestTreeDrag::dropEndsWithTarget()
{
    auto source = makeTree(0);
    auto target = makeTree(220);
    // A local object, so it must last until the drag has ended and is not the tree's to delete.
    TDragObject object;
    source->OnStartDrag = [&](TObject*, TDragObject*& dragObject) { dragObject = &object; };
    // An empty handler is enough to accept, because the flag comes in as true. Having no handler
    // at all would refuse.
    target->OnDragOver = [](TObject*, TObject*, int, int, TDragState, bool&) {};
    target->OnDragDrop = [&](TObject* sender, TObject* src, int x, int y) { drops_.push_back({sender, src, x, y}); };
    TObject* endTarget = nullptr;
    QPoint endPoint;
    source->OnEndDrag = [&](TObject*, TObject* t, int x, int y) {
        endTarget = t;
        endPoint = QPoint(x, y);
    };
    source->course = [&](QDrag* drag) {
        QVERIFY(sendDrag(*target, QEvent::DragEnter, QPoint(20, 25), drag->mimeData()));
        QVERIFY(sendDrag(*target, QEvent::Drop, QPoint(21, 26), drag->mimeData()));
    };
    source->BeginDrag(true);
    QCOMPARE(drops_.size(), std::size_t(1));
    // Once OnStartDrag has supplied an object, the drop handler receives that object as its source
    // and not the tree.
    QCOMPARE(drops_[0].source, static_cast<TObject*>(&object));
    QCOMPARE(endTarget, static_cast<TObject*>(target.get()));
    // The drop's point, not the 20, 25 of the enter.
    QCOMPARE(endPoint, QPoint(21, 26));
    QVERIFY(!DragSession::Active());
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
    source->SetDragMode(mode);
    int startCount = 0;
    int endCount = 0;
    source->OnStartDrag = [&](TObject*, TDragObject*&) { ++startCount; };
    source->OnEndDrag = [&](TObject*, TObject*, int, int) { ++endCount; };
    QWidget* viewport = source->Handle()->viewport();
    const QPoint press(20, 10);
    // The event is built by hand to state that the left button is held during the move; the move
    // itself has no button of its own.
    auto move = [viewport](QPoint to) {
        QMouseEvent event(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &event);
    };

    // A release before the drag distance is reached ends the waiting drag.
    QTest::mousePress(viewport, Qt::LeftButton, {}, press);
    // In automatic mode the press alone makes Dragging() true, although OnStartDrag has not been
    // raised yet.
    QCOMPARE(source->Dragging(), starts);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, press);
    QVERIFY(!source->Dragging());

    QTest::mousePress(viewport, Qt::LeftButton, {}, press);
    move(press + QPoint(1, 0));
    // One pixel is less than the drag distance, so the tree is still waiting.
    QCOMPARE(startCount, 0);
    QCOMPARE(source->Dragging(), starts);
    // With a drag distance of 10, for instance, this point lies 15 pixels to the right of the
    // press, at x = 35.
    const QPoint far = press + QPoint(QApplication::startDragDistance() + 5, 0);
    move(far);
    QCOMPARE(startCount, starts ? 1 : 0);
    // The tree has no scripted course, so the drag starts and ends within the same move event.
    QCOMPARE(endCount, starts ? 1 : 0);
    QVERIFY(!source->Dragging());
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, far);
}

QTEST_MAIN(TestTreeDrag)
#include "tst_treedrag.moc"
