// Playback control: Play, Open and play, Pause, Stop, Previous, Next and the sequencing of the
// playlist on the engine's player states.
#include "FormFixture.h"

#include <QTest>

using namespace toolkit;

using Commands = std::vector<std::string>;
// Lets the vector type serve as a test data column: addColumn<Commands> and QFETCH(Commands, ...)
// look their type up in Qt's meta-type system.
Q_DECLARE_METATYPE(Commands)

namespace {

// Gives the command text expected when playlist entry i, counted from zero, is opened. An opened
// entry shows up in the recorded commands as this text followed by "Play".
std::string open(int i)
{
    return "InputOpen " + FormFixture::entry(i);
}

} // namespace

// Each test builds its own FormFixture, so no form, engine or queued answer carries over. A test
// acts through a click, an action or a direct handler call, then compares the recorded commands,
// the status text and the message boxes.
class TestForm1Playback : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the tests. The directory is checked first because a failure here makes Qt
    // Test skip the tests, so they don't run in whatever directory the program was started from.
    void initTestCase() { QVERIFY(dir.isValid()); QDir::setCurrent(dir.path()); }

    void playWithEmptyPlaylistSaysSo()
    {
        FormFixture f;
        // Previous and Next are switched off first so that the later check can show that Play
        // enables them even when there is nothing to play.
        f.form->BitBtn4->SetEnabled(false);
        f.form->BitBtn8->SetEnabled(false);
        f.form->CurrentTrack = 0;
        QTest::mouseClick(f.form->BitBtn5, Qt::LeftButton);
        QCOMPARE(f.boxes.size(), size_t(1));
        QCOMPARE(f.boxes[0].Box.Text, std::string("Ooops...no files queued!"));
        // The fixture notes the cursor along with each box. The hourglass is still on while the
        // message is up, and the next check shows it is gone once the click has returned.
        QCOMPARE(f.boxes[0].Cursor, TCursor::HourGlass);
        QCOMPARE(Application().Cursor(), TCursor::Default);
        QVERIFY(f.commands().empty());
        QCOMPARE(f.status(), std::string("READY"));
        QVERIFY(f.form->BitBtn5->Enabled());
        QVERIFY(f.form->BitBtn4->Enabled() && f.form->BitBtn8->Enabled());
        QVERIFY(!f.form->PlaylistMode);
    }

    void playStartsAtEntryZero()
    {
        FormFixture f;
        f.fillLetters(3);
        // Starting from 2 shows that Play doesn't resume at the current entry: CurrentTrack must
        // drop to 0 and entry 0 must be the one opened.
        f.form->CurrentTrack = 2;
        f.form->BitBtn5Click(nullptr);
        // The parentheses around the braced list are needed because the preprocessor would
        // otherwise take the comma inside the braces as a separator of macro arguments.
        QCOMPARE(f.commands(), (Commands{open(0), "Play"}));
        QCOMPARE(f.form->CurrentTrack, 0);
        QVERIFY(f.form->PlaylistMode);
        QVERIFY(!f.form->BitBtn5->Enabled());
        QCOMPARE(f.status(), std::string("PLAYING"));
        QVERIFY(f.boxes.empty());
    }

    void playlistPlaysThrough_data()
    {
        QTest::addColumn<bool>("repeat");
        QTest::newRow("Repeat up") << false;
        QTest::newRow("Repeat down") << true;
    }

    // Plays three entries to their end. Both rows expect the same steps up to the last entry and
    // differ only in what follows it.
    void playlistPlaysThrough()
    {
        QFETCH(bool, repeat);
        FormFixture f;
        f.fillLetters(3);
        f.form->SpeedBtn2->SetDown(repeat);
        f.form->BitBtn5Click(nullptr);
        // Drops the commands of the start, so that each comparison below sees only what one
        // advance sent.
        f.engine->ClearCommands();
        for (int next : {1, 2}) {
            // State 3 is what makes the form move on. With entry 0 playing it opens 1, and with
            // entry 1 playing it opens 2.
            f.engine->NotifyPlayerState(3);
            FormFixture::flush();
            QCOMPARE(f.commands(), (Commands{open(next), "Play"}));
            QCOMPARE(f.form->CurrentTrack, next);
            QCOMPARE(f.status(), std::string("PLAYING"));
            f.engine->ClearCommands();
        }
        f.engine->NotifyPlayerState(3);
        FormFixture::flush();
        // CurrentTrack returns to 0 after the last entry whether or not Repeat is down, so 0 alone
        // doesn't tell that playback has wrapped round.
        QCOMPARE(f.form->CurrentTrack, 0);
        if (repeat) {
            QCOMPARE(f.commands(), (Commands{open(0), "Play"}));
            f.engine->ClearCommands();
            // One more end of track after the wrap shows that sequencing carries on from entry 0
            // to entry 1, and that the wrap wasn't a single replay.
            f.engine->NotifyPlayerState(3);
            FormFixture::flush();
            QCOMPARE(f.commands(), (Commands{open(1), "Play"}));
            return;
        }
        QCOMPARE(f.commands(), (Commands{"Stop"}));
        // Sending Stop doesn't change the display by itself. The status stays PLAYING and Play
        // stays disabled until the engine reports state 0 below.
        QCOMPARE(f.status(), std::string("PLAYING"));
        QVERIFY(!f.form->BitBtn5->Enabled());
        f.engine->ClearCommands();
        f.engine->NotifyPlayerState(0);
        FormFixture::flush();
        // The form answers state 0 with a seek to the start and a close of the output. The Stop
        // button sends more, InputClose and OutputReset among them.
        QCOMPARE(f.commands(), (Commands{"InputSeek 0 1", "OutputClose"}));
        QCOMPARE(f.status(), std::string("READY"));
        QVERIFY(f.form->BitBtn5->Enabled());
    }

    // The list is cleared while its only entry plays. With Repeat down the end of the track would
    // normally reopen entry 0, but no entry is left, so Stop is sent instead.
    void repeatEmptiedPlaylistStops()
    {
        FormFixture f;
        f.fillLetters(1);
        f.form->SpeedBtn2->SetDown(true);
        f.form->BitBtn5Click(nullptr);
        f.form->Button3Click(nullptr);
        f.engine->ClearCommands();
        f.engine->NotifyPlayerState(3);
        FormFixture::flush();
        QCOMPARE(f.commands(), (Commands{"Stop"}));
        QCOMPARE(f.form->CurrentTrack, 0);
    }

    void openAndPlay()
    {
        FormFixture f;
        f.fillLetters(3);
        // Playing the list first turns PlaylistMode on, and CurrentTrack is then set to 2. Open
        // and play has to undo both, which the checks for 0 and false can only show from this
        // starting point.
        f.form->BitBtn5Click(nullptr);
        f.form->CurrentTrack = 2;
        f.engine->ClearCommands();
        // The answer must be queued before the action is triggered, because the dialog takes its
        // result from this queue.
        f.answers.push_back(Commands{"C:\\SONGS\\ONE.MP3"});
        f.form->Open1->Action()->trigger();
        QCOMPARE(f.commands(), (Commands{"InputOpen C:\\SONGS\\ONE.MP3", "Play"}));
        QCOMPARE(f.status(), std::string("PLAYING"));
        QVERIFY(!f.form->BitBtn5->Enabled());
        // Previous and Next are disabled while a single file plays, since it has no neighbours in
        // the playlist.
        QVERIFY(!f.form->BitBtn4->Enabled());
        QVERIFY(!f.form->BitBtn8->Enabled());
        QCOMPARE(f.form->CurrentTrack, 0);
        QVERIFY(!f.form->PlaylistMode);
        QCOMPARE(f.requests.size(), size_t(1));
        QCOMPARE(f.requests[0].Title, std::string("Open track and play"));
        QVERIFY(!f.requests[0].MultiSelect);
        QVERIFY(f.requests[0].FileName.empty());

        // The dialog is handed the name it kept; a cancel changes nothing and keeps it.
        f.engine->ClearCommands();
        f.answers.push_back(std::nullopt);
        f.form->Open1Click(nullptr);
        QCOMPARE(f.requests[1].FileName, std::string("C:\\SONGS\\ONE.MP3"));
        QVERIFY(f.commands().empty());
        QCOMPARE(f.form->OpenDialog->FileName(), std::string("C:\\SONGS\\ONE.MP3"));

        // The Play button enables Previous and Next again.
        f.form->BitBtn5Click(nullptr);
        QVERIFY(f.form->BitBtn4->Enabled() && f.form->BitBtn8->Enabled());
    }

    void endOfSingleFile_data()
    {
        QTest::addColumn<bool>("repeat");
        QTest::addColumn<Commands>("expected");
        QTest::newRow("Repeat down") << true << Commands{"InputOpen C:\\SONGS\\ONE.MP3", "Play"};
        QTest::newRow("Repeat up") << false << Commands{"Stop"};
    }

    // Play is never pressed here, so PlaylistMode is off and the end of the track doesn't advance
    // through the three entries, although the list is filled.
    void endOfSingleFile()
    {
        QFETCH(bool, repeat);
        QFETCH(Commands, expected);
        FormFixture f;
        f.fillLetters(3);
        f.answers.push_back(Commands{"C:\\SONGS\\ONE.MP3"});
        f.form->Open1Click(nullptr);
        // Set after Open and play, which resets CurrentTrack to 0 itself. The value 2 then shows
        // what the end of the track does to it: Repeat sets it to 0, while a plain stop leaves 2.
        f.form->CurrentTrack = 2;
        f.form->SpeedBtn2->SetDown(repeat);
        f.engine->ClearCommands();
        f.engine->NotifyPlayerState(3);
        FormFixture::flush();
        QCOMPARE(f.commands(), expected);
        QCOMPARE(f.form->CurrentTrack, repeat ? 0 : 2);
    }

    void nextBeforeAnyPlayback_data()
    {
        QTest::addColumn<bool>("repeat");
        QTest::addColumn<Commands>("atEnd");
        QTest::newRow("Repeat up stops") << false << Commands{"Stop"};
        // The single-file name is empty when Open and play was never used.
        QTest::newRow("Repeat down opens the single-file name") << true << Commands{"InputOpen ", "Play"};
    }

    // Next starts entry 1 but doesn't turn PlaylistMode on. The following end of track is
    // therefore handled as that of a single file: entry 2 isn't opened, even though it is in the
    // list.
    void nextBeforeAnyPlayback()
    {
        QFETCH(bool, repeat);
        QFETCH(Commands, atEnd);
        FormFixture f;
        f.fillLetters(3);
        f.form->SpeedBtn2->SetDown(repeat);
        QTest::mouseClick(f.form->BitBtn8, Qt::LeftButton);
        QCOMPARE(f.commands(), (Commands{open(1), "Play"}));
        QVERIFY(!f.form->PlaylistMode);
        QCOMPARE(f.form->CurrentTrack, 1);
        f.engine->ClearCommands();
        f.engine->NotifyPlayerState(3);
        FormFixture::flush();
        QCOMPARE(f.commands(), atEnd);
    }

    // Next is refused when current + 1 reaches the count: with 3 entries, 2 + 1 = 3 is past the
    // end. From -1 it gives 0, so the first entry plays. Previous is refused at 0 and at -1 alike.
    void previousAndNext_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("current");
        QTest::addColumn<bool>("next");
        QTest::addColumn<int>("played");   // -1: the message
        QTest::newRow("previous from 2") << 3 << 2 << false << 1;
        QTest::newRow("previous at 0") << 3 << 0 << false << -1;
        QTest::newRow("previous at -1") << 3 << -1 << false << -1;
        QTest::newRow("next from 0") << 3 << 0 << true << 1;
        QTest::newRow("next at the last") << 3 << 2 << true << -1;
        QTest::newRow("next at -1") << 3 << -1 << true << 0;
        QTest::newRow("next, empty playlist") << 0 << 0 << true << -1;
    }

    void previousAndNext()
    {
        QFETCH(int, count);
        QFETCH(int, current);
        QFETCH(bool, next);
        QFETCH(int, played);
        FormFixture f;
        f.fillLetters(count);
        f.form->CurrentTrack = current;
        (next ? f.form->BitBtn8 : f.form->BitBtn4)->Click();
        // A refused step shows one message, sends nothing and leaves CurrentTrack as it was; even
        // -1 isn't corrected to 0.
        if (played < 0) {
            QCOMPARE(f.boxes.size(), size_t(1));
            QCOMPARE(f.boxes[0].Box.Text, next ? std::string("End of playlist reached! Can't go further.")
                                                : std::string("Start of playlist reached! Can't go further."));
            QVERIFY(f.commands().empty());
            QCOMPARE(f.form->CurrentTrack, current);
            QCOMPARE(f.status(), std::string("READY"));
            QVERIFY(f.form->BitBtn5->Enabled());
        } else {
            QVERIFY(f.boxes.empty());
            QCOMPARE(f.commands(), (Commands{open(played), "Play"}));
            QCOMPARE(f.form->CurrentTrack, played);
            QCOMPARE(f.status(), std::string("PLAYING"));
            QVERIFY(!f.form->BitBtn5->Enabled());
        }
        QVERIFY(!f.form->PlaylistMode);
    }

    void pause_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<Commands>("sent");
        QTest::addColumn<QString>("after");
        QTest::newRow("READY") << "READY" << Commands{} << "READY";
        QTest::newRow("PLAYING") << "PLAYING" << Commands{"Pause"} << "PAUSED";
        QTest::newRow("PAUSED") << "PAUSED" << Commands{"Play"} << "PLAYING";
    }

    void pause()
    {
        QFETCH(QString, status);
        QFETCH(Commands, sent);
        QFETCH(QString, after);
        FormFixture f;
        // The status text is planted without starting any playback. This pins down that the Pause
        // button decides by the text in the status bar: PLAYING sends Pause, PAUSED sends Play,
        // and READY sends nothing.
        f.form->StatusBar1->SetSimpleText(status.toStdString());
        QTest::mouseClick(f.form->BitBtn6, Qt::LeftButton);
        QCOMPARE(f.commands(), sent);
        QCOMPARE(QString::fromStdString(f.status()), after);
    }

    // Goes through the same cycle from a real start, reading the status after each press, so that
    // the text one press writes is what the next one acts on.
    void pauseTwice()
    {
        FormFixture f;
        f.fillLetters(1);
        f.form->BitBtn5Click(nullptr);
        f.engine->ClearCommands();
        std::vector<std::string> statuses{f.status()};
        f.form->BitBtn6Click(nullptr);
        statuses.push_back(f.status());
        f.form->BitBtn6Click(nullptr);
        statuses.push_back(f.status());
        QCOMPARE(f.commands(), (Commands{"Pause", "Play"}));
        QCOMPARE(statuses, (Commands{"PLAYING", "PAUSED", "PLAYING"}));
    }

    void stopResetsEverything_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::newRow("while playing") << true;
        QTest::newRow("while nothing plays") << false;
    }

    // Stop sends the same five commands and restores the same captions whether or not something
    // plays; the two rows differ only in the state before the click.
    void stopResetsEverything()
    {
        QFETCH(bool, playing);
        FormFixture f;
        f.fillLetters(3);
        if (playing) {
            f.form->BitBtn5Click(nullptr);
            f.form->BitBtn8Click(nullptr);
            // These notifications give the title, stats, duration, time code and track bar values
            // of their own. Without them the checks for the default captions would pass on a form
            // that resets nothing.
            f.engine->NotifyInputName("Song");
            f.engine->NotifyInputStreamInfo(1, 3, 128, 44100, 0);
            f.engine->NotifyInputDuration(300);
            f.engine->NotifyInputTimecode(0, 1, 2, 0);
            f.engine->NotifyInputPosition(120, 400);
            FormFixture::flush();
            // Disabled by hand so that the comparison with prevEnabled can tell whether Stop
            // touches the Previous button.
            f.form->BitBtn4->SetEnabled(false);
        }
        // The values Stop must leave alone are kept before the click. In the playing row they are
        // entry 1, reached by Next, and PlaylistMode on, set by Play.
        const int current = f.form->CurrentTrack;
        const bool mode = f.form->PlaylistMode;
        const bool prevEnabled = f.form->BitBtn4->Enabled();
        f.engine->ClearCommands();
        std::vector<std::string> statusAtStop;
        // The hook samples the status as each command is sent, which shows the order of status
        // changes and commands and not just the final text.
        f.engine->OnCommand = [&](const std::string&) { statusAtStop.push_back(f.status()); };
        QTest::mouseClick(f.form->BitBtn7, Qt::LeftButton);
        QCOMPARE(f.commands(), (Commands{"Stop", "InputSeek 0 1", "InputClose", "OutputReset", "OutputClose"}));
        // The round brackets make a vector of five copies, one for each command. So STOPPED is set
        // before the first command, and READY appears only after the fifth.
        QCOMPARE(statusAtStop, Commands(5, "STOPPED"));
        QCOMPARE(f.status(), std::string("READY"));
        QCOMPARE(f.form->TrackBar1->Position(), 0);
        QCOMPARE(f.form->StatsLabel->Caption(), std::string("-"));
        QCOMPARE(f.form->TitleLabel->Caption(), std::string("Track title"));
        QCOMPARE(f.form->DurationCode->Caption(), std::string("00:00:00"));
        QCOMPARE(f.form->TimeCode->Caption(), std::string("00:00:00"));
        QVERIFY(f.form->BitBtn5->Enabled());
        QCOMPARE(f.form->CurrentTrack, current);
        QCOMPARE(f.form->PlaylistMode, mode);
        QCOMPARE(f.form->BitBtn4->Enabled(), prevEnabled);
        // Only the caption goes back to 00:00:00. TrackDuration keeps the 300 from the
        // notification.
        QCOMPARE(f.form->TrackDuration, playing ? 300u : 0u);
    }

    // When the engine reports state 0 by itself, the status becomes READY and Play is enabled, but
    // the title stays "Song". Restoring the default title belongs to the Stop button.
    void stoppedStateLeavesTheRest()
    {
        FormFixture f;
        f.fillLetters(2);
        f.form->BitBtn5Click(nullptr);
        f.engine->NotifyInputName("Song");
        f.engine->NotifyPlayerState(0);
        FormFixture::flush();
        QCOMPARE(f.status(), std::string("READY"));
        QVERIFY(f.form->BitBtn5->Enabled());
        QCOMPARE(f.form->TitleLabel->Caption(), std::string("Song"));
        QVERIFY(f.form->PlaylistMode);
        QCOMPARE(f.form->CurrentTrack, 0);
    }

    void otherStatesAreIgnored_data()
    {
        QTest::addColumn<int>("state");
        QTest::newRow("playing") << 1;
        QTest::newRow("paused") << 2;
        QTest::newRow("unknown") << 7;
    }

    // The form acts on states 0 and 3 in the other tests; these values must send nothing and
    // change nothing. State 2 doesn't even turn the status to PAUSED, because that text comes from
    // the Pause button.
    void otherStatesAreIgnored()
    {
        QFETCH(int, state);
        FormFixture f;
        f.fillLetters(2);
        f.form->BitBtn5Click(nullptr);
        f.engine->ClearCommands();
        f.engine->NotifyPlayerState(state);
        FormFixture::flush();
        QVERIFY(f.commands().empty());
        QCOMPARE(f.status(), std::string("PLAYING"));
        QCOMPARE(f.form->CurrentTrack, 0);
    }

    // Replaces a click handler with one that throws. The exception must end as one error box
    // holding its text, and the same form must still be able to start playback afterwards.
    void handlerErrorShowsErrorBoxAndProgramGoesOn()
    {
        FormFixture f;
        f.form->BitBtn6->OnClick = [](TObject*) { throw std::runtime_error("Disk gone."); };
        QTest::mouseClick(f.form->BitBtn6, Qt::LeftButton);
        QCOMPARE(f.boxes.size(), size_t(1));
        QCOMPARE(f.boxes[0].Box.Kind, TBoxKind::Error);
        QCOMPARE(f.boxes[0].Box.Caption, std::string("Quillo"));
        QCOMPARE(f.boxes[0].Box.Text, std::string("Disk gone."));
        f.fillLetters(1);
        f.form->BitBtn5Click(nullptr);
        QCOMPARE(f.status(), std::string("PLAYING"));
    }

private:
    // Belongs to the test object, so the directory lasts for the whole run and is removed when
    // that object is destroyed.
    QTemporaryDir dir;
};

// Supplies main() for this program. The moc file included after it is needed because the Q_OBJECT
// class is defined in a .cpp file and not in a header.
QTEST_MAIN(TestForm1Playback)
#include "tst_form1_playback.moc"
