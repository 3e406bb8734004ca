// MPRIS2 with real parts: a private session bus, the real window on the real engine (null
// output), and playerctl as the client. Each step checks playerctl's answer and the window.
#include "SessionBus.h"

#include "app/Form1.h"
#include "app/MprisService.h"
#include "app/RemoteControl.h"
#include "engine/Decoder.h"
#include "toolkit/Application.h"
#include "toolkit/MessageBox.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <memory>

// Records the signals the player sends on the bus.
class SignalLog : public QObject {
    Q_OBJECT

public:
    QList<QVariantMap> changes;   // PropertiesChanged of the player interface
    QList<qlonglong> seeks;

public slots:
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

std::string dataFile(const char* name)
{
    return qEnvironmentVariable("QUILLO_TEST_DATA").toStdString() + "/" + name;
}

QByteArray readAll(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

uint64_t exactLength(const std::string& path)
{
    std::string error;
    auto decoder = engine::Decoder::Open(path, error);
    if (!decoder)
        return 0;
    decoder->Measure();
    return uint64_t(decoder->Length()) * 1000000 / uint64_t(decoder->Format().Rate);
}

double seconds(const ProcessResult& r)
{
    bool ok = false;
    const double s = r.out.toDouble(&ok);
    return ok ? s : -1;
}

} // namespace

class TestMpris : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!bus.ok())
            QSKIP(qPrintable("no private session bus: " + bus.error));
        if (QStandardPaths::findExecutable("playerctl").isEmpty())
            QSKIP("playerctl is not installed (scripts/install-deps installs it)");
        QVERIFY(dir.isValid());
        qputenv("QUILLO_AUDIO", "null");
        // Long enough that none ends on its own while the test steps through them: one second of
        // MPEG audio twenty times over; a tagged file whose name is not valid UTF-8; a plain file.
        const std::string root = dir.path().toStdString();
        files = {root + "/long.mp3", root + "/caf\xE9 #2.mp3", root + "/third.mp3"};
        for (const auto& [file, fixture] : {std::pair{files[0], "one_second.mp3"}, std::pair{files[1], "tag_v2.mp3"},
                                            std::pair{files[2], "cbr128.mp3"}}) {
            const QByteArray audio = readAll(dataFile(fixture));
            QVERIFY(!audio.isEmpty());
            std::ofstream out(file, std::ios::binary);
            for (int i = 0; i < (file == files[0] ? 20 : 6); ++i)
                out.write(audio.constData(), audio.size());
        }

        toolkit::Application().SetTitle("Quillo");
        toolkit::SetBoxResponder([this](const toolkit::TBoxRecord& b) { boxes.push_back(b.Text); });
        form = std::make_unique<TForm1>();
        remote = std::make_unique<TRemoteControl>(form.get());
        QDBusConnection connection = QDBusConnection::connectToBus(bus.address, "quillo-service");
        QVERIFY(connection.isConnected());
        service = TMprisService::Start(*remote, connection);
        QVERIFY(service);
        QCOMPARE(service->BusName(), QString("org.mpris.MediaPlayer2.quillo"));
        for (const std::string& f : files)
            form->ListView1->Items().Add(f);

        client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus.address, "quillo-client"));
        QVERIFY(client->connect(QString(), "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
                                "PropertiesChanged", &log,
                                SLOT(propertiesChanged(QString, QVariantMap, QStringList))));
        QVERIFY(client->connect(QString(), "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", "Seeked", &log,
                                SLOT(seeked(qlonglong))));
    }

    void cleanupTestCase()
    {
        service.reset();
        remote.reset();
        form.reset();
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
        QCOMPARE(rootProperty("SupportedUriSchemes").toStringList(), QStringList{"file"});
        QVERIFY(rootProperty("SupportedMimeTypes").toStringList().contains("audio/mpeg"));
    }

    void playPauseAndStatus()
    {
        QCOMPARE(playerctl({"status"}).out, QString("Stopped"));
        QCOMPARE(form->StatusBar1->SimpleText(), std::string("READY"));

        QCOMPARE(playerctl({"play-pause"}).code, 0);
        QCOMPARE(form->StatusBar1->SimpleText(), std::string("PLAYING"));
        QCOMPARE(form->CurrentTrack, 0);
        QCOMPARE(playerctl({"status"}).out, QString("Playing"));
        QTRY_COMPARE(form->TitleLabel->Caption(), std::string("long.mp3"));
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
        QVERIFY2(length > 20000000 && length < 22500000, qPrintable(QString::number(length)));
        QTRY_COMPARE(playerctl({"metadata", "mpris:length"}).out, QString::number(length));
        QCOMPARE(playerctl({"metadata", "xesam:title"}).out, QString("long.mp3"));
        QCOMPARE(playerctl({"metadata", "xesam:url"}).out, "file://" + dir.path() + "/long.mp3");
        // playerctl quotes an object path.
        QVERIFY(playerctl({"metadata", "mpris:trackid"}).out.startsWith("'/org/quillo/Quillo/Track/"));
    }

    void positionAndSeeks()
    {
        const double start = seconds(playerctl({"position"}));
        QVERIFY2(start >= 0 && start < 5, qPrintable(QString::number(start)));

        QCOMPARE(playerctl({"position", "10"}).code, 0);
        QTRY_VERIFY(!log.seeks.isEmpty() && log.seeks.last() == 10000000);
        double now = seconds(playerctl({"position"}));
        QVERIFY2(now >= 10 && now < 11.5, qPrintable(QString::number(now)));
        QTRY_VERIFY(form->TimeCode->Caption() == "00:00:10" || form->TimeCode->Caption() == "00:00:11");

        QCOMPARE(playerctl({"position", "5-"}).code, 0);
        now = seconds(playerctl({"position"}));
        QVERIFY2(now >= 5 && now < 7, qPrintable(QString::number(now)));
        QTRY_VERIFY(form->TimeCode->Caption() >= "00:00:05" && form->TimeCode->Caption() <= "00:00:07");

        QCOMPARE(playerctl({"position", "10+"}).code, 0);
        now = seconds(playerctl({"position"}));
        QVERIFY2(now >= 15 && now < 17.5, qPrintable(QString::number(now)));
        QTRY_VERIFY(form->TimeCode->Caption() >= "00:00:15" && form->TimeCode->Caption() <= "00:00:17");
        QCOMPARE(form->CurrentTrack, 0);
        QVERIFY(log.seeks.size() >= 3);
    }

    void nothingIsSentWhilePlaying()
    {
        QCOMPARE(form->StatusBar1->SimpleText(), std::string("PLAYING"));
        log.changes.clear();
        log.seeks.clear();
        QTest::qWait(1500);
        QCOMPARE(form->CurrentTrack, 0);
        QVERIFY2(log.changes.isEmpty(), qPrintable(QString::number(log.changes.size())));
        QVERIFY(log.seeks.isEmpty());
    }

    void seekPastTheEndIsNext()
    {
        QCOMPARE(playerctl({"position", "30+"}).code, 0);
        QCOMPARE(form->CurrentTrack, 1);
        QTRY_COMPARE(form->TitleLabel->Caption(), std::string("V2 Artist - V2 Title"));
        QTRY_COMPARE(playerctl({"metadata", "xesam:title"}).out, QString("V2 Artist - V2 Title"));
        QCOMPARE(playerctl({"metadata", "xesam:artist"}).out, QString("V2 Artist"));
        // The name's bytes as they are on disk, percent-encoded.
        QCOMPARE(playerctl({"metadata", "xesam:url"}).out, "file://" + dir.path() + "/caf%E9%20%232.mp3");
        QTRY_VERIFY(metadataSent("V2 Artist - V2 Title"));
    }

    void nextAndPrevious()
    {
        const QString track = playerctl({"metadata", "mpris:trackid"}).out;
        QCOMPARE(playerctl({"next"}).code, 0);
        QCOMPARE(form->CurrentTrack, 2);
        QTRY_COMPARE(form->TitleLabel->Caption(), std::string("third.mp3"));
        QTRY_COMPARE(playerctl({"metadata", "xesam:title"}).out, QString("third.mp3"));
        QVERIFY(playerctl({"metadata", "mpris:trackid"}).out != track);

        // At the end of the playlist the window would say so in a box; the remote does nothing.
        playerctl({"next"});
        QCOMPARE(form->CurrentTrack, 2);
        QVERIFY(boxes.empty());

        QCOMPARE(playerctl({"previous"}).code, 0);
        QCOMPARE(form->CurrentTrack, 1);
        QTRY_COMPARE(playerctl({"metadata", "xesam:title"}).out, QString("V2 Artist - V2 Title"));
        QCOMPARE(playerctl({"status"}).out, QString("Playing"));
    }

    void stop()
    {
        QCOMPARE(playerctl({"stop"}).code, 0);
        QCOMPARE(form->StatusBar1->SimpleText(), std::string("READY"));
        QCOMPARE(form->TitleLabel->Caption(), std::string("Track title"));
        QCOMPARE(playerctl({"status"}).out, QString("Stopped"));
        QTRY_VERIFY(statusSent("Stopped"));
        QVERIFY(boxes.empty());
    }

    void openUriAppendsAndPlays()
    {
        QDBusMessage reply = call(kPlayer, "OpenUri", {"file://" + dir.path() + "/third.mp3"});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(form->ListView1->Items().Count(), 4);
        QCOMPARE(form->CurrentTrack, 3);
        QCOMPARE(form->StatusBar1->SimpleText(), std::string("PLAYING"));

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
        QCOMPARE(secondService->BusName(), QString("org.mpris.MediaPlayer2.quillo.instance%1").arg(getpid()));
        secondService.reset();
        QDBusConnection::disconnectFromBus("quillo-second");
    }

    void raiseShowsTheWindow()
    {
        form->showMinimized();
        QCOMPARE(call(kRoot, "Raise", {}).type(), QDBusMessage::ReplyMessage);
        QVERIFY(form->isVisible());
        QVERIFY(!(form->windowState() & Qt::WindowMinimized));
    }

    void quitIsFileExit()
    {
        QVERIFY(form->isVisible());
        QCOMPARE(call(kRoot, "Quit", {}).type(), QDBusMessage::ReplyMessage);
        QVERIFY(!form->isVisible());
    }

private:
    ProcessResult playerctl(const QStringList& args) { return bus.run("playerctl", QStringList{"-p", "quillo"} + args); }

    // A call from the client connection while this process's event loop turns to answer it.
    QDBusMessage call(const QString& interface, const QString& method, const QVariantList& args)
    {
        QDBusMessage m = QDBusMessage::createMethodCall("org.mpris.MediaPlayer2.quillo", "/org/mpris/MediaPlayer2",
                                                        interface, method);
        m.setArguments(args);
        QDBusPendingCall pending = client->asyncCall(m, 5000);
        QElapsedTimer t;
        t.start();
        while (!pending.isFinished() && t.elapsed() < 6000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return pending.reply();
    }

    QVariant rootProperty(const QString& name)
    {
        const QDBusMessage reply = call("org.freedesktop.DBus.Properties", "Get", {kRoot, name});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return QVariant();
        const QVariant value = reply.arguments().first().value<QDBusVariant>().variant();
        if (value.canConvert<QDBusArgument>())
            return qdbus_cast<QStringList>(value.value<QDBusArgument>());
        return value;
    }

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
            const QVariantMap map = qdbus_cast<QVariantMap>(m.value<QDBusArgument>());
            if (map.value("xesam:title").toString() == title)
                return true;
        }
        return false;
    }

    SessionBus bus;
    QTemporaryDir dir;
    std::vector<std::string> files;
    std::vector<std::string> boxes;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TRemoteControl> remote;
    std::unique_ptr<TMprisService> service;
    std::unique_ptr<QDBusConnection> client;
    SignalLog log;
};

QTEST_MAIN(TestMpris)
#include "tst_mpris.moc"
