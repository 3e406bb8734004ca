// What the window repaints while a track plays: the time where its text changes, and of the
// slider only the strip where its thumb was and is, nothing when the thumb stays on its pixels;
// nothing else of the window. What the screen then shows is what a whole repaint shows.
#include "FormFixture.h"

#include <QPaintEvent>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <vector>

using namespace toolkit;

namespace {

// Every paint of the window's widgets, as regions in the window's coordinates.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
    ~PaintRecorder() override { qApp->removeEventFilter(this); }

    struct Paint {
        QWidget* Widget;
        QRegion Region;
    };
    std::vector<Paint> Paints;

    QRegion Painted() const
    {
        QRegion all;
        for (const Paint& p : Paints)
            all += p.Region;
        return all;
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() != QEvent::Paint || !o->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(o);
        if (w->window() == window_)
            Paints.push_back({w, static_cast<QPaintEvent*>(e)->region().translated(w->mapTo(window_, QPoint()))});
        return false;
    }

private:
    QWidget* window_;
};

// The moments at which the engine tells the time of a track of length ms, from from to to (ms):
// each whole second, and on a track of under 200 s each of its 200 position steps, no two
// moments closer than a tenth of a second.
std::vector<int64_t> Moments(int64_t length, int64_t from, int64_t to)
{
    std::vector<int64_t> at;
    for (int64_t t = from; t < to;) {
        at.push_back(t);
        int64_t next = (t / 1000 + 1) * 1000;
        if (length < 200 * 1000)
            next = std::min(next, (t * 200 / length + 1) * length / 200 + 1);
        t = std::max(next, t + 100);
    }
    return at;
}

QRect inWindow(QWidget* w) { return QRect(w->mapTo(w->window(), QPoint()), w->size()); }

} // namespace

class TestForm1Repaint : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); QDir::setCurrent(dir.path()); }

    // A track of length seconds plays from second from for 30 s or to its end, the slider with
    // or without the focus (its frame drawn round the thumb).
    void playingRepaintsTheTimeAndTheThumbOnly_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("from");
        QTest::addColumn<bool>("focus");
        QTest::newRow("a song of 4 minutes") << 240 << 0 << false;
        QTest::newRow("a song, its slider with the focus") << 240 << 100 << true;
        QTest::newRow("a piece of a minute: two steps a second") << 60 << 10 << false;
        QTest::newRow("an hour: a step every 9 s") << 3600 << 600 << false;
        QTest::newRow("its last 25 s") << 240 << 215 << false;
    }

    void playingRepaintsTheTimeAndTheThumbOnly()
    {
        QFETCH(int, length);
        QFETCH(int, from);
        QFETCH(bool, focus);
        FormFixture f;
        TForm1& form = *f.form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        TTrackBar* bar = form.TrackBar1;
        if (focus) {
            form.activateWindow();
            bar->setFocus();
            QTRY_VERIFY(bar->hasFocus());
        }
        const int64_t lengthMs = int64_t(length) * 1000;
        auto tell = [&](int64_t t) {
            const int64_t seconds = t / 1000;
            f.engine->NotifyInputTimecode(uint8_t(seconds / 3600), uint8_t(seconds / 60 % 60), uint8_t(seconds % 60),
                                          uint8_t(t / 10 % 100));
            f.engine->NotifyInputPosition(uint32_t(std::min<int64_t>(400, t * 400 / lengthMs)), 400);
            FormFixture::flush();
        };
        f.engine->NotifyInputDuration(uint32_t(length), uint64_t(length) * 1000000);
        tell(int64_t(from) * 1000);
        QTest::qWait(20);
        FormFixture::flush();

        const QRect time = inWindow(form.TimeCode);
        const QRect slider = inWindow(bar);
        const int64_t to = std::min(from + 30, length) * int64_t(1000);
        std::vector<int64_t> moments = Moments(lengthMs, int64_t(from) * 1000 + 1, to);
        if (to == lengthMs)
            moments.push_back(lengthMs);
        int thumbMoves = 0;
        int timeChanges = 0;
        for (int64_t t : moments) {
            const QRect thumbBefore = bar->ThumbRect().translated(slider.topLeft());
            const std::string timeBefore = form.TimeCode->Caption();
            PaintRecorder recorder(&form);
            tell(t);
            const QRect thumbAfter = bar->ThumbRect().translated(slider.topLeft());
            const QRegion painted = recorder.Painted();
            const QString at = QString("at %1 ms").arg(t);

            // Nothing outside the time and the slider: no panel, tree, list or button.
            QVERIFY2((painted - time - slider).isEmpty(), qPrintable(at));
            const bool timeChanged = form.TimeCode->Caption() != timeBefore;
            timeChanges += timeChanged;
            QCOMPARE(painted.intersects(time), timeChanged);
            // Of the slider, the strip from the thumb's old place to its new one, and its frame.
            const QRegion ofSlider = painted & slider;
            if (thumbAfter == thumbBefore) {
                QVERIFY2(ofSlider.isEmpty(), qPrintable(at));
                continue;
            }
            ++thumbMoves;
            const QRect span = thumbBefore.united(thumbAfter);
            const QRect strip(span.left() - 4, slider.top(), span.width() + 8, slider.height());
            QVERIFY2((ofSlider - strip).isEmpty(), qPrintable(at));
            QVERIFY2(!ofSlider.isEmpty(), qPrintable(at));
        }
        QCOMPARE(timeChanges, int(to / 1000) - from - (to == lengthMs ? 0 : 1));
        QVERIFY(thumbMoves >= 1);

        // What is on screen is what the whole window painted anew shows.
        const QImage shown = form.screen()->grabWindow(form.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        form.repaint();
        const QImage whole = form.screen()->grabWindow(form.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown.copy(slider), whole.copy(slider));
        QCOMPARE(shown.copy(time), whole.copy(time));
    }

    // The same time and position again (the engine tells the time it holds at a pause) repaint
    // nothing.
    void theSameTimeAgainRepaintsNothing()
    {
        FormFixture f;
        TForm1& form = *f.form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        f.engine->NotifyInputDuration(240, 240000000);
        f.engine->NotifyInputTimecode(0, 1, 40, 50);
        f.engine->NotifyInputPosition(167, 400);
        FormFixture::flush();
        QTest::qWait(20);
        FormFixture::flush();
        PaintRecorder recorder(&form);
        f.engine->NotifyInputTimecode(0, 1, 40, 90);
        f.engine->NotifyInputPosition(167, 400);
        FormFixture::flush();
        QVERIFY(recorder.Paints.empty());
    }

private:
    QTemporaryDir dir;
};

QTEST_MAIN(TestForm1Repaint)
#include "tst_form1_repaint.moc"
