// The track display from the engine's notifications, the elapsed/remaining choice and seeking.
#include "FormFixture.h"

#include "app/Texts.h"

#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

using namespace toolkit;

using Commands = std::vector<std::string>;

// Drives the form through a fake engine: each test builds its own FormFixture, reports durations,
// time codes, positions or names through engine, and then reads captions, slider and recorded
// commands. Notifications reach the form only once they are flushed, so a test flushes after
// notifying and before it reads what they changed. Clicks and keys act on the form directly, and
// what they ask of the engine shows up in commands(). Rows from the _data methods feed the test of
// the same name; the only state shared between tests is the temporary folder, which is also the
// current directory.
class TestForm1Display : public QObject {
    Q_OBJECT

private slots:
    // The folder is checked first because QVERIFY returns on failure, which leaves the current
    // directory alone. Once it is set, relative paths used by any form in these tests resolve
    // inside the temporary folder.
    void initTestCase() { QVERIFY(dir.isValid()); QDir::setCurrent(dir.path()); }

    void duration_data()
    {
        QTest::addColumn<uint>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("3725 s") << 3725u << "01:02:05";
        QTest::newRow("0") << 0u << "00:00:00";
        // Hours are not folded into days or cut to two digits: 360000 / 3600 = 100, so the field
        // simply grows.
        QTest::newRow("100 hours") << 360000u << "100:00:00";
        QTest::newRow("59 s") << 59u << "00:00:59";
        // The top of the 32-bit range: 1193046 hours take 4294965600 seconds, and the 1695 left
        // are 28 minutes and 15 seconds. Signed arithmetic anywhere on the way would break this
        // row.
        QTest::newRow("largest") << 4294967295u << "1193046:28:15";
    }

    void duration()
    {
        QFETCH(uint, seconds);
        QFETCH(QString, text);
        FormFixture f;
        f.engine->NotifyInputDuration(seconds);
        FormFixture::flush();
        QCOMPARE(QString::fromStdString(f.form->DurationCode->Caption()), text);
        // The raw seconds are kept beside the caption, since the countdown of the remaining time
        // subtracts from them.
        QCOMPARE(f.form->TrackDuration, uint32_t(seconds));
    }

    void timeCode_data()
    {
        QTest::addColumn<bool>("remaining");
        QTest::addColumn<uint>("duration");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("m");
        QTest::addColumn<int>("s");
        QTest::addColumn<QString>("text");
        QTest::newRow("elapsed 0:03:07") << false << 0u << 0 << 3 << 7 << "00:03:07";
        // In elapsed mode the duration sets no limit: two hours into a track reported as 10
        // seconds long is still shown as it comes.
        QTest::newRow("elapsed beyond the duration") << false << 10u << 2 << 0 << 1 << "02:00:01";
        // 255 is the most a uint8_t holds. The fields are printed as received, with no carry of
        // 255 seconds into minutes, and this is also the widest text the label gets here.
        QTest::newRow("elapsed, largest") << false << 0u << 255 << 255 << 255 << "255:255:255";
        // 3725 - 3600 = 125 seconds, which is 00:02:05. The time code has to be turned into
        // seconds before subtracting; working field by field would need borrowing, as the next row
        // shows with 7200 - 3599 = 3601.
        QTest::newRow("remaining of 3725 at 1:00:00") << true << 3725u << 1 << 0 << 0 << "00:02:05";
        QTest::newRow("remaining of 7200 at 0:59:59") << true << 7200u << 0 << 59 << 59 << "01:00:01";
        QTest::newRow("remaining at the end") << true << 300u << 0 << 5 << 0 << "00:00:00";
        // Past the duration nothing remains (no wrapped-around count).
        QTest::newRow("remaining before any duration") << true << 0u << 0 << 0 << 5 << "00:00:00";
        QTest::newRow("remaining past a short duration") << true << 100u << 0 << 2 << 0 << "00:00:00";
        // The smallest overshoot: 60 - 61 in unsigned 32-bit arithmetic is 4294967295, which would
        // be displayed as 1193046:28:15.
        QTest::newRow("remaining past by one second") << true << 60u << 0 << 1 << 1 << "00:00:00";
    }

    void timeCode()
    {
        QFETCH(bool, remaining);
        QFETCH(uint, duration);
        QFETCH(int, h);
        QFETCH(int, m);
        QFETCH(int, s);
        QFETCH(QString, text);
        FormFixture f;
        // The mode is chosen before any notification because switching does not redraw the
        // caption; only a later time code does. Triggering the action takes the route of a real
        // menu choice.
        if (remaining)
            f.form->mnuRemain->Action()->trigger();
        f.engine->NotifyInputDuration(duration);
        // The last argument, 99 hundredths, must not round the seconds up: 0:03:07 stays 00:03:07.
        f.engine->NotifyInputTimecode(uint8_t(h), uint8_t(m), uint8_t(s), 99);
        FormFixture::flush();
        QCOMPARE(QString::fromStdString(f.form->TimeCode->Caption()), text);
        // QRect::right() is left + width - 1, so one is added to get the true edge. It has to stay
        // at 241 for every row, from 00:00:00 to 255:255:255: the label grows to the left.
        QCOMPARE(f.form->TimeCode->geometry().right() + 1, 241);
    }

    void durationKeptAcrossInputs()
    {
        // A new input's time codes count down from the old duration until its own arrives.
        FormFixture f;
        f.form->mnuRemainClick(nullptr);
        f.engine->NotifyInputDuration(200);
        f.engine->NotifyInputName("Next");
        f.engine->NotifyInputTimecode(0, 0, 10, 0);
        FormFixture::flush();
        // 200 - 10 = 190 seconds. The new name alone must not reset the duration.
        QCOMPARE(f.form->TimeCode->Caption(), std::string("00:03:10"));
        f.form->BitBtn7Click(nullptr);
        // Stopping keeps the duration too, so the time code of 20 seconds that follows gives 200 -
        // 20 = 180, or 00:03:00.
        QCOMPARE(f.form->TrackDuration, 200u);
        f.engine->NotifyPlayerState(0);
        f.engine->NotifyInputTimecode(0, 0, 20, 0);
        FormFixture::flush();
        QCOMPARE(f.form->TimeCode->Caption(), std::string("00:03:00"));
    }

    void rewindAfterAStopLeavesNoTimeRemaining()
    {
        // The engine answers the rewind that follows a stop with the time code of the start:
        // nothing remains of the stopped track. Once a track plays again, its start shows it whole.
        FormFixture f;
        f.fillLetters(2);
        f.form->mnuRemainClick(nullptr);
        f.engine->NotifyInputDuration(200);
        FormFixture::flush();
        f.form->BitBtn7Click(nullptr);
        f.engine->NotifyInputTimecode(0, 0, 0, 0);
        FormFixture::flush();
        // The duration of 200 is still held, so plain subtraction would give 00:03:20 here. The
        // same time code does give that below, once BitBtn8Click has run.
        QCOMPARE(f.form->TimeCode->Caption(), std::string("00:00:00"));
        f.form->BitBtn8Click(nullptr);
        f.engine->NotifyInputTimecode(0, 0, 0, 0);
        FormFixture::flush();
        QCOMPARE(f.form->TimeCode->Caption(), std::string("00:03:20"));
    }

    void titleAndStream()
    {
        FormFixture f;
        f.engine->NotifyInputName("Artist - Title");
        // Version, layer, bit rate and sample rate end up in the text. The fifth argument leaves
        // no trace in it, whether 3 here or 0 in the next call.
        f.engine->NotifyInputStreamInfo(1, 3, 128, 44100, 3);
        FormFixture::flush();
        QCOMPARE(f.form->TitleLabel->Caption(), std::string("Artist - Title"));
        QCOMPARE(f.form->StatsLabel->Caption(), std::string("MPEG 1 Layer 3  128kb/s  44100 Hz"));
        f.engine->NotifyInputStreamInfo(2, 2, 8, 16000, 0);
        FormFixture::flush();
        QCOMPARE(f.form->StatsLabel->Caption(), std::string("MPEG 2 Layer 2  8kb/s  16000 Hz"));
        // Called directly, without the engine: the version number is printed as given, with no
        // decimal point put into 25.
        QCOMPARE(StreamText(25, 1, 320, 8000), std::string("MPEG 25 Layer 1  320kb/s  8000 Hz"));
    }

    void positionMovesSliderWithoutSeeking_data()
    {
        QTest::addColumn<uint>("offset");
        QTest::addColumn<int>("position");
        QTest::newRow("inside") << 200u << 200;
        QTest::newRow("500 clamps to 400") << 500u << 400;
        // As a signed 32-bit integer this offset would be -1 and clamp to 0, so the limit has to
        // be applied while the value is still unsigned.
        QTest::newRow("huge clamps to 400") << 4294967295u << 400;
        QTest::newRow("zero") << 0u << 0;
    }

    void positionMovesSliderWithoutSeeking()
    {
        QFETCH(uint, offset);
        QFETCH(int, position);
        FormFixture f;
        // Starting at 17 makes every row a real move, the one to zero included.
        f.form->TrackBar1->SetPosition(17);
        // The range of 1000 does not scale the offset: 200 of 1000 lands on 200, not on 80.
        f.engine->NotifyInputPosition(offset, 1000);
        FormFixture::flush();
        QCOMPARE(f.form->TrackBar1->Position(), position);
        // Neither SetPosition nor the engine's own report may send a seek; otherwise each position
        // report during play would make the engine jump.
        QVERIFY(f.commands().empty());
    }

    void dragSeeksOnTheWayAndAtRelease()
    {
        FormFixture f;
        f.form->show();
        // The handle is located from the laid-out widget, so the window must be on screen before
        // the geometry is asked for.
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        TTrackBar* bar = f.form->TrackBar1;
        QStyleOptionSlider opt;
        // QSlider::initStyleOption is protected, so the option is filled by hand. The style needs
        // range and position to tell where the handle is.
        opt.initFrom(bar);
        opt.orientation = Qt::Horizontal;
        opt.minimum = bar->minimum();
        opt.maximum = bar->maximum();
        opt.sliderPosition = bar->sliderPosition();
        opt.sliderValue = bar->value();
        opt.subControls = QStyle::SC_SliderHandle | QStyle::SC_SliderGroove;
        const QRect handle = bar->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, bar);
        const QRect groove = bar->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, bar);
        const int span = groove.width() - handle.width();
        // The pixel where the handle's centre stands for position 200. With a groove of 400 pixels
        // from 0 and a handle of 10, the span is 390, the handle's left edge goes to 195 and its
        // centre to 200.
        const int x200 = groove.x() + QStyle::sliderPositionFromValue(0, 400, 200, span) + handle.width() / 2;

        // Pressing on the centre means no offset between pointer and handle, so x200 lands exactly
        // on 200.
        QTest::mousePress(bar, Qt::LeftButton, {}, handle.center());
        for (int x = handle.center().x() + 10; x < x200; x += 10)
            QTest::mouseMove(bar, QPoint(x, handle.center().y()));
        QTest::mouseMove(bar, QPoint(x200, handle.center().y()));
        const size_t duringDrag = f.commands().size();
        QVERIFY(duringDrag >= 3);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(x200, handle.center().y()));
        const Commands sent = f.commands();
        QVERIFY(sent.size() > duringDrag);
        QCOMPARE(sent.back(), std::string("InputSeek 200 400"));
        int last = -1;
        for (const std::string& c : sent) {
            int offset = 0, range = 0;
            QCOMPARE(std::sscanf(c.c_str(), "InputSeek %d %d", &offset, &range), 2);
            QCOMPARE(range, 400);
            // Equal offsets are allowed, because the release can repeat the position the last move
            // already sent.
            QVERIFY(offset >= last);
            last = offset;
        }
    }

    // Each key on the slider, where the position lands and what it sends. A step counts from
    // where the track is (100.7 s of a 400 s track: one position is one second), not from the
    // slider, which shows the last whole step the engine reported; an arrow (line step 0) is no
    // move and sends nothing. Stopped, the steps count from the slider.
    void keysOnTheSlider_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("presses");
        QTest::addColumn<int>("lands");
        QTest::addColumn<QStringList>("seeks");
        QTest::newRow("right arrow") << true << int(Qt::Key_Right) << 1 << 100 << QStringList();
        QTest::newRow("left arrow") << true << int(Qt::Key_Left) << 1 << 100 << QStringList();
        QTest::newRow("up arrow") << true << int(Qt::Key_Up) << 1 << 100 << QStringList();
        // The page step is 2 and the target is rounded: 100.7 + 2 = 102.7 gives 103, and 100.7 - 2
        // = 98.7 gives 99. Counting from the slider would give 102 and 98, as in the stopped rows.
        QTest::newRow("page up") << true << int(Qt::Key_PageUp) << 1 << 103 << QStringList{"InputSeek 103 400"};
        QTest::newRow("page down") << true << int(Qt::Key_PageDown) << 1 << 99 << QStringList{"InputSeek 99 400"};
        // The engine has not answered the first seek yet: the second counts from its target.
        QTest::newRow("page up twice") << true << int(Qt::Key_PageUp) << 2 << 105
                                       << QStringList{"InputSeek 103 400", "InputSeek 105 400"};
        QTest::newRow("page down twice") << true << int(Qt::Key_PageDown) << 2 << 97
                                         << QStringList{"InputSeek 99 400", "InputSeek 97 400"};
        QTest::newRow("home") << true << int(Qt::Key_Home) << 1 << 0 << QStringList{"InputSeek 0 400"};
        QTest::newRow("end") << true << int(Qt::Key_End) << 1 << 400 << QStringList{"InputSeek 400 400"};
        QTest::newRow("stopped: right arrow") << false << int(Qt::Key_Right) << 1 << 100 << QStringList();
        QTest::newRow("stopped: page up") << false << int(Qt::Key_PageUp) << 1 << 102
                                          << QStringList{"InputSeek 102 400"};
        QTest::newRow("stopped: page down") << false << int(Qt::Key_PageDown) << 1 << 98
                                            << QStringList{"InputSeek 98 400"};
        QTest::newRow("stopped: end") << false << int(Qt::Key_End) << 1 << 400 << QStringList{"InputSeek 400 400"};
    }

    void keysOnTheSlider()
    {
        QFETCH(bool, playing);
        QFETCH(int, key);
        QFETCH(int, presses);
        QFETCH(int, lands);
        QFETCH(QStringList, seeks);
        FormFixture f;
        TForm1& form = *f.form;
        if (playing) {
            // Paused, so that the time since the last time code adds nothing.
            f.fillLetters(1);
            form.BitBtn5Click(nullptr);
            form.BitBtn6Click(nullptr);
            QCOMPARE(f.status(), std::string("PAUSED"));
            f.engine->NotifyInputDuration(400, 400000000);
            // 1:40 and 70 hundredths is 100.7 seconds, while the position reported next is the
            // whole step 100. That gap is what tells the two starting points apart.
            f.engine->NotifyInputTimecode(0, 1, 40, 70);
            f.engine->NotifyInputPosition(100, 400);
            FormFixture::flush();
        } else {
            form.TrackBar1->SetPosition(100);
        }
        QCOMPARE(form.TrackBar1->Position(), 100);
        // Drops whatever the set-up sent, so that the comparison at the end sees the keys'
        // commands alone.
        f.engine->ClearCommands();
        for (int i = 0; i < presses; ++i)
            QTest::keyClick(form.TrackBar1, Qt::Key(key));
        QCOMPARE(form.TrackBar1->Position(), lands);
        Commands expected;
        for (const QString& s : seeks)
            expected.push_back(s.toStdString());
        QCOMPARE(f.commands(), expected);
    }

    void checkMarksFollowEitherMenu_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("elapsed");
        QTest::newRow("Options: remaining") << "mnuRemain" << false;
        QTest::newRow("popup: remaining") << "PupRemain" << false;
        QTest::newRow("Options: elapsed") << "mnuElapsed" << true;
        QTest::newRow("popup: elapsed") << "PupElapsed" << true;
    }

    void checkMarksFollowEitherMenu()
    {
        QFETCH(QString, entry);
        QFETCH(bool, elapsed);
        FormFixture f;
        TForm1& form = *f.form;
        // Start from the other mode, so every choice changes something.
        if (elapsed)
            form.mnuRemainClick(nullptr);
        TMenuItem* items[] = {form.mnuElapsed, form.mnuRemain, form.PupElapsed, form.PupRemain};
        // The entry is found by its Name. A row whose name matches none would trigger nothing, and
        // the checks below would fail because the form is still in the other mode.
        for (TMenuItem* i : items)
            if (QString::fromStdString(i->Name) == entry)
                i->Action()->trigger();
        QCOMPARE(form.mnuElapsed->Checked(), elapsed);
        QCOMPARE(form.PupElapsed->Checked(), elapsed);
        QCOMPARE(form.mnuRemain->Checked(), !elapsed);
        QCOMPARE(form.PupRemain->Checked(), !elapsed);
        // The mark exists twice, in the menu item and in its QAction, and the two must agree or
        // the menu would show a stale one.
        for (TMenuItem* i : items)
            QCOMPARE(i->Action()->isChecked(), i->Checked());
        // Choosing the checked entry again keeps its mark.
        (elapsed ? form.mnuElapsed : form.mnuRemain)->Action()->trigger();
        // Triggering a checkable QAction can toggle it off, so the mark has to survive a second
        // choice of the same entry.
        QCOMPARE(form.mnuElapsed->Checked(), elapsed);
    }

    void modeSwitchWaitsForNextTimeCode()
    {
        FormFixture f;
        f.engine->NotifyInputDuration(100);
        f.engine->NotifyInputTimecode(0, 0, 30, 0);
        FormFixture::flush();
        QCOMPARE(f.form->TimeCode->Caption(), std::string("00:00:30"));
        f.form->mnuRemainClick(nullptr);
        QCOMPARE(f.form->TimeCode->Caption(), std::string("00:00:30"));
        f.engine->NotifyInputTimecode(0, 0, 31, 0);
        FormFixture::flush();
        // 100 - 31 = 69 seconds: the first time code after the switch is the first one counted
        // down.
        QCOMPARE(f.form->TimeCode->Caption(), std::string("00:01:09"));
    }

private:
    QTemporaryDir dir;
};

QTEST_MAIN(TestForm1Display)
#include "tst_form1_display.moc"
