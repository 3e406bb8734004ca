// The outputs on their own: the simulated device's buffer and clock, and ALSA's fallback to the
// null output when no device opens.
#include "engine/OutputSelection.h"
#include "engine/SimulatedOutput.h"

#include <QtTest>

using namespace std::chrono_literals;

class TestOutputs : public QObject {
    Q_OBJECT

private slots:
    void simulatedDeviceFollowsItsClock()
    {
        auto clock = std::make_shared<engine::VirtualClock>();
        engine::SimulatedOutput out(std::make_unique<engine::NullSink>(), clock);
        std::string error;
        QVERIFY(out.Open({1000, 2}, error));   // 1000 frames a second: a buffer of 250
        const std::vector<int16_t> pcm(2 * 1000);
        QCOMPARE(out.Write(pcm.data(), 100), size_t(100));
        QCOMPARE(out.Write(pcm.data(), 1000), size_t(150));   // full
        QCOMPARE(out.Write(pcm.data(), 10), size_t(0));
        QCOMPARE(out.Delay(), size_t(250));
        QVERIFY(!out.TimeUntilSpace(10));   // virtual time: only Advance moves it
        clock->Advance(100ms);
        QCOMPARE(out.Delay(), size_t(150));
        out.Pause(true);
        clock->Advance(100ms);
        QCOMPARE(out.Delay(), size_t(150));
        out.Pause(false);
        clock->Advance(50500us);   // half a frame is kept for later
        QCOMPARE(out.Delay(), size_t(100));
        clock->Advance(500us);
        QCOMPARE(out.Delay(), size_t(99));
        out.Drop();
        QCOMPARE(out.Delay(), size_t(0));
        QCOMPARE(out.Write(pcm.data(), 40), size_t(40));
        clock->Advance(1s);   // ran dry: the device waits, and takes a full buffer again
        QCOMPARE(out.Delay(), size_t(0));
        QCOMPARE(out.Write(pcm.data(), 1000), size_t(250));
    }

    void realClockSaysWhenThereIsRoom()
    {
        engine::SimulatedOutput out(std::make_unique<engine::NullSink>(), std::make_shared<engine::MonotonicClock>());
        std::string error;
        QVERIFY(out.Open({1000, 2}, error));
        const std::vector<int16_t> pcm(2 * 250);
        QCOMPARE(out.Write(pcm.data(), 250), size_t(250));
        const auto wait = out.TimeUntilSpace(100);
        QVERIFY(wait);
        QVERIFY(*wait > 90ms && *wait <= 100ms);
        QCOMPARE(*out.TimeUntilSpace(0), 0ns);
    }

    void unpacedOutputTakesEverything()
    {
        engine::SimulatedOutput out(std::make_unique<engine::NullSink>(), nullptr);
        std::string error;
        QVERIFY(out.Open({44100, 2}, error));
        const std::vector<int16_t> pcm(2 * 100000);
        QCOMPARE(out.Write(pcm.data(), 100000), size_t(100000));
        QCOMPARE(out.Delay(), size_t(0));
    }

    void outputChoices_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");   // -1: not an output
        QTest::addColumn<QString>("detail");
        QTest::newRow("empty") << "" << int(engine::OutputChoice::Kind::Alsa) << "default";
        QTest::newRow("alsa") << "alsa" << int(engine::OutputChoice::Kind::Alsa) << "default";
        QTest::newRow("alsa device") << "alsa:hw:1,0" << int(engine::OutputChoice::Kind::Alsa) << "hw:1,0";
        QTest::newRow("null") << "null" << int(engine::OutputChoice::Kind::Null) << "";
        QTest::newRow("wav") << "wav:/tmp/a b.wav" << int(engine::OutputChoice::Kind::Wav) << "/tmp/a b.wav";
        QTest::newRow("wav without file") << "wav:" << -1 << "";
        QTest::newRow("alsa without device") << "alsa:" << -1 << "";
        QTest::newRow("unknown") << "pulse" << -1 << "";
    }

    void outputChoices()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(QString, detail);
        const auto choice = engine::ParseOutputChoice(text.toStdString());
        QCOMPARE(choice.has_value(), kind >= 0);
        if (!choice)
            return;
        QCOMPARE(int(choice->Kind), kind);
        if (choice->Kind == engine::OutputChoice::Kind::Alsa)
            QCOMPARE(QString::fromStdString(choice->Device), detail);
        if (choice->Kind == engine::OutputChoice::Kind::Wav)
            QCOMPARE(QString::fromStdString(choice->Path), detail);
    }

    void missingSoundDeviceFallsBackToNullOnce()
    {
        std::vector<std::string> logs;
        engine::OutputChoice choice;
        choice.Device = "quillo_no_such_device";
        auto out = engine::MakeOutput(choice, false, [&](const std::string& l) { logs.push_back(l); });
        std::string error;
        QVERIFY(out->Open({44100, 2}, error));
        QCOMPARE(logs.size(), size_t(1));
        QVERIFY(logs[0].find("quillo_no_such_device") != std::string::npos);
        QVERIFY(logs[0].find("null output") != std::string::npos);
        const std::vector<int16_t> pcm(2 * 1000);
        QCOMPARE(out->Write(pcm.data(), 1000), size_t(1000));
        QVERIFY(out->Delay() > 0);   // the null output is paced like a device
        out->Close();
        QVERIFY(out->Open({22050, 2}, error));
        QCOMPARE(logs.size(), size_t(1));
    }
};

QTEST_MAIN(TestOutputs)
#include "tst_outputs.moc"
