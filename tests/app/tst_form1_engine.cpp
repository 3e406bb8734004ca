// The window on the real engine, playing a fixture through the silent output paced by the clock:
// the display follows playback, and a seek moves the time.
#include "app/Form1.h"
#include "toolkit/Dialogs.h"
#include "toolkit/MessageBox.h"

#include <QtTest>

using namespace toolkit;

class TestForm1Engine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qputenv("QUILLO_AUDIO", "null");
        QVERIFY(dir.isValid());
        QDir::setCurrent(dir.path());
        fixture = qEnvironmentVariable("QUILLO_TEST_DATA") + "/cbr128.mp3";
        if (!QFile::exists(fixture))
            QSKIP("tests/data/cbr128.mp3 is missing (scripts/make-fixtures makes it)");
        SetBoxResponder([this](const TBoxRecord& b) { boxes.push_back(b.Text); });
    }

    void cleanupTestCase()
    {
        SetBoxResponder(nullptr);
        SetDialogResponder(nullptr);
    }

    void playingMovesTheDisplayAndSeekingMovesTheTime()
    {
        TForm1 form;
        const std::string path = QFile::encodeName(fixture).toStdString();
        SetDialogResponder([&](const TDialogRequest&) { return std::optional(std::vector<std::string>{path}); });
        form.Open1Click(nullptr);
        QCOMPARE(form.StatusBar1->SimpleText(), std::string("PLAYING"));
        QTRY_COMPARE_WITH_TIMEOUT(form.DurationCode->Caption(), std::string("00:00:03"), 5000);
        QCOMPARE(form.TrackDuration, 3u);
        QTRY_COMPARE_WITH_TIMEOUT(form.StatsLabel->Caption(), std::string("MPEG 1 Layer 3  128kb/s  44100 Hz"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(form.TimeCode->Caption(), std::string("00:00:01"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(form.TrackBar1->Position() > 50, 5000);

        // Back to the start: playing alone never shows an earlier time.
        QTest::keyClick(form.TrackBar1, Qt::Key_Home);
        QTRY_COMPARE_WITH_TIMEOUT(form.TimeCode->Caption(), std::string("00:00:00"), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(form.TrackBar1->Position() < 50, 3000);

        // Played to the end with Repeat up: the engine stops and the window is ready again.
        QTRY_COMPARE_WITH_TIMEOUT(form.StatusBar1->SimpleText(), std::string("READY"), 10000);
        QVERIFY(form.BitBtn5->Enabled());
        QVERIFY(boxes.empty());
    }

private:
    QTemporaryDir dir;
    QString fixture;
    std::vector<std::string> boxes;
};

QTEST_MAIN(TestForm1Engine)
#include "tst_form1_engine.moc"
