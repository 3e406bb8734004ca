// The toolkit's controls: the application object, speed buttons, panels, the track bar, menu
// entries and the extended selection of the row lists.
#include "toolkit/Application.h"
#include "toolkit/Button.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Form.h"
#include "toolkit/ListView.h"
#include "toolkit/Menus.h"
#include "toolkit/MessageBox.h"
#include "toolkit/Panel.h"
#include "toolkit/SpeedButton.h"
#include "toolkit/TrackBar.h"

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QTest>

#include <stdexcept>

using namespace toolkit;

using Rows = std::vector<int>;
// Makes Rows usable as a column type, which Qt Test stores by metatype. The macro specialises a
// template of Qt's and so has to stand outside the unnamed namespace below.
Q_DECLARE_METATYPE(Rows)

namespace {

// Asks the model row by row, from the top down. The result is therefore in ascending order,
// whatever the order of the clicks, and the expected lists must be written that way.
Rows selectedRows(const TRowModel& m)
{
    Rows out;
    for (int i = 0; i < m.Count(); ++i)
        if (m.Selected(i))
            out.push_back(i);
    return out;
}

// A report list of rows "row 0", "row 1", ... alone in a window.
struct ListWindow {
    // The rows are added before the window is shown. Tests that click have to show the window and
    // wait until it is exposed, so that the rows have their places on the screen.
    explicit ListWindow(int rows)
    {
        list.SetBounds(0, 0, 217, 233);
        for (int i = 0; i < rows; ++i)
            list.Items().Add("row " + std::to_string(i));
    }
    // The point is in coordinates of the viewport, so clicks have to be sent to list.viewport()
    // and not to the list, whose header and frame would shift them.
    QPoint rowCentre(int row) const { return list.visualRect(list.Items().index(row, 0)).center(); }

    // The order of the two members matters: the list is destroyed first and takes itself out of
    // the window. The other way round, the window would delete a child that was never allocated
    // with new.
    QWidget window;
    TListView list{nullptr, &window};
};

} // namespace

// The controls are driven as a user would drive them, with synthetic clicks and keys, and compared
// with what the same change made by the program does. Message boxes go to a responder that stores
// them in a list shared by the tests, so no modal box halts the run. The test that wants real
// boxes takes the responder away first.
class TestControls : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and every table row, so each starts with an
    // empty list and the same title.
    void init()
    {
        boxes.clear();
        Application().SetTitle("Quillo");
        SetBoxResponder([this](const TBoxRecord& b) { boxes.push_back(b); });
    }
    // Runs after a failed test as well. The responder holds a pointer to this object and must not
    // outlive the test.
    void cleanup() { SetBoxResponder(nullptr); }

    void guardShowsEscapingErrors_data()
    {
        QTest::addColumn<bool>("standard");
        QTest::newRow("std::exception") << true;
        QTest::newRow("anything else") << false;
    }

    void guardShowsEscapingErrors()
    {
        QFETCH(bool, standard);
        bool after = false;
        Application().Guard([&] {
            if (standard)
                throw std::runtime_error("Cannot read the folder.");
            // An int has no what() to show; the guard must catch it all the same and put some text
            // of its own in the box.
            throw 42;
        });
        after = true;
        // Reached only when Guard() returns normally; an exception that got through would have
        // left the function.
        QVERIFY(after);
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].Kind, TBoxKind::Error);
        QCOMPARE(boxes[0].Caption, std::string("Quillo"));
        if (standard)
            QCOMPARE(boxes[0].Text, std::string("Cannot read the folder."));
        else
            QVERIFY(!boxes[0].Text.empty());
    }

    // The boxes and the open dialog belong to the main window; the message box stays centred on
    // the screen.
    void boxesAndDialogsAreChildrenOfTheMainForm()
    {
        // Takes back what init() set up, because this test needs the real widgets.
        SetBoxResponder(nullptr);
        SetDialogResponder(nullptr);
        TForm form(200, 100, 20);
        form.show();
        QCOMPARE(Application().MainForm(), &form);
        {
            // A second form must not take over as main form, neither while it exists nor when it
            // is destroyed.
            TForm second(100, 50, 20);
            QCOMPARE(Application().MainForm(), &form);
        }

        QWidget* boxParent = nullptr;
        QPoint boxCentre;
        // Queued before the box opens, because ShowMessage() blocks. The timer fires inside the
        // box's own event loop, where the box is the active modal widget, and accept() ends that
        // loop. The results are kept outside the lambda and compared after the call has returned.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            boxParent = box->parentWidget();
            boxCentre = box->geometry().center();
            box->accept();
        });
        ShowMessage("Hello");
        QCOMPARE(boxParent, &form);
        // The horizontal and vertical distances together may be up to 8 pixels.
        QVERIFY((boxCentre - QGuiApplication::primaryScreen()->geometry().center()).manhattanLength() <= 8);

        QWidget* dialogParent = nullptr;
        // The same arrangement for the file dialog; rejecting it is what makes Execute() return
        // false.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            dialogParent = dialog->parentWidget();
            dialog->reject();
        });
        TOpenDialog open(nullptr, "OpenDialog1");
        QVERIFY(!open.Execute());
        QCOMPARE(dialogParent, &form);
    }

    void unassignedEventIsSkipped()
    {
        std::function<void(TObject*)> empty;
        // Calling an empty std::function would throw std::bad_function_call, so Fire() has to test
        // it first. The cast gives the null sender a type that matches the event's argument.
        Fire(empty, static_cast<TObject*>(nullptr));
        QVERIFY(boxes.empty());
    }

    void busyCursor()
    {
        QVERIFY(!QGuiApplication::overrideCursor());
        {
            // The cursor lasts as long as this object; the inner block ends it before the checks
            // that follow.
            TBusyCursor busy;
            QCOMPARE(Application().Cursor(), TCursor::HourGlass);
            QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
            // Qt keeps override cursors on a stack. If setting the same cursor again pushed a
            // second one, a wait cursor would be left over when the block ends.
            Application().SetCursor(TCursor::HourGlass);
        }
        QCOMPARE(Application().Cursor(), TCursor::Default);
        QVERIFY(!QGuiApplication::overrideCursor());
        // Going back to the default when it is already set must leave the stack alone too.
        Application().SetCursor(TCursor::Default);
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    void speedButtonLatchesOnClickOnly()
    {
        QWidget window;
        TSpeedButton button(nullptr, &window);
        // The ampersand makes Alt+E the button's shortcut.
        button.SetCaption("R&epeat");
        button.SetBounds(0, 0, 73, 25);
        std::vector<bool> seen;
        button.OnClick = [&](TObject* s) {
            QCOMPARE(s, static_cast<TObject*>(&button));
            seen.push_back(button.Down());
        };
        window.show();
        // Qt delivers shortcuts only in the active window, so being visible is not enough here.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::mouseClick(&button, Qt::LeftButton);
        QTest::keyClick(&window, Qt::Key_E, Qt::AltModifier);
        QTest::mouseClick(&button, Qt::LeftButton);
        QTest::keyClick(&window, Qt::Key_E, Qt::AltModifier);
        // The mouse changes the state before OnClick runs, while the shortcut raises OnClick and
        // leaves the state alone. Click, Alt+E, click, Alt+E thus give down, still down, up, still
        // up.
        QCOMPARE(seen, (std::vector<bool>{true, true, false, false}));
        QCOMPARE(button.focusPolicy(), Qt::NoFocus);
        // The program's own setting raises nothing.
        button.SetDown(true);
        QVERIFY(button.Down());
        button.SetDown(false);
        // Still the four entries from the user's actions: neither SetDown() call added one.
        QCOMPARE(seen.size(), size_t(4));
    }

    void panelCaption_data()
    {
        QTest::addColumn<bool>("show");
        QTest::newRow("shown") << true;
        QTest::newRow("not shown") << false;
    }

    // A panel paints its caption unless ShowCaption is off; the caption stays its property.
    void panelCaption()
    {
        QFETCH(bool, show);
        TPanel panel(nullptr, nullptr);
        panel.SetBounds(0, 0, 120, 40);
        // With black ground and white text, a pixel that is not black can only come from something
        // painted on the panel. The row with the caption off therefore also demands that nothing
        // else is drawn there.
        panel.SetColor(Qt::black);
        QPalette p = panel.palette();
        p.setColor(QPalette::WindowText, Qt::white);
        panel.setPalette(p);
        panel.SetCaption("Panel1");
        panel.SetShowCaption(show);
        QCOMPARE(panel.Caption(), std::string("Panel1"));
        // grab() renders the panel without it being shown. The fixed format makes the pixel
        // colours comparable.
        const QImage image = panel.grab().toImage().convertToFormat(QImage::Format_RGB32);
        int lit = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                lit += image.pixelColor(x, y) != QColor(Qt::black);
        QCOMPARE(lit > 0, show);
    }

    void trackBarFiresOnlyForTheUser()
    {
        QWidget window;
        TTrackBar bar(nullptr, &window);
        bar.SetBounds(0, 0, 209, 17);
        bar.SetRange(0, 400);
        bar.SetLineSize(0);
        bar.SetPageSize(2);
        std::vector<int> fired;
        bar.OnChange = [&](TObject*) { fired.push_back(bar.Position()); };
        bar.SetPosition(150);
        // Values outside the range are pulled to its nearer end: 900 becomes 400 and -5 becomes 0.
        // None of these calls may raise OnChange, or a program that updates the bar during
        // playback would answer its own changes.
        bar.SetPosition(900);
        QCOMPARE(bar.Position(), 400);
        bar.SetPosition(-5);
        QCOMPARE(bar.Position(), 0);
        QVERIFY(fired.empty());
        bar.SetPosition(10);
        // One page is 2, so the user's step goes from 10 to 12 and is the first to be recorded.
        QTest::keyClick(&bar, Qt::Key_PageUp);
        // With a line step of 0 an arrow is no move: it raises nothing.
        QTest::keyClick(&bar, Qt::Key_Left);
        QCOMPARE(fired, (std::vector<int>{12}));
        // A step counts from Origin, where what the slider shows really is.
        bar.Origin = [] { return std::optional<double>(20.6); };
        // The slider stands at 12, but the step starts from the 20.6 that Origin returns: 20.6 - 2
        // = 18.6, which is rounded to 19. Counting from the slider would have given 10.
        QTest::keyClick(&bar, Qt::Key_PageDown);
        QCOMPARE(fired, (std::vector<int>{12, 19}));
        // End is a target and not a step, so Origin has no part in it.
        QTest::keyClick(&bar, Qt::Key_End);
        QCOMPARE(fired, (std::vector<int>{12, 19, 400}));
    }

    void checkedEntryKeepsItsMarkUntilTheHandlerChangesIt()
    {
        TMenuItem item(nullptr, "mnuElapsed", "Show time &elapsed");
        item.SetChecked(true);
        int clicks = 0;
        item.OnClick = [&](TObject*) { ++clicks; };
        // Qt flips a checkable action when it is triggered. The item has to restore its mark,
        // since here only the handler may change it and this one just counts.
        item.Action()->trigger();
        QCOMPARE(clicks, 1);
        QVERIFY(item.Checked());
        QVERIFY(item.Action()->isChecked());
        item.SetChecked(false);
        item.Action()->trigger();
        QVERIFY(!item.Checked());
        // An unchecked item leaves its action uncheckable, so triggering it gives Qt nothing to
        // flip.
        QVERIFY(!item.Action()->isCheckable());
        QCOMPARE(clicks, 2);
    }

    void separatorAndDisabledEntry()
    {
        TMenuItem sep(nullptr, "N1", "-");
        // A caption of a single dash turns the entry into a separator. The action gets no text,
        // but Caption() still returns the dash.
        QVERIFY(sep.Action()->isSeparator());
        QVERIFY(sep.Action()->text().isEmpty());
        QCOMPARE(sep.Caption(), std::string("-"));
        TMenuItem load(nullptr, "LoadPlaylist1", "&Load Playlist...");
        load.SetEnabled(false);
        QVERIFY(!load.Action()->isEnabled());
    }

    // Clicks and modifiers are read in pairs, so both lists in a row need the same length; 0 means
    // no key held.
    void listSelectsLikeExtendedSelection_data()
    {
        QTest::addColumn<Rows>("clicks");
        QTest::addColumn<QList<int>>("modifiers");
        QTest::addColumn<Rows>("selected");
        QTest::newRow("click") << Rows{2} << QList<int>{0} << Rows{2};
        QTest::newRow("click, click") << Rows{2, 4} << QList<int>{0, 0} << Rows{4};
        QTest::newRow("click, ctrl+click") << Rows{1, 3} << QList<int>{0, int(Qt::ControlModifier)} << Rows{1, 3};
        // The second Ctrl+click takes back the first and leaves an empty selection.
        QTest::newRow("ctrl+click twice") << Rows{1, 1} << QList<int>{int(Qt::ControlModifier), int(Qt::ControlModifier)}
                                          << Rows{};
        QTest::newRow("click, shift+click") << Rows{1, 4} << QList<int>{0, int(Qt::ShiftModifier)} << Rows{1, 2, 3, 4};
        // The range runs from the first click, row 4, up to row 2, and is still reported from the
        // top down.
        QTest::newRow("shift+click upward") << Rows{4, 2} << QList<int>{0, int(Qt::ShiftModifier)} << Rows{2, 3, 4};
    }

    void listSelectsLikeExtendedSelection()
    {
        QFETCH(Rows, clicks);
        QFETCH(QList<int>, modifiers);
        QFETCH(Rows, selected);
        ListWindow w(6);
        TListView& list = w.list;
        list.SetColumns({{"Filename", 200}, {"", 50}});
        w.window.show();
        // Before the window is exposed, the layout may not be final and rowCentre() could miss the
        // row.
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        for (size_t i = 0; i < clicks.size(); ++i)
            QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::KeyboardModifiers(modifiers[qsizetype(i)]),
                              w.rowCentre(clicks[i]));
        QCOMPARE(selectedRows(list.Items()), selected);
        // The list's own count has to agree with what the model says row by row.
        QCOMPARE(list.SelCount(), int(selected.size()));
    }

    void keysMoveAndExtendTheSelection()
    {
        ListWindow w(6);
        TListView& list = w.list;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        // The click makes row 1 the starting point. Down moves to row 2 and selects it alone, two
        // Shift+Down extend from there to rows 2 to 4, and Home drops the range for row 0.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, w.rowCentre(1));
        QTest::keyClick(&list, Qt::Key_Down);
        QCOMPARE(selectedRows(list.Items()), Rows{2});
        QTest::keyClick(&list, Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(&list, Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(selectedRows(list.Items()), (Rows{2, 3, 4}));
        QTest::keyClick(&list, Qt::Key_Home);
        QCOMPARE(selectedRows(list.Items()), Rows{0});
    }

    // A shiftClick of -1 means that no second click follows.
    void rightClickSelectsAnUnselectedRow_data()
    {
        QTest::addColumn<Rows>("selected");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("shiftClick");
        QTest::addColumn<Rows>("selectedAfter");
        QTest::newRow("unselected row") << Rows{1, 4} << 2 << -1 << Rows{2};
        QTest::newRow("selected row") << Rows{1, 4} << 4 << -1 << Rows{1, 4};
        // The right click must also move the starting point of ranges. If it stayed at row 0,
        // Shift+click on row 4 would not give rows 2 to 4.
        QTest::newRow("then shift+click from it") << Rows{0} << 2 << 4 << Rows{2, 3, 4};
    }

    void rightClickSelectsAnUnselectedRow()
    {
        QFETCH(Rows, selected);
        QFETCH(int, row);
        QFETCH(int, shiftClick);
        QFETCH(Rows, selectedAfter);
        ListWindow w(6);
        TListView& list = w.list;
        // Set through the model, so that the right click is the first mouse action the list sees.
        for (int r : selected)
            list.Items().SetSelected(r, true);
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        QTest::mouseClick(list.viewport(), Qt::RightButton, {}, w.rowCentre(row));
        // HitRow() names the row under the pointer even when the selection did not change, as with
        // two rows selected and a right click on one of them.
        QCOMPARE(list.HitRow(), row);
        if (shiftClick >= 0)
            QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ShiftModifier, w.rowCentre(shiftClick));
        QCOMPARE(selectedRows(list.Items()), selectedAfter);
        // Keys pressed after a right click have to reach the list, so it must take the focus for
        // this button too.
        QVERIFY(list.hasFocus());
    }

    void keyDownComesFirst_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("take");
        QTest::addColumn<Rows>("selectedAfter");
        const int none = Qt::NoModifier;
        // The handler gets the key before the list acts on it. If it takes the key, the selection
        // stays on row 1; the next row lets it through, and it moves to row 2.
        QTest::newRow("Down, taken") << int(Qt::Key_Down) << none << 0x28 << true << Rows{1};
        QTest::newRow("Down, left to the list") << int(Qt::Key_Down) << none << 0x28 << false << Rows{2};
        QTest::newRow("Ctrl+A") << int(Qt::Key_A) << int(Qt::ControlModifier) << int('A') << true << Rows{1};
        QTest::newRow("Delete") << int(Qt::Key_Delete) << none << VK_DELETE << true << Rows{1};
        QTest::newRow("Return") << int(Qt::Key_Return) << none << VK_RETURN << true << Rows{1};
        // Return and the keypad's Enter arrive with one and the same code, and the keypad modifier
        // must not appear in the shift state.
        QTest::newRow("Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << VK_RETURN << true << Rows{1};
    }

    void keyDownComesFirst()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, code);
        QFETCH(bool, take);
        QFETCH(Rows, selectedAfter);
        ListWindow w(4);
        TListView& list = w.list;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, w.rowCentre(1));
        std::vector<std::pair<int, TShiftState>> seen;
        // The key comes by reference: setting it to 0 tells the list to ignore it. It is recorded
        // before that, or the code compared below would be 0.
        list.OnKeyDown = [&](TObject* sender, int& k, TShiftState shift) {
            QCOMPARE(sender, static_cast<TObject*>(&list));
            seen.emplace_back(k, shift);
            if (take)
                k = 0;
        };
        QTest::keyClick(&list, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // Ctrl itself comes first, as a key of its own.
        QCOMPARE(seen.size(), size_t((modifiers & Qt::ControlModifier) ? 2 : 1));
        // The last entry is the key itself, whether or not a Ctrl press came before it.
        QCOMPARE(seen.back().first, code);
        QCOMPARE(seen.back().second, (modifiers & Qt::ControlModifier) ? TShiftState{ssCtrl} : TShiftState{});
        QCOMPARE(selectedRows(list.Items()), selectedAfter);
    }

    void listHeaderDoesNotReact()
    {
        TListView list(nullptr, nullptr);
        list.SetColumns({{"Filename", 200}, {"", 50}});
        // A click on the header must neither sort nor mark anything, and the rows cannot be edited
        // in place, so their order and text change only through the program.
        QVERIFY(!list.header()->sectionsClickable());
        QCOMPARE(list.editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(!list.isSortingEnabled());
    }

private:
    // Filled by the responder that init() installs, in the order in which the boxes are raised.
    std::vector<TBoxRecord> boxes;
};

QTEST_MAIN(TestControls)
#include "tst_controls.moc"
