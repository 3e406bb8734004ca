// The window as the desktop's media controls see it: the verbs run the window's own handlers and
// never open a box, the status and the buttons' abilities follow the window, each entry played is
// a new track, seeks go to the engine as shares of the exact length, and nothing is raised per
// time code.
#include "FormFixture.h"

#include "app/RemoteControl.h"

#include <QSignalSpy>
#include <QTest>

using Commands = std::vector<std::string>;
using Status = TRemoteControl::TStatus;
// QTest::addColumn and QFETCH carry cell values as meta-types, so both types have to be declared
// before a data table can use them.
Q_DECLARE_METATYPE(Commands)
Q_DECLARE_METATYPE(TRemoteControl::TStatus)

namespace {

// The line the engine logs when the playlist entry at zero-based index i is opened, the same index
// CurrentTrack uses.
std::string open(int i)
{
    return "InputOpen " + FormFixture::entry(i);
}

// Expected after Stop from playing or paused. The list is compared whole, so a changed order or an
// extra command fails the row too.
const Commands kStopCommands{"Stop", "InputSeek 0 1", "InputClose", "OutputReset", "OutputClose"};

// The window in a state: "ready", "playing" or "paused" at entry current of entries, or "single"
// (one file from Open and play, Previous and Next off).
void prepare(FormFixture& f, const QString& state, int entries, int current)
{
    // The playlist is filled in the "single" state as well, so Next having no effect there cannot
    // be put down to an empty list.
    f.fillLetters(entries);
    if (state == "single") {
        // The answer is queued before the click that consumes it.
        f.answers.push_back(std::vector<std::string>{"C:\\ONE.MP3"});
        f.form->Open1Click(nullptr);
    } else if (state != "ready") {
        f.form->BitBtn5Click(nullptr);
        // Has to follow the click, because a start goes to entry 0 and would overwrite the index.
        // Only the index moves here: the engine is not told to open that entry.
        f.form->CurrentTrack = current;
        if (state == "paused")
            f.form->BitBtn6Click(nullptr);
    } else {
        f.form->CurrentTrack = current;
    }
    // Drops what the setup sent, so a test compares the commands of its own verb alone.
    f.engine->ClearCommands();
}

} // namespace

// Qt Test runs the private slots as tests and feeds each one that has a _data namesake row by row.
// Every test and every row builds its own fixture and remote, so no playlist, command log or track
// serial carries over.
class TestRemoteControl : public QObject {
    Q_OBJECT

private slots:
    // The first three columns go to prepare, verb picks the call, and the last three are what must
    // hold afterwards. An empty command list means the engine must hear nothing at all.
    void verbsRunTheWindowsHandlers_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("verb");
        QTest::addColumn<Commands>("commands");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("track");

        // Starting from stopped ignores the current index: with entry 2 current, entry 0 is opened
        // and becomes the current track.
        QTest::newRow("Play starts the playlist") << "ready" << 3 << 2 << "Play" << Commands{open(0), "Play"} << "PLAYING" << 0;
        QTest::newRow("Play with nothing queued: no box") << "ready" << 0 << 0 << "Play" << Commands{} << "READY" << 0;
        QTest::newRow("Play while playing") << "playing" << 3 << 1 << "Play" << Commands{} << "PLAYING" << 1;
        QTest::newRow("Play resumes") << "paused" << 3 << 1 << "Play" << Commands{"Play"} << "PLAYING" << 1;
        QTest::newRow("Pause") << "playing" << 3 << 1 << "Pause" << Commands{"Pause"} << "PAUSED" << 1;
        QTest::newRow("Pause while paused") << "paused" << 3 << 1 << "Pause" << Commands{} << "PAUSED" << 1;
        QTest::newRow("Pause while stopped") << "ready" << 3 << 0 << "Pause" << Commands{} << "READY" << 0;
        QTest::newRow("PlayPause pauses") << "playing" << 3 << 1 << "PlayPause" << Commands{"Pause"} << "PAUSED" << 1;
        QTest::newRow("PlayPause resumes") << "paused" << 3 << 1 << "PlayPause" << Commands{"Play"} << "PLAYING" << 1;
        QTest::newRow("PlayPause starts") << "ready" << 2 << 1 << "PlayPause" << Commands{open(0), "Play"} << "PLAYING" << 0;
        // Stop leaves the index alone, so entry 1 is still current although the status is back to
        // READY.
        QTest::newRow("Stop") << "playing" << 3 << 1 << "Stop" << kStopCommands << "READY" << 1;
        QTest::newRow("Stop while paused") << "paused" << 3 << 1 << "Stop" << kStopCommands << "READY" << 1;
        QTest::newRow("Stop while stopped") << "ready" << 3 << 1 << "Stop" << Commands{} << "READY" << 1;
        QTest::newRow("Next") << "playing" << 3 << 1 << "Next" << Commands{open(2), "Play"} << "PLAYING" << 2;
        // At the last of three entries nothing is sent and entry 2 goes on playing; there is no
        // wrap to entry 0.
        QTest::newRow("Next at the end: no box") << "playing" << 3 << 2 << "Next" << Commands{} << "PLAYING" << 2;
        QTest::newRow("Next while stopped, as the button") << "ready" << 3 << 0 << "Next" << Commands{open(1), "Play"}
                                                           << "PLAYING" << 1;
        // prepare does not use current in this state; the 0 expected as track is what the window
        // itself holds after the single file is opened.
        QTest::newRow("Next after Open and play: button off") << "single" << 3 << 0 << "Next" << Commands{} << "PLAYING" << 0;
        QTest::newRow("Previous") << "playing" << 3 << 2 << "Previous" << Commands{open(1), "Play"} << "PLAYING" << 1;
        QTest::newRow("Previous at the start: no box") << "playing" << 3 << 0 << "Previous" << Commands{} << "PLAYING" << 0;
    }

    void verbsRunTheWindowsHandlers()
    {
        QFETCH(QString, state);
        QFETCH(int, entries);
        QFETCH(int, current);
        QFETCH(QString, verb);
        QFETCH(Commands, commands);
        QFETCH(QString, status);
        QFETCH(int, track);
        FormFixture f;
        // Declared after the fixture, so it is destroyed before the window it points to. It is
        // also attached before prepare, and so lives through the state changes rather than
        // starting from the final state.
        TRemoteControl remote(f.form.get());
        prepare(f, state, entries, current);
        // Boxes from the setup do not count; the check at the end is about the verb.
        f.boxes.clear();
        // The remote lives in this thread, so the functor runs directly and has finished before
        // the comparisons below.
        QVERIFY(QMetaObject::invokeMethod(&remote, [&] {
            if (verb == "Play") remote.Play();
            else if (verb == "Pause") remote.Pause();
            else if (verb == "PlayPause") remote.PlayPause();
            else if (verb == "Stop") remote.Stop();
            else if (verb == "Next") remote.Next();
            else if (verb == "Previous") remote.Previous();
        }));
        QCOMPARE(f.commands(), commands);
        QCOMPARE(QString::fromStdString(f.status()), status);
        QCOMPARE(f.form->CurrentTrack, track);
        QVERIFY(f.boxes.empty());
    }

    void abilitiesFollowTheButtons_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("current");
        QTest::addColumn<Status>("status");
        QTest::addColumn<QString>("can");   // Play, Pause, Next, Previous as 1 or 0
        QTest::newRow("empty, stopped") << "ready" << 0 << 0 << Status::Stopped << "0000";
        // Digits in the order Play, Pause, Next, Previous: stopped at entry 0 of 3, playback can
        // start and an entry follows, but there is nothing to pause and nothing before it.
        QTest::newRow("queued, stopped") << "ready" << 3 << 0 << Status::Stopped << "1010";
        QTest::newRow("playing the first") << "playing" << 3 << 0 << Status::Playing << "1110";
        QTest::newRow("playing the middle") << "playing" << 3 << 1 << Status::Playing << "1111";
        // Pause stays available while paused, although the verb then sends nothing; Next is off
        // because entry 2 is the last of three.
        QTest::newRow("paused on the last") << "paused" << 3 << 2 << Status::Paused << "1101";
        QTest::newRow("one file from Open and play") << "single" << 3 << 0 << Status::Playing << "1100";
    }

    void abilitiesFollowTheButtons()
    {
        QFETCH(QString, state);
        QFETCH(int, entries);
        QFETCH(int, current);
        QFETCH(Status, status);
        QFETCH(QString, can);
        FormFixture f;
        TRemoteControl remote(f.form.get());
        prepare(f, state, entries, current);
        QCOMPARE(remote.Status(), status);
        // The flags are cast to int to print as 1 or 0, and joined so that a failure shows all
        // four at once.
        const QString got = QString("%1%2%3%4").arg(int(remote.CanPlay())).arg(int(remote.CanPause()))
                                .arg(int(remote.CanGoNext())).arg(int(remote.CanGoPrevious()));
        QCOMPARE(got, can);
    }

    void eachEntryPlayedIsANewTrack()
    {
        FormFixture f;
        TRemoteControl remote(f.form.get());
        f.fillLetters(2);
        // Serial 0 stands for no track; it is the value before the first play and again after
        // Stop.
        QCOMPARE(remote.Track().Serial, uint64_t(0));
        remote.Play();
        const uint64_t first = remote.Track().Serial;
        QVERIFY(first != 0);
        f.engine->NotifyInputName("Artist - Song", "Artist", "Album", "Song");
        // The length comes as whole seconds and as exact microseconds; the track must report the
        // exact 3456789, not 3000000.
        f.engine->NotifyInputDuration(3, 3456789);
        FormFixture::flush();
        // The panel shows "Artist - Title"; the track's title is the tag's own.
        QCOMPARE(f.form->TitleLabel->Caption(), std::string("Artist - Song"));
        QCOMPARE(remote.Track().Title, std::string("Song"));
        QCOMPARE(remote.Track().Artist, std::string("Artist"));
        QCOMPARE(remote.Track().Album, std::string("Album"));
        QCOMPARE(remote.Track().Length, uint64_t(3456789));
        QVERIFY(remote.CanSeek());

        remote.Next();
        // The new track starts without the previous one's title and length, and cannot be sought
        // until its own duration is known. Keeping the old values would show the wrong song.
        QVERIFY(remote.Track().Serial > first);
        QCOMPARE(remote.Track().Title, std::string());
        QCOMPARE(remote.Track().Length, uint64_t(0));
        QVERIFY(!remote.CanSeek());
        const uint64_t second = remote.Track().Serial;
        // Goes back to entry 0 and again to entry 1. The serial still rises, so it marks one
        // playing of an entry and not the entry itself.
        remote.Previous();
        remote.Next();
        QVERIFY(remote.Track().Serial > second);

        // The Stop button closes the input and clears the panel: no track.
        remote.Stop();
        QCOMPARE(remote.Track().Serial, uint64_t(0));
        QCOMPARE(remote.Position(), uint64_t(0));
    }

    void seeksAreSharesOfTheExactLength()
    {
        FormFixture f;
        TRemoteControl remote(f.form.get());
        QSignalSpy seeked(&remote, &TRemoteControl::Seeked);
        f.fillLetters(2);
        remote.Play();
        // Seeks need a length, so the duration is given first: 10 seconds, or 10000000
        // microseconds.
        f.engine->NotifyInputDuration(10, 10000000);
        // Hours, minutes, seconds and hundredths, so this is 4 seconds.
        f.engine->NotifyInputTimecode(0, 0, 4, 0);
        FormFixture::flush();
        // Playing, the position runs on from the time code; paused, it stands.
        QVERIFY(remote.Position() >= 4000000 && remote.Position() <= 5100000);
        // Pausing fixes the position at the time code, 4000000, which lets the relative seek below
        // be checked to the exact value.
        remote.Pause();
        f.engine->ClearCommands();

        // Seek is relative: 4000000 + 3000000 = 7000000 microseconds, sent as 7000 of 10000, both
        // in milliseconds. The position reads as the target at once, with no new time code from
        // the engine.
        remote.Seek(3000000);
        QCOMPARE(f.commands(), Commands{"InputSeek 7000 10000"});
        QCOMPARE(seeked.count(), 1);
        QCOMPARE(seeked.last().at(0).toLongLong(), 7000000);
        QCOMPARE(remote.Position(), uint64_t(7000000));

        // 7 seconds back by 20 would be -13 seconds; the target is held at 0.
        remote.Seek(-20000000);
        QCOMPARE(f.commands().back(), std::string("InputSeek 0 10000"));
        QCOMPARE(seeked.last().at(0).toLongLong(), 0);

        const uint64_t serial = remote.Track().Serial;
        f.engine->ClearCommands();
        // SetPosition is absolute and names the track it is meant for. Three requests are dropped
        // without a command: another track's serial, one microsecond past the length, and a
        // negative position.
        remote.SetPosition(serial + 1, 2000000);
        remote.SetPosition(serial, 10000001);
        remote.SetPosition(serial, -1);
        QVERIFY(f.commands().empty());
        remote.SetPosition(serial, 2500000);
        QCOMPARE(f.commands(), Commands{"InputSeek 2500 10000"});

        // The slider's seek is announced too.
        f.form->TrackBar1->SetPosition(100);
        f.form->TrackBar1Change(f.form->TrackBar1);
        QCOMPARE(seeked.last().at(0).toLongLong(), 2500000);

        // Past the end: Next.
        f.engine->ClearCommands();
        // From 2.5 seconds this would land at 22.5, beyond the length of 10, so entry 1 is opened
        // instead of a seek being sent.
        remote.Seek(20000000);
        QCOMPARE(f.commands(), (Commands{open(1), "Play"}));
        QCOMPARE(f.form->CurrentTrack, 1);
        QVERIFY(f.boxes.empty());
    }

    void pausedPositionStands()
    {
        FormFixture f;
        TRemoteControl remote(f.form.get());
        f.fillLetters(1);
        remote.Play();
        f.engine->NotifyInputDuration(10, 10000000);
        f.engine->NotifyInputTimecode(0, 0, 2, 50);
        FormFixture::flush();
        remote.Pause();
        // A clock still running would add about 200000 microseconds here and break the exact
        // comparison.
        QTest::qWait(200);
        QCOMPARE(remote.Position(), uint64_t(2500000));
    }

    // Play after a pause: the position runs on from the moment of Play, not from the pause's
    // time code, before the engine's first time code of the start arrives.
    void resumedPositionRunsFromPlay()
    {
        FormFixture f;
        TRemoteControl remote(f.form.get());
        f.fillLetters(1);
        remote.Play();
        f.engine->NotifyInputDuration(10, 10000000);
        f.engine->NotifyInputTimecode(0, 0, 2, 50);
        FormFixture::flush();
        remote.Pause();
        // Long enough to tell the two starting points apart: counted from the pause's time code
        // the position would be about 3200000, over the 2800000 limit below.
        QTest::qWait(700);
        remote.Play();
        const uint64_t resumed = remote.Position();
        QVERIFY2(resumed >= 2500000 && resumed < 2800000, qPrintable(QString::number(resumed)));
        QTest::qWait(200);
        // No time code has arrived since Play, so the further 200000 microseconds come from the
        // remote's own clock.
        QVERIFY2(remote.Position() >= 2700000, qPrintable(QString::number(remote.Position())));
    }

    void timeCodesRaiseNothing()
    {
        FormFixture f;
        TRemoteControl remote(f.form.get());
        f.fillLetters(2);
        remote.Play();
        f.engine->NotifyInputName("x");
        f.engine->NotifyInputDuration(60, 60000000);
        FormFixture::flush();
        // The spies start after the name and duration are delivered, so that only the loop's
        // notices are counted.
        QSignalSpy changed(&remote, &TRemoteControl::Changed);
        QSignalSpy seeked(&remote, &TRemoteControl::Seeked);
        for (int i = 0; i < 50; ++i) {
            // Time codes a tenth of a second apart, from 0.00 to 4.90: i = 37 gives 3 seconds and
            // 70 hundredths.
            f.engine->NotifyInputTimecode(0, 0, uint8_t(i / 10), uint8_t(i % 10 * 10));
            f.engine->NotifyInputPosition(uint32_t(i), 400);
        }
        FormFixture::flush();
        QCOMPARE(changed.count(), 0);
        QCOMPARE(seeked.count(), 0);
        // What a remote follows does raise it.
        f.form->ListView1->Items().Add("C:\\Z.MP3");
        // Also shows that the spy is connected, without which the zero counts above would prove
        // nothing. The number of signals for one added entry is left open.
        QVERIFY(changed.count() > 0);
    }

    // The volume a remote reads is what is heard: the desktop's volume, 0 while the desktop has
    // the stream muted, each change raised; a remote asking for a loudness while muted is sent
    // it and reads it back at once.
    void theVolumeIsWhatIsHeard()
    {
        FormFixture f;
        TRemoteControl remote(f.form.get());
        QSignalSpy changed(&remote, &TRemoteControl::Changed);
        QCOMPARE(remote.Volume(), 1.0);
        f.engine->NotifyOutputVolume(0.5);
        FormFixture::flush();
        QCOMPARE(remote.Volume(), 0.5);
        QCOMPARE(changed.count(), 1);
        // The stream's own volume is still 0.5 in this notice; the mute flag alone makes the
        // remote read 0.
        f.engine->NotifyOutputVolume(0.5, true);
        FormFixture::flush();
        QCOMPARE(remote.Volume(), 0.0);
        QCOMPARE(changed.count(), 2);
        f.engine->NotifyOutputVolume(0.5, false);
        FormFixture::flush();
        QCOMPARE(remote.Volume(), 0.5);
        QCOMPARE(changed.count(), 3);

        f.engine->NotifyOutputVolume(0.5, true);
        FormFixture::flush();
        f.engine->ClearCommands();
        // Nothing is flushed after this call, so the new volume and its signal must come from the
        // remote itself and not from an engine notice.
        remote.SetVolume(0.8);
        QCOMPARE(remote.Volume(), 0.8);
        QCOMPARE(f.commands(), Commands{"Volume 0.80"});
        // Three from the notices above, one for muting again and one for SetVolume.
        QCOMPARE(changed.count(), 5);
    }

    void openFilesAppendsAndPlaysTheFirst()
    {
        QTemporaryDir dir;
        const std::string x = dir.filePath("x.mp3").toStdString();
        const std::string y = dir.filePath("y.mp3").toStdString();
        // Only x.mp3 is created; y.mp3 is expected in the playlist all the same, so appending does
        // not depend on the file existing.
        QVERIFY(QFile(dir.filePath("x.mp3")).open(QIODevice::WriteOnly));
        FormFixture f;
        TRemoteControl remote(f.form.get());
        f.fillLetters(2);
        remote.Play();
        f.engine->ClearCommands();
        remote.OpenFiles({x, y});
        // Entries as the drive C: ("/") holds them; the track's path is the file's own again.
        const std::string entryX = "C:" + QString::fromStdString(x).replace('/', '\\').toStdString();
        const std::string entryY = "C:" + QString::fromStdString(y).replace('/', '\\').toStdString();
        QCOMPARE(f.playlist(), (std::vector<std::string>{FormFixture::entry(0), FormFixture::entry(1), entryX, entryY}));
        // Two entries were there before, so the first appended file has index 2. It replaces the
        // playing entry with a plain open and play, without the Stop commands.
        QCOMPARE(f.form->CurrentTrack, 2);
        QCOMPARE(f.commands(), (Commands{"InputOpen " + entryX, "Play"}));
        QCOMPARE(remote.Track().Path, x);
        QVERIFY(f.form->PlaylistMode);
        QVERIFY(f.boxes.empty());
    }

    // A hand-over's files: taking them returns at once; they are added in slices while the event
    // loop turns, the first taken one plays, and files taken later follow them, played too.
    void takenFilesAreAddedInSlices()
    {
        QTemporaryDir dir;
        std::vector<std::string> many;
        for (int i = 0; i < 3000; ++i) {
            const QString name = dir.filePath(QString("t%1.mp3").arg(i, 4, 10, QChar('0')));
            QVERIFY(QFile(name).open(QIODevice::WriteOnly));
            many.push_back(name.toStdString());
        }
        // Repeats the last path of the first batch, so the test also covers a duplicate, which
        // must be added and not merged.
        const std::string late = many.back();
        FormFixture f;
        TRemoteControl remote(f.form.get());
        f.fillLetters(1);
        f.engine->ClearCommands();
        remote.TakeFiles(many);
        remote.TakeFiles({late});
        // The event loop has not turned since TakeFiles, so the playlist still holds its one entry
        // and the engine has heard nothing.
        QCOMPARE(f.form->ListView1->Items().Count(), 1);
        QVERIFY(f.commands().empty());
        // Turns the event loop while it waits, which is what lets the slices run.
        QTRY_COMPARE(f.form->ListView1->Items().Count(), 1 + 3000 + 1);
        const std::string first = "C:" + QString::fromStdString(many.front()).replace('/', '\\').toStdString();
        const std::string last = "C:" + QString::fromStdString(late).replace('/', '\\').toStdString();
        QCOMPARE(f.playlist()[1], first);
        // Index 0 is the fixture's entry, so the batch fills 1 to 3000 and the later file lands at
        // 3001.
        QCOMPARE(f.playlist()[3000], last);
        QCOMPARE(f.playlist()[3001], last);
        // One start per hand-over, for its first file, and in the order they were taken; the other
        // 2999 files of the batch are added without being opened.
        QCOMPARE(f.commands(), (Commands{"InputOpen " + first, "Play", "InputOpen " + last, "Play"}));
        QCOMPARE(f.form->CurrentTrack, 3001);
        QVERIFY(f.boxes.empty());
    }
};

// Supplies main and the application object with its event loop. The moc output is included after
// it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestRemoteControl)
#include "tst_remote_control.moc"
