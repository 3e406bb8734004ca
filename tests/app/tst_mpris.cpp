// MPRIS2 with real parts: a private session bus, the real window on the real engine (null
// output), and playerctl as the client. Each step checks playerctl's answer and the window.
#include "SessionBus.h"
#include "../MonitorTape.h"
#include "../PipeWireServer.h"
#include "../PulseServer.h"

#include "app/Form1.h"
#include "app/MprisService.h"
#include "app/RemoteControl.h"
#include "engine/Decoder.h"
#include "toolkit/Application.h"
#include "toolkit/MessageBox.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QtEndian>
#include <QTest>

#include <cmath>
#include <filesystem>
#include <limits>
#include <fstream>
#include <memory>

// Whether a modal box or dialog was still up when the watched window was hidden.
class HideWatch : public QObject {
public:
    // Says something only once hidden is true; until then it keeps its starting value.
    bool boxUpAtHide = false;
    bool hidden = false;

protected:
    // Answers false for each event, so the watched window still handles it as if nobody were
    // listening.
    bool eventFilter(QObject*, QEvent* e) override
    {
        // Keeps the first Hide alone: a later one, with the box gone by then, would overwrite the
        // answer.
        if (e->type() == QEvent::Hide && !hidden) {
            hidden = true;
            boxUpAtHide = QApplication::activeModalWidget() != nullptr;
        }
        return false;
    }
};

// Records the signals the player sends on the bus.
class SignalLog : public QObject {
    Q_OBJECT

public:
    // In order of arrival. A test clears the list before the action it is about to check, so that
    // a signal from an earlier step cannot satisfy the search.
    QList<QVariantMap> changes;   // PropertiesChanged of the player interface
    // Positions in microseconds, the unit of the Seeked signal.
    QList<qlonglong> seeks;

public slots:
    // Connected by name with SLOT in initTestCase, so a change to the name or the parameter types
    // has to be made there too: the compiler does not compare them. The list of invalidated
    // properties is not recorded.
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&)
    {
        if (interface == "org.mpris.MediaPlayer2.Player")
            changes.append(changed);
    }
    void seeked(qlonglong position) { seeks.append(position); }
};

namespace {

const QString kRoot = "org.mpris.MediaPlayer2";
const QString kPlayer = "org.mpris.MediaPlayer2.Player";

// Needs QUILLO_TEST_DATA in the environment; without it the path would begin at the file system's
// root.
std::string dataFile(const char* name)
{
    return qEnvironmentVariable("QUILLO_TEST_DATA").toStdString() + "/" + name;
}

// A file that cannot be opened gives an empty array, the same as an empty file, so the callers
// check isEmpty() before they build on the data.
QByteArray readAll(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The track's length in microseconds, the unit of mpris:length, from the engine's own decoder
// after Measure(). Frames are multiplied before the division, which rounds down: 882000 frames at
// 44100 Hz give 20000000. A file that cannot be opened gives 0.
uint64_t exactLength(const std::string& path)
{
    std::string error;
    auto decoder = engine::Decoder::Open(path, error);
    if (!decoder)
        return 0;
    decoder->Measure();
    return uint64_t(decoder->Length()) * 1000000 / uint64_t(decoder->Format().Rate);
}

// playerctl's printed number, or -1 when the output is not a number; the range checks on it ask
// for at least 0 or more, so a failed call fails them as well.
double seconds(const ProcessResult& r)
{
    bool ok = false;
    const double s = r.out.toDouble(&ok);
    return ok ? s : -1;
}

// The main window's playback paused for a while (Pause, and Pause again at the end), so that a
// test with a player of its own leaves the later tests the rest of the playlist.
class MainPaused {
public:
    // BitBtn6Click toggles between playing and paused, so the status text is read first: on a
    // stopped window the click is left out, here and in the destructor.
    explicit MainPaused(TForm1& form) : form_(form)
    {
        if (form_.StatusBar1->SimpleText() == "PLAYING")
            form_.BitBtn6Click(nullptr);
    }
    // Goes by the window's state at this moment. It also runs when a check fails or the test is
    // skipped, since those return from the test function.
    ~MainPaused()
    {
        if (form_.StatusBar1->SimpleText() == "PAUSED")
            form_.BitBtn6Click(nullptr);
    }
    // A copy that ended early would start playback again while the other still wants it paused.
    MainPaused(const MainPaused&) = delete;
    MainPaused& operator=(const MainPaused&) = delete;

private:
    TForm1& form_;
};

} // namespace

// Qt Test runs the private slots in the order they are declared, and here they build on each
// other: one window, one playlist and one signal log serve them all, and a test begins with the
// track, the status and the Repeat button as the one before left them. Moving or removing a test
// can break those after it.
class TestMpris : public QObject {
    Q_OBJECT

private slots:
    // A skip in here skips the whole class. The order matters: bus and files first, then window,
    // remote and service, and last the client that listens to them.
    void initTestCase()
    {
        if (!bus.ok())
            QSKIP(qPrintable("no private session bus: " + bus.error));
        if (QStandardPaths::findExecutable("playerctl").isEmpty())
            QSKIP("playerctl is not installed (scripts/install-deps installs it)");
        QVERIFY(dir.isValid());
        // Set before the first window is built. Tests that want another output change it only
        // around the construction of their own window and put "null" back at once.
        qputenv("QUILLO_AUDIO", "null");
        // Long enough that none ends on its own while the test steps through them: one second of
        // MPEG audio twenty times over; a tagged file whose name is not valid UTF-8; a plain file.
        const std::string root = dir.path().toStdString();
        // Besides the lone byte E9, the second name has a space and a '#', which must be escaped
        // in a URL; seekPastTheEndIsNext expects caf%E9%20%232.mp3 for it. The paths are
        // std::string, so the byte passes through unchanged.
        files = {root + "/long.mp3", root + "/caf\xE9 #2.mp3", root + "/third.mp3"};
        for (const auto& [file, fixture] : {std::pair{files[0], "one_second.mp3"}, std::pair{files[1], "tag_v2.mp3"},
                                            std::pair{files[2], "cbr128.mp3"}}) {
            const QByteArray audio = readAll(dataFile(fixture));
            QVERIFY(!audio.isEmpty());
            std::ofstream out(file, std::ios::binary);
            // Twenty copies for the first file, which the seek tests move about in, and six for
            // each of the other two.
            for (int i = 0; i < (file == files[0] ? 20 : 6); ++i)
                out.write(audio.constData(), audio.size());
        }

        toolkit::Application().SetTitle("Quillo");
        // Takes the place of real boxes, which would wait for a user: their text is collected in
        // boxes, and the tests that expect no message check that it is still empty.
        toolkit::SetBoxResponder([this](const toolkit::TBoxRecord& b) { boxes.push_back(b.Text); });
        form = std::make_unique<TForm1>();
        remote = std::make_unique<TRemoteControl>(form.get());
        // Service and client get a connection each, so that calls and signals really travel over
        // the private bus although both ends live in this process.
        QDBusConnection connection = QDBusConnection::connectToBus(bus.address, "quillo-service");
        QVERIFY(connection.isConnected());
        service = TMprisService::Start(*remote, connection);
        QVERIFY(service);
        // The plain name is free on a fresh bus. The windows that later tests add find it taken
        // and have to be addressed by the name their service reports.
        QCOMPARE(service->BusName(), QString("org.mpris.MediaPlayer2.quillo"));
        for (const std::string& f : files)
            form->ListView1->Items().Add(f);

        client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus.address, "quillo-client"));
        // The empty service name accepts the signal from any sender, so the changes of a second
        // window's service reach the same log; the volume tests rely on that.
        QVERIFY(client->connect(QString(), "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
                                "PropertiesChanged", &log,
                                SLOT(propertiesChanged(QString, QVariantMap, QStringList))));
        QVERIFY(client->connect(QString(), "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", "Seeked", &log,
                                SLOT(seeked(qlonglong))));
    }

    // Taken down against the order of construction: the service was started on the remote, and the
    // remote was given the window. Each connection is closed by name after its user is gone.
    void cleanupTestCase()
    {
        service.reset();
        remote.reset();
        form.reset();
        // The responder holds this object's pointer, so it must not outlive the test.
        toolkit::SetBoxResponder(nullptr);
        client.reset();
        QDBusConnection::disconnectFromBus("quillo-client");
        QDBusConnection::disconnectFromBus("quillo-service");
        // QTemporaryDir cannot remove a name that is not valid UTF-8.
        std::filesystem::remove_all(dir.path().toStdString());
    }

    void rootInterface()
    {
        QCOMPARE(rootProperty("Identity").toString(), QString("Quillo"));
        QCOMPARE(rootProperty("DesktopEntry").toString(), QString("org.quillo.Quillo"));
        QCOMPARE(rootProperty("CanQuit").toBool(), true);
        QCOMPARE(rootProperty("CanRaise").toBool(), true);
        QCOMPARE(rootProperty("HasTrackList").toBool(), false);
        // The one scheme offered; openUriAppendsAndPlays checks that an https address is indeed
        // refused.
        QCOMPARE(rootProperty("SupportedUriSchemes").toStringList(), QStringList{"file"});
        QVERIFY(rootProperty("SupportedMimeTypes").toStringList().contains("audio/mpeg"));
    }

    // Takes the window from stopped through playing and paused and back to playing. The tests
    // after it need the first track to be running.
    void playPauseAndStatus()
    {
        QCOMPARE(playerctl({"status"}).out, QString("Stopped"));
        QCOMPARE(form->StatusBar1->SimpleText(), std::string("READY"));

        QCOMPARE(playerctl({"play-pause"}).code, 0);
        QCOMPARE(form->StatusBar1->SimpleText(), std::string("PLAYING"));
        QCOMPARE(form->CurrentTrack, 0);
        QCOMPARE(playerctl({"status"}).out, QString("Playing"));
        // The reply to play-pause may come before the title is shown, so this is tried again for a
        // while, unlike the status text, which has to be right at once.
        QTRY_COMPARE(form->TitleLabel->Caption(), std::string("long.mp3"));
        // The signal comes in through the event loop on the client's connection and may arrive
        // later than playerctl's answer.
        QTRY_VERIFY(statusSent("Playing"));

        QCOMPARE(playerctl({"play-pause"}).code, 0);
        QCOMPARE(form->StatusBar1->SimpleText(), std::string("PAUSED"));
        QCOMPARE(playerctl({"status"}).out, QString("Paused"));
        QTRY_VERIFY(statusSent("Paused"));
        QCOMPARE(playerctl({"play-pause"}).code, 0);
        QCOMPARE(playerctl({"status"}).out, QString("Playing"));
        QVERIFY(boxes.empty());
    }

    void metadataOfTheFirstTrack()
    {
        const uint64_t length = exactLength(files[0]);
        // Checks the reference itself before it is compared with: twenty copies of about one
        // second must come to between 20 and 22.5 seconds. A decoder that failed would give 0 and
        // stop here.
        QVERIFY2(length > 20000000 && length < 22500000, qPrintable(QString::number(length)));
        // Tried repeatedly, so the exact length may reach the metadata some time after playback
        // has started.
        QTRY_COMPARE(playerctl({"metadata", "mpris:length"}).out, QString::number(length));
        QCOMPARE(playerctl({"metadata", "xesam:title"}).out, QString("long.mp3"));
        QCOMPARE(playerctl({"metadata", "xesam:url"}).out, "file://" + dir.path() + "/long.mp3");
        // playerctl quotes an object path.
        QVERIFY(playerctl({"metadata", "mpris:trackid"}).out.startsWith("'/org/quillo/Quillo/Track/"));
    }

    // The track plays on during the test and each playerctl call takes time, so a position is
    // checked against a range that begins at the target and leaves room above it.
    void positionAndSeeks()
    {
        const double start = seconds(playerctl({"position"}));
        QVERIFY2(start >= 0 && start < 5, qPrintable(QString::number(start)));

        // An absolute position in seconds; the Seeked signal must carry the same place in
        // microseconds, 10 s as 10000000.
        QCOMPARE(playerctl({"position", "10"}).code, 0);
        QTRY_VERIFY(!log.seeks.isEmpty() && log.seeks.last() == 10000000);
        double now = seconds(playerctl({"position"}));
        QVERIFY2(now >= 10 && now < 11.5, qPrintable(QString::number(now)));
        QTRY_VERIFY(form->TimeCode->Caption() == "00:00:10" || form->TimeCode->Caption() == "00:00:11");

        // Relative to the current place: from a little after 10 s back to a little after 5 s.
        QCOMPARE(playerctl({"position", "5-"}).code, 0);
        now = seconds(playerctl({"position"}));
        QVERIFY2(now >= 5 && now < 7, qPrintable(QString::number(now)));
        // The captions compare correctly as strings, since each field has two digits with leading
        // zeros.
        QTRY_VERIFY(form->TimeCode->Caption() >= "00:00:05" && form->TimeCode->Caption() <= "00:00:07");

        // Forward again from between 5 and 7 s, which puts the next reading at 15 s or somewhat
        // more.
        QCOMPARE(playerctl({"position", "10+"}).code, 0);
        now = seconds(playerctl({"position"}));
        QVERIFY2(now >= 15 && now < 17.5, qPrintable(QString::number(now)));
        QTRY_VERIFY(form->TimeCode->Caption() >= "00:00:15" && form->TimeCode->Caption() <= "00:00:17");
        QCOMPARE(form->CurrentTrack, 0);
        // One for the absolute seek and one for each of the two relative ones.
        QVERIFY(log.seeks.size() >= 3);
    }

    // Position changes all the time while playing, but MPRIS clients work it out for themselves
    // and hear of jumps through Seeked. A signal on every tick of the clock would show up here.
    void nothingIsSentWhilePlaying()
    {
        QCOMPARE(form->StatusBar1->SimpleText(), std::string("PLAYING"));
        log.changes.clear();
        log.seeks.clear();
        // The previous test last read a position below 17.5 s in a file of more than 20 s, so the
        // wait should stay within the track; the next check makes sure, since a change of track
        // would rightly send metadata.
        QTest::qWait(1500);
        QCOMPARE(form->CurrentTrack, 0);
        QVERIFY2(log.changes.isEmpty(), qPrintable(QString::number(log.changes.size())));
        QVERIFY(log.seeks.isEmpty());
    }

    void seekPastTheEndIsNext()
    {
        // From about 17 s, 30 s more lies beyond the end of a file of 20 to 22.5 s.
        QCOMPARE(playerctl({"position", "30+"}).code, 0);
        QCOMPARE(form->CurrentTrack, 1);
        QTRY_COMPARE(form->TitleLabel->Caption(), std::string("V2 Artist - V2 Title"));
        // The panel shows "Artist - Title"; the metadata carries the title tag alone.
        QTRY_COMPARE(playerctl({"metadata", "xesam:title"}).out, QString("V2 Title"));
        QCOMPARE(playerctl({"metadata", "xesam:artist"}).out, QString("V2 Artist"));
        // The name's bytes as they are on disk, percent-encoded.
        QCOMPARE(playerctl({"metadata", "xesam:url"}).out, "file://" + dir.path() + "/caf%E9%20%232.mp3");
        // Reading the property shows the new title, this shows that clients were told of it
        // without asking.
        QTRY_VERIFY(metadataSent("V2 Title"));
    }

    void nextAndPrevious()
    {
        // Kept to show below that the next entry gets a track id of its own.
        const QString track = playerctl({"metadata", "mpris:trackid"}).out;
        QCOMPARE(playerctl({"next"}).code, 0);
        QCOMPARE(form->CurrentTrack, 2);
        QTRY_COMPARE(form->TitleLabel->Caption(), std::string("third.mp3"));
        QTRY_COMPARE(playerctl({"metadata", "xesam:title"}).out, QString("third.mp3"));
        QVERIFY(playerctl({"metadata", "mpris:trackid"}).out != track);

        // At the end of the playlist the window would say so in a box; the remote does nothing.
        playerctl({"next"});
        // The exit code of that last call is not looked at: what counts is that the track stays
        // and that no box was asked for.
        QCOMPARE(form->CurrentTrack, 2);
        QVERIFY(boxes.empty());

        QCOMPARE(playerctl({"previous"}).code, 0);
        QCOMPARE(form->CurrentTrack, 1);
        QTRY_COMPARE(playerctl({"metadata", "xesam:title"}).out, QString("V2 Title"));
        QCOMPARE(playerctl({"status"}).out, QString("Playing"));
    }

    // The two ends of the 64-bit offset. From 5 s on, 5000000 + INT64_MAX does not fit into 64
    // bits, and a plain sum would wrap round to a negative position, the start instead of the end.
    // INT64_MIN gives a sum far below 0 and has to stop there.
    void seeksSaturate_data()
    {
        QTest::addColumn<int>("entry");
        QTest::addColumn<qlonglong>("offset");
        QTest::addColumn<int>("after");       // the entry playing afterwards
        QTest::addColumn<qlonglong>("seeked"); // the Seeked position, -1: none
        QTest::newRow("INT64_MIN goes to the start") << 1 << std::numeric_limits<qlonglong>::min() << 1 << 0LL;
        // A move to another track sends no Seeked, hence -1; so does the row below, where there is
        // no entry to go to and nothing moves.
        QTest::newRow("INT64_MAX with a next entry is Next") << 1 << std::numeric_limits<qlonglong>::max() << 2 << -1LL;
        QTest::newRow("INT64_MAX on the last entry stays") << 2 << std::numeric_limits<qlonglong>::max() << 2 << -1LL;
    }

    void seeksSaturate()
    {
        QFETCH(int, entry);
        QFETCH(qlonglong, offset);
        QFETCH(int, after);
        QFETCH(qlonglong, seeked);
        // BitBtn8Click goes to the entry after the current one, so setting the one before it makes
        // each row start on its own entry, wherever the last row ended: for entry 1, CurrentTrack
        // is 0 and then 1.
        form->CurrentTrack = entry - 1;
        form->BitBtn8Click(nullptr);
        QCOMPARE(form->CurrentTrack, entry);
        // A new track cannot be sought in at once; the SetPosition below needs this.
        QTRY_VERIFY(remote->CanSeek());
        // Names this playing of the track. SetPosition takes it along with the position, and the
        // end of the test uses it to tell whether the track was replaced.
        const uint64_t serial = remote->Track().Serial;
        log.seeks.clear();
        remote->SetPosition(serial, 5000000);
        // Starting at 5 s makes the results differ: back to the start, still here, or gone to the
        // next entry.
        QTRY_VERIFY(form->TimeCode->Caption() >= "00:00:05");
        // That seek's signal is on its way too.
        QTRY_COMPARE(log.seeks, QList<qlonglong>{5000000});
        log.seeks.clear();

        // Sent as a direct call, so that the service gets the exact 64-bit number and not one that
        // went through playerctl's seconds.
        QCOMPARE(call(kPlayer, "Seek", {offset}).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(form->CurrentTrack, after);
        if (seeked >= 0) {
            QTRY_COMPARE(log.seeks, QList<qlonglong>{seeked});
            const double now = seconds(playerctl({"position"}));
            QVERIFY2(now >= 0 && now < 2, qPrintable(QString::number(now)));
        } else {
            // That nothing is sent can only be seen by giving it time to arrive.
            QTest::qWait(300);
            QVERIFY(log.seeks.isEmpty());
        }
        // The same entry must also be the same playing of it: a restart would land on the same
        // CurrentTrack but with a new serial.
        if (after == entry) {
            QCOMPARE(remote->Track().Serial, serial);
            if (seeked < 0) {
                const double now = seconds(playerctl({"position"}));
                // Still at 5 s or later, so the refused seek did not throw the track back to its
                // start.
                QVERIFY2(now >= 5, qPrintable(QString::number(now)));
            }
        } else {
            // Serials grow, so the new track's is above the old one.
            QVERIFY(remote->Track().Serial > serial);
        }
        QVERIFY(boxes.empty());
    }

    void loopStatusIsTheRepeatButton()
    {
        // The test starts with Repeat off and leaves it off; wrongWritesAreRefused expects "None".
        QVERIFY(!form->SpeedBtn2->Down());
        QCOMPARE(playerctl({"loop"}).out, QString("None"));

        QCOMPARE(playerctl({"loop", "Playlist"}).code, 0);
        QVERIFY(form->SpeedBtn2->Down());
        QCOMPARE(playerctl({"loop"}).out, QString("Playlist"));
        QTRY_VERIFY(changeSent("LoopStatus", "Playlist"));

        // The user's own click on Repeat.
        log.changes.clear();
        // A real mouse click and not a call over the bus, to show that a change made in the window
        // is published as well.
        QTest::mouseClick(form->SpeedBtn2, Qt::LeftButton);
        QVERIFY(!form->SpeedBtn2->Down());
        QCOMPARE(playerctl({"loop"}).out, QString("None"));
        QTRY_VERIFY(changeSent("LoopStatus", "None"));
    }

    // Each row is a Set that must fail, with the D-Bus error name it must fail with. D-Bus types
    // are strict, so an integer 0 is no volume although its value would fit, and NaN has the right
    // type but no usable value.
    void wrongWritesAreRefused_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("error");
        const QString invalid = "org.freedesktop.DBus.Error.InvalidArgs";
        QTest::newRow("a string for Volume") << "Volume" << QVariant(QString("0.5")) << invalid;
        QTest::newRow("an integer for Volume") << "Volume" << QVariant(int(0)) << invalid;
        QTest::newRow("NaN for Volume") << "Volume" << QVariant(std::nan("")) << invalid;
        QTest::newRow("a string for Rate") << "Rate" << QVariant(QString("1")) << invalid;
        QTest::newRow("a boolean for LoopStatus") << "LoopStatus" << QVariant(true) << invalid;
        QTest::newRow("an unknown LoopStatus") << "LoopStatus" << QVariant(QString("Sometimes")) << invalid;
        // "Track" is a proper MPRIS value which this player does not offer, so it gets a different
        // error from a word that MPRIS does not know.
        QTest::newRow("a loop of one track") << "LoopStatus" << QVariant(QString("Track"))
                                             << "org.freedesktop.DBus.Error.NotSupported";
        QTest::newRow("a read-only property") << "PlaybackStatus" << QVariant(QString("Stopped"))
                                              << "org.freedesktop.DBus.Error.PropertyReadOnly";
    }

    void wrongWritesAreRefused()
    {
        QFETCH(QString, property);
        QFETCH(QVariant, value);
        QFETCH(QString, error);
        // Status and volume are noted before the write, since a refused write must also have left
        // no trace.
        const QString status = playerctl({"status"}).out;
        const QVariant volume = playerProperty("Volume");
        // The value is wrapped in a QDBusVariant, as Set requires, and so reaches the service with
        // the row's own type.
        const QDBusMessage reply
            = call("org.freedesktop.DBus.Properties", "Set", {kPlayer, property, QVariant::fromValue(QDBusVariant(value))});
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), error);
        QCOMPARE(playerProperty("Volume"), volume);
        QCOMPARE(playerProperty("LoopStatus").toString(), QString("None"));
        QCOMPARE(playerctl({"status"}).out, status);
    }

    // MPRIS has a client's Rate of 0 act like Pause. The property itself goes on reading 1, and
    // Play takes up playback again.
    void rateZeroPauses()
    {
        QCOMPARE(playerctl({"status"}).out, QString("Playing"));
        const QDBusMessage reply = call("org.freedesktop.DBus.Properties", "Set",
                                        {kPlayer, QString("Rate"), QVariant::fromValue(QDBusVariant(0.0))});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(form->StatusBar1->SimpleText(), std::string("PAUSED"));
        QCOMPARE(playerProperty("Rate").toDouble(), 1.0);
        QCOMPARE(playerctl({"play"}).code, 0);
        QCOMPARE(playerctl({"status"}).out, QString("Playing"));
    }

    void volumeIsHeard()
    {
        // A second window whose engine writes what it plays to a WAV file.
        QTemporaryDir wavDir;
        const QString wav = wavDir.filePath("heard.wav");
        // The output is chosen by the environment at the time the window is built, so the variable
        // is changed just before that and put back just after.
        qputenv("QUILLO_AUDIO", ("wav:" + wav).toUtf8());
        auto second = std::make_unique<TForm1>();
        qputenv("QUILLO_AUDIO", "null");
        auto secondRemote = std::make_unique<TRemoteControl>(second.get());
        QDBusConnection connection = QDBusConnection::connectToBus(bus.address, "quillo-heard");
        auto secondService = TMprisService::Start(*secondRemote, connection);
        QVERIFY(secondService);
        // playerctl wants the name without the common MPRIS prefix. As the main window holds the
        // plain name, what remains here is of the form quillo.instance followed by the process id.
        const QString player = secondService->BusName().mid(QString("org.mpris.MediaPlayer2.").size());
        auto secondPlayerctl = [&](const QStringList& args) { return bus.run("playerctl", QStringList{"-p", player} + args); };
        QCOMPARE(secondPlayerctl({"volume"}).out, QString("1.000000"));

        second->ListView1->Items().Add(files[0]);
        second->BitBtn5Click(nullptr);
        // At least two seconds at full volume must be in the file before the volume changes; the
        // first loudness is measured in them.
        QTRY_VERIFY_WITH_TIMEOUT(second->TimeCode->Caption() >= "00:00:02", 10000);
        log.changes.clear();
        QCOMPARE(secondPlayerctl({"volume", "0.5"}).code, 0);
        QCOMPARE(secondPlayerctl({"volume"}).out, QString("0.500000"));
        // The engine's player holds the same number that MPRIS was given; the cube comes in only
        // with the samples.
        QCOMPARE(second->XaudioPlayer->Volume(), 0.5);
        QTRY_VERIFY(changeSent("Volume", 0.5));
        // About three more seconds at the lower volume, enough for the second measurement near the
        // end.
        QTRY_VERIFY_WITH_TIMEOUT(second->TimeCode->Caption() >= "00:00:05", 10000);
        second->BitBtn7Click(nullptr);
        // Service, remote and window go in this order, as in cleanupTestCase, and all are gone
        // before the WAV file is read.
        secondService.reset();
        secondRemote.reset();
        second.reset();
        QDBusConnection::disconnectFromBus("quillo-heard");

        // The first two seconds at full loudness, the last one at the mixers' 50%: an eighth of
        // the amplitude.
        const std::vector<int16_t> samples = wavSamples(wav);
        // wavSamples has set wavRate by now, so it has to be called before this line. At 44100 Hz,
        // more than 176400 samples are wanted, four seconds of one channel.
        QVERIFY2(samples.size() > size_t(4 * wavRate), qPrintable(QString::number(samples.size())));
        // From 0.5 to 1.5 s, clear of the start and well before the change at 2 s or later.
        const double before = peak(samples, size_t(0.5 * wavRate), size_t(1.5 * wavRate));
        // One second that ends 0.2 s before the end of the file, so the last moments around Stop
        // are left out.
        const double afterPeak = peak(samples, samples.size() - size_t(1.2 * wavRate), samples.size() - size_t(0.2 * wavRate));
        // Rules out silence, which would also make the ratio below meaningless.
        QVERIFY2(before > 3000, qPrintable(QString::number(before)));
        // 0.5 cubed is 0.125, in the middle of the allowed range; a plain factor of 0.5 would fall
        // far outside it.
        const double ratio = afterPeak / before;
        QVERIFY2(ratio > 0.1 && ratio < 0.15, qPrintable(QString::number(ratio)));
    }

    // The desktop turns Quillo down in its mixer (wpctl on a private PipeWire server): MPRIS
    // says so with PropertiesChanged, and playerctl reads the number the mixer shows; a volume
    // set over MPRIS is that number in the mixer. Muted in the mixer, MPRIS reads 0 (what is
    // heard) through Pause and Play and the next track's new stream, and the volume again once
    // unmuted; a volume asked for over MPRIS while muted is heard.
    void desktopVolumeIsPublished()
    {
        // The main window stands still for as long as this object lives, so its playlist does not
        // run on during the long waits below.
        const MainPaused paused(*form);
        PipeWireServer server;
        if (!server.Start())
            QSKIP(qPrintable("no private PipeWire server could start: " + server.Why()));
        const auto reached = server.ReachedFromHere();
        qputenv("QUILLO_AUDIO", "pipewire");
        auto second = std::make_unique<TForm1>();
        qputenv("QUILLO_AUDIO", "null");
        auto secondRemote = std::make_unique<TRemoteControl>(second.get());
        QDBusConnection connection = QDBusConnection::connectToBus(bus.address, "quillo-mixed");
        auto secondService = TMprisService::Start(*secondRemote, connection);
        QVERIFY(secondService);
        const QString player = secondService->BusName().mid(QString("org.mpris.MediaPlayer2.").size());
        auto secondPlayerctl = [&](const QStringList& args) { return bus.run("playerctl", QStringList{"-p", player} + args); };
        // Looked up anew on each call, since a new track brings a new stream. Empty unless there
        // is exactly one playback stream, so a moment with none or two does not pick the wrong
        // one.
        const auto streamId = [&] {
            const QJsonArray nodes = server.playbackNodes();
            return nodes.size() == 1 ? QString::number(nodes[0]["id"].toInt()) : QString();
        };
        // PipeWire may give a freed id to a new object but does not reuse a serial, so this is
        // what tells the next track's stream from the first one. 0 stands for "not exactly one
        // stream".
        const auto streamSerial = [&] {
            const QJsonArray nodes = server.playbackNodes();
            return nodes.size() == 1 ? nodes[0]["info"]["props"]["object.serial"].toVariant().toLongLong() : 0;
        };
        // wpctl's own line, such as "Volume: 0.80", with "[MUTED]" after it when the stream is
        // muted.
        const auto mixer = [&] { return server.client("wpctl", {"get-volume", streamId()}).trimmed(); };

        // Another format, a new stream, long enough to be playing while the test looks at it.
        const std::string other = dir.path().toStdString() + "/other48.mp3";
        {
            const QByteArray audio = readAll(dataFile("stereo48.mp3"));
            QVERIFY(!audio.isEmpty());
            std::ofstream out(other, std::ios::binary);
            for (int i = 0; i < 15; ++i)
                out.write(audio.constData(), audio.size());
        }
        second->ListView1->Items().Add(files[0]);
        second->ListView1->Items().Add(other);
        second->BitBtn5Click(nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(server.playbackNodes().size(), qsizetype(1), 10000);
        // The stream may be listed before its volume is known; setting it from outside waits for
        // both.
        QTRY_VERIFY_WITH_TIMEOUT(!server.streamVolumes().isEmpty(), 5000);
        log.changes.clear();
        // The change comes from outside here; the signal, the property and the engine's own number
        // must all follow it.
        QVERIFY(!server.client("wpctl", {"set-volume", streamId(), "0.5"}).isNull());
        QTRY_VERIFY_WITH_TIMEOUT(volumeSent(0.5), 5000);
        QCOMPARE(secondPlayerctl({"volume"}).out, QString("0.500000"));
        QCOMPARE(second->XaudioPlayer->Volume(), 0.5);

        // The other direction: set over MPRIS, read in the mixer.
        QCOMPARE(secondPlayerctl({"volume", "0.8"}).code, 0);
        QTRY_COMPARE_WITH_TIMEOUT(mixer(), QString("Volume: 0.80"), 5000);
        QCOMPARE(secondPlayerctl({"volume"}).out, QString("0.800000"));

        // Cleared here and not again until the stream has been unmuted, so that the check for 0.8
        // further down covers the mute, Pause, Play and the change of track together.
        log.changes.clear();
        QVERIFY(!server.client("wpctl", {"set-mute", streamId(), "1"}).isNull());
        QTRY_VERIFY_WITH_TIMEOUT(volumeSent(0.0), 5000);
        QCOMPARE(secondPlayerctl({"volume"}).out, QString("0.000000"));
        // Muting leaves the mixer's volume as it was; only MPRIS turns the two into one number, 0.
        QCOMPARE(mixer(), QString("Volume: 0.80 [MUTED]"));
        QCOMPARE(secondPlayerctl({"pause"}).code, 0);
        QTest::qWait(300);
        QCOMPARE(secondPlayerctl({"play"}).code, 0);
        // Noted before Next, to be compared with the new stream's serial.
        const qlonglong first = streamSerial();
        QCOMPARE(secondPlayerctl({"next"}).code, 0);
        // While the streams change over there may be none or two of them, which streamSerial
        // reports as 0; that must not pass for a new one.
        QTRY_VERIFY_WITH_TIMEOUT(streamSerial() != 0 && streamSerial() != first, 10000);
        QTest::qWait(700);   // long enough for a level set at the stream's start to be seen
        QCOMPARE(mixer(), QString("Volume: 0.80 [MUTED]"));
        QCOMPARE(secondPlayerctl({"volume"}).out, QString("0.000000"));
        // No client may be told 0.8 while the sound is muted. It also makes the wait for 0.8 after
        // unmuting a real one, since the log has none yet.
        QVERIFY(!volumeSent(0.8));

        QVERIFY(!server.client("wpctl", {"set-mute", streamId(), "0"}).isNull());
        QTRY_VERIFY_WITH_TIMEOUT(volumeSent(0.8), 5000);
        QCOMPARE(secondPlayerctl({"volume"}).out, QString("0.800000"));
        QVERIFY(!server.client("wpctl", {"set-mute", streamId(), "1"}).isNull());
        // The mute must have reached the player before the volume is set, or the next step would
        // not test setting it while muted.
        QTRY_COMPARE_WITH_TIMEOUT(secondPlayerctl({"volume"}).out, QString("0.000000"), 5000);
        log.changes.clear();
        QCOMPARE(secondPlayerctl({"volume", "0.5"}).code, 0);
        // The whole line is compared, so the missing "[MUTED]" shows that setting the volume also
        // lifted the mute.
        QTRY_COMPARE_WITH_TIMEOUT(mixer(), QString("Volume: 0.50"), 5000);
        QTRY_VERIFY(volumeSent(0.5));
        QCOMPARE(secondPlayerctl({"volume"}).out, QString("0.500000"));
        second->BitBtn7Click(nullptr);
        secondService.reset();
        secondRemote.reset();
        second.reset();
        QDBusConnection::disconnectFromBus("quillo-mixed");
    }

    // The same on a private PulseAudio server, with pactl as the desktop's mixer: MPRIS's 0.5
    // is its 50%, its 80% is MPRIS's 0.8, and its mute reads 0 through Pause and Play.
    void desktopVolumeIsPublishedOnPulseAudio()
    {
        const MainPaused paused(*form);
        PulseServer server(true);
        if (!server.Start())
            QSKIP(qPrintable("no private PulseAudio server could start: " + server.Why()));
        const auto reached = server.ReachedFromHere();
        qputenv("QUILLO_AUDIO", "pulse");
        auto second = std::make_unique<TForm1>();
        qputenv("QUILLO_AUDIO", "null");
        auto secondRemote = std::make_unique<TRemoteControl>(second.get());
        QDBusConnection connection = QDBusConnection::connectToBus(bus.address, "quillo-pulse");
        auto secondService = TMprisService::Start(*secondRemote, connection);
        QVERIFY(secondService);
        const QString player = secondService->BusName().mid(QString("org.mpris.MediaPlayer2.").size());
        auto secondPlayerctl = [&](const QStringList& args) { return bus.run("playerctl", QStringList{"-p", player} + args); };
        // The one stream playing on the server, or an empty object when there is none or more than
        // one; the test waits on that to learn when playback has reached the server.
        const auto stream = [&] {
            const QJsonArray streams = server.sinkInputs();
            return streams.size() == 1 ? streams[0].toObject() : QJsonObject();
        };
        // For an empty object this would read 0, so it is used only once the stream is there.
        const auto index = [&] { return QString::number(stream()["index"].toInt()); };
        // The channels' volumes, each told once.
        const auto percents = [&] {
            // Duplicates are removed, so a result of exactly one entry, "50%", says that all the
            // channels are at 50%.
            QStringList all;
            const QJsonObject channels = stream()["volume"].toObject();
            for (const QString& channel : channels.keys())
                all << channels[channel]["value_percent"].toString();
            all.removeDuplicates();
            return all;
        };

        second->ListView1->Items().Add(files[0]);
        second->BitBtn5Click(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!stream().isEmpty(), 10000);
        QCOMPARE(secondPlayerctl({"volume", "0.5"}).code, 0);
        QTRY_COMPARE_WITH_TIMEOUT(percents(), QStringList{"50%"}, 5000);

        log.changes.clear();
        QVERIFY(!server.client("pactl", {"set-sink-input-volume", index(), "80%"}).isNull());
        QTRY_VERIFY_WITH_TIMEOUT(volumeSent(0.8), 5000);
        // Compared as a number with a tolerance: the server's 80% comes back as 0.800003, which
        // would not match a fixed text.
        QVERIFY(near(secondPlayerctl({"volume"}), 0.8));
        QVERIFY(!server.client("pactl", {"set-sink-input-mute", index(), "1"}).isNull());
        QTRY_VERIFY_WITH_TIMEOUT(volumeSent(0.0), 5000);
        QCOMPARE(secondPlayerctl({"pause"}).code, 0);
        QTest::qWait(300);
        QCOMPARE(secondPlayerctl({"play"}).code, 0);
        // Gives a volume wrongly set again at Play the time to show, before the mute and the 80%
        // are checked.
        QTest::qWait(700);
        QCOMPARE(secondPlayerctl({"volume"}).out, QString("0.000000"));
        QVERIFY(stream()["mute"].toBool());
        QCOMPARE(percents(), QStringList{"80%"});
        log.changes.clear();
        QCOMPARE(secondPlayerctl({"volume", "0.5"}).code, 0);
        // A volume set over MPRIS unmutes the stream on this server too.
        QTRY_VERIFY_WITH_TIMEOUT(!stream()["mute"].toBool(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(percents(), QStringList{"50%"}, 5000);
        QTRY_VERIFY(volumeSent(0.5));
        second->BitBtn7Click(nullptr);
        secondService.reset();
        secondRemote.reset();
        second.reset();
        QDBusConnection::disconnectFromBus("quillo-pulse");
    }

    // Against a real sink (a private PipeWire server, its monitor recorded with the time each
    // piece arrived): MPRIS Position and the window's time say what has been heard when the sound
    // stops at Pause, stay there while paused, and run on with the sound once it starts again
    // after Play, each within 50 ms of it. Each reading counts from the middle of its call, and
    // half the call's length is added to the margin: on busy cores the answer may come late.
    void positionFollowsTheSinkAtPauseAndPlay()
    {
        PipeWireServer server;
        if (!server.Start())
            QSKIP(qPrintable("no private PipeWire server could start: " + server.Why()));
        const auto reached = server.ReachedFromHere();
        // Music without a silence inside: the 3 s piece over and over; its copies join with under
        // 10 ms of quiet.
        const std::string song = dir.path().toStdString() + "/continuous.mp3";
        {
            const QByteArray piece = readAll(dataFile("piece_cbr320.mp3"));
            QVERIFY(!piece.isEmpty());
            std::ofstream out(song, std::ios::binary);
            for (int i = 0; i < 8; ++i)
                out.write(piece.constData(), piece.size());
        }
        // Where the music starts to be heard in the track, as the engine decodes it.
        const double start = firstSound(song);
        QVERIFY(start >= 0);

        qputenv("QUILLO_AUDIO", "pipewire");
        auto second = std::make_unique<TForm1>();
        qputenv("QUILLO_AUDIO", "null");
        auto secondRemote = std::make_unique<TRemoteControl>(second.get());
        QDBusConnection connection = QDBusConnection::connectToBus(bus.address, "quillo-timed");
        auto secondService = TMprisService::Start(*secondRemote, connection);
        QVERIFY(secondService);
        const QString name = secondService->BusName();
        using Clock = MonitorTape::Clock;
        struct Reading {
            Clock::time_point At;
            double Seconds;   // MPRIS Position
            double Margin;    // half the call
        };
        // One timed reading. A call of 8 ms is dated 4 ms after its start and gets a margin of
        // 0.004 s, as the service may have answered at either end of it. A failed call gives -1,
        // which no later check accepts.
        auto position = [&] {
            const Clock::time_point before = Clock::now();
            const QDBusMessage reply = call("org.freedesktop.DBus.Properties", "Get", {kPlayer, "Position"}, name);
            const Clock::time_point after = Clock::now();
            const double seconds = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                                       ? reply.arguments().first().value<QDBusVariant>().variant().toLongLong() / 1e6
                                       : -1;
            return Reading{before + (after - before) / 2, seconds, std::chrono::duration<double>(after - before).count() / 2};
        };
        auto verb = [&](const char* method) { return call(kPlayer, method, {}, name).type() == QDBusMessage::ReplyMessage; };

        // Short cycles, so that the recording tells the time to a few milliseconds.
        QStringList command = server.MonitorCommand();
        // Put before the last argument, which stays at the end of the command.
        command.insert(command.size() - 1, "--latency=512");
        MonitorTape tape(server, command);
        QVERIFY(tape.Recording());
        // Half a second is on the tape before anything plays, so the recorder is known to be
        // running when the sound starts.
        QTRY_VERIFY_WITH_TIMEOUT(tape.Frames() > size_t(MonitorTape::kRate / 2), 10000);

        second->ListView1->Items().Add(song);
        second->BitBtn5Click(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(second->TimeCode->Caption() >= "00:00:02", 10000);
        // Takes Pause to some 0.3 s after the change to "00:00:02" and away from the turn of a
        // second.
        QTest::qWait(300);
        const Clock::time_point pausedAt = Clock::now();
        QVERIFY(verb("Pause"));
        QTRY_COMPARE(second->StatusBar1->SimpleText(), std::string("PAUSED"));
        std::vector<Reading> paused;
        // Six readings over about 0.9 s, so a Position that ran on during Pause would leave the
        // margin.
        for (int i = 0; i < 6; ++i) {
            QTest::qWait(150);
            paused.push_back(position());
        }
        const std::string shownPaused = second->TimeCode->Caption();
        QVERIFY(verb("Play"));
        std::vector<Reading> playing;
        // Taken after Play has been answered; it is the zero point of the times in the messages,
        // where Pause and the first sound therefore come out negative.
        const Clock::time_point resumed = Clock::now();
        while (Clock::now() - resumed < std::chrono::milliseconds(1500)) {
            playing.push_back(position());
            QTest::qWait(40);
        }
        // Lets the sound go on beyond the last reading, so that all of them are compared with a
        // time the tape covers.
        QTest::qWait(300);
        second->BitBtn7Click(nullptr);
        tape.Stop();
        secondService.reset();
        secondRemote.reset();
        second.reset();
        QDBusConnection::disconnectFromBus("quillo-timed");

        // The sound until Pause, then the sound from Play on.
        const std::vector<MonitorTape::Sound> sounds = tape.Sounds(std::chrono::milliseconds(30));
        QString stretches;
        for (const MonitorTape::Sound& sound : sounds)
            stretches += QString(" %1..%2 ms")
                             .arg(std::chrono::duration<double, std::milli>(sound.From - resumed).count(), 0, 'f', 1)
                             .arg(std::chrono::duration<double, std::milli>(sound.To - resumed).count(), 0, 'f', 1);
        // One stretch would mean that Pause was not heard, three or more that the sound broke up;
        // in either case the sums below would have no basis.
        QVERIFY2(sounds.size() == 2,
                 qPrintable(QString("sound at%1 from Play; Pause at %2 ms")
                                .arg(stretches)
                                .arg(std::chrono::duration<double, std::milli>(pausedAt - resumed).count(), 0, 'f', 1)));
        // The place in the track when the sound stopped: with music from 0.025 s on and 2.3 s of
        // it on the tape, 2.325 s.
        const double heard = start + std::chrono::duration<double>(sounds[0].To - sounds[0].From).count();
        // Stays at the paused place until the sound is back, then runs with it: if the sound
        // returns 40 ms after Play, a reading at 100 ms should be 60 ms further on.
        const auto expected = [&](Clock::time_point at) {
            return heard + std::max(0.0, std::chrono::duration<double>(at - sounds[1].From).count());
        };
        constexpr double kWithin = 0.050;
        QString figures;
        double worstPaused = 0, worstPlaying = 0;
        for (const Reading& r : paused) {
            // The expected value is the same for all the paused readings, whenever they were
            // taken.
            const double off = r.Seconds - heard;
            worstPaused = std::max(worstPaused, std::abs(off));
            QVERIFY2(std::abs(off) <= kWithin + r.Margin,
                     qPrintable(QString("paused: Position %1 s, heard %2 s").arg(r.Seconds).arg(heard)));
        }
        for (const Reading& r : playing) {
            const double off = r.Seconds - expected(r.At);
            worstPlaying = std::max(worstPlaying, std::abs(off));
            QVERIFY2(std::abs(off) <= kWithin + r.Margin,
                     qPrintable(QString("%1 ms after Play: Position %2 s, heard %3 s (sound at%4 from Play)")
                                    .arg(std::chrono::duration<double, std::milli>(r.At - resumed).count())
                                    .arg(r.Seconds)
                                    .arg(expected(r.At))
                                    .arg(stretches)));
        }
        // The window shows the whole second of what was heard.
        const auto shown = [](double s) {
            // Enough for a place within the first minute, as here; minutes are not worked out.
            return QString::asprintf("00:00:%02d", int(std::floor(s))).toStdString();
        };
        // Either end of the tolerance may be the second shown: with 2.98 s heard, 2.93 gives
        // "00:00:02" and 3.03 gives "00:00:03", and both are right.
        QVERIFY2(shownPaused == shown(heard - kWithin) || shownPaused == shown(heard + kWithin),
                 qPrintable(QString::fromStdString(shownPaused) + " shown, heard " + QString::number(heard)));
        qInfo("heard %.3f s at Pause; Position off by at most %.1f ms while paused, %.1f ms after Play "
              "(sound again %.1f ms after the call)",
              heard, worstPaused * 1000, worstPlaying * 1000,
              std::chrono::duration<double, std::milli>(sounds[1].From - resumed).count());
    }

    void stop()
    {
        QCOMPARE(playerctl({"stop"}).code, 0);
        QCOMPARE(form->StatusBar1->SimpleText(), std::string("READY"));
        // The title panel goes back to its resting text, with no trace of the last track.
        QCOMPARE(form->TitleLabel->Caption(), std::string("Track title"));
        QCOMPARE(playerctl({"status"}).out, QString("Stopped"));
        QTRY_VERIFY(statusSent("Stopped"));
        QVERIFY(boxes.empty());
    }

    void openUriAppendsAndPlays()
    {
        QDBusMessage reply = call(kPlayer, "OpenUri", {"file://" + dir.path() + "/third.mp3"});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        // The three files of initTestCase and the new one, which becomes the current track at
        // index 3.
        QCOMPARE(form->ListView1->Items().Count(), 4);
        QCOMPARE(form->CurrentTrack, 3);
        QCOMPARE(form->StatusBar1->SimpleText(), std::string("PLAYING"));

        // A scheme that is not offered and a file that does not exist are both answered with an
        // error to the caller. Neither adds an entry to the list or asks for a box.
        reply = call(kPlayer, "OpenUri", {QString("https://example.org/a.mp3")});
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        reply = call(kPlayer, "OpenUri", {"file://" + dir.path() + "/missing.mp3"});
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(form->ListView1->Items().Count(), 4);
        QVERIFY(boxes.empty());
    }

    void aSecondPlayerTakesAnInstanceName()
    {
        QDBusConnection other = QDBusConnection::connectToBus(bus.address, "quillo-second");
        TForm1 second;
        TRemoteControl secondRemote(&second);
        auto secondService = TMprisService::Start(secondRemote, other);
        QVERIFY(secondService);
        // The bus gives a name to one owner at a time, so the second service adds the process id;
        // both players live in this process, hence getpid().
        QCOMPARE(secondService->BusName(), QString("org.mpris.MediaPlayer2.quillo.instance%1").arg(getpid()));
        // Ends the service while its connection is still open; remote and window follow at the end
        // of the function.
        secondService.reset();
        QDBusConnection::disconnectFromBus("quillo-second");
    }

    void raiseShowsTheWindow()
    {
        // Visible is not enough afterwards: a minimized window counts as visible for Qt, so the
        // minimized state is checked as well.
        form->showMinimized();
        QCOMPARE(call(kRoot, "Raise", {}).type(), QDBusMessage::ReplyMessage);
        QVERIFY(form->isVisible());
        QVERIFY(!(form->windowState() & Qt::WindowMinimized));
    }

    void quitIsFileExit()
    {
        QVERIFY(form->isVisible());
        QCOMPARE(call(kRoot, "Quit", {}).type(), QDBusMessage::ReplyMessage);
        // No program loop runs here, so Quit only closes the window; the next test shows it again.
        QVERIFY(!form->isVisible());
    }

    void quitEndsTheProgramThroughABox_data()
    {
        QTest::addColumn<bool>("dialog");
        QTest::newRow("the About box") << false;
        QTest::newRow("the Open and play dialog") << true;
    }

    // The program's message loop, as main runs it, with a real box open when Quit comes.
    void quitEndsTheProgramThroughABox()
    {
        QFETCH(bool, dialog);
        // Without the responder the real box opens and waits in a loop of its own, which is the
        // case to be tested.
        toolkit::SetBoxResponder(nullptr);
        // A failed check returns from the function at once, so the responder is put back by a
        // guard and not by a last line.
        const auto restore = qScopeGuard([this] {
            toolkit::SetBoxResponder([this](const toolkit::TBoxRecord& b) { boxes.push_back(b.Text); });
        });
        form->show();
        HideWatch watch;
        form->installEventFilter(&watch);
        bool returned = false;
        // Run from inside exec(), since the click does not return until the box is closed;
        // returned then tells that it really came back.
        QTimer::singleShot(0, form.get(), [&] {
            if (dialog)
                form->Open1Click(nullptr);
            else
                form->About1Click(nullptr);
            returned = true;
        });
        // Starts as a call that has already failed. Should no box ever appear, the checks at the
        // end find an error reply instead of waiting for one.
        QDBusPendingCall quit = QDBusPendingCall::fromError(QDBusError());
        QTimer poll;
        // This timer also fires inside the box's own loop. It stops itself before sending, so that
        // Quit goes out once.
        connect(&poll, &QTimer::timeout, [&] {
            if (!QApplication::activeModalWidget())
                return;
            poll.stop();
            // Not waited for here: the service that answers lives in this same thread's program,
            // and the box must be free to close first.
            quit = client->asyncCall(QDBusMessage::createMethodCall("org.mpris.MediaPlayer2.quillo",
                                                                    "/org/mpris/MediaPlayer2", kRoot, "Quit"));
        });
        poll.start(50);
        // Should the box hold the program, this ends the loop with another code.
        QTimer::singleShot(10000, [] { QCoreApplication::exit(3); });
        // 0 is the code of an ordinary quit; the emergency exit above gives 3.
        const int code = QApplication::exec();
        form->removeEventFilter(&watch);
        QCOMPARE(code, 0);
        QVERIFY(returned);
        QVERIFY(!form->isVisible());
        // The box went first, as cancelled, then the window.
        QVERIFY(watch.hidden);
        QVERIFY(!watch.boxUpAtHide);
        QVERIFY(!QApplication::activeModalWidget());
        quit.waitForFinished();
        QCOMPARE(quit.reply().type(), QDBusMessage::ReplyMessage);
    }

private:
    // For the main window's service, which holds the plain name; the second windows have a helper
    // of their own.
    ProcessResult playerctl(const QStringList& args) { return bus.run("playerctl", QStringList{"-p", "quillo"} + args); }

    // A call from the client connection while this process's event loop turns to answer it.
    QDBusMessage call(const QString& interface, const QString& method, const QVariantList& args,
                      const QString& service = "org.mpris.MediaPlayer2.quillo")
    {
        QDBusMessage m = QDBusMessage::createMethodCall(service, "/org/mpris/MediaPlayer2", interface, method);
        m.setArguments(args);
        // D-Bus gives up after 5 s and turns the call into an error. The loop's 6 s are longer, so
        // that pending has normally finished by then; a plain blocking wait would keep the service
        // from answering.
        QDBusPendingCall pending = client->asyncCall(m, 5000);
        QElapsedTimer t;
        t.start();
        while (!pending.isFinished() && t.elapsed() < 6000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return pending.reply();
    }

    // A call that failed gives an invalid QVariant, which turns into an empty string or false and
    // so does not match the values expected.
    QVariant rootProperty(const QString& name)
    {
        const QDBusMessage reply = call("org.freedesktop.DBus.Properties", "Get", {kRoot, name});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return QVariant();
        const QVariant value = reply.arguments().first().value<QDBusVariant>().variant();
        // A container may arrive still packed; the ones asked for here are lists of strings.
        if (value.canConvert<QDBusArgument>())
            return qdbus_cast<QStringList>(value.value<QDBusArgument>());
        return value;
    }

    // Without the unpacking of rootProperty, as the properties read through it are plain numbers
    // and strings.
    QVariant playerProperty(const QString& name)
    {
        const QDBusMessage reply = call("org.freedesktop.DBus.Properties", "Get", {kPlayer, name});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return QVariant();
        return reply.arguments().first().value<QDBusVariant>().variant();
    }

    // Seconds into the file of its first sample beyond the tape's quiet, as the engine decodes
    // it; -1 when it cannot be decoded.
    static double firstSound(const std::string& path)
    {
        // Walks the decoded frames and keeps in at the number of those before the current block.
        // The index of a sample is divided by the channels: in stereo, sample 101 of a block that
        // starts at frame 1152 is in frame 1202, which at 48000 Hz is 0.025 s.
        std::string error;
        auto decoder = engine::Decoder::Open(path, error);
        if (!decoder)
            return -1;
        const int channels = decoder->Format().Channels;
        int64_t at = 0;
        const int16_t* pcm = nullptr;
        size_t frames = 0;
        while (decoder->Next(pcm, frames) == engine::Decoder::Result::Frame) {
            for (size_t i = 0; i < frames * size_t(channels); ++i)
                if (std::abs(int(pcm[i])) > MonitorTape::kQuiet)
                    return double(at + int64_t(i) / channels) / decoder->Format().Rate;
            at += int64_t(frames);
        }
        return -1;
    }

    // A Volume sent, within what the sound server keeps of it (PulseAudio's 80% is 0.800003).
    bool volumeSent(double volume) const
    {
        // The test for the key is needed: a change without Volume would read as 0 and pass for a
        // mute.
        for (const QVariantMap& c : log.changes)
            if (c.contains("Volume") && std::abs(c.value("Volume").toDouble() - volume) < 1e-4)
                return true;
        return false;
    }

    static bool near(const ProcessResult& volume, double expected)
    {
        bool ok = false;
        // The conversion runs first and sets ok; text that is not a number gives 0 and must not
        // count as near to 0.
        return std::abs(volume.out.toDouble(&ok) - expected) < 1e-4 && ok;
    }

    // Compares exactly, which suits texts and a volume that no sound server has rounded;
    // volumeSent is there for the others.
    bool changeSent(const QString& property, const QVariant& value) const
    {
        for (const QVariantMap& c : log.changes)
            if (c.contains(property) && c.value(property) == value)
                return true;
        return false;
    }

    // The first channel of a 16-bit WAV file; wavRate is set to its rate.
    std::vector<int16_t> wavSamples(const QString& path)
    {
        // Goes from chunk to chunk after the 12 bytes of the RIFF header and returns at the data
        // chunk. A file of another kind gives an empty list and leaves wavRate as it was.
        const QByteArray file = readAll(path.toStdString());
        std::vector<int16_t> out;
        if (file.size() < 12 || !file.startsWith("RIFF") || file.mid(8, 4) != "WAVE")
            return out;
        int channels = 0;
        for (qsizetype at = 12; at + 8 <= file.size();) {
            const QByteArray id = file.mid(at, 4);
            const quint32 size = qFromLittleEndian<quint32>(file.constData() + at + 4);
            const char* body = file.constData() + at + 8;
            if (id == "fmt ") {
                // In the fmt chunk the channels are two bytes in and the rate four. A data chunk
                // is read only after it, since the step between frames depends on the channels.
                channels = qFromLittleEndian<quint16>(body + 2);
                wavRate = int(qFromLittleEndian<quint32>(body + 4));
            } else if (id == "data" && channels > 0) {
                // Never beyond the end of the file, even if the chunk claims to be longer.
                const qsizetype bytes = std::min<qsizetype>(size, file.size() - at - 8);
                // One step is one frame: with two channels 4 bytes, of which the first 2 are
                // taken.
                for (qsizetype i = 0; i + 2 * channels <= bytes; i += 2 * channels)
                    out.push_back(qFromLittleEndian<qint16>(body + i));
                return out;
            }
            // Chunks begin at even places: one of 25 bytes takes 8 + 25 + 1 = 34.
            at += 8 + size + (size & 1);
        }
        return out;
    }

    // The loudest sample from "from" up to but not including "to", cut off at the end of the list.
    // Widened to int first, as 32768, the size of the lowest sample, does not fit into 16 bits.
    static double peak(const std::vector<int16_t>& samples, size_t from, size_t to)
    {
        int most = 0;
        for (size_t i = from; i < to && i < samples.size(); ++i)
            most = std::max(most, std::abs(int(samples[i])));
        return most;
    }

    // A change without PlaybackStatus gives an empty string here, which matches none of the
    // statuses asked for.
    bool statusSent(const QString& status) const
    {
        for (const QVariantMap& c : log.changes)
            if (c.value("PlaybackStatus").toString() == status)
                return true;
        return false;
    }

    bool metadataSent(const QString& title) const
    {
        for (const QVariantMap& c : log.changes) {
            const QVariant m = c.value("Metadata");
            if (!m.isValid())
                continue;
            // A map inside the map of changes arrives still packed as a QDBusArgument and has to
            // be unpacked before the title can be looked up.
            const QVariantMap map = qdbus_cast<QVariantMap>(m.value<QDBusArgument>());
            if (map.value("xesam:title").toString() == title)
                return true;
        }
        return false;
    }

    // Members are destroyed from the last to the first, so the bus outlasts what is connected to
    // it, and the service goes before the remote and the window it depends on.
    SessionBus bus;
    QTemporaryDir dir;
    // Set by wavSamples and needed to turn seconds into sample indices.
    int wavRate = 0;
    std::vector<std::string> files;
    // Not emptied between tests, so each check for an empty list covers the whole run up to it.
    std::vector<std::string> boxes;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TRemoteControl> remote;
    std::unique_ptr<TMprisService> service;
    // Behind a pointer, since a QDBusConnection cannot be made without a name and the bus address
    // is known only at run time.
    std::unique_ptr<QDBusConnection> client;
    SignalLog log;
};

// Makes the QApplication that the windows need and runs the tests. The moc file is included
// because the classes with Q_OBJECT are defined in this source file.
QTEST_MAIN(TestMpris)
#include "tst_mpris.moc"
