// The window as a screen reader meets it, through Qt's accessibility interface (what AT-SPI
// serves): a name on every control, the labels naming their lists, the status text read and its
// changes announced, the toggle buttons' actions, and menu separators without text.
#include "FormFixture.h"

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QtGui/private/qguiapplication_p.h>
#include <QTest>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>

using namespace toolkit;

namespace {

QAccessibleInterface* accessible(QObject* o)
{
    return QAccessible::queryAccessibleInterface(o);
}

QString nameOf(QObject* o)
{
    QAccessibleInterface* i = accessible(o);
    return i ? i->text(QAccessible::Name) : QString();
}

// Where an interface sits, for a message: its object's name, else its class, and its role.
QString describe(QAccessibleInterface* i)
{
    QObject* o = i->object();
    const QString who = !o ? QStringLiteral("(no object)")
                      : !o->objectName().isEmpty() ? o->objectName()
                                                   : QString::fromLatin1(o->metaObject()->className());
    return who + QStringLiteral(" (role ") + QString::number(int(i->role()), 16) + QLatin1Char(')');
}

// Visits i and the interfaces below it; the cells of lists, tables and trees are the views' own
// (captions, or a column's empty header) and are not visited.
void walk(QAccessibleInterface* i, const std::function<void(QAccessibleInterface*)>& visit)
{
    visit(i);
    switch (i->role()) {
    case QAccessible::Tree:
    case QAccessible::List:
    case QAccessible::Table:
        return;
    default:
        break;
    }
    for (int c = 0; c < i->childCount(); ++c)
        if (QAccessibleInterface* child = i->child(c))
            walk(child, visit);
}

// Roles that group or frame other controls and need no name of their own.
bool isContainer(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Window:
    case QAccessible::Client:
    case QAccessible::Pane:
    case QAccessible::Border:
    case QAccessible::Grouping:
    case QAccessible::MenuBar:
    case QAccessible::PopupMenu:
        return true;
    default:
        return false;
    }
}

struct Event {
    QObject* object;
    QAccessible::Event type;
    QString name;   // the object's name when the event came
};

std::vector<Event>* recorded = nullptr;

void record(QAccessibleEvent* e)
{
    if (recorded)
        recorded->push_back({e->object(), e->type(), e->object() ? nameOf(e->object()) : QString()});
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QDir::setCurrent(dir.path());
        // Accessibility on, as the desktop's bridge turns it on when a screen reader runs: the
        // window's events are sent, and here they come to the test.
        QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility();
        if (!platform)
            QSKIP("this Qt platform has no accessibility");
        QAccessible::installUpdateHandler(record);
        platform->setActive(true);
    }

    void cleanupTestCase()
    {
        QAccessible::installUpdateHandler(nullptr);
        if (QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility())
            platform->setActive(false);
    }

    void controlNames_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::newRow("BitBtn4") << "BitBtn4" << "Previous track" << "Previous track";
        QTest::newRow("BitBtn5") << "BitBtn5" << "Play" << "Start playing playlist";
        QTest::newRow("BitBtn6") << "BitBtn6" << "Pause" << "Pause track/playlist";
        QTest::newRow("BitBtn7") << "BitBtn7" << "Stop" << "Stop track/playlist";
        QTest::newRow("BitBtn8") << "BitBtn8" << "Next track" << "Next track";
        QTest::newRow("TrackBar1") << "TrackBar1" << "Position in track"
                                   << "Time tracker - drag to move to selected position in track";
        QTest::newRow("SpeedBtn2") << "SpeedBtn2" << "Repeat" << "Continuous play";
        QTest::newRow("ExpandBtn") << "ExpandBtn" << "Player only" << "Reduce to player only";
        QTest::newRow("Button1") << "Button1" << "Add >>" << "Add files to Playlist";
        QTest::newRow("BitBtn3") << "BitBtn3" << "Down" << "Move tracks down";
        QTest::newRow("DirTree1") << "DirTree1" << "Select Files Source" << "";
        QTest::newRow("FileListBox1") << "FileListBox1" << "Files" << "";
        QTest::newRow("ListView1") << "ListView1" << "Playlist" << "";
        QTest::newRow("Image1") << "Image1" << "decoded by libmpg123" << "";
        QTest::newRow("StatusBar1") << "StatusBar1" << "READY" << "";
        QTest::newRow("TimeCode") << "TimeCode" << "Time elapsed 00:00:00" << "";
        QTest::newRow("DurationCode") << "DurationCode" << "Duration 00:00:00" << "";
        QTest::newRow("StatsLabel") << "StatsLabel" << "Stream -" << "";
        QTest::newRow("TitleLabel") << "TitleLabel" << "Track Title" << "";
    }

    void controlNames()
    {
        QFETCH(QString, control);
        QFETCH(QString, name);
        QFETCH(QString, description);
        FormFixture f;
        auto* w = f.form->findChild<QWidget*>(control);
        QVERIFY(w);
        QAccessibleInterface* i = accessible(w);
        QVERIFY(i);
        QCOMPARE(i->text(QAccessible::Name), name);
        QCOMPARE(i->text(QAccessible::Description), description);
    }

    // Every control the window shows, the entries of its menus and context menus included, has a
    // name; a separator has none, and no text.
    void everyControlIsNamed()
    {
        FormFixture f;
        TForm1& form = *f.form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QStringList unnamed;
        QStringList namedSeparators;
        std::set<QObject*> visited;
        auto check = [&](QAccessibleInterface* i) {
            visited.insert(i->object());
            const QAccessible::Role role = i->role();
            const QString name = i->text(QAccessible::Name);
            if (role == QAccessible::Separator) {
                if (!name.isEmpty())
                    namedSeparators << describe(i) + ": " + name;
            } else if (!isContainer(role) && name.trimmed().isEmpty()) {
                unnamed << describe(i);
            }
        };
        walk(accessible(&form), check);
        for (TPopupMenu* popup : {form.PopupMenu1, form.PopupMenu2, form.PopupMenu3})
            walk(accessible(popup->Menu()), check);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
        QVERIFY2(namedSeparators.isEmpty(), qPrintable(namedSeparators.join(", ")));
        // The walk reached every control and menu entry of the window.
        QStringList missed;
        for (TComponent* c : form.Components()) {
            QObject* shown = dynamic_cast<QWidget*>(c);
            if (auto* item = dynamic_cast<TMenuItem*>(c))
                shown = item->Action();
            if (c == form.DirTree1)
                shown = form.DirTree1->Handle();
            if (shown && !visited.count(shown))
                missed << QString::fromStdString(c->Name);
        }
        QVERIFY2(missed.isEmpty(), qPrintable(missed.join(", ")));
    }

    void separatorsHaveNoText_data()
    {
        QTest::addColumn<QString>("item");
        QTest::newRow("N1") << "N1";
        QTest::newRow("N2") << "N2";
    }

    void separatorsHaveNoText()
    {
        QFETCH(QString, item);
        FormFixture f;
        TMenuItem* separator = item == "N1" ? f.form->N1 : f.form->N2;
        QVERIFY(separator->Action()->isSeparator());
        QVERIFY(separator->Action()->text().isEmpty());
        QCOMPARE(separator->Caption(), std::string("-"));
        QAccessibleInterface* menu = accessible(f.form->File1->SubMenu());
        QVERIFY(menu);
        const int index = int(f.form->File1->SubMenu()->actions().indexOf(separator->Action()));
        QAccessibleInterface* entry = menu->child(index);
        QVERIFY(entry);
        QCOMPARE(entry->role(), QAccessible::Separator);
        QCOMPARE(entry->text(QAccessible::Name), QString());
    }

    // The labels above the tree and the playlist name them, also after the tree's window is
    // made anew.
    void labelsNameTheirLists()
    {
        FormFixture f;
        TForm1& form = *f.form;
        QCOMPARE(form.Label1->FocusControl(), static_cast<QWidget*>(form.DirTree1->Handle()));
        QCOMPARE(form.Label2->FocusControl(), static_cast<QWidget*>(form.ListView1));
        QAccessibleInterface* label = accessible(form.Label2);
        const auto relations = label->relations(QAccessible::Labelled);
        QCOMPARE(relations.size(), qsizetype(1));
        QCOMPARE(relations[0].first->object(), static_cast<QObject*>(form.ListView1));

        // The tree's header is hidden and has no caption to read.
        QAccessibleInterface* tree = accessible(form.DirTree1->Handle());
        QStringList headers;
        for (int c = 0; c < tree->childCount(); ++c)
            if (QAccessibleInterface* cell = tree->child(c); cell && cell->role() == QAccessible::ColumnHeader)
                headers << cell->text(QAccessible::Name);
        QCOMPARE(headers, QStringList{QString()});

        const QTreeWidget* before = form.DirTree1->Handle();
        form.DirTree1->RecreateWnd();
        QVERIFY(form.DirTree1->Handle() != before);
        QCOMPARE(form.Label1->FocusControl(), static_cast<QWidget*>(form.DirTree1->Handle()));
        QCOMPARE(nameOf(form.DirTree1->Handle()), QStringLiteral("Select Files Source"));
    }

    // The status bar is read as a status bar with its text, and each new text is announced.
    void statusBarIsReadAndAnnounced()
    {
        FormFixture f;
        TForm1& form = *f.form;
        QAccessibleInterface* bar = accessible(form.StatusBar1);
        QCOMPARE(bar->role(), QAccessible::StatusBar);
        QCOMPARE(bar->text(QAccessible::Name), QStringLiteral("READY"));
        f.fillLetters(2);
        std::vector<Event> events;
        recorded = &events;
        QTest::mouseClick(form.BitBtn5, Qt::LeftButton);
        QTest::mouseClick(form.BitBtn6, Qt::LeftButton);
        QTest::mouseClick(form.BitBtn7, Qt::LeftButton);
        recorded = nullptr;
        QStringList announced;
        for (const Event& e : events)
            if (e.object == form.StatusBar1 && e.type == QAccessible::NameChanged)
                announced << e.name;
        // Stop shows "STOPPED" for the moment it works, then "READY".
        QCOMPARE(announced, QStringList({"PLAYING", "PAUSED", "STOPPED", "READY"}));
        QCOMPARE(bar->text(QAccessible::Name), QStringLiteral("READY"));
    }

    // What is said without the focus moving: every status text and a new track's title, each as
    // a notification that shows (Qt's bridge sends it as the showing state, which Orca speaks).
    void statusAndTitleAreAnnounced()
    {
        FormFixture f;
        TForm1& form = *f.form;
        f.fillLetters(1);
        std::vector<Event> events;
        recorded = &events;
        QTest::mouseClick(form.BitBtn5, Qt::LeftButton);
        f.engine->NotifyInputName("First song");
        FormFixture::flush();
        QTest::mouseClick(form.BitBtn6, Qt::LeftButton);
        recorded = nullptr;
        QStringList said;
        for (const Event& e : events)
            if (e.type == QAccessible::ObjectShow) {
                QCOMPARE(e.object, static_cast<QObject*>(form.Notice));
                said << e.name;
            }
        QCOMPARE(said, QStringList({"PLAYING", "First song", "PAUSED"}));
        QAccessibleInterface* notice = accessible(form.Notice);
        QCOMPARE(notice->role(), QAccessible::Notification);
        QVERIFY(!form.Notice->isVisible());
        QVERIFY(form.focusWidget() != form.Notice);
    }

    // A screen reader sets the slider's value: the track moves there as by the person's own move.
    void sliderValueSeeks()
    {
        FormFixture f;
        TForm1& form = *f.form;
        f.fillLetters(1);
        form.BitBtn5Click(nullptr);
        f.engine->NotifyInputDuration(400, 400000000);
        f.engine->NotifyInputPosition(100, 400);
        FormFixture::flush();
        f.engine->ClearCommands();
        QAccessibleValueInterface* value = accessible(form.TrackBar1)->valueInterface();
        QVERIFY(value);
        QCOMPARE(value->currentValue().toInt(), 100);
        QCOMPARE(value->maximumValue().toInt(), 400);
        value->setCurrentValue(250);
        QCOMPARE(f.commands(), std::vector<std::string>{"InputSeek 250 400"});
        QCOMPARE(form.TrackBar1->Position(), 250);
        QCOMPARE(value->currentValue().toInt(), 250);
    }

    void sliderValueText_data()
    {
        QTest::addColumn<bool>("played");
        QTest::addColumn<int>("duration");
        QTest::addColumn<int>("elapsed");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing played") << false << 0 << 0 << "0:00 of 0:00";
        QTest::newRow("minutes") << true << 245 << 83 << "1:23 of 4:05";
        QTest::newRow("start") << true << 245 << 0 << "0:00 of 4:05";
        QTest::newRow("hours") << true << 3725 << 3600 << "1:00:00 of 1:02:05";
    }

    // The slider's value reads as the time that plays and the track's length.
    void sliderValueText()
    {
        QFETCH(bool, played);
        QFETCH(int, duration);
        QFETCH(int, elapsed);
        QFETCH(QString, text);
        FormFixture f;
        TForm1& form = *f.form;
        if (played) {
            // Paused: the time since the last time code adds nothing.
            f.fillLetters(1);
            form.BitBtn5Click(nullptr);
            form.BitBtn6Click(nullptr);
            f.engine->NotifyInputDuration(uint32_t(duration), uint64_t(duration) * 1000000);
            f.engine->NotifyInputTimecode(uint8_t(elapsed / 3600), uint8_t(elapsed % 3600 / 60),
                                          uint8_t(elapsed % 60), 40);
            FormFixture::flush();
        }
        QAccessibleInterface* slider = accessible(form.TrackBar1);
        QCOMPARE(slider->role(), QAccessible::Slider);
        QCOMPARE(slider->text(QAccessible::Value), text);
        QCOMPARE(slider->text(QAccessible::Name), QStringLiteral("Position in track"));
    }

    // While a track plays, the engine moves the slider up to 10 times a second; a screen reader
    // hears of it at most once every few seconds, and of the person's own moves at once.
    void sliderValueEventsWhilePlaying()
    {
        FormFixture f;
        TForm1& form = *f.form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        f.fillLetters(1);
        form.BitBtn5Click(nullptr);
        f.engine->NotifyInputDuration(40, 40000000);
        FormFixture::flush();
        form.TrackBar1->setFocus();
        std::chrono::steady_clock::time_point now{};
        form.TrackBar1->Now = [&] { return now; };
        auto valueEvents = [&](const std::vector<Event>& events) {
            return std::count_if(events.begin(), events.end(), [&](const Event& e) {
                return e.object == form.TrackBar1 && e.type == QAccessible::ValueChanged;
            });
        };
        std::vector<Event> events;
        recorded = &events;
        // 20 seconds of a track whose every step is a tenth of a second.
        for (int i = 1; i <= 200; ++i) {
            now += std::chrono::milliseconds(100);
            f.engine->NotifyInputPosition(uint32_t(i), 400);
            FormFixture::flush();
        }
        const auto whilePlaying = valueEvents(events);
        QCOMPARE(form.TrackBar1->Position(), 200);
        QVERIFY2(whilePlaying >= 1 && whilePlaying <= 1 + 20 / toolkit::TTrackBar::kValueEventInterval.count(),
                 qPrintable(QString::number(whilePlaying)));
        QTest::keyClick(form.TrackBar1, Qt::Key_PageUp);
        recorded = nullptr;
        QCOMPARE(valueEvents(events), whilePlaying + 1);
    }

    // "Player only" cuts the window off below the player panel: what is cut off takes no focus
    // and reads as not showing, until "Playlist" brings it back.
    void playerOnlyTabChain()
    {
        FormFixture f;
        TForm1& form = *f.form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        auto tabStops = [&] {
            QSet<QString> reached;
            form.TrackBar1->setFocus(Qt::TabFocusReason);
            for (int i = 0; i < 20 && QApplication::focusWidget(); ++i) {
                reached << QApplication::focusWidget()->objectName();
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            }
            return reached;
        };
        const QSet<QString> all{"DirTree1", "FileListBox1", "Button1", "Button2", "Button3", "TrackBar1", "BitBtn1",
                                "BitBtn3", "BitBtn4", "BitBtn5", "BitBtn6", "BitBtn7", "BitBtn8", "ListView1"};
        const QSet<QString> player{"TrackBar1", "BitBtn4", "BitBtn5", "BitBtn6", "BitBtn7", "BitBtn8"};
        QCOMPARE(tabStops(), all);

        QTest::mouseClick(form.ExpandBtn, Qt::LeftButton);
        QCOMPARE(form.Height(), kPlayerOnlyHeight);
        QCOMPARE(tabStops(), player);
        for (QWidget* w : std::initializer_list<QWidget*>{form.ListView1, form.Button3, form.FileListBox1,
                                                         form.DirTree1->Handle(), form.Label2})
            QVERIFY2(accessible(w)->state().invisible, qPrintable(w->objectName()));
        for (QWidget* w : std::initializer_list<QWidget*>{form.TrackBar1, form.BitBtn5, form.StatusBar1,
                                                         form.TitleLabel, form.ExpandBtn})
            QVERIFY2(!accessible(w)->state().invisible, qPrintable(w->objectName()));
        // The hidden Clear cannot be reached: Tab, Tab, ... and Space empty nothing.
        f.fillLetters(2);
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(form.ListView1->Items().Count(), 2);

        QTest::mouseClick(form.ExpandBtn, Qt::LeftButton);
        QCOMPARE(form.Height(), kFullHeight);
        QCOMPARE(tabStops(), all);
        QVERIFY(!accessible(form.ListView1)->state().invisible);
        QCOMPARE(form.ListView1->geometry(), QRect(248, 104, 217, 233));
    }

    void selectionThroughTheInterface_data()
    {
        QTest::addColumn<QString>("list");
        QTest::newRow("playlist") << "ListView1";
        QTest::newRow("file list") << "FileListBox1";
    }

    // Assistive technology reads which rows are selected and selects rows itself, as in Qt's own
    // item views; the rows' marks and the interface agree both ways.
    void selectionThroughTheInterface()
    {
        QFETCH(QString, list);
        FormFixture f;
        TForm1& form = *f.form;
        toolkit::TRowModel& rows = list == "ListView1" ? form.ListView1->Items() : form.FileListBox1->Items();
        QWidget* view = list == "ListView1" ? static_cast<QWidget*>(form.ListView1) : form.FileListBox1;
        for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3"})
            rows.Add(name);
        rows.SetSelected(1, true);
        rows.SetSelected(2, true);
        FormFixture::flush();
        QAccessibleTableInterface* table = accessible(view)->tableInterface();
        QVERIFY(table);
        QCOMPARE(table->selectedRowCount(), 2);
        QCOMPARE(table->selectedRows(), QList<int>({1, 2}));
        QVERIFY(table->isRowSelected(1));
        QVERIFY(table->cellAt(1, 0)->state().selected);
        QVERIFY(table->cellAt(0, 0)->state().selectable);
        QVERIFY(!table->cellAt(0, 0)->state().selected);

        QVERIFY(table->selectRow(3));
        QVERIFY(rows.Selected(3));
        QVERIFY(table->unselectRow(1));
        QVERIFY(!rows.Selected(1));
        QCOMPARE(rows.SelCount(), 2);
        FormFixture::flush();
        QList<int> selected = table->selectedRows();
        std::sort(selected.begin(), selected.end());
        QCOMPARE(selected, QList<int>({2, 3}));

        // The program's changes, row by row or in a batch, show in the interface.
        form.Selectall2Click(nullptr);
        form.Selectall1Click(nullptr);
        FormFixture::flush();
        QCOMPARE(table->selectedRowCount(), 4);
        if (list == "ListView1") {
            form.BitBtn1Click(nullptr);
            rows.SetSelected(0, false);
            FormFixture::flush();
            selected = table->selectedRows();
            std::sort(selected.begin(), selected.end());
            QCOMPARE(selected, QList<int>({1, 2, 3}));
        }
    }

    // The entry that plays is marked for assistive technology, and the mark stays with it
    // through the edits.
    void playingEntryIsMarked()
    {
        FormFixture f;
        TForm1& form = *f.form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        f.fillLetters(3);
        QAccessibleTableInterface* table = accessible(form.ListView1)->tableInterface();
        auto notes = [&] {
            // The view lays its rows out when the event loop turns.
            FormFixture::flush();
            QStringList out;
            for (int r = 0; r < form.ListView1->Items().Count(); ++r) {
                QAccessibleInterface* cell = table->cellAt(r, 0);
                out << (cell ? cell->text(QAccessible::Description) : QStringLiteral("(no cell)"));
            }
            return out;
        };
        QCOMPARE(notes(), QStringList({"", "", ""}));
        form.BitBtn5Click(nullptr);
        QCOMPARE(notes(), QStringList({"playing", "", ""}));
        form.BitBtn6Click(nullptr);
        QCOMPARE(notes(), QStringList({"paused", "", ""}));
        form.BitBtn8Click(nullptr);
        QCOMPARE(notes(), QStringList({"", "playing", ""}));
        f.selectPlaylist({1});
        form.BitBtn1Click(nullptr);
        QCOMPARE(notes(), QStringList({"playing", "", ""}));
        form.BitBtn3Click(nullptr);
        form.BitBtn3Click(nullptr);
        QCOMPARE(notes(), QStringList({"", "", "playing"}));
        form.Button2Click(nullptr);
        QCOMPARE(notes(), QStringList({"", ""}));
        // CurrentTrack went back to entry 1 with the deletion: Previous plays entry 0.
        form.BitBtn4Click(nullptr);
        QCOMPARE(notes(), QStringList({"playing", ""}));
        form.BitBtn7Click(nullptr);
        QCOMPARE(notes(), QStringList({"", ""}));
    }

    void toggleButtonActions_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("Toggle") << QAccessibleActionInterface::toggleAction();
        QTest::newRow("Press") << QAccessibleActionInterface::pressAction();
    }

    // A screen reader's action on "Player only" goes through the handler a click goes through.
    void toggleButtonActions()
    {
        QFETCH(QString, action);
        FormFixture f;
        TForm1& form = *f.form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QAccessibleInterface* button = accessible(form.ExpandBtn);
        QVERIFY(button->actionInterface());
        // A latching button offers Toggle; Press, which Qt takes as a click, works as well.
        QVERIFY(button->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        int clicks = 0;
        form.ExpandBtn->OnClick = [&](TObject* s) {
            ++clicks;
            form.ExpandBtnClick(s);
        };
        button->actionInterface()->doAction(action);
        QTRY_COMPARE(clicks, 1);
        QVERIFY(form.ExpandBtn->Down());
        QVERIFY(button->state().checked);
        QCOMPARE(form.Height(), kPlayerOnlyHeight);
        QCOMPARE(form.ExpandBtn->text(), QStringLiteral("Play&list"));
        QCOMPARE(button->text(QAccessible::Name), QStringLiteral("Playlist"));

        button->actionInterface()->doAction(action);
        QTRY_COMPARE(clicks, 2);
        QVERIFY(!form.ExpandBtn->Down());
        QCOMPARE(form.Height(), kFullHeight);
        QCOMPARE(form.ExpandBtn->text(), QStringLiteral("&Player only"));

        // Repeat latches the same way; it has no handler of its own.
        QAccessibleInterface* repeat = accessible(form.SpeedBtn2);
        repeat->actionInterface()->doAction(action);
        QTRY_VERIFY(form.SpeedBtn2->Down());
        QVERIFY(repeat->state().checked);
    }

private:
    QTemporaryDir dir;
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
