// What the engine tells beyond the name and the whole seconds: the artist and album tags and
// the exact length in microseconds, carried by the name and duration notifications and kept by
// the component for the desktop's media controls.
#include "EngineRig.h"

#include "engine/Decoder.h"
#include "engine/ScriptedBackend.h"
#include "engine/XaudioPlayer.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>

namespace {

// Gives an empty array when the file can't be opened, the same as for an empty file, so the caller
// has to check for that before using the data.
QByteArray readData(const char* name)
{
    QFile f(QString::fromStdString(dataFile(name)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Builds one ID3v2.3 frame: the id, which must be four characters, a four-byte size with the high
// byte first, two zero flag bytes and the body. The size leaves out the ten header bytes but
// counts the encoding byte, so "Song" is stored with size 5 and takes 15 bytes in all.
QByteArray frame(const char* id, const QByteArray& text)
{
    const QByteArray body = '\0' + text;   // ISO-8859-1
    QByteArray f(id);
    const quint32 n = quint32(body.size());
    f += char(n >> 24);
    f += char(n >> 16);
    f += char(n >> 8);
    f += char(n);
    f += QByteArray(2, '\0');
    return f + body;
}

// An ID3v2.3 tag with the given frames.
QByteArray id3v2(const QByteArray& frames)
{
    // The length is given because the literal holds NULs; without it the array would end after the
    // version byte 3 and the header would be too short.
    QByteArray tag("ID3\x03\x00\x00", 6);
    const quint32 n = quint32(frames.size());
    // Unlike the frame size above, the tag size holds seven bits per byte with the top bit clear.
    // 47 bytes of frames give 0, 0, 0, 47; 200 bytes would give 0, 0, 1, 72.
    for (int shift : {21, 14, 7, 0})
        tag += char((n >> shift) & 0x7F);
    return tag + frames;
}

// An ID3v1 tag: title, artist, album (30 bytes each, padded with NULs).
QByteArray id3v1(const QByteArray& title, const QByteArray& artist, const QByteArray& album)
{
    // Pads short text with NULs and cuts longer text, so the offsets stay fixed. The whole tag
    // must come to 128 bytes, 3 + 3 * 30 + 4 + 30 + 1, and stand at the very end of the file to be
    // found.
    auto field = [](QByteArray s) { s.resize(30, '\0'); return s; };
    QByteArray tag = "TAG" + field(title) + field(artist) + field(album) + QByteArray(4, '0') + QByteArray(30, '\0');
    tag += char(255);
    return tag;
}

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name and the suffix _data; the
// last test has no such slot and runs once.
class TestInputDetails : public QObject {
    Q_OBJECT

private slots:
    void tags_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("album");
        QTest::addColumn<QString>("title");
        const QByteArray v2 = id3v2(frame("TIT2", "Song") + frame("TPE1", "Band") + frame("TALB", "Record"));
        QTest::newRow("ID3v2") << v2 << QByteArray() << "Band - Song" << "Band" << "Record" << "Song";
        // The tag holds the accented letter as the single Latin-1 byte E9, while the expected text
        // is Unicode, so this row also checks the conversion.
        QTest::newRow("ID3v1") << QByteArray() << id3v1("Song", "Band", "Record \xE9") << "Band - Song" << "Band"
                               << "Record \u00e9" << "Song";
        // Both tags carry a title and an artist here: those of ID3v2 win, and ID3v1 fills only the
        // gap.
        QTest::newRow("album from ID3v1 where ID3v2 has none")
            << id3v2(frame("TIT2", "Song") + frame("TPE1", "Band")) << id3v1("Old", "Other", "Record")
            << "Band - Song" << "Band" << "Record" << "Song";
        // Without tags the file name serves as both name and title, so this text must match the
        // name that tags() gives its temporary file.
        QTest::newRow("no tags") << QByteArray() << QByteArray() << "input.mp3" << "" << "" << "input.mp3";
    }

    void tags()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(QString, name);
        QFETCH(QString, artist);
        QFETCH(QString, album);
        QFETCH(QString, title);
        QTemporaryDir dir;
        const std::string path = dir.filePath("input.mp3").toStdString();
        const QByteArray audio = readData("cbr128.mp3");
        QVERIFY(!audio.isEmpty());
        // The stream is a temporary, closed at the end of this statement, so the whole file is
        // written before the engine opens it.
        std::ofstream(path, std::ios::binary) << (before + audio + after).toStdString();

        // Filled by the engine's callback under the mutex. Both are declared before the engine and
        // so outlive it.
        std::vector<PlayerNotification> seen;
        std::mutex mutex;
        engine::EngineOptions o;
        o.Clock = std::make_shared<engine::VirtualClock>();
        o.MakeOutput = [clock = o.Clock](engine::EngineLog) -> std::unique_ptr<engine::AudioOutput> {
            return std::make_unique<engine::SimulatedOutput>(std::make_unique<engine::NullSink>(), clock);
        };
        engine::PlayerEngine engine(o);
        engine.Start([&](PlayerNotification n) {
            std::lock_guard lock(mutex);
            seen.push_back(std::move(n));
        });
        engine.InputOpen(path);
        engine.WaitIdle();
        std::lock_guard lock(mutex);
        // These point into the vector, which the lock held here keeps from growing and moving its
        // elements. The first notification of each kind counts.
        const NotifyInputName* named = nullptr;
        const NotifyInputDuration* measured = nullptr;
        for (const PlayerNotification& n : seen) {
            if (!named)
                named = std::get_if<NotifyInputName>(&n);
            if (!measured)
                measured = std::get_if<NotifyInputDuration>(&n);
        }
        QVERIFY(named && measured);
        QCOMPARE(QString::fromStdString(named->Name), name);
        QCOMPARE(QString::fromStdString(named->Artist), artist);
        QCOMPARE(QString::fromStdString(named->Album), album);
        QCOMPARE(QString::fromStdString(named->Title), title);

        std::string error;
        auto decoder = engine::Decoder::Open(path, error);
        QVERIFY(decoder);
        // The expected length comes from a second decoder on the same file, measured before
        // Length() is read.
        decoder->Measure();
        // Multiplying before dividing keeps the fraction: 66150 samples at 44100 Hz give 1500000
        // microseconds, and the whole seconds below are then cut to 1.
        QCOMPARE(measured->Microseconds, uint64_t(decoder->Length()) * 1000000 / uint64_t(decoder->Format().Rate));
        QCOMPARE(measured->Duration, uint32_t(measured->Microseconds / 1000000));
    }

    // The tag files that peers read field by field, and text that would break the title's line.
    // The name of a file is never changed, whatever it holds.
    void tagFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("copyAs");   // empty: the file where it is
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("album");
        QTest::addColumn<QString>("title");
        QTest::newRow("line breaks, a tab and a C1 control") << "tag_control.mp3" << "" << "Art ist - First line  Second line"
                                                            << "Art ist" << "Al bum end" << "First line  Second line";
        QTest::newRow("ID3v2 title, ID3v1 artist and album") << "tag_v2_v1.mp3" << "" << "V1 Artist - Only V2 Title"
                                                            << "V1 Artist" << "V1 Album" << "Only V2 Title";
        QTest::newRow("APEv2 only") << "tag_ape.mp3" << "" << "Ape Artist - Ape Title" << "Ape Artist" << "Ape Album"
                                    << "Ape Title";
        QTest::newRow("ID3v2.4 with plain frame sizes") << "tag_v24_plain.mp3" << "" << "Plain Size Artist - Plain Size Title"
                                                       << "Plain Size Artist" << "" << "Plain Size Title";
        QTest::newRow("ID3v2 appended at the end") << "tag_v2_end.mp3" << "" << "Appended Artist - Appended Title"
                                                  << "Appended Artist" << "Appended Album" << "Appended Title";
        // Needs a file system that allows a line break in a name; elsewhere the copy in tagFiles()
        // fails and so does the row.
        QTest::newRow("a line break in the file name stays") << "one_second.mp3" << "line\nbreak.mp3" << "line\nbreak.mp3"
                                                            << "" << "" << "line\nbreak.mp3";
    }

    void tagFiles()
    {
        QFETCH(QString, file);
        QFETCH(QString, copyAs);
        QFETCH(QString, name);
        QFETCH(QString, artist);
        QFETCH(QString, album);
        QFETCH(QString, title);
        QTemporaryDir dir;
        std::string path = dataFile(file.toUtf8().constData());
        if (!copyAs.isEmpty()) {
            const QString to = dir.filePath(copyAs);
            QVERIFY(QFile::copy(QString::fromStdString(path), to));
            path = to.toStdString();
        }
        std::string error;
        const auto decoder = engine::Decoder::Open(path, error);
        QVERIFY2(decoder, error.c_str());
        QCOMPARE(QString::fromStdString(decoder->Name()), name);
        QCOMPARE(QString::fromStdString(decoder->Artist()), artist);
        QCOMPARE(QString::fromStdString(decoder->Album()), album);
        QCOMPARE(QString::fromStdString(decoder->Title()), title);
    }

    void componentKeepsThemForItsHandlers()
    {
        auto backend = std::make_unique<ScriptedBackend>();
        // Taken before the move below, which leaves the unique_ptr empty; the test sends its
        // notifications through this pointer.
        ScriptedBackend* b = backend.get();
        TXaudioPlayer player(nullptr, std::move(backend));
        std::vector<std::string> atHandler;
        // Reads the values back from the player instead of the arguments, which shows that they
        // are already stored when the handler runs.
        player.OnNotifyInputName = [&](toolkit::TObject*, const std::string&) {
            atHandler.push_back(player.InputTitle() + "|" + player.InputArtist() + "|" + player.InputAlbum() + "|"
                                + std::to_string(player.InputLength()));
        };
        player.OnNotifyInputDuration = [&](toolkit::TObject*, uint32_t) {
            atHandler.push_back(std::to_string(player.InputLength()));
        };
        b->NotifyInputName("A - T", "A", "R", "T");
        b->NotifyInputDuration(3, 3456789);
        // The next input: its length is not known until it is measured.
        b->NotifyInputName("other.mp3", "", "", "other.mp3");
        // 0 hours, 1 minute, 2 seconds and 34 hundredths make (60 + 2) * 100 + 34 = 6234, the time
        // expected below.
        b->NotifyInputTimecode(0, 1, 2, 34);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        // The order matters as well: the length is 0 at the first name, 3456789 once the duration
        // arrives, and 0 again at the next name instead of the old value.
        QCOMPARE(atHandler, (std::vector<std::string>{"T|A|R|0", "3456789", "other.mp3|||0"}));
        QCOMPARE(player.InputTime(), uint64_t(6234));
    }
};

QTEST_MAIN(TestInputDetails)
#include "tst_input_details.moc"
