// The playlist and the file list as a person uses them: right clicks before the popup menus,
// Ctrl+A, Delete and Enter, a double-click or Enter on a playlist entry, and the Filename column's
// elided text with the whole path as tooltip.
#include "FormFixture.h"

#include <QHelpEvent>
#include <QMenu>
#include <QPaintEngine>
#include <QToolTip>
#include <QTest>

using namespace toolkit;

using Entries = std::vector<std::string>;
using Rows = std::vector<int>;
using Commands = std::vector<std::string>;
// Lets QTest columns and QFETCH carry these vectors. Commands is the same type as Entries, so the
// one declaration below covers both; declaring Commands too would define the same specialization
// twice.
Q_DECLARE_METATYPE(Rows)
Q_DECLARE_METATYPE(Entries)

namespace {

// A paint device that keeps the text of every text item drawn on it, as the user would read it.
class TextRecorder : public QPaintDevice {
public:
    explicit TextRecorder(QSize size) : size_(size) {}
    QPaintEngine* paintEngine() const override { return &engine_; }
    const QStringList& Texts() const { return engine_.texts; }

protected:
    // Answers for a 96 dpi screen. The millimetre sizes follow from that: 960 pixels are 10
    // inches, or 254 mm. Multiplying before dividing keeps the integer result from dropping to 0
    // for small sizes.
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth: return size_.width();
        case PdmHeight: return size_.height();
        case PdmWidthMM: return size_.width() * 254 / 960;
        case PdmHeightMM: return size_.height() * 254 / 960;
        case PdmNumColors: return INT_MAX;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        // Qt expects the ratio multiplied by its fixed scale factor here; with a ratio of 1 that
        // is the factor itself.
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    // Claims all features so that QPainter hands its drawing over as it is instead of emulating
    // what an engine lacks. State and pixmaps are ignored, so text is recorded whatever its pen,
    // position or clipping.
    class Engine : public QPaintEngine {
    public:
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        // The view elides before it draws, so the item holds the shortened text, not the model's.
        // Texts pile up in drawing order and are not reset by begin(), so each rendering needs a
        // fresh recorder.
        void drawTextItem(const QPointF&, const QTextItem& item) override { texts << item.text(); }
        Type type() const override { return QPaintEngine::User; }
        QStringList texts;
    };

    // Mutable because paintEngine() is const yet has to give out a pointer through which painting
    // adds to texts.
    mutable Engine engine_;
    QSize size_;
};

// Adds to the form fixture what the list tests share: a shown window, rows for the file list, and
// the translation between rows, paths and points on the screen.
class ListsFixture : public FormFixture {
public:
    // The window must be shown before a test can wait for it to become active, which real focus,
    // key and mouse handling depend on.
    ListsFixture() { form->show(); }

    // Replaces the rows directly in the model, so the named files need not exist on disk.
    void fillFiles(const std::vector<std::string>& names)
    {
        TRowModel& files = form->FileListBox1->Items();
        files.Clear();
        for (const std::string& n : names)
            files.Add(n);
    }

    std::string filePath(const std::string& name) const
    {
        std::string folder = form->FileListBox1->Directory();
        if (!folder.ends_with('\\'))
            folder += '\\';
        return folder + name;
    }

    // Returns the selected rows in ascending order, so the expected Rows in the data tables must
    // be ascending too.
    static Rows selection(const TRowModel& rows)
    {
        Rows out;
        for (int i = 0; i < rows.Count(); ++i)
            if (rows.Selected(i))
                out.push_back(i);
        return out;
    }

    // The centre of a row of list in its viewport; row -1: a point below the few rows of a test.
    template <class List>
    static QPoint rowPoint(List* list, int row)
    {
        // Four pixels above the bottom edge. This hits empty space only while the rows do not fill
        // the viewport, so tests using it must keep their lists short.
        if (row < 0)
            return QPoint(list->viewport()->width() / 2, list->viewport()->height() - 4);
        // visualRect() is in viewport coordinates, so the point has to be used on the viewport or
        // mapped from it, not from the list widget.
        return list->visualRect(list->Items().index(row, 0)).center();
    }
};

} // namespace

// Each test function runs once per row of its _data function and builds a new ListsFixture, so
// selection, playlist and recorded boxes do not carry over from one row to the next.
class TestForm1Lists : public QObject {
    Q_OBJECT

private slots:
    // Runs before the tests, so every form is created with the temporary directory as current
    // directory. If the directory could not be made, the failure here keeps the tests from
    // running.
    void initTestCase() { QVERIFY(dir.isValid()); QDir::setCurrent(dir.path()); }

    // A right click on an unselected row makes it the whole selection: {0, 2} with a click on 3
    // becomes {3}. On a selected row, or below the rows (-1), the selection stays.
    void rightClickThenPopup_data()
    {
        QTest::addColumn<bool>("playlist");
        QTest::addColumn<Rows>("selected");
        QTest::addColumn<int>("row");
        QTest::addColumn<Rows>("selectedAfter");
        QTest::newRow("playlist, unselected row") << true << Rows{0, 2} << 3 << Rows{3};
        QTest::newRow("playlist, selected row") << true << Rows{1, 3} << 3 << Rows{1, 3};
        QTest::newRow("playlist, nothing selected") << true << Rows{} << 2 << Rows{2};
        QTest::newRow("playlist, below the rows") << true << Rows{1} << -1 << Rows{1};
        QTest::newRow("file list, unselected row") << false << Rows{0, 2} << 3 << Rows{3};
        QTest::newRow("file list, selected row") << false << Rows{1, 3} << 3 << Rows{1, 3};
        QTest::newRow("file list, nothing selected") << false << Rows{} << 1 << Rows{1};
        QTest::newRow("file list, below the rows") << false << Rows{2} << -1 << Rows{2};
    }

    void rightClickThenPopup()
    {
        // The popup's second entry acts on the selection: the playlist's deletes it, the file
        // list's adds it to the playlist.
        QFETCH(bool, playlist);
        QFETCH(Rows, selected);
        QFETCH(int, row);
        QFETCH(Rows, selectedAfter);
        ListsFixture f;
        QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
        const std::vector<std::string> names = {"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3"};
        f.fillLetters(5);
        f.fillFiles(names);
        // Both lists have the same model type, so the selection steps below serve either one.
        TRowModel& rows = playlist ? f.form->ListView1->Items() : f.form->FileListBox1->Items();
        for (int r : selected)
            rows.SetSelected(r, true);
        QWidget* viewport = playlist ? f.form->ListView1->viewport() : f.form->FileListBox1->viewport();
        const QPoint at = playlist ? f.rowPoint(f.form->ListView1, row) : f.rowPoint(f.form->FileListBox1, row);
        // Through the window, which follows the press with a context-menu request.
        QTest::mouseClick(f.form->windowHandle(), Qt::RightButton, {}, viewport->mapTo(f.form.get(), at));
        // Compared before a menu entry is chosen, because deleting from the playlist changes the
        // very rows looked at here.
        QCOMPARE(ListsFixture::selection(rows), selectedAfter);

        QMenu* menu = (playlist ? f.form->PopupMenu3 : f.form->PopupMenu2)->Menu();
        QVERIFY(menu->isVisible());
        QAction* second = menu->actions().at(1);
        // Pins down which action sits second, so a reordered menu fails here rather than as a
        // puzzling playlist difference further down.
        QCOMPARE(second, (playlist ? f.form->Delselectedtracksfromplaylist1 : f.form->Addselectedtrackstoplaylist1)
                             ->Action());
        // actionGeometry() is in the menu's own coordinates, so the click goes to the menu and not
        // to the form.
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(second).center());
        QVERIFY(!menu->isVisible());

        Entries expected;
        // For selectedAfter {3} the playlist loses its fourth entry and keeps P, Q, R and T. The
        // file list instead leaves all five entries and appends the path of d.mp3.
        if (playlist) {
            for (int i = 0; i < 5; ++i)
                if (std::find(selectedAfter.begin(), selectedAfter.end(), i) == selectedAfter.end())
                    expected.push_back(FormFixture::entry(i));
        } else {
            for (int i = 0; i < 5; ++i)
                expected.push_back(FormFixture::entry(i));
            for (int r : selectedAfter)
                expected.push_back(f.filePath(names[size_t(r)]));
        }
        QCOMPARE(f.playlist(), expected);
        QVERIFY(f.boxes.empty());
    }

    // The first path is meant to be too wide for the column and the second to fit, so both the
    // shortened and the untouched drawing are covered.
    void filenameColumnShowsTheFileName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("elided");
        QTest::newRow("long path") << "C:\\HOME\\SOMEONE\\MUSIC\\A RATHER LONG ARTIST NAME\\AN EVEN LONGER ALBUM "
                                      "TITLE (DELUXE EDITION)\\07 The Song.mp3"
                                   << true;
        QTest::newRow("short path") << "C:\\MUSIC\\07 The Song.mp3" << false;
    }

    void filenameColumnShowsTheFileName()
    {
        QFETCH(QString, path);
        QFETCH(bool, elided);
        ListsFixture f;
        QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
        f.fillPlaylist({path.toStdString()});
        TListView* list = f.form->ListView1;
        QWidget* viewport = list->viewport();

        // Has the viewport's size, so the rendering is laid out as on the screen.
        TextRecorder painted(viewport->size());
        viewport->render(&painted);
        // One entry must give exactly one piece of text; this also makes the front() below valid.
        QCOMPARE(painted.Texts().size(), 1);
        const QString shown = painted.Texts().front();
        // Drive and file name must both survive, so the ellipsis (U+2026) can only stand in the
        // middle of a long path.
        QVERIFY2(shown.endsWith("07 The Song.mp3"), qPrintable(shown));
        QVERIFY2(shown.startsWith("C:\\"), qPrintable(shown));
        QCOMPARE(shown.contains(QChar(0x2026)), elided);
        if (!elided)
            QCOMPARE(shown, path);
        // Checks that the shortened text really fits, measured with the list's own font.
        QVERIFY(list->fontMetrics().horizontalAdvance(shown) <= list->ColumnWidth(0));

        // The whole path as the row's tooltip.
        const QPoint at = list->visualRect(list->Items().index(0, 0)).center();
        // Sending the help event directly avoids waiting for the hover delay. It needs the point
        // twice: in the viewport, to find the row, and on the screen, to place the tooltip.
        QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
        QCoreApplication::sendEvent(viewport, &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), path);
        // The tooltip is shared by the whole application; left open, it could satisfy isVisible()
        // for the next data row before its own tooltip appears.
        QToolTip::hideText();
    }

    // Column "after" names the remaining entries by letter: "PRT" stands for C:\P.MP3, C:\R.MP3
    // and C:\T.MP3.
    void playlistKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("count");
        QTest::addColumn<Rows>("selected");
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("after");
        QTest::addColumn<Rows>("selectedAfter");
        QTest::addColumn<int>("currentAfter");
        QTest::addColumn<QString>("box");
        const int none = Qt::NoModifier;
        const int ctrl = Qt::ControlModifier;
        // Ctrl+A changes the selection only; CurrentTrack stays at 2.
        QTest::newRow("Ctrl+A") << int(Qt::Key_A) << ctrl << 4 << Rows{1} << 2 << "PQRS" << Rows{0, 1, 2, 3} << 2 << "";
        QTest::newRow("Ctrl+A, empty") << int(Qt::Key_A) << ctrl << 0 << Rows{} << 0 << "" << Rows{} << 0 << "";
        // Of P, Q, R, S, T rows 1 and 3 go, leaving P, R, T with nothing selected, and
        // CurrentTrack drops from 3 to 1.
        QTest::newRow("Delete") << int(Qt::Key_Delete) << none << 5 << Rows{1, 3} << 3 << "PRT" << Rows{} << 1 << "";
        // With entries but no selection Delete does nothing and stays silent; the message box is
        // expected only for an empty playlist.
        QTest::newRow("Delete, none selected") << int(Qt::Key_Delete) << none << 3 << Rows{} << 1 << "PQR" << Rows{}
                                               << 1 << "";
        QTest::newRow("Delete, empty") << int(Qt::Key_Delete) << none << 0 << Rows{} << 0 << "" << Rows{} << 0
                                       << "Nothing to delete!";
        // Shows that the letter without Ctrl leaves the selection alone.
        QTest::newRow("A alone") << int(Qt::Key_A) << none << 3 << Rows{1} << 0 << "PQR" << Rows{1} << 0 << "";
    }

    void playlistKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, count);
        QFETCH(Rows, selected);
        QFETCH(int, current);
        QFETCH(QString, after);
        QFETCH(Rows, selectedAfter);
        QFETCH(int, currentAfter);
        QFETCH(QString, box);
        ListsFixture f;
        QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
        f.fillLetters(count);
        f.selectPlaylist(selected);
        // Set after the playlist is filled and selected, so the key press starts from exactly this
        // value.
        f.form->CurrentTrack = current;
        f.form->ListView1->setFocus();
        QTest::keyClick(f.form->ListView1, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        Entries expected;
        for (QChar c : after)
            expected.push_back(std::string("C:\\") + char(c.toLatin1()) + ".MP3");
        QCOMPARE(f.playlist(), expected);
        QCOMPARE(f.playlistSelection(), selectedAfter);
        QCOMPARE(f.form->CurrentTrack, currentAfter);
        // On a mismatch QCOMPARE leaves the function, so boxes[0] below is read only when a box
        // was recorded.
        QCOMPARE(f.boxes.size(), size_t(box.isEmpty() ? 0 : 1));
        if (!box.isEmpty())
            QCOMPARE(QString::fromStdString(f.boxes[0].Box.Text), box);
        // None of these keys may reach the player engine.
        QVERIFY(f.commands().empty());
    }

    // Column "added" lists the file rows whose paths must end up behind the existing playlist
    // entry, in that order.
    void fileListKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<Rows>("selected");
        QTest::addColumn<Rows>("selectedAfter");
        QTest::addColumn<Rows>("added");
        QTest::addColumn<QString>("box");
        const int none = Qt::NoModifier;
        QTest::newRow("Ctrl+A") << int(Qt::Key_A) << int(Qt::ControlModifier) << Rows{1} << Rows{0, 1, 2, 3} << Rows{}
                                << "";
        QTest::newRow("Return") << int(Qt::Key_Return) << none << Rows{0, 2} << Rows{0, 2} << Rows{0, 2} << "";
        // The keypad's key has its own code, Key_Enter, and carries KeypadModifier, so a handler
        // that knows only Key_Return would fail here.
        QTest::newRow("Enter on the keypad") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << Rows{3} << Rows{3}
                                             << Rows{3} << "";
        QTest::newRow("Return, none selected") << int(Qt::Key_Return) << none << Rows{} << Rows{} << Rows{}
                                               << "Ooops...no file selected.";
    }

    void fileListKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(Rows, selected);
        QFETCH(Rows, selectedAfter);
        QFETCH(Rows, added);
        QFETCH(QString, box);
        ListsFixture f;
        QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
        const std::vector<std::string> names = {"a.mp3", "b.mp3", "c.mp3", "d.mp3"};
        f.fillFiles(names);
        TRowModel& files = f.form->FileListBox1->Items();
        for (int r : selected)
            files.SetSelected(r, true);
        // One entry is there beforehand, so the test can tell appending from replacing.
        f.fillLetters(1);
        f.form->FileListBox1->setFocus();
        QTest::keyClick(f.form->FileListBox1, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(ListsFixture::selection(files), selectedAfter);
        Entries expected{FormFixture::entry(0)};
        for (int r : added)
            expected.push_back(f.filePath(names[size_t(r)]));
        QCOMPARE(f.playlist(), expected);
        QCOMPARE(f.boxes.size(), size_t(box.isEmpty() ? 0 : 1));
        if (!box.isEmpty())
            QCOMPARE(QString::fromStdString(f.boxes[0].Box.Text), box);
        // Adding files must not move the current track.
        QCOMPARE(f.form->CurrentTrack, 0);
    }

    // "sent" holds the commands caused by the double-click, "atTheEnd" those that follow when that
    // track ends. After the last entry comes Stop, not a return to the first.
    void doubleClickPlaysThatEntry_data()
    {
        QTest::addColumn<bool>("openedFirst");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("currentAfter");
        QTest::addColumn<Commands>("sent");
        QTest::addColumn<Commands>("atTheEnd");
        QTest::newRow("second entry") << false << 1 << 1 << Commands{"InputOpen C:\\Q.MP3", "Play"}
                                      << Commands{"InputOpen C:\\R.MP3", "Play"};
        QTest::newRow("last entry") << false << 3 << 3 << Commands{"InputOpen C:\\S.MP3", "Play"} << Commands{"Stop"};
        QTest::newRow("after Open and play") << true << 0 << 0 << Commands{"InputOpen C:\\P.MP3", "Play"}
                                             << Commands{"InputOpen C:\\Q.MP3", "Play"};
        // A double-click on empty space sends nothing and leaves CurrentTrack at the 2 set by the
        // test; playlist mode stays off, so the end of a track only stops playback.
        QTest::newRow("below the rows") << false << -1 << 2 << Commands{} << Commands{"Stop"};
    }

    void doubleClickPlaysThatEntry()
    {
        QFETCH(bool, openedFirst);
        QFETCH(int, row);
        QFETCH(int, currentAfter);
        QFETCH(Commands, sent);
        QFETCH(Commands, atTheEnd);
        ListsFixture f;
        QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
        f.fillLetters(4);
        if (openedFirst) {
            // The answer is queued first because triggering the action asks for a file straight
            // away.
            f.answers.push_back(Entries{"/music/x.mp3"});
            f.form->Open1->Action()->trigger();
            // Confirms that opening a file turns these buttons off; otherwise finding them enabled
            // after the double-click would prove nothing for this row.
            QVERIFY(!f.form->BitBtn4->Enabled() && !f.form->BitBtn8->Enabled());
        }
        // No data row double-clicks entry 2, so a CurrentTrack that was not updated shows up.
        f.form->CurrentTrack = 2;
        // Drops what Open sent, so only the double-click's commands are compared.
        f.engine->ClearCommands();
        TListView* list = f.form->ListView1;
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, f.rowPoint(list, row));
        QCOMPARE(f.commands(), sent);
        QCOMPARE(f.form->CurrentTrack, currentAfter);
        // The count stays at four: playing an entry neither adds nor removes one, even after a
        // file was opened separately.
        QCOMPARE(f.playlist().size(), size_t(4));
        QVERIFY(f.boxes.empty());
        const bool played = row >= 0;
        QCOMPARE(f.form->PlaylistMode, played);
        if (played) {
            QCOMPARE(f.playlistSelection(), Rows{row});
            QCOMPARE(f.status(), std::string("PLAYING"));
            QVERIFY(!f.form->BitBtn5->Enabled());
            QVERIFY(f.form->BitBtn4->Enabled() && f.form->BitBtn8->Enabled());
        }
        // At its end the playlist moves on in playlist mode; otherwise playback stops.
        f.engine->ClearCommands();
        f.engine->NotifyPlayerState(3);
        FormFixture::flush();
        QCOMPARE(f.commands(), atTheEnd);
    }

    // "focused" is the row made current in the view; -1 leaves the view's current row as it is.
    void enterPlaysTheSelectedEntry_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<Rows>("selected");
        QTest::addColumn<int>("focused");
        QTest::addColumn<Commands>("sent");
        QTest::addColumn<int>("currentAfter");
        const int none = Qt::NoModifier;
        const int keypad = Qt::KeypadModifier;
        QTest::newRow("one selected") << int(Qt::Key_Return) << none << Rows{2} << -1
                                      << Commands{"InputOpen C:\\R.MP3", "Play"} << 2;
        QTest::newRow("the focused one of several") << int(Qt::Key_Return) << none << Rows{1, 3} << 3
                                                    << Commands{"InputOpen C:\\S.MP3", "Play"} << 3;
        // Focus on row 2 does not count because it is not selected; of {1, 3} the first one, Q,
        // plays.
        QTest::newRow("focus on an unselected entry") << int(Qt::Key_Return) << none << Rows{1, 3} << 2
                                                      << Commands{"InputOpen C:\\Q.MP3", "Play"} << 1;
        QTest::newRow("Enter on the keypad") << int(Qt::Key_Enter) << keypad << Rows{0} << 0
                                             << Commands{"InputOpen C:\\P.MP3", "Play"} << 0;
        // Focus alone is not enough: with nothing selected no command is sent and CurrentTrack
        // remains 2.
        QTest::newRow("none selected") << int(Qt::Key_Return) << none << Rows{} << 1 << Commands{} << 2;
    }

    // Enter plays as a double-click does, and the playlist goes on from there.
    void enterPlaysTheSelectedEntry()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(Rows, selected);
        QFETCH(int, focused);
        QFETCH(Commands, sent);
        QFETCH(int, currentAfter);
        ListsFixture f;
        QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
        f.fillLetters(4);
        f.selectPlaylist(selected);
        TListView* list = f.form->ListView1;
        // NoUpdate moves the focus without touching the selection, which lets a data row put the
        // focus on an unselected entry.
        if (focused >= 0)
            list->selectionModel()->setCurrentIndex(list->Items().index(focused, 0), QItemSelectionModel::NoUpdate);
        f.form->CurrentTrack = 2;
        list->setFocus();
        QTest::keyClick(list, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(f.commands(), sent);
        QCOMPARE(f.form->CurrentTrack, currentAfter);
        // Playing one of several selected entries must not reduce the selection to that one.
        QCOMPARE(f.playlistSelection(), selected);
        QVERIFY(f.boxes.empty());
        const bool played = !sent.empty();
        QCOMPARE(f.form->PlaylistMode, played);
        QCOMPARE(f.status(), std::string(played ? "PLAYING" : "READY"));
        if (played) {
            f.engine->ClearCommands();
            f.engine->NotifyPlayerState(3);
            FormFixture::flush();
            // Row 3 is the last of the four entries, so Stop follows it; after row 1 the next is
            // entry(2), C:\R.MP3.
            const Commands next = currentAfter == 3 ? Commands{"Stop"}
                                                    : Commands{"InputOpen " + FormFixture::entry(currentAfter + 1), "Play"};
            QCOMPARE(f.commands(), next);
        }
    }

private:
    // A member, so the directory lasts as long as the test object and is removed together with it.
    QTemporaryDir dir;
};

// Supplies main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestForm1Lists)
#include "tst_form1_lists.moc"
