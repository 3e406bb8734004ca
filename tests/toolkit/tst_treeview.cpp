// The tree view: node structure and its depth-first index, deletion notices, the expanding hook for
// the program's and the user's expansions, the change step, clicks, drop targets, overlay icons
// and the window's lifecycle.
#include "toolkit/TreeView.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QTreeWidget>

using namespace toolkit;

namespace {

// Logs the virtual calls in the order they come and passes them on to the base class, so a test
// can check the sequence while the public events still work. Most tests clear the log just before
// the step they examine.
class Tree : public TCustomTreeView {
public:
    std::vector<std::string> log;
    std::function<bool(TTreeNode*)> expandHook;   // runs inside CanExpand; false refuses
    int creates = 0;
    int destroys = 0;

    using TCustomTreeView::RecreateWnd;

protected:
    bool CanExpand(TTreeNode* n) override
    {
        // The suffix marks a hook that runs on a node already expanded, so a comparison with plain
        // "expanding P" fails in that case.
        log.push_back("expanding " + n->Text() + (n->Expanded() ? " (expanded)" : ""));
        // A refusal here ends the matter before the base class is asked.
        if (expandHook && !expandHook(n))
            return false;
        return TCustomTreeView::CanExpand(n);
    }
    void Expand(TTreeNode* n) override
    {
        log.push_back("expanded " + n->Text());
        TCustomTreeView::Expand(n);
    }
    void Change(TTreeNode* n) override
    {
        // The node is null when the selection has moved to nothing, as after clearing the tree.
        log.push_back("change " + (n ? n->Text() : std::string("nil")));
        TCustomTreeView::Change(n);
    }
    void Click() override
    {
        log.push_back("click");
        TCustomTreeView::Click();
    }
    void CreateWnd() override
    {
        ++creates;
        TCustomTreeView::CreateWnd();
    }
    // Counts window rebuilds, not the tree's end: a call made from the base class's destructor
    // would no longer reach this override.
    void DestroyWnd() override
    {
        ++destroys;
        TCustomTreeView::DestroyWnd();
    }
};

// Goes by absolute index from 0 to Count() - 1, so it tests the numbering of the nodes rather than
// their parent and sibling links.
std::vector<std::string> depthFirst(const TTreeNodes* items)
{
    std::vector<std::string> texts;
    for (int i = 0; i < items->Count(); ++i)
        texts.push_back(items->Item(i)->Text());
    return texts;
}

// Returns a point in viewport coordinates. Rows are told apart by caption, so the captions in view
// must differ, and a node that is not in view gives 0, 0.
QPoint centreOf(QTreeWidget* w, TTreeNode* node)
{
    // The node's row: walk the visible rows from the top until the caption matches.
    for (int y = 0; y < w->viewport()->height(); ++y)
        if (QTreeWidgetItem* item = w->itemAt(QPoint(w->viewport()->width() / 2, y)))
            if (item->text(0) == QString::fromStdString(node->Text()))
                return w->visualItemRect(item).center();
    return {};
}

// A double click as a window system delivers it: press, release, press with a double-click, release.
void doubleClick(QWidget* w, QPoint at)
{
    // This first press and release count as an ordinary click, so the node is selected before the
    // double click proper.
    QTest::mousePress(w, Qt::LeftButton, {}, at);
    QTest::mouseRelease(w, Qt::LeftButton, {}, at);
    QMouseEvent press(QEvent::MouseButtonDblClick, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QTest::mouseRelease(w, Qt::LeftButton, {}, at);
}

// One flat colour makes the source image recognisable from a single pixel.
QPixmap solid(QColor c, int size = 16)
{
    QPixmap p(size, size);
    p.fill(c);
    return p;
}

} // namespace

// Every test builds its own Tree. Those that send mouse or key input first size and show the
// window and wait until it is exposed, because positions of rows exist only once it is laid out.
// The others work on nodes without showing anything.
class TestTreeView : public QObject {
    Q_OBJECT

private slots:
    void depthFirstIndexAndSiblings();
    void deletionNotices_data();
    void deletionNotices();
    void programExpansionGoesThroughHook_data();
    void programExpansionGoesThroughHook();
    void userExpansionGoesThroughHook_data();
    void userExpansionGoesThroughHook();
    void selectingExpandsAncestorsThroughHook();
    void selectingANodeItsAncestorRereadsSelectsNothing();
    void userSelectionRunsChangeThenClick();
    void deletedSelectionMovesToNeighbour_data();
    void deletedSelectionMovesToNeighbour();
    void changingCanRefuse();
    void deleteChildrenClearsMarkAndCollapses();
    void iconsWithOverlay();
    void sharedImageSource();
    void iconsAtTheScreensScale_data();
    void iconsAtTheScreensScale();
    void dropTargetAndNodeAtPoint();
    void windowLifecycle();
    void updateBracketNests();
    void editingFollowsReadOnlyAndEvents();
};

void TestTreeView::depthFirstIndexAndSiblings()
{
    Tree t;
    TTreeNodes* items = t.Items();
    QCOMPARE(items->Count(), 0);
    // Asking for the node collection and its count creates no window; adding the first node does.
    QVERIFY(!t.HandleAllocated());

    TTreeNode* a = items->Add(nullptr, "A");
    QVERIFY(t.HandleAllocated());
    // Add places the new node last among the siblings of the node given, so B goes to the top
    // level beside A and not below it.
    TTreeNode* b = items->Add(a, "B");
    TTreeNode* a1 = items->AddChild(a, "A1");
    items->AddChild(a1, "A1a");
    TTreeNode* a2 = items->AddChild(a, "A2");
    // Insert puts the new node directly before b.
    TTreeNode* ab = items->Insert(b, "AB");
    TTreeNode* c = items->Add(nullptr, "C");

    QCOMPARE(depthFirst(items), (std::vector<std::string>{"A", "A1", "A1a", "A2", "AB", "B", "C"}));
    // Depth first, A is 0, A1 is 1 and its child A1a is 2, which makes A2 number 3.
    QCOMPARE(a2->AbsoluteIndex(), 3);
    QCOMPARE(items->GetFirstNode(), a);
    QCOMPARE(a->GetNextSibling(), ab);
    QCOMPARE(ab->GetNextSibling(), b);
    QCOMPARE(b->GetPrevSibling(), ab);
    QCOMPARE(c->GetPrevSibling(), b);
    QCOMPARE(a1->GetNextSibling(), a2);
    QCOMPARE(a2->Parent(), a);
    QCOMPARE(a2->Level(), 1);
    // Index() counts among siblings only: at the top level A is 0 and AB is 1.
    QCOMPARE(ab->Index(), 1);

    // A1a goes with its parent, so the two deletions take seven nodes down to four.
    a1->Delete();
    ab->Delete();
    QCOMPARE(depthFirst(items), (std::vector<std::string>{"A", "A2", "B", "C"}));
    QCOMPARE(a->GetFirstChild(), a2);
    QVERIFY(!a2->GetPrevSibling());
    QCOMPARE(a->GetNextSibling(), b);
    QCOMPARE(b->GetPrevSibling(), a);
    // Four nodes are left, so 4 is one past the end. An index outside the range gives nullptr on
    // either side.
    QCOMPARE(items->Item(4), nullptr);
    QCOMPARE(items->Item(-1), nullptr);
}

void TestTreeView::deletionNotices_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("notices");
    QTest::addColumn<QStringList>("left");
    // Notices come from the bottom up: X1 and X2 before their parent X, then Y, and R last. A
    // handler can thus still reach the parent of the node it is told about.
    QTest::newRow("delete node") << "delete" << QStringList{"X1", "X2", "X", "Y", "R"} << QStringList{"S"};
    QTest::newRow("delete children") << "children" << QStringList{"X1", "X2", "X", "Y"} << QStringList{"R", "S"};
    QTest::newRow("clear") << "clear" << QStringList{"X1", "X2", "X", "Y", "R", "S"} << QStringList{};
}

void TestTreeView::deletionNotices()
{
    QFETCH(QString, operation);
    QFETCH(QStringList, notices);
    QFETCH(QStringList, left);

    Tree t;
    TTreeNodes* items = t.Items();
    // Owns the strings, as a node holds only a plain pointer. Each string is allocated by itself,
    // so its address stays good when the vector grows.
    std::vector<std::unique_ptr<std::string>> data;
    auto add = [&](TTreeNode* parent, const std::string& text) {
        TTreeNode* n = items->AddChild(parent, text);
        data.push_back(std::make_unique<std::string>(text));
        n->SetData(data.back().get());
        return n;
    };
    TTreeNode* r = add(nullptr, "R");
    TTreeNode* x = add(r, "X");
    add(x, "X1");
    add(x, "X2");
    add(r, "Y");
    add(nullptr, "S");

    QStringList seen;
    t.OnDeletion = [&](TObject* sender, TTreeNode* node) {
        // The sender is the node collection and not the tree.
        QCOMPARE(sender, static_cast<TObject*>(items));
        // The node and its data are still readable when the notice comes.
        QCOMPARE(*static_cast<std::string*>(node->Data()), node->Text());
        seen << QString::fromStdString(node->Text());
    };
    if (operation == "delete")
        r->Delete();
    else if (operation == "children")
        r->DeleteChildren();
    else
        items->Clear();
    QCOMPARE(seen, notices);
    QStringList remaining;
    for (const std::string& s : depthFirst(items))
        remaining << QString::fromStdString(s);
    QCOMPARE(remaining, left);
}

void TestTreeView::programExpansionGoesThroughHook_data()
{
    QTest::addColumn<bool>("allow");
    QTest::newRow("allowed") << true;
    QTest::newRow("refused") << false;
}

void TestTreeView::programExpansionGoesThroughHook()
{
    QFETCH(bool, allow);
    Tree t;
    TTreeNode* p = t.Items()->Add(nullptr, "P");
    // An empty child gives P something to expand; the hook replaces it with the real children.
    t.Items()->AddChild(p, "");
    int onExpanded = 0;
    t.OnExpanded = [&](TObject*, TTreeNode*) { ++onExpanded; };
    // The hook deletes children while the expansion is under way, so the tree must not keep a
    // pointer to a child across this call.
    t.expandHook = [&](TTreeNode* n) {
        // The hook may replace the children before anything shows them.
        n->DeleteChildren();
        t.Items()->AddChild(n, "one");
        t.Items()->AddChild(n, "two");
        return allow;
    };
    p->Expand();
    QCOMPARE(t.log.front(), std::string("expanding P"));
    QCOMPARE(p->Expanded(), allow);
    QCOMPARE(onExpanded, allow ? 1 : 0);
    // A refusal stops the expansion but does not undo what the hook did to the children.
    QCOMPARE(depthFirst(t.Items()), (std::vector<std::string>{"P", "one", "two"}));

    // Expanding an expanded node does nothing more.
    t.log.clear();
    p->Expand();
    // After a refusal the node is still collapsed, so the hook is asked again and leaves one
    // entry. An expanded node is not asked.
    QCOMPARE(t.log.size(), allow ? std::size_t(0) : std::size_t(1));
}

void TestTreeView::userExpansionGoesThroughHook_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("allow");
    // Four ways for an expansion to begin outside the node's own Expand. The "qt" one calls the
    // widget directly, and it too has to pass the hook.
    for (const char* how : {"key", "double-click", "button", "qt"}) {
        QTest::newRow(QByteArray(how) + " allowed") << how << true;
        QTest::newRow(QByteArray(how) + " refused") << how << false;
    }
}

void TestTreeView::userExpansionGoesThroughHook()
{
    QFETCH(QString, how);
    QFETCH(bool, allow);
    Tree t;
    QTreeWidget* w = t.Handle();
    w->resize(300, 200);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    TTreeNode* p = t.Items()->Add(nullptr, "P");
    t.Items()->AddChild(p, "");
    // The right arrow key acts on the current node, so P must be selected first.
    t.SetSelected(p);
    int onExpanded = 0;
    t.OnExpanded = [&](TObject*, TTreeNode*) { ++onExpanded; };
    // Starts as true, so the check below also fails if the hook never ran.
    bool sawExpanded = true;
    t.expandHook = [&](TTreeNode* n) {
        // Both the node and the widget's item must still be collapsed while the hook decides.
        sawExpanded = n->Expanded() || w->topLevelItem(0)->isExpanded();
        n->DeleteChildren();
        t.Items()->AddChild(n, "child");
        return allow;
    };
    t.log.clear();
    if (how == "key")
        QTest::keyClick(w, Qt::Key_Right);
    else if (how == "double-click")
        doubleClick(w->viewport(), centreOf(w, p));
    else if (how == "button")
        QTest::mouseClick(w->viewport(), Qt::LeftButton, {}, QPoint(w->indentation() / 2, centreOf(w, p).y()));
    else
        w->expandItem(w->topLevelItem(0));
    // Exactly one question, even for a double click, which is made of four mouse events.
    QCOMPARE(std::count(t.log.begin(), t.log.end(), std::string("expanding P")), 1);
    QVERIFY2(!sawExpanded, "the hook ran on a node already shown expanded");
    QCOMPARE(p->Expanded(), allow);
    QCOMPARE(w->topLevelItem(0)->isExpanded(), allow);
    QCOMPARE(onExpanded, allow ? 1 : 0);
    QCOMPARE(p->GetFirstChild()->Text(), std::string("child"));
}

void TestTreeView::selectingExpandsAncestorsThroughHook()
{
    Tree t;
    TTreeNode* a = t.Items()->Add(nullptr, "A");
    TTreeNode* b = t.Items()->AddChild(a, "B");
    TTreeNode* c = t.Items()->AddChild(b, "C");
    t.Items()->AddChild(c, "");
    t.SetSelected(c);
    // The ancestors open from the top down, each through the hook, and the change comes last. C is
    // only selected: it stays collapsed although it has a child.
    QCOMPARE(t.log, (std::vector<std::string>{"expanding A", "expanded A", "expanding B", "expanded B", "change C"}));
    QVERIFY(a->Expanded());
    QVERIFY(b->Expanded());
    QVERIFY(!c->Expanded());
    QVERIFY(c->Selected());
    QCOMPARE(t.Handle()->currentItem()->text(0), QString("C"));

    // Selecting the selected node again changes nothing.
    t.log.clear();
    // Must not even ask the hook for the ancestors, which are open already.
    c->SetSelected(true);
    QVERIFY(t.log.empty());
}

void TestTreeView::selectingANodeItsAncestorRereadsSelectsNothing()
{
    // A tree that reads children when a node expands replaces the very node being selected.
    Tree t;
    TTreeNode* a = t.Items()->Add(nullptr, "A");
    TTreeNode* b = t.Items()->AddChild(a, "B");
    TTreeNode* c = t.Items()->AddChild(b, "C");
    std::vector<std::string> deleted;
    t.OnDeletion = [&](TObject*, TTreeNode* n) { deleted.push_back(n->Text()); };
    t.expandHook = [&](TTreeNode* n) {
        if (n == a) {
            // This destroys B and C while SetSelected(c) is still running, so b and c are dangling
            // from here on and must not be used.
            n->DeleteChildren();
            t.Items()->AddChild(n, "B");
        }
        return true;
    };
    t.SetSelected(c);
    // C goes before its parent B.
    QCOMPARE(deleted, (std::vector<std::string>{"C", "B"}));
    QCOMPARE(t.Selected(), nullptr);
    QCOMPARE(t.Handle()->currentItem(), nullptr);
    // No change is logged, as nothing was selected before or after. The new B is not expanded
    // either: the walk towards C stops once C is gone.
    QCOMPARE(t.log, (std::vector<std::string>{"expanding A", "expanded A"}));
    QCOMPARE(depthFirst(t.Items()), (std::vector<std::string>{"A", "B"}));
}

void TestTreeView::userSelectionRunsChangeThenClick()
{
    Tree t;
    QTreeWidget* w = t.Handle();
    w->resize(300, 200);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    t.Items()->Add(nullptr, "A");
    TTreeNode* b = t.Items()->Add(nullptr, "B");
    int onClick = 0;
    t.OnClick = [&](TObject*) { ++onClick; };
    QTest::mouseClick(w->viewport(), Qt::LeftButton, {}, centreOf(w, b));
    // The change is reported first, so a click handler already sees the new selection.
    QCOMPARE(t.log, (std::vector<std::string>{"change B", "click"}));
    QCOMPARE(t.Selected(), b);
    QCOMPARE(onClick, 1);

    // A click on the empty area below the nodes is a click without a change.
    t.log.clear();
    // Two rows do not fill the height of 200, so a point just above the lower edge lies below
    // both.
    QTest::mouseClick(w->viewport(), Qt::LeftButton, {}, QPoint(10, w->viewport()->height() - 2));
    QCOMPARE(t.log, (std::vector<std::string>{"click"}));
    QCOMPARE(t.Selected(), b);
}

void TestTreeView::deletedSelectionMovesToNeighbour_data()
{
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("deleted");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("after");
    // Tree: P(X, Y, Z(Z1)), Q
    QTest::newRow("next sibling") << "X" << "X" << "delete" << "Y";
    QTest::newRow("previous sibling") << "Z" << "Z" << "delete" << "Y";
    QTest::newRow("parent") << "Z1" << "Z1" << "delete" << "Z";
    // The neighbour is sought from the deleted node Z, not from the selected Z1 inside it, so the
    // selection goes to Y.
    QTest::newRow("selection below the node") << "Z1" << "Z" << "delete" << "Y";
    QTest::newRow("children of the parent") << "Y" << "P" << "children" << "P";
    QTest::newRow("all") << "Y" << "" << "clear" << "nil";
    // An empty last column means that no change may be reported and the selection stays.
    QTest::newRow("not selected") << "X" << "Q" << "delete" << "";
}

void TestTreeView::deletedSelectionMovesToNeighbour()
{
    QFETCH(QString, selected);
    QFETCH(QString, deleted);
    QFETCH(QString, operation);
    QFETCH(QString, after);
    Tree t;
    TTreeNodes* items = t.Items();
    TTreeNode* p = items->Add(nullptr, "P");
    items->AddChild(p, "X");
    items->AddChild(p, "Y");
    TTreeNode* z = items->AddChild(p, "Z");
    items->AddChild(z, "Z1");
    items->Add(nullptr, "Q");
    auto find = [&](const QString& text) -> TTreeNode* {
        for (int i = 0; i < items->Count(); ++i)
            if (items->Item(i)->Text() == text.toStdString())
                return items->Item(i);
        return nullptr;
    };
    t.SetSelected(find(selected));
    // Selecting a node below P has logged expansions and a change of its own.
    t.log.clear();
    if (operation == "delete")
        find(deleted)->Delete();
    else if (operation == "children")
        find(deleted)->DeleteChildren();
    else
        items->Clear();
    std::vector<std::string> changes;
    for (const std::string& s : t.log)
        if (s.rfind("change", 0) == 0)
            changes.push_back(s);
    if (after.isEmpty()) {
        QVERIFY(changes.empty());
        QCOMPARE(t.Selected(), find(selected));
        return;
    }
    // A single change, straight to the final node: a handler must not see the selection pass
    // through nodes that are about to go.
    QCOMPARE(changes, (std::vector<std::string>{"change " + after.toStdString()}));
    QCOMPARE(t.Selected(), after == "nil" ? nullptr : find(after));
    // The widget's own selection has to agree with the tree's.
    QCOMPARE(t.Handle()->selectedItems().size(), after == "nil" ? 0 : 1);
}

void TestTreeView::changingCanRefuse()
{
    Tree t;
    QTreeWidget* w = t.Handle();
    w->resize(300, 200);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    TTreeNode* a = t.Items()->Add(nullptr, "A");
    TTreeNode* b = t.Items()->Add(nullptr, "B");
    t.SetSelected(a);
    // Refuses B alone, whether the program or the user asks for it.
    t.OnChanging = [&](TObject*, TTreeNode* node, bool& allow) { allow = node != b; };
    t.log.clear();
    t.SetSelected(b);
    QCOMPARE(t.Selected(), a);
    QTest::mouseClick(w->viewport(), Qt::LeftButton, {}, centreOf(w, b));
    QCOMPARE(t.Selected(), a);
    // The widget handles the mouse as well, so its highlight must also be on A after the refusal.
    QCOMPARE(w->selectedItems().value(0)->text(0), QString("A"));
    // The refused SetSelected logged nothing, and the refused mouse click still counts as a click.
    QCOMPARE(t.log, (std::vector<std::string>{"click"}));
}

void TestTreeView::deleteChildrenClearsMarkAndCollapses()
{
    Tree t;
    TTreeNode* p = t.Items()->Add(nullptr, "P");
    QVERIFY(!p->HasChildren());
    // The mark lets a node without children be expanded, so that its children can be read when it
    // opens.
    p->SetHasChildren(true);
    QVERIFY(p->HasChildren());
    p->Expand();
    QVERIFY(p->Expanded());
    QCOMPARE(t.log.front(), std::string("expanding P"));

    p->DeleteChildren();
    // Deleting the children takes back the mark too, even though there were no children to delete.
    QVERIFY(!p->HasChildren());
    QVERIFY(!p->Expanded());
    t.log.clear();
    p->Expand();
    QVERIFY(t.log.empty());   // nothing to expand, so no hook

    // Collapse and expand again: the hook runs for each expansion.
    t.Items()->AddChild(p, "c");
    p->Expand();
    p->Collapse();
    p->Expand();
    // The log was emptied before the expansion that did nothing, so the two entries come from the
    // two expansions here.
    QCOMPARE(std::count(t.log.begin(), t.log.end(), std::string("expanding P")), 2);
}

void TestTreeView::iconsWithOverlay()
{
    TImageList images;
    QCOMPARE(images.Add(QIcon(solid(Qt::red))), 0);
    QCOMPARE(images.Add(QIcon(solid(Qt::green))), 1);
    QPixmap mark(16, 16);
    mark.fill(Qt::transparent);
    // The painter is a temporary that ends with this statement, so painting is finished before the
    // icon takes the pixmap.
    QPainter(&mark).fillRect(0, 0, 4, 4, Qt::blue);
    QCOMPARE(images.Add(QIcon(mark)), 2);
    QVERIFY(images.Overlay(2, 0));
    // Overlay takes an image and a slot. Slot 15 is refused here, and so is image 9 below, since
    // only three images exist.
    QVERIFY(!images.Overlay(2, 15));
    QVERIFY(!images.Overlay(9, 1));
    QCOMPARE(images.OverlayImage(0), 2);
    // Slot 1 stayed empty because the call that named it was refused.
    QCOMPARE(images.OverlayImage(1), -1);

    Tree t;
    t.SetImages(&images);
    TTreeNode* n = t.Items()->Add(nullptr, "N");
    n->SetImageIndex(0);
    n->SetSelectedIndex(1);
    QTreeWidgetItem* item = t.Handle()->topLevelItem(0);
    // Fetches the icon anew on each call, so a changed overlay index shows in the next reading.
    auto pixel = [&](QIcon::Mode mode, QPoint at) {
        const QIcon icon = item->data(0, Qt::DecorationRole).value<QIcon>();
        return icon.pixmap(QSize(16, 16), mode).toImage().pixelColor(at);
    };
    QCOMPARE(pixel(QIcon::Normal, {0, 0}), QColor(Qt::red));
    // The selected index supplies the picture for the icon's Selected mode.
    QCOMPARE(pixel(QIcon::Selected, {10, 10}), QColor(Qt::green));
    n->SetOverlayIndex(0);
    // The mark covers only the upper left 4 x 4 pixels, so 0, 0 shows the overlay and 10, 10 the
    // image beneath it.
    QCOMPARE(pixel(QIcon::Normal, {0, 0}), QColor(Qt::blue));
    QCOMPARE(pixel(QIcon::Normal, {10, 10}), QColor(Qt::red));
    QCOMPARE(pixel(QIcon::Selected, {0, 0}), QColor(Qt::blue));
    QCOMPARE(pixel(QIcon::Selected, {10, 10}), QColor(Qt::green));
    n->SetOverlayIndex(-1);
    QCOMPARE(pixel(QIcon::Normal, {0, 0}), QColor(Qt::red));
}

void TestTreeView::sharedImageSource()
{
    // The list is given a pointer to this source, which is declared first and so is destroyed
    // after the list.
    class Source : public TImageSource {
    public:
        int Count() const override { return 2; }
        QIcon Icon(int index) const override
        {
            return index == 0 ? QIcon(solid(Qt::yellow)) : index == 1 ? QIcon(solid(Qt::cyan)) : QIcon();
        }
        int OverlayImage(int overlay) const override { return overlay == 0 ? 1 : -1; }
    } source;
    TImageList images;
    images.ShareImages(&source);
    QVERIFY(images.SharesImages());
    QCOMPARE(images.Count(), 2);
    // A list that shares another's images takes none of its own, and -1 says so.
    QCOMPARE(images.Add(QIcon(solid(Qt::red))), -1);
    QCOMPARE(images.OverlayImage(0), 1);
    // Image 0 for both the normal and the selected state, and no overlay.
    const QIcon icon = images.NodeIcon(0, 0, -1);
    QCOMPARE(icon.pixmap(16, 16).toImage().pixelColor(5, 5), QColor(Qt::yellow));
    images.ShareImages(nullptr);
    // Back on its own images the list is empty, which also shows that the refused Add stored
    // nothing.
    QCOMPARE(images.Count(), 0);
}

void TestTreeView::iconsAtTheScreensScale_data()
{
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("1x") << 1.0 << QColor(Qt::red);
    QTest::newRow("2x") << 2.0 << QColor(Qt::blue);
}

// A node's icon is composed at the scale of the screen it is painted on, from the images' own
// pictures for that scale (here: red at 16 x 16, blue at 32 x 32), with its overlay on top.
void TestTreeView::iconsAtTheScreensScale()
{
    QFETCH(qreal, scale);
    QFETCH(QColor, colour);
    TImageList images;
    QIcon folder;
    folder.addPixmap(solid(Qt::red, 16));
    folder.addPixmap(solid(Qt::blue, 32));
    QCOMPARE(images.Add(folder), 0);
    // The mark is drawn at 32 x 32, so its 8 x 8 corner becomes 4 x 4 at 1x. The pixel at 0, 0 is
    // green at either scale.
    QPixmap mark(32, 32);
    mark.fill(Qt::transparent);
    QPainter(&mark).fillRect(0, 0, 8, 8, Qt::green);
    QCOMPARE(images.Add(QIcon(mark)), 1);
    QVERIFY(images.Overlay(1, 0));
    const QPixmap shown = images.NodeIcon(0, 0, 0).pixmap(QSize(16, 16), scale);
    // The size asked for is in logical pixels: 16 x 16 at scale 2 gives 32 x 32 real ones.
    QCOMPARE(shown.size(), QSize(16, 16) * scale);
    QCOMPARE(shown.devicePixelRatio(), scale);
    const QImage image = shown.toImage();
    // The corner opposite the mark shows which of the two pictures was used.
    QCOMPARE(image.pixelColor(image.width() - 1, image.height() - 1), colour);
    QCOMPARE(image.pixelColor(0, 0), QColor(Qt::green));
}

void TestTreeView::dropTargetAndNodeAtPoint()
{
    Tree t;
    QTreeWidget* w = t.Handle();
    w->resize(300, 200);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    t.Items()->Add(nullptr, "A");
    TTreeNode* b = t.Items()->Add(nullptr, "B");
    const QPoint at = centreOf(w, b);
    QCOMPARE(t.GetNodeAt(at.x(), at.y()), b);
    QCOMPARE(t.GetNodeAt(10, w->viewport()->height() - 2), nullptr);

    // The drop target is shown through the item's background, which is unset as long as the node
    // is not the target.
    QVERIFY(!w->topLevelItem(1)->data(0, Qt::BackgroundRole).isValid());
    b->SetDropTarget(true);
    QCOMPARE(t.DropTarget(), b);
    QVERIFY(b->DropTarget());
    QVERIFY(w->topLevelItem(1)->data(0, Qt::BackgroundRole).isValid());
    t.SetDropTarget(nullptr);
    QVERIFY(!w->topLevelItem(1)->data(0, Qt::BackgroundRole).isValid());

    b->SetDropTarget(true);
    // The tree must forget a drop target that is deleted, or it would keep a dangling pointer.
    b->Delete();
    QCOMPARE(t.DropTarget(), nullptr);
}

void TestTreeView::windowLifecycle()
{
    Tree t;
    QVERIFY(!t.HandleAllocated());
    // Asking an empty tree for its first node gives nullptr.
    QCOMPARE(t.Items()->GetFirstNode(), nullptr);
    TTreeNode* a = t.Items()->Add(nullptr, "A");
    t.Items()->AddChild(a, "A1");
    // Both nodes went into one window; only the first Add had to create it.
    QCOMPARE(t.creates, 1);
    QTreeWidget* first = t.Handle();
    t.SetSelected(a->GetFirstChild());

    t.RecreateWnd();
    QCOMPARE(t.destroys, 1);
    QCOMPARE(t.creates, 2);
    // A new widget may be given the address of the old one, so the count of creations is what
    // tells that it was rebuilt.
    QVERIFY(t.Handle() != first || t.creates == 2);
    QCOMPARE(depthFirst(t.Items()), (std::vector<std::string>{"A", "A1"}));
    // The nodes and the selection outlast the window and are put into the new one.
    QCOMPARE(t.Handle()->currentItem()->text(0), QString("A1"));

    t.SetBorderStyle(TBorderStyle::bsSingle);
    // The single border is in force already, so setting it again must not rebuild the window.
    QCOMPARE(t.creates, 2);
    t.SetBorderStyle(TBorderStyle::bsNone);
    // A different border does rebuild it, and the nodes have to survive that as well.
    QCOMPARE(t.creates, 3);
    QCOMPARE(t.Handle()->frameShape(), QFrame::NoFrame);
    QCOMPARE(t.Items()->Count(), 2);
}

void TestTreeView::updateBracketNests()
{
    Tree t;
    QTreeWidget* w = t.Handle();
    t.Items()->BeginUpdate();
    t.Items()->BeginUpdate();
    QVERIFY(!w->updatesEnabled());
    t.Items()->EndUpdate();
    // Painting stays off until the outer bracket is closed too.
    QVERIFY(!w->updatesEnabled());
    t.Items()->EndUpdate();
    QVERIFY(w->updatesEnabled());
    // One close too many: the count must stop at 0, because below zero the next BeginUpdate would
    // not turn painting off.
    t.Items()->EndUpdate();
    QCOMPARE(t.Items()->UpdateCount(), 0);
    QVERIFY(w->updatesEnabled());
}

void TestTreeView::editingFollowsReadOnlyAndEvents()
{
    Tree t;
    QTreeWidget* w = t.Handle();
    w->resize(300, 200);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    TTreeNode* a = t.Items()->Add(nullptr, "A");
    QTreeWidgetItem* item = w->topLevelItem(0);
    // Makes the item itself editable, so only the read-only setting and OnEditing are left to
    // refuse.
    item->setFlags(item->flags() | Qt::ItemIsEditable);

    t.SetReadOnly(true);
    // Qt prints this warning when an edit is refused. Announcing it also makes the test fail if it
    // does not appear.
    QTest::ignoreMessage(QtWarningMsg, "edit: editing failed");
    w->editItem(item);
    // An open editor would be a line edit among the widget's children.
    QVERIFY(!w->findChild<QLineEdit*>());

    t.SetReadOnly(false);
    bool allow = false;
    // Reads allow by reference, so setting it to true below changes the answer without a new
    // handler.
    t.OnEditing = [&](TObject*, TTreeNode*, bool& ok) { ok = allow; };
    QTest::ignoreMessage(QtWarningMsg, "edit: editing failed");
    w->editItem(item);
    QVERIFY(!w->findChild<QLineEdit*>());

    allow = true;
    std::string seen;
    t.OnEdited = [&](TObject*, TTreeNode*, std::string& s) {
        seen = s;
        // The handler may alter the text before the node takes it, so "Renamed" is stored as
        // "Renamed!".
        s += "!";
    };
    w->editItem(item);
    auto* editor = w->findChild<QLineEdit*>();
    QVERIFY(editor);
    editor->setText("Renamed");
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits the editor's text by a queued call.
    QTRY_COMPARE(seen, std::string("Renamed"));
    QCOMPARE(a->Text(), std::string("Renamed!"));
}

// Supplies a main that creates the application object before any test runs, as no widget can be
// made without it.
QTEST_MAIN(TestTreeView)
#include "tst_treeview.moc"
