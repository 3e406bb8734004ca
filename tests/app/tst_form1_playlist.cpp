// The playlist: adding from the file list and the dialog, Delete, Clear, Move up, Move down,
// Select all, and CurrentTrack through every edit.
#include "FormFixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace toolkit;

using Entries = std::vector<std::string>;
using Rows = std::vector<int>;
// Both declarations serve the data tables below, which carry row numbers and playlist entries as
// columns.
Q_DECLARE_METATYPE(Rows)
Q_DECLARE_METATYPE(Entries)

namespace {

// Turns each letter into one path, so "PQ" gives C:\P.MP3 and C:\Q.MP3, and an empty string gives
// an empty list. The tables can then show an order of entries as a short word.
Entries letters(const std::string& s)
{
    Entries out;
    for (char c : s)
        out.push_back(std::string("C:\\") + c + ".MP3");
    return out;
}

} // namespace

// Tests here compare up to three things after an edit: the entries, the selected rows and
// CurrentTrack. They have to move together, since Next, Previous and the end of a track count from
// CurrentTrack.
class TestForm1Playlist : public QObject {
    Q_OBJECT

private slots:
    // The relative paths of the tests resolve inside the temporary directory. If it couldn't be
    // created, the failed check keeps the tests from running.
    void initTestCase() { QVERIFY(dir.isValid()); QDir::setCurrent(dir.path()); }

    // CurrentTrack drops by the number of deleted rows at or before it. With current 5 and rows 2,
    // 5 and 7 deleted, 2 and 5 count, giving 3. Deleting row 0 while it is current gives -1, and
    // deleting all four rows with current 2 gives 2 - 3 = -1.
    void deleteKeepsCurrentTrack_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("current");
        QTest::addColumn<Rows>("selected");
        QTest::addColumn<int>("remaining");
        QTest::addColumn<int>("expectedCurrent");
        QTest::newRow("first entry, current 0") << 5 << 0 << Rows{0} << 4 << -1;
        QTest::newRow("2, 5 and 7 of 10, current 5") << 10 << 5 << Rows{2, 5, 7} << 7 << 3;
        QTest::newRow("after the current one") << 6 << 2 << Rows{3, 5} << 4 << 2;
        QTest::newRow("before the current one") << 6 << 4 << Rows{0, 1} << 4 << 2;
        QTest::newRow("everything") << 4 << 2 << Rows{0, 1, 2, 3} << 0 << -1;
        // A filled list with nothing selected is left as it is without a message. Only an empty
        // list gets one.
        QTest::newRow("rows but none selected") << 3 << 1 << Rows{} << 3 << 1;
    }

    void deleteKeepsCurrentTrack()
    {
        QFETCH(int, count);
        QFETCH(int, current);
        QFETCH(Rows, selected);
        QFETCH(int, remaining);
        QFETCH(int, expectedCurrent);
        FormFixture f;
        f.fillLetters(count);
        f.selectPlaylist(selected);
        f.form->CurrentTrack = current;
        QTest::mouseClick(f.form->Button2, Qt::LeftButton);
        QCOMPARE(int(f.playlist().size()), remaining);
        QCOMPARE(f.form->CurrentTrack, expectedCurrent);
        QVERIFY(f.boxes.empty());
        QVERIFY(f.commands().empty());
        for (const std::string& e : f.playlist()) {
            // The letter follows "C:\" at index 3, and the entries are lettered from P. So 'P'
            // gives 0 and 'R' gives 2, which is the row the entry had before the deletion.
            const int original = e[3] - 'P';
            QVERIFY(std::find(selected.begin(), selected.end(), original) == selected.end());
        }
    }

    void deleteThenAdvance()
    {
        // Ten entries, current 5, entries 2, 5 and 7 deleted: the next advance plays former entry 6.
        FormFixture f;
        f.fillLetters(10);
        f.selectPlaylist({2, 5, 7});
        f.form->CurrentTrack = 5;
        f.form->Button2Click(nullptr);
        // Former entries 0, 1, 3, 4, 6, 8 and 9 remain, and CurrentTrack is 3, which holds former
        // entry 4. Next goes to index 4, so former entry 6 plays and nothing that survived is
        // skipped.
        QCOMPARE(f.playlist()[size_t(f.form->CurrentTrack)], FormFixture::entry(4));
        f.form->BitBtn8Click(nullptr);
        QCOMPARE(f.commands(), (Entries{"InputOpen " + FormFixture::entry(6), "Play"}));
    }

    // The -1 left by deleting the current first entry has a purpose: Next adds one and lands on 0,
    // the new first entry, which was entry 1. Previous is refused there and must leave the -1 in
    // place for Next.
    void deleteFirstThenPreviousAndNext()
    {
        FormFixture f;
        f.fillLetters(5);
        f.selectPlaylist({0});
        f.form->Button2Click(nullptr);
        QCOMPARE(f.form->CurrentTrack, -1);
        f.form->BitBtn4Click(nullptr);
        QCOMPARE(f.boxes.size(), size_t(1));
        QCOMPARE(f.boxes[0].Box.Text, std::string("Start of playlist reached! Can't go further."));
        QVERIFY(f.commands().empty());
        f.form->BitBtn8Click(nullptr);
        QCOMPARE(f.commands(), (Entries{"InputOpen " + FormFixture::entry(1), "Play"}));
        QCOMPARE(f.form->CurrentTrack, 0);
    }

    void deleteOnEmptyPlaylistSaysSo()
    {
        FormFixture f;
        f.form->Delselectedtracksfromplaylist1->Action()->trigger();
        QCOMPARE(f.boxes.size(), size_t(1));
        QCOMPARE(f.boxes[0].Box.Text, std::string("Nothing to delete!"));
        QCOMPARE(f.boxes[0].Box.Caption, std::string("Quillo"));
        // No busy cursor for Delete.
        QCOMPARE(f.boxes[0].Cursor, TCursor::Default);
    }

    // Both ways empty the list, but they leave different positions. Clear sets CurrentTrack to 0,
    // while Delete counts the rows removed at or before 2 and ends at -1. After a refill, Next
    // would go to index 1 in the first case and to index 0 in the second.
    void clearVersusSelectAllAndDelete_data()
    {
        QTest::addColumn<bool>("clear");
        QTest::addColumn<int>("expectedCurrent");
        QTest::newRow("Clear") << true << 0;
        QTest::newRow("Select all + Delete") << false << -1;
    }

    void clearVersusSelectAllAndDelete()
    {
        QFETCH(bool, clear);
        QFETCH(int, expectedCurrent);
        FormFixture f;
        f.fillLetters(4);
        f.form->CurrentTrack = 2;
        if (clear) {
            f.form->Clearplaylist1->Action()->trigger();
        } else {
            f.form->Selectall2->Action()->trigger();
            QCOMPARE(f.form->ListView1->SelCount(), 4);
            QTest::mouseClick(f.form->Button2, Qt::LeftButton);
        }
        QVERIFY(f.playlist().empty());
        QCOMPARE(f.form->CurrentTrack, expectedCurrent);
        QVERIFY(f.boxes.empty());
    }

    // Clear sets CurrentTrack to 0 but doesn't end playlist mode. When the track ends, the form
    // advances from 0 to 1 in the refilled list, so the new entry 0 isn't the one played.
    void clearWhilePlayingListAdvancesToIndexOne()
    {
        FormFixture f;
        f.fillLetters(3);
        f.form->BitBtn5Click(nullptr);
        f.form->Button3Click(nullptr);
        f.fillLetters(3);
        f.engine->ClearCommands();
        f.engine->NotifyPlayerState(3);
        FormFixture::flush();
        QCOMPARE(f.commands(), (Entries{"InputOpen " + FormFixture::entry(1), "Play"}));
    }

    // Clearing an empty list shows no message, unlike Delete on an empty list.
    void clearOfEmptyPlaylistIsSilent()
    {
        FormFixture f;
        f.form->CurrentTrack = 0;
        f.form->Button3Click(nullptr);
        QVERIFY(f.boxes.empty());
        QCOMPARE(f.form->CurrentTrack, 0);
    }

    void moveUp_data()
    {
        QTest::addColumn<QString>("entries");
        QTest::addColumn<Rows>("selected");
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("after");
        QTest::addColumn<Rows>("selectedAfter");
        QTest::addColumn<int>("currentAfter");
        // R passes Q, giving PRQST, then S passes Q, giving PRSQT. The selection moves from 2 and
        // 3 to 1 and 2, and the current entry Q, though not selected, has been pushed from 1 to 3.
        QTest::newRow("R and S over Q") << "PQRST" << Rows{2, 3} << 1 << "PRSQT" << Rows{1, 2} << 3;
        // Row 0 can't go higher, so the whole move is refused. Row 2 stays too, although it has
        // room above it, and no message appears.
        QTest::newRow("first selected: nothing") << "PQRST" << Rows{0, 2} << 2 << "PQRST" << Rows{0, 2} << 2;
        QTest::newRow("one entry") << "P" << Rows{0} << 0 << "P" << Rows{0} << 0;
        QTest::newRow("the current one moves") << "PQRS" << Rows{2} << 2 << "PRQS" << Rows{1} << 1;
        // Each selected entry passes the one before it: Q over P, S over R and U over T. The
        // current entry P is displaced from 0 to 1.
        QTest::newRow("scattered") << "PQRSTU" << Rows{1, 3, 5} << 0 << "QPSRUT" << Rows{0, 2, 4} << 1;
    }

    // The selection is checked as well as the order, because it has to follow the moved entries
    // for a second click to move the same ones again.
    void moveUp()
    {
        QFETCH(QString, entries);
        QFETCH(Rows, selected);
        QFETCH(int, current);
        QFETCH(QString, after);
        QFETCH(Rows, selectedAfter);
        QFETCH(int, currentAfter);
        FormFixture f;
        f.fillPlaylist(letters(entries.toStdString()));
        f.selectPlaylist(selected);
        f.form->CurrentTrack = current;
        QTest::mouseClick(f.form->BitBtn1, Qt::LeftButton);
        QCOMPARE(f.playlist(), letters(after.toStdString()));
        QCOMPARE(f.playlistSelection(), selectedAfter);
        QCOMPARE(f.form->CurrentTrack, currentAfter);
        QVERIFY(f.boxes.empty());
        QCOMPARE(Application().Cursor(), TCursor::Default);
    }

    void moveDown_data()
    {
        QTest::addColumn<QString>("entries");
        QTest::addColumn<Rows>("selected");
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("after");
        QTest::addColumn<Rows>("selectedAfter");
        QTest::addColumn<int>("currentAfter");
        // Taken from the bottom, Q passes R, giving PRQ, then P passes R, giving RPQ. The current
        // entry R goes from 2 to 0.
        QTest::newRow("P and Q under R") << "PQR" << Rows{0, 1} << 2 << "RPQ" << Rows{1, 2} << 0;
        // The mirror of the refused move up: with the last row selected nothing moves, not even
        // row 1.
        QTest::newRow("last selected: nothing") << "PQRS" << Rows{1, 3} << 1 << "PQRS" << Rows{1, 3} << 1;
        QTest::newRow("one entry") << "P" << Rows{0} << 0 << "P" << Rows{0} << 0;
        QTest::newRow("the current one moves") << "PQRS" << Rows{1} << 1 << "PRQS" << Rows{2} << 2;
        // P, R and T each change places with the entry below. U, the current one, is pushed up
        // from 5 to 4 by T.
        QTest::newRow("scattered") << "PQRSTU" << Rows{0, 2, 4} << 5 << "QPSRUT" << Rows{1, 3, 5} << 4;
    }

    void moveDown()
    {
        QFETCH(QString, entries);
        QFETCH(Rows, selected);
        QFETCH(int, current);
        QFETCH(QString, after);
        QFETCH(Rows, selectedAfter);
        QFETCH(int, currentAfter);
        FormFixture f;
        f.fillPlaylist(letters(entries.toStdString()));
        f.selectPlaylist(selected);
        f.form->CurrentTrack = current;
        QTest::mouseClick(f.form->BitBtn3, Qt::LeftButton);
        QCOMPARE(f.playlist(), letters(after.toStdString()));
        QCOMPARE(f.playlistSelection(), selectedAfter);
        QCOMPARE(f.form->CurrentTrack, currentAfter);
        QVERIFY(f.boxes.empty());
    }

    // An empty list and a filled list without a selection give the same message, which differs
    // only by direction.
    void moveWithNothingSelectedSaysSo_data()
    {
        QTest::addColumn<bool>("up");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("message");
        QTest::newRow("up, empty") << true << 0 << "Ooops...nothing to move up";
        QTest::newRow("up, none selected") << true << 3 << "Ooops...nothing to move up";
        QTest::newRow("down, empty") << false << 0 << "Ooops...nothing to move down";
        QTest::newRow("down, none selected") << false << 3 << "Ooops...nothing to move down";
    }

    void moveWithNothingSelectedSaysSo()
    {
        QFETCH(bool, up);
        QFETCH(int, count);
        QFETCH(QString, message);
        FormFixture f;
        f.fillLetters(count);
        const Entries before = f.playlist();
        (up ? f.form->BitBtn1 : f.form->BitBtn3)->Click();
        QCOMPARE(f.boxes.size(), size_t(1));
        QCOMPARE(QString::fromStdString(f.boxes[0].Box.Text), message);
        // The busy cursor stays on while the box is open, and goes afterwards.
        QCOMPARE(f.boxes[0].Cursor, TCursor::HourGlass);
        QCOMPARE(Application().Cursor(), TCursor::Default);
        QCOMPARE(f.playlist(), before);
    }

    // A move must reach the view as one model reset however many rows it shifts, so two moves of
    // three rows give two resets and no row insertions.
    void moveIsOneBatch()
    {
        FormFixture f;
        f.fillLetters(6);
        f.selectPlaylist({1, 2, 4});
        // The spies are attached after the list has been filled, so the signals of the filling
        // aren't counted.
        QSignalSpy resets(&f.form->ListView1->Items(), &QAbstractItemModel::modelReset);
        QSignalSpy inserts(&f.form->ListView1->Items(), &QAbstractItemModel::rowsInserted);
        f.form->BitBtn1Click(nullptr);
        f.form->BitBtn3Click(nullptr);
        QCOMPARE(resets.count(), 2);
        QCOMPARE(inserts.count(), 0);
    }

    // The names are added from last to first: P, Q, R from the dialog become R, Q, P, placed after
    // the entry already there. CurrentTrack stays at 0 because the new entries go to the end.
    void openDialogAddsInReverse()
    {
        FormFixture f;
        f.fillLetters(1);
        f.answers.push_back(Entries{"C:\\M\\P.MP3", "C:\\M\\Q.MP3", "C:\\M\\R.MP3"});
        f.form->Openandaddtoplaylist1->Action()->trigger();
        QCOMPARE(f.playlist(), (Entries{FormFixture::entry(0), "C:\\M\\R.MP3", "C:\\M\\Q.MP3", "C:\\M\\P.MP3"}));
        QCOMPARE(f.requests.size(), size_t(1));
        const TDialogRequest& r = f.requests[0];
        QCOMPARE(r.Title, std::string("Open and add to playlist"));
        QCOMPARE(r.Filter, std::string("MPx files|*.mp?"));
        QCOMPARE(r.DefaultExt, std::string("mp3"));
        QVERIFY(r.MultiSelect);
        QCOMPARE(f.form->CurrentTrack, 0);
        QVERIFY(f.boxes.empty());
    }

    // A cancelled dialog is silent. It doesn't count as a selection of no files, which would show
    // a message when adding from the file list.
    void openDialogCancelledAddsNothing()
    {
        FormFixture f;
        f.answers.push_back(std::nullopt);
        f.form->Openandaddtoplaylist1Click(nullptr);
        QVERIFY(f.playlist().empty());
        QVERIFY(f.boxes.empty());
    }

    void addWithNothingSelectedSaysSo_data()
    {
        QTest::addColumn<int>("rows");
        QTest::newRow("empty file list") << 0;
        QTest::newRow("rows, none selected") << 3;
    }

    void addWithNothingSelectedSaysSo()
    {
        QFETCH(int, rows);
        FormFixture f;
        TRowModel& files = f.form->FileListBox1->Items();
        // Empties the file list of whatever it holds, so that the number of rows is set by the
        // test data alone.
        files.Clear();
        for (int i = 0; i < rows; ++i)
            files.Add("f" + std::to_string(i) + ".mp3");
        // Everything is selected and then deselected row by row, so the second case is a list
        // whose selection has been taken away. With no rows both steps have nothing to act on.
        f.form->Selectall1Click(nullptr);
        for (int i = 0; i < rows; ++i)
            files.SetSelected(i, false);
        f.form->Addselectedtrackstoplaylist1->Action()->trigger();
        QCOMPARE(f.boxes.size(), size_t(1));
        QCOMPARE(f.boxes[0].Box.Text, std::string("Ooops...no file selected."));
        QCOMPARE(f.boxes[0].Cursor, TCursor::HourGlass);
        QCOMPARE(Application().Cursor(), TCursor::Default);
        QVERIFY(f.playlist().empty());
    }

    void addSelectedRowsInListOrder()
    {
        FormFixture f;
        TRowModel& files = f.form->FileListBox1->Items();
        files.Clear();
        for (const char* n : {"a.mp3", "b.mp3", "c.mp3", "d.mp3"})
            files.Add(n);
        // Row 3 is selected before row 1, yet "b.mp3" is expected before "d.mp3": entries are
        // added in the order of the list and not in the order of selection.
        files.SetSelected(3, true);
        files.SetSelected(1, true);
        f.fillLetters(1);
        f.form->CurrentTrack = 0;
        QTest::mouseClick(f.form->Button1, Qt::LeftButton);
        std::string folder = f.form->FileListBox1->Directory();
        // A directory may already end in a backslash, as a drive root does. Adding one only where
        // it is missing keeps the expected path from having two.
        if (!folder.ends_with('\\'))
            folder += '\\';
        QCOMPARE(f.playlist(), (Entries{FormFixture::entry(0), folder + "b.mp3", folder + "d.mp3"}));
        // The selection survives the add, which is why the second click below adds the same two
        // files again: 1 + 2 + 2 makes five entries.
        QCOMPARE(files.SelCount(), 2);
        QCOMPARE(f.form->CurrentTrack, 0);
        // The same file again makes a second entry.
        f.form->Button1Click(nullptr);
        QCOMPARE(f.playlist().size(), size_t(5));
        QCOMPARE(f.playlist()[4], folder + "d.mp3");
    }

    void doubleClickAddsThatRowAlone()
    {
        FormFixture f;
        f.form->show();
        // The double click is aimed at a row's place on screen, so the window must be shown and
        // laid out before that place is computed.
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        TRowModel& files = f.form->FileListBox1->Items();
        files.Clear();
        for (const char* n : {"a.mp3", "b.mp3", "c.mp3"})
            files.Add(n);
        // Rows 0 and 2 are selected beforehand. The double click on row 1 must drop both and add
        // only "b.mp3", where adding the old selection would give other entries.
        files.SetSelected(0, true);
        files.SetSelected(2, true);
        TFileListBox* list = f.form->FileListBox1;
        const QRect row1 = list->visualRect(files.index(1, 0));
        // The event goes to the viewport because visualRect() gives its rectangle in viewport
        // coordinates.
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row1.center());
        QCOMPARE(files.SelCount(), 1);
        QVERIFY(files.Selected(1));
        QCOMPARE(f.playlist().size(), size_t(1));
        QVERIFY(f.playlist()[0].ends_with("\\b.mp3"));
    }

    // Selecting all extends an existing selection to every row and leaves CurrentTrack alone:
    // which entries are marked and which one is current are separate matters.
    void selectAllOfPlaylist()
    {
        FormFixture f;
        f.fillLetters(5);
        f.selectPlaylist({3});
        f.form->CurrentTrack = 2;
        f.form->Selectall2Click(nullptr);
        QCOMPARE(f.playlistSelection(), (Rows{0, 1, 2, 3, 4}));
        QCOMPARE(f.form->CurrentTrack, 2);
    }

    // After each edit the focus frame is on the entry the person moved (or on the one after the
    // entry deleted), so the next key acts where the person is. Keys go to the list; the edits
    // run as their access keys run them, leaving the focus in the list.
    void cursorStaysWithTheEntries_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<Rows>("afterDown");
        // Home and Down put the cursor on Q in row 1. Moving Q down takes the cursor to row 2, so
        // the next Down key selects row 3.
        QTest::newRow("second moved down") << QStringList{"Home", "Down"} << "down" << letters("PRQS") << 2 << Rows{3};
        QTest::newRow("last moved up") << QStringList{"End"} << "up" << letters("PQSR") << 2 << Rows{3};
        QTest::newRow("first moved down") << QStringList{"Home"} << "down" << letters("QPRS") << 1 << Rows{2};
        // End and Shift+Up select S and R and leave the cursor on R in row 2. The move takes R to
        // row 1, and the cursor goes with it.
        QTest::newRow("two moved up, cursor on the second") << QStringList{"End", "Shift+Up"} << "up"
                                                            << letters("PRSQ") << 1 << Rows{2};
        QTest::newRow("middle deleted") << QStringList{"Home", "Down"} << "delete" << letters("PRS") << 1 << Rows{2};
        // No entry follows the deleted one, so the cursor falls back to the new last row, 2. The
        // Down key can't go further and row 2 ends up selected.
        QTest::newRow("last deleted") << QStringList{"End"} << "delete" << letters("PQR") << 2 << Rows{2};
        // P and Q go while the cursor is on Q. The entry after them, R, is now in row 0, so the
        // cursor belongs there.
        QTest::newRow("two deleted, cursor on the second") << QStringList{"Home", "Shift+Down"} << "delete"
                                                           << letters("RS") << 0 << Rows{1};
        // The deletion comes from the Delete key itself, so the edit column is empty and none of
        // the handlers below is called.
        QTest::newRow("Delete key") << QStringList{"Home", "Down", "Delete"} << "" << letters("PRS") << 1 << Rows{2};
        QTest::newRow("entries added") << QStringList{"Home", "Down"} << "add" << letters("PQRST") << 1 << Rows{2};
    }

    void cursorStaysWithTheEntries()
    {
        QFETCH(QStringList, keys);
        QFETCH(QString, edit);
        QFETCH(Entries, entries);
        QFETCH(int, cursor);
        QFETCH(Rows, afterDown);
        FormFixture f;
        TForm1& form = *f.form;
        f.fillLetters(4);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        TListView* list = form.ListView1;
        list->setFocus();
        for (const QString& k : keys) {
            const QKeySequence sequence(k);
            // Splits a text such as "Shift+Up" into the key and its modifiers, which keyClick
            // takes as separate arguments.
            QTest::keyClick(list, Qt::Key(sequence[0].key()), sequence[0].keyboardModifiers());
        }
        if (edit == "up")
            form.BitBtn1Click(nullptr);
        else if (edit == "down")
            form.BitBtn3Click(nullptr);
        else if (edit == "delete")
            form.Button2Click(nullptr);
        else if (edit == "add")
            f.answers.push_back(Entries{FormFixture::entry(4)});
        // The dialog's answer was queued in the branch above and has to be there before this call
        // opens the dialog.
        if (edit == "add")
            form.Openandaddtoplaylist1Click(nullptr);
        QCOMPARE(f.playlist(), entries);
        QCOMPARE(list->FocusedRow(), cursor);
        // FocusedRow gives the row the list reports, while a real key press shows where the next
        // key acts. Both are checked, since the person works with the second.
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(f.playlistSelection(), afterDown);
    }

private:
    // Lasts as long as the test object and removes the directory from disk when it is destroyed.
    QTemporaryDir dir;
};

// Supplies this file's own main(), so the playlist tests build as a program separate from the
// playback tests.
QTEST_MAIN(TestForm1Playlist)
#include "tst_form1_playlist.moc"
