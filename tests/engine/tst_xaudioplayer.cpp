// The component: commands reach the backend as sent, notifications reach the handlers later,
// on the UI thread, in order, also inside a nested event loop; start-up failures are shown.
#include "engine/ScriptedBackend.h"
#include "engine/XaudioPlayer.h"
#include "toolkit/MessageBox.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QTest>

#include <cmath>

#include <thread>

namespace {

// backend is a borrowed pointer: makePlayer hands the object itself to the player as a unique_ptr,
// so it may be used only while the player keeps it, and not after player.reset().
struct Fixture {
    ScriptedBackend* backend;
    std::unique_ptr<TXaudioPlayer> player;
    std::vector<std::string> seen;
};

// Builds a player on a scripted backend and writes each notification into seen as one line of
// text, so a test can compare values and order at once. The Fixture lives on the heap because the
// handlers hold its address, which stays the same when the unique_ptr is returned. Handlers are
// assigned after construction, so whatever start-up reports must be caught by a responder or
// reporter set before this call.
std::unique_ptr<Fixture> makePlayer(EngineVersion version = ExpectedEngineVersion, bool startOk = true)
{
    auto f = std::make_unique<Fixture>();
    auto backend = std::make_unique<ScriptedBackend>(version, startOk);
    // Taken before the move below, which leaves the local unique_ptr null.
    f->backend = backend.get();
    f->player = std::make_unique<TXaudioPlayer>(nullptr, std::move(backend));
    Fixture* raw = f.get();
    TXaudioPlayer* sender = f->player.get();
    // A wrong sender or thread goes into seen as an extra line instead of through QCOMPARE, which
    // would only return from the lambda. The extra line then breaks the test's exact comparison.
    auto check = [raw, sender](toolkit::TObject* s) {
        if (s != sender)
            raw->seen.push_back("wrong sender");
        if (QThread::currentThread() != qApp->thread())
            raw->seen.push_back("wrong thread");
    };
    // The handlers capture by value: check and the two pointers are copied, as the locals are gone
    // by the time a notification arrives.
    f->player->OnNotifyPlayerState = [=](toolkit::TObject* s, int state) {
        check(s);
        raw->seen.push_back("state " + std::to_string(state));
    };
    f->player->OnNotifyInputName = [=](toolkit::TObject* s, const std::string& name) {
        check(s);
        raw->seen.push_back("name " + name);
    };
    f->player->OnNotifyInputPosition = [=](toolkit::TObject* s, uint32_t o, uint32_t r) {
        check(s);
        raw->seen.push_back("position " + std::to_string(o) + " " + std::to_string(r));
    };
    f->player->OnNotifyInputTimecode = [=](toolkit::TObject* s, uint8_t h, uint8_t m, uint8_t sec, uint8_t fr) {
        check(s);
        // std::to_string promotes the uint8_t values to int, so 255 is written as "255" and not as
        // a character.
        raw->seen.push_back("timecode " + std::to_string(h) + " " + std::to_string(m) + " " + std::to_string(sec) + " "
                            + std::to_string(fr));
    };
    f->player->OnNotifyInputDuration = [=](toolkit::TObject* s, uint32_t d) {
        check(s);
        raw->seen.push_back("duration " + std::to_string(d));
    };
    f->player->OnNotifyInputStreamInfo = [=](toolkit::TObject* s, uint8_t l, uint8_t y, uint16_t b, uint16_t fq, uint8_t m) {
        check(s);
        raw->seen.push_back("stream " + std::to_string(l) + " " + std::to_string(y) + " " + std::to_string(b) + " "
                            + std::to_string(fq) + " " + std::to_string(m));
    };
    return f;
}

// One notification of each kind, with the state sent twice to mark both ends of the order. Some
// values show a narrowing or a sign error on the way: 4000000000 is above the signed 32-bit limit
// of 2147483647, 44100 is above the signed 16-bit limit of 32767, and 255 is the largest uint8_t.
void sendAllKinds(ScriptedBackend* b)
{
    b->NotifyPlayerState(1);
    b->NotifyInputName("Artist - Title");
    b->NotifyInputStreamInfo(1, 3, 128, 44100, 1);
    b->NotifyInputDuration(4000000000u);
    b->NotifyInputTimecode(255, 59, 58, 99);
    b->NotifyInputPosition(400, 400);
    b->NotifyPlayerState(3);
}

// What the handlers write for sendAllKinds, in the order of its calls; the two must be changed
// together.
const std::vector<std::string> allKindsSeen{"state 1", "name Artist - Title", "stream 1 3 128 44100 1",
                                            "duration 4000000000", "timecode 255 59 58 99", "position 400 400",
                                            "state 3"};

} // namespace

class TestXaudioPlayer : public QObject {
    Q_OBJECT

private slots:
    // Runs after each test function and each data row, also when a check has failed and returned
    // early. The responders capture locals of the test by reference, so they must not stay set for
    // the next one.
    void cleanup()
    {
        toolkit::SetBoxResponder(nullptr);
        TXaudioPlayer::SetStartupErrorReporter(nullptr);
    }

    void commandsReachTheBackendAsText()
    {
        auto f = makePlayer();
        TXaudioPlayer& p = *f->player;
        // Assigning the property is itself a command: it is the first entry in the list expected
        // below.
        p.Priority = 4;
        p.InputOpen("C:\\MUSIC\\A B.MP3");
        p.Play();
        p.Pause();
        p.InputSeek(200, 400);
        // A seek to 0 of 0 and the second Exit are passed on like the others; the component
        // filters neither of them.
        p.InputSeek(0, 0);
        p.Stop();
        p.InputClose();
        p.OutputReset();
        p.OutputClose();
        p.Exit();
        p.Exit();
        QCOMPARE(int(p.Priority), 4);
        const std::vector<std::string> expected{"Priority 4", "InputOpen C:\\MUSIC\\A B.MP3", "Play", "Pause",
                                                "InputSeek 200 400", "InputSeek 0 0", "Stop", "InputClose",
                                                "OutputReset", "OutputClose", "Exit", "Exit"};
        QCOMPARE(f->backend->Commands(), expected);
    }

    // The volume is clamped to 0..1 (NaN is silence) and sent only when it changes.
    void volumeIsClampedAndSentOnChange_data()
    {
        // set is the value asked for, kept is what Volume() returns afterwards, and sent is the
        // full list of commands the backend got. A new player starts at 1.0.
        QTest::addColumn<double>("set");
        QTest::addColumn<double>("kept");
        QTest::addColumn<QStringList>("sent");
        QTest::newRow("half") << 0.5 << 0.5 << QStringList{"Volume 0.50"};
        QTest::newRow("unchanged") << 1.0 << 1.0 << QStringList{};
        // 7.0 is clamped to 1.0 before it is compared with the current 1.0, so nothing changes and
        // nothing is sent.
        QTest::newRow("above one") << 7.0 << 1.0 << QStringList{};
        QTest::newRow("negative") << -0.25 << 0.0 << QStringList{"Volume 0.00"};
        // NaN compares false with every number, so a plain range check would let it through; it
        // needs its own case.
        QTest::newRow("NaN") << std::nan("") << 0.0 << QStringList{"Volume 0.00"};
        QTest::newRow("infinite") << HUGE_VAL << 1.0 << QStringList{};
    }
    void volumeIsClampedAndSentOnChange()
    {
        QFETCH(double, set);
        QFETCH(double, kept);
        QFETCH(QStringList, sent);
        auto f = makePlayer();
        TXaudioPlayer& p = *f->player;
        QCOMPARE(p.Volume(), 1.0);
        p.SetVolume(set);
        // The repeated call must add no command: for 0.5 the list stays at one "Volume 0.50".
        p.SetVolume(set);
        QCOMPARE(p.Volume(), kept);
        QStringList commands;
        for (const std::string& c : f->backend->Commands())
            commands << QString::fromStdString(c);
        QCOMPARE(commands, sent);
    }

    // A volume the desktop set on the sound server's stream becomes the component's, is told
    // once per change on the UI thread, and goes back to the engine as no command.
    void volumeFromTheOutputIsTakenAndTold()
    {
        auto f = makePlayer();
        TXaudioPlayer& p = *f->player;
        int told = 0;
        p.OnVolumeChanged = [&] {
            // A call on the wrong thread throws the count far below the expected values, so the
            // waits below time out and fail.
            if (QThread::currentThread() != qApp->thread())
                told = -1000;
            ++told;
        };
        f->backend->NotifyOutputVolume(0.125);
        QCOMPARE(p.Volume(), 1.0);   // not yet: it comes through the queue
        QTRY_COMPARE(told, 1);
        QCOMPARE(p.Volume(), 0.125);
        // The repeated 0.125 is no change and is not told. Only the 3.0, taken as 1.0, raises the
        // count from 1 to 2.
        f->backend->NotifyOutputVolume(0.125);
        f->backend->NotifyOutputVolume(3.0);   // a server may amplify: as loud as Quillo goes
        QTRY_COMPARE(told, 2);
        QCOMPARE(p.Volume(), 1.0);
        QVERIFY(f->backend->Commands().empty());
        // A person setting it again is sent, also to where the desktop had it.
        p.SetVolume(0.125);
        // 0.125 is exact in binary and lies halfway between two decimals, so rounding half to even
        // gives 0.12 and not 0.13.
        QCOMPARE(f->backend->Commands(), std::vector<std::string>{"Volume 0.12"});
        // Set to as loud as Quillo goes where the desktop amplified: sent, as the stream is louder.
        f->backend->NotifyOutputVolume(3.0);
        QTRY_COMPARE(told, 3);
        // Volume() is already 1.0 here, taken from the clamped 3.0, and yet the command must go
        // out. A comparison with the clamped value alone would drop it, as it does for the
        // "unchanged" row above.
        p.SetVolume(1.0);
        QCOMPARE(f->backend->Commands(), (std::vector<std::string>{"Volume 0.12", "Volume 1.00"}));
    }

    // The desktop mutes the stream and unmutes it: told each time, the volume kept as it was; a
    // person asking for a loudness while muted is sent it, also the volume it kept, and the
    // mute ends; asking for silence keeps the mute.
    void muteFromTheOutputIsTakenAndTold()
    {
        auto f = makePlayer();
        TXaudioPlayer& p = *f->player;
        int told = 0;
        p.OnVolumeChanged = [&] { ++told; };
        f->backend->NotifyOutputVolume(0.5);
        QTRY_COMPARE(told, 1);
        // The loudness is the same as before; the mute flag alone counts as a change and is told.
        f->backend->NotifyOutputVolume(0.5, true);
        QTRY_COMPARE(told, 2);
        QVERIFY(p.Muted());
        QCOMPARE(p.Volume(), 0.5);
        f->backend->NotifyOutputVolume(0.5, false);
        QTRY_COMPARE(told, 3);
        QVERIFY(!p.Muted());
        QCOMPARE(p.Volume(), 0.5);
        QVERIFY(f->backend->Commands().empty());

        f->backend->NotifyOutputVolume(0.5, true);
        QTRY_COMPARE(told, 4);
        // Silence is sent as a command but does not end the mute. The 0.5 that follows is sent and
        // ends it, and the second 0.5 finds neither a mute nor a new value, so two commands
        // result.
        p.SetVolume(0.0);
        QVERIFY(p.Muted());
        p.SetVolume(0.5);
        QVERIFY(!p.Muted());
        p.SetVolume(0.5);
        QCOMPARE(f->backend->Commands(), (std::vector<std::string>{"Volume 0.00", "Volume 0.50"}));
        f->backend->NotifyOutputVolume(0.5, true);
        QTRY_COMPARE(told, 5);
        // The kept volume is 0.5 already, but the stream is muted, so the same value is sent once
        // more: the third command.
        p.SetVolume(0.5);
        QVERIFY(!p.Muted());
        QCOMPARE(f->backend->Commands(), (std::vector<std::string>{"Volume 0.00", "Volume 0.50", "Volume 0.50"}));
        QCOMPARE(told, 5);   // a person's own change is not told back
    }

    void notificationsArriveLaterInOrderWithTheirValues()
    {
        auto f = makePlayer();
        sendAllKinds(f->backend);
        QVERIFY(f->seen.empty());   // queued, never delivered inside the sender's call
        // One pass over the event queue delivers everything sent so far.
        QCoreApplication::processEvents();
        QCOMPARE(f->seen, allKindsSeen);
    }

    void notificationsFromAnotherThreadRunOnTheUiThread()
    {
        auto f = makePlayer();
        // The thread touches only the backend. seen needs no lock, because the handlers that fill
        // it run on the UI thread.
        std::thread t([b = f->backend] {
            for (int i = 0; i < 500; ++i)
                b->NotifyInputPosition(uint32_t(i), 400);
        });
        // The UI thread is blocked here until all 500 are sent, so none can be handled before the
        // loop below runs events.
        t.join();
        QTRY_COMPARE(f->seen.size(), size_t(500));
        for (int i = 0; i < 500; ++i)
            QCOMPARE(f->seen[size_t(i)], "position " + std::to_string(i) + " 400");
    }

    void notificationsRunInsideANestedLoop()
    {
        auto f = makePlayer();
        // A modal box runs its own loop; the handlers must run inside it, before it returns.
        std::vector<std::string> seenInsideLoop;
        QEventLoop modal;
        // Fires only once modal.exec() runs, so the notifications are both sent and handled inside
        // the nested loop.
        QTimer::singleShot(0, [&] {
            sendAllKinds(f->backend);
            QTimer::singleShot(50, [&] {
                // The copy is taken before quit(), so a notification delivered only after the
                // nested loop ended would be missing from it.
                seenInsideLoop = f->seen;
                modal.quit();
            });
        });
        modal.exec();
        QCOMPARE(seenInsideLoop, allKindsSeen);
    }

    void unassignedHandlersAreSkipped()
    {
        auto f = makePlayer();
        // With the name handler emptied, the name must be dropped without a call, and the state
        // sent after it must still arrive.
        f->player->OnNotifyInputName = nullptr;
        f->backend->NotifyInputName("x");
        f->backend->NotifyPlayerState(0);
        QCoreApplication::processEvents();
        QCOMPARE(f->seen, std::vector<std::string>{"state 0"});
    }

    void pendingNotificationsDieWithTheComponent()
    {
        auto f = makePlayer();
        f->backend->NotifyPlayerState(3);
        // Destroys the player while its notification is still queued. seen belongs to the Fixture
        // and outlives it, so a late delivery would show up there. f->backend must not be used
        // from here on.
        f->player.reset();
        QCoreApplication::processEvents();
        QVERIFY(f->seen.empty());
    }

    // A version mismatch only warns, and commands still reach the backend; a failed start stops
    // them. The rows spell out 3,2 as the expected version, so they must change together with
    // ExpectedEngineVersion.
    void startupFailuresAreShown_data()
    {
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<bool>("startOk");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("commandsReachBackend");
        QTest::newRow("good") << 3 << 2 << true << QStringList{} << true;
        QTest::newRow("older minor") << 3 << 1 << true << QStringList{"Xaudio DLL API Mismatch\rExpected 3,2\rGot 3,1"}
                                     << true;
        QTest::newRow("newer major") << 4 << 0 << true
                                     << QStringList{"Xaudio DLL API Mismatch\rExpected 3,2\rGot 4,0"} << true;
        QTest::newRow("cannot start") << 3 << 2 << false << QStringList{"Cannot Start Xaudio Player"} << false;
        // Both failures are shown, the version first: a mismatch does not keep the start from
        // being tried.
        QTest::newRow("both") << 2 << 9 << false
                              << QStringList{"Xaudio DLL API Mismatch\rExpected 3,2\rGot 2,9", "Cannot Start Xaudio Player"}
                              << false;
    }

    void startupFailuresAreShown()
    {
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(bool, startOk);
        QFETCH(QStringList, boxes);
        QFETCH(bool, commandsReachBackend);
        QStringList shown;
        // Set before makePlayer, because the boxes come up while the player is being made.
        toolkit::SetBoxResponder([&](const toolkit::TBoxRecord& r) {
            QCOMPARE(r.Kind, toolkit::TBoxKind::Error);
            shown << QString::fromStdString(r.Text);
        });
        auto f = makePlayer({major, minor}, startOk);
        QCOMPARE(shown, boxes);
        QCOMPARE(f->player->Started(), startOk);
        // The program goes on: commands after a failed start are harmless and go nowhere.
        f->player->Priority = 4;
        f->player->InputOpen("/tmp/a.mp3");
        f->player->Play();
        f->player->Exit();
        // With a good start the list must not be empty; after a failed one it must stay empty
        // although four commands were given.
        QCOMPARE(f->backend->Commands().empty(), !commandsReachBackend);
    }

    void startupErrorReporterReplacesTheBox()
    {
        int boxes = 0;
        toolkit::SetBoxResponder([&](const toolkit::TBoxRecord&) { ++boxes; });
        std::vector<std::string> reported;
        // With a reporter set, the text goes there and the box responder must not be called at
        // all.
        TXaudioPlayer::SetStartupErrorReporter([&](const std::string& t) { reported.push_back(t); });
        auto f = makePlayer(ExpectedEngineVersion, false);
        QCOMPARE(boxes, 0);
        QCOMPARE(reported, std::vector<std::string>{"Cannot Start Xaudio Player"});
    }

    void ownerDestroysTheComponent()
    {
        auto owner = std::make_unique<toolkit::TComponent>();
        auto backend = std::make_unique<ScriptedBackend>();
        // A plain new without a smart pointer: the owner deletes the component, and a second owner
        // would delete it twice.
        auto* player = new TXaudioPlayer(owner.get(), std::move(backend));
        QCOMPARE(owner->Components().size(), size_t(1));
        // The cast gives both sides the same type, which QCOMPARE needs.
        QCOMPARE(owner->Components()[0], static_cast<toolkit::TComponent*>(player));
        owner.reset();   // must not crash or leak the hidden window
    }
};

QTEST_MAIN(TestXaudioPlayer)
#include "tst_xaudioplayer.moc"
