// The window as a screen reader meets it, through Qt's accessibility interface (what AT-SPI
// serves): a name on every control, the labels naming their lists, the status text read and its
// changes announced, the toggle buttons' actions, and menu separators without text.
#include "FormFixture.h"

#include <QAccessible>
#include <QMenu>
#include <QMenuBar>
#include <QtGui/private/qguiapplication_p.h>
#include <QtTest>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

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
        QTest::newRow("ListView1") << "ListView1" << "Playlist " << "";
        QTest::newRow("Image1") << "Image1" << "decoded by libmpg123" << "";
        QTest::newRow("StatusBar1") << "StatusBar1" << "READY" << "";
        QTest::newRow("TimeCode") << "TimeCode" << "00:00:00" << "";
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
