// The main window as created: places, sizes, order, Tab order, texts, hints, menus, the
// Player-only toggle, the Hints boxes and the shutdown of the engine; its fixed colours on light,
// dark and high-contrast desktops, and its pictures on screens at 1.5x and 2x.
#include "FormFixture.h"

#include <QMenu>
#include <QMenuBar>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryFile>
#include <QWindow>
#include <QTest>

#include <cmath>
#include <map>
#include <set>
#include <sstream>

using namespace toolkit;

namespace {

// Splits at carriage returns, the line ends the message boxes use. A line feed is left inside its
// line, where a comparison would show it.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line, '\r'))
        lines.push_back(line);
    // getline reports no line after a closing separator: "a\r" would give just "a". The empty line
    // added here makes it two, so a stray line end at the close of a text shows up.
    if (!text.empty() && text.back() == '\r')
        lines.emplace_back();
    return lines;
}

// Separators become "-", so comparing the list checks where they stand as well as the texts and
// their order.
QStringList actionTexts(const QList<QAction*>& actions)
{
    QStringList out;
    for (QAction* a : actions)
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

// The contrast ratio of two colours, 1 to 21, from their relative luminance (WCAG 2).
double contrast(const QColor& a, const QColor& b)
{
    // The channel values run from 0 to 1. The inner function undoes the gamma curve before the
    // weighted sum; the weights add up to 1, so white has luminance 1 and black 0.
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // Putting the lighter colour on top makes the order of the arguments irrelevant. White and
    // black give 1.05 / 0.05 = 21, and two equal colours give 1. The added 0.05 also keeps black
    // from causing a division by zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour most pixels of area have: the ground that text or a symbol stands on.
QColor groundOf(const QImage& image, const QRect& area)
{
    // The area must hold at least one pixel and lie inside the image: an empty area leaves the map
    // empty, and the result below reads its largest entry. On a tie the lowest colour value wins,
    // since the map is ordered.
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    return QColor(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first);
}

// The pixel of area that stands out most from ground: the ink of what is drawn on it.
QColor inkOf(const QImage& image, const QRect& area, const QColor& ground)
{
    // Starting from the ground, whose contrast with itself is 1, means a blank area returns the
    // ground itself. Callers therefore see a contrast of 1 when nothing is drawn.
    QColor ink = ground;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (contrast(image.pixelColor(x, y), ground) > contrast(ink, ground))
                ink = image.pixelColor(x, y);
    return ink;
}

QImage grabbed(QWidget* w)
{
    // A grab is in device pixels, so a widget on a 2x screen gives an image twice as wide and
    // high. The fixed format drops alpha, which lets pixels and whole images be compared directly.
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// A name other than the two below, such as "light", returns the application's palette as it is.
// The roles a branch does not set also keep their present values, so the result depends on the
// palette in force at the call.
QPalette desktopPalette(const QString& name)
{
    QPalette p = QApplication::palette();
    auto set = [&p](QPalette::ColorRole role, const QColor& c) { p.setColor(role, c); };
    if (name == "dark") {
        // A dark scheme as a desktop's colour settings hand it to Qt programs.
        set(QPalette::Window, QColor(0x35, 0x35, 0x35));
        set(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
        set(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
        set(QPalette::AlternateBase, QColor(0x42, 0x42, 0x42));
        set(QPalette::Text, QColor(0xee, 0xee, 0xee));
        set(QPalette::Button, QColor(0x35, 0x35, 0x35));
        set(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
        set(QPalette::Light, QColor(0x5a, 0x5a, 0x5a));
        set(QPalette::Midlight, QColor(0x48, 0x48, 0x48));
        set(QPalette::Mid, QColor(0x28, 0x28, 0x28));
        set(QPalette::Dark, QColor(0x20, 0x20, 0x20));
        set(QPalette::Shadow, QColor(0x14, 0x14, 0x14));
        set(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
        set(QPalette::HighlightedText, Qt::white);
    } else if (name == "high contrast") {
        set(QPalette::Window, Qt::black);
        set(QPalette::WindowText, Qt::white);
        set(QPalette::Base, Qt::black);
        set(QPalette::Text, Qt::white);
        set(QPalette::Button, Qt::black);
        set(QPalette::ButtonText, Qt::yellow);
        set(QPalette::Light, Qt::white);
        set(QPalette::Dark, Qt::white);
        set(QPalette::Highlight, Qt::cyan);
        set(QPalette::HighlightedText, Qt::black);
    }
    return p;
}

// Returns null where the platform has no screen of that name, as when the tests run on a real
// desktop; the callers then skip.
QScreen* screenNamed(const QString& name)
{
    for (QScreen* s : QGuiApplication::screens())
        if (s->name() == name)
            return s;
    return nullptr;
}

// Moves the window onto screen and waits until it is drawn at that screen's scale.
bool moveTo(TForm1& form, QScreen* screen)
{
    // The form must have been shown first, because a widget without a native window has no window
    // handle.
    form.windowHandle()->setScreen(screen);
    form.move(screen->geometry().topLeft() + QPoint(40, 40));
    // The change of scale arrives through events, so a grab right after the move could still be at
    // the old scale. The result is false when the scale has not changed before the wait times out.
    return QTest::qWaitFor([&] { return form.devicePixelRatio() == screen->devicePixelRatio(); });
}

// How many pixels of area in picture differ clearly from the same place in the 1x picture made
// twice as large pixel by pixel: none when picture is the 1x picture doubled.
int differencesFromDoubled(const QImage& picture, const QImage& picture1x, const QRect& area)
{
    // The fast transformation copies each pixel into a block of 2 by 2 without blending, which is
    // exactly a doubled picture. The area is given in pixels of the 2x picture, so it is read from
    // both images with the same coordinates.
    const QImage doubled = picture1x.scaled(picture1x.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    int differences = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor a = picture.pixelColor(x, y);
            const QColor b = doubled.pixelColor(x, y);
            // The largest difference in one channel decides. A grey of 100 against 164 differs by
            // 64 and does not count, while 100 against 165 does, so slight changes of shade are
            // ignored.
            if (std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())}) > 64)
                ++differences;
        }
    return differences;
}

// How many pixels of area lie halfway between its ground and the ink drawn on it, as the edges of
// a picture scaled up smoothly do.
int blurredPixels(const QImage& image, const QRect& area)
{
    const QColor ground = groundOf(image, area);
    const QColor ink = inkOf(image, area, ground);
    const double from = qGray(ground.rgb());
    // Measured from the ground, the ink lies at 1 whether it is darker or lighter. With ground 240
    // and ink 0 the span is -240: a pixel of 120 gives 0.5 and counts as blurred, one of 30 gives
    // 0.875 and does not. On a blank area the span is 0, the division gives no number, and nothing
    // is counted.
    const double span = qGray(ink.rgb()) - from;
    int blurred = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const double t = (qGray(image.pixel(x, y)) - from) / span;
            if (t > 0.25 && t < 0.75)
                ++blurred;
        }
    return blurred;
}

int colourCount(const QImage& image)
{
    // Exact values are counted, so two shades that differ by one step in one channel are two
    // colours. Smooth scaling, which blends neighbours, makes this number grow.
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

// The runs of ink along a row of a button's picture, within its symbol's box (whose left edge is
// bare face): the widths of the symbol's parts, in device pixels. A pixel nearer the ink than the
// face counts as ink.
std::vector<int> inkRuns(const QImage& button, int row, const QRect& box)
{
    // Face and ink are both taken from this one row, so the row must cross the symbol. The first
    // pixel of the box must be bare face, or the two would be confused.
    const QRect line(box.left(), row, box.width(), 1);
    const QColor face = button.pixelColor(box.left(), row);
    const QColor ink = inkOf(button, line, face);
    const double from = qGray(face.rgb());
    const double span = qGray(ink.rgb()) - from;
    std::vector<int> runs;
    int run = 0;
    // The loop goes one step past the right edge so that a run reaching the edge is still closed
    // and stored. The bounds test comes first in the condition, so that extra pixel is never read.
    for (int x = box.left(); x <= box.right() + 1; ++x) {
        if (x <= box.right() && (qGray(button.pixel(x, row)) - from) / span > 0.5) {
            ++run;
        } else if (run > 0) {
            // A run is stored at the first face pixel after it. A row of face, ink, ink, face,
            // ink, ink, face gives {2, 2}, the shape of two equal bars.
            runs.push_back(run);
            run = 0;
        }
    }
    return runs;
}

} // namespace

class TestForm1Layout : public QObject {
    Q_OBJECT

private slots:
    // The window opens on the working folder, so an empty temporary one makes what it shows
    // independent of where the test was started.
    void initTestCase() { QVERIFY(dir.isValid()); QDir::setCurrent(dir.path()); }

    void controlGeometry_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("Panel1") << "Panel1" << QRect(0, 0, 321, 49);
        QTest::newRow("TitleLabel") << "TitleLabel" << QRect(8, 8, 305, 16);
        QTest::newRow("StatsLabel") << "StatsLabel" << QRect(8, 28, 145, 16);
        QTest::newRow("DurationCode") << "DurationCode" << QRect(240, 25, 73, 25);
        QTest::newRow("Panel2") << "Panel2" << QRect(320, 0, 145, 49);
        QTest::newRow("Image1") << "Image1" << QRect(0, 10, 139, 30);
        // The five transport buttons are 17 wide but stand 16 apart, so neighbours share one
        // column of pixels: this one covers 7 to 23 and the next begins at 23.
        QTest::newRow("BitBtn4") << "BitBtn4" << QRect(7, 57, 17, 17);
        QTest::newRow("BitBtn5") << "BitBtn5" << QRect(23, 57, 17, 17);
        QTest::newRow("BitBtn6") << "BitBtn6" << QRect(39, 57, 17, 17);
        QTest::newRow("BitBtn7") << "BitBtn7" << QRect(55, 57, 17, 17);
        QTest::newRow("BitBtn8") << "BitBtn8" << QRect(71, 57, 17, 17);
        QTest::newRow("TrackBar1") << "TrackBar1" << QRect(104, 60, 209, 17);
        QTest::newRow("SpeedBtn2") << "SpeedBtn2" << QRect(320, 52, 73, 25);
        QTest::newRow("ExpandBtn") << "ExpandBtn" << QRect(392, 52, 73, 25);
        QTest::newRow("Bevel1") << "Bevel1" << QRect(0, 73, 465, 9);
        QTest::newRow("DirTree1") << "DirTree1" << QRect(0, 104, 177, 73);
        QTest::newRow("FileListBox1") << "FileListBox1" << QRect(0, 176, 177, 161);
        QTest::newRow("Button1") << "Button1" << QRect(184, 176, 57, 25);
        QTest::newRow("Button2") << "Button2" << QRect(184, 200, 57, 25);
        QTest::newRow("Button3") << "Button3" << QRect(184, 224, 57, 25);
        QTest::newRow("BitBtn1") << "BitBtn1" << QRect(184, 288, 57, 25);
        QTest::newRow("BitBtn3") << "BitBtn3" << QRect(184, 312, 57, 25);
        QTest::newRow("ListView1") << "ListView1" << QRect(248, 104, 217, 233);
        // 340 + 19 = 359 and the width is 467, so the bar ends exactly at the bottom of the client
        // area that windowSettings expects.
        QTest::newRow("StatusBar1") << "StatusBar1" << QRect(0, 340, 467, 19);
    }

    void controlGeometry()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        FormFixture f;
        // Controls are found by object name, so renaming one breaks this lookup. Their geometry is
        // relative to the parent widget: the labels inside a panel count from that panel's corner,
        // not the window's.
        auto* w = f.form->findChild<QWidget*>(name);
        QVERIFY2(w, qPrintable(name));
        QCOMPARE(w->geometry(), geometry);
    }

    void windowSettings()
    {
        FormFixture f;
        TForm1& form = *f.form;
        QCOMPARE(form.windowTitle(), QStringLiteral("Quillo"));
        QCOMPARE(form.pos(), QPoint(210, 171));
        QCOMPARE(form.ClientWidth(), 467);
        QCOMPARE(form.ClientHeight(), 359);
        QCOMPARE(form.Height(), kFullHeight);
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        // playerOnlyToggle needs the height to change all the same, so the code that changes it
        // has to move both limits.
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(!form.windowIcon().isNull());
        // value(0) gives an invalid size when the icon has none, so a missing picture fails the
        // comparison instead of reading past the list.
        QCOMPARE(form.windowIcon().availableSizes().value(0), QSize(32, 32));
        // Labels sized to their text keep their place; TimeCode keeps its right edge at 241.
        QCOMPARE(form.Label1->pos(), QPoint(0, 88));
        QCOMPARE(form.Label2->pos(), QPoint(248, 88));
        // QRect::right() is left + width - 1, the last column inside, so 1 is added to get the
        // edge itself. The bottom edges in this class are computed the same way.
        QCOMPARE(form.TimeCode->geometry().right() + 1, 241);
        QCOMPARE(form.Image1->PictureSize(), QSize(139, 30));
    }

    void timeCodeKeepsItsRightEdge_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("wider") << "100:00:00";
        QTest::newRow("narrower") << "0";
        QTest::newRow("usual") << "00:03:07";
    }

    void timeCodeKeepsItsRightEdge()
    {
        QFETCH(QString, text);
        FormFixture f;
        // The width before the change is that of "00:00:00", the caption the window starts with.
        const int before = f.form->TimeCode->width();
        f.form->TimeCode->SetCaption(text.toStdString());
        QCOMPARE(f.form->TimeCode->geometry().right() + 1, 241);
        // That caption has 8 characters. "100:00:00" has 9 and must widen the label; "0" and
        // "00:03:07" must not. With the right edge fixed, growth has to go to the left.
        QCOMPARE(f.form->TimeCode->width() > before, text.size() > 8);
    }

    void creationOrder()
    {
        FormFixture f;
        QStringList names;
        for (TComponent* c : f.form->Components())
            names << QString::fromStdString(c->Name);
        const QStringList controls = {"Label1", "Label2", "SpeedBtn2", "ExpandBtn", "Bevel1", "Panel2", "Image1",
                                      "DirTree1", "FileListBox1", "ListView1", "Button1", "Button2", "Button3", "StatusBar1",
                                      "TrackBar1", "BitBtn1", "BitBtn3", "BitBtn4", "BitBtn5", "BitBtn6", "BitBtn7",
                                      "BitBtn8", "Panel1", "DurationCode", "TimeCode", "StatsLabel", "TitleLabel",
                                      "XaudioPlayer", "MainMenu1"};
        // Just the start of the list is compared. The menu items and other components that follow
        // may change without failing here.
        QCOMPARE(names.mid(0, controls.size()), controls);
        const QStringList later = {"OpenDialog", "OpenDialog2", "PopupMenu1", "PopupMenu2", "PopupMenu3"};
        // The rest is filtered down to these names, so their order among themselves is checked
        // whatever is created between them.
        QStringList seen;
        for (const QString& n : names)
            if (later.contains(n))
                seen << n;
        QCOMPARE(seen, later);
        QVERIFY(names.indexOf("OpenDialog") > names.indexOf("Help1"));
    }

    void engineStartsWithPriority4()
    {
        auto backend = std::make_unique<ScriptedBackend>();
        // The form takes over the backend, so a plain pointer is kept before the move. It is valid
        // for as long as the form lives.
        ScriptedBackend* engine = backend.get();
        TForm1 form(std::move(backend));
        QVERIFY(engine->Started());
        // The whole list is compared: creating the window sends this one command and nothing more.
        QCOMPARE(engine->Commands(), std::vector<std::string>{"Priority 4"});
    }

    void textsAndHints_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("hint");
        QTest::newRow("TitleLabel") << "TitleLabel" << "Track Title" << "";
        QTest::newRow("StatsLabel") << "StatsLabel" << "-" << "";
        QTest::newRow("TimeCode") << "TimeCode" << "00:00:00" << "";
        QTest::newRow("DurationCode") << "DurationCode" << "00:00:00" << "";
        QTest::newRow("Label1") << "Label1" << "Select Files Source" << "";
        QTest::newRow("Label2") << "Label2" << "Playlist " << "";
        QTest::newRow("BitBtn4") << "BitBtn4" << "" << "Previous track";
        QTest::newRow("BitBtn5") << "BitBtn5" << "" << "Start playing playlist";
        QTest::newRow("BitBtn6") << "BitBtn6" << "" << "Pause track/playlist";
        QTest::newRow("BitBtn7") << "BitBtn7" << "" << "Stop track/playlist";
        QTest::newRow("BitBtn8") << "BitBtn8" << "" << "Next track";
        // The text column is empty for controls that are neither labels nor buttons; textsAndHints
        // then checks the hint alone.
        QTest::newRow("TrackBar1") << "TrackBar1" << ""
                                   << "Time tracker - drag to move to selected position in track";
        // An ampersand marks the access key and is part of the expected text: "R&epeat" answers to
        // Alt+E, which accessKeysDoNotFlip presses.
        QTest::newRow("SpeedBtn2") << "SpeedBtn2" << "R&epeat" << "Continuous play";
        QTest::newRow("ExpandBtn") << "ExpandBtn" << "&Player only" << "Reduce to player only";
        QTest::newRow("Button1") << "Button1" << "&Add >>" << "Add files to Playlist";
        QTest::newRow("Button2") << "Button2" << "<< &Del" << "Deletes selected tracks from Playlist";
        QTest::newRow("Button3") << "Button3" << "&Clear" << "Clears Playlist";
        QTest::newRow("BitBtn1") << "BitBtn1" << "Move &up" << "Move tracks up";
        QTest::newRow("BitBtn3") << "BitBtn3" << "Do&wn" << "Move tracks down";
        QTest::newRow("ListView1") << "ListView1" << "" << "";
        QTest::newRow("FileListBox1") << "FileListBox1" << "" << "";
        QTest::newRow("StatusBar1") << "StatusBar1" << "" << "";
    }

    void textsAndHints()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, hint);
        FormFixture f;
        auto* w = f.form->findChild<QWidget*>(name);
        QVERIFY(w);
        QCOMPARE(w->toolTip(), hint);
        if (auto* l = dynamic_cast<TLabel*>(w))
            QCOMPARE(QString::fromStdString(l->Caption()), text);
        else if (auto* b = dynamic_cast<QAbstractButton*>(w))
            QCOMPARE(b->text(), text);
    }

    // The state before a file or command is given. Both copies of the elapsed/remaining choice, in
    // the Options menu and in the popup, have to agree from the start.
    void initialState()
    {
        FormFixture f;
        TForm1& form = *f.form;
        QCOMPARE(f.status(), std::string("READY"));
        for (TBitBtn* b : {form.BitBtn4, form.BitBtn5, form.BitBtn6, form.BitBtn7, form.BitBtn8})
            QVERIFY(b->Enabled());
        QVERIFY(!form.SpeedBtn2->Down());
        QVERIFY(!form.ExpandBtn->Down());
        QVERIFY(form.mnuElapsed->Checked() && form.PupElapsed->Checked());
        QVERIFY(!form.mnuRemain->Checked() && !form.PupRemain->Checked());
        QVERIFY(!form.LoadPlaylist1->Enabled());
        QVERIFY(!form.SavePlaylist1->Enabled());
        QCOMPARE(form.TrackBar1->minimum(), 0);
        QCOMPARE(form.TrackBar1->maximum(), 400);
        QCOMPARE(form.TrackBar1->Position(), 0);
        QCOMPARE(form.TrackBar1->pageStep(), 2);
        QCOMPARE(form.TrackBar1->singleStep(), 0);
        QCOMPARE(form.TrackBar1->tickPosition(), QSlider::NoTicks);
        QCOMPARE(form.CurrentTrack, 0);
        QVERIFY(!form.PlaylistMode);
        QCOMPARE(form.TrackDuration, 0u);
        QCOMPARE(form.ListView1->Items().columnCount(), 2);
        QCOMPARE(form.ListView1->Items().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Filename"));
        QCOMPARE(form.ListView1->Items().headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QString());
        QCOMPARE(form.ListView1->ColumnWidth(0), 200);
        QCOMPARE(form.ListView1->ColumnWidth(1), 50);
        // The question mark stands for one character, so the mask takes names such as a.mp3 and
        // a.mpg. The dialog's filter below has the same pattern after its bar, with the shown text
        // before it.
        QCOMPARE(form.FileListBox1->Mask(), std::string("*.mp?"));
        QCOMPARE(form.FileListBox1->ItemHeight(), 16);
        QCOMPARE(form.OpenDialog->Filter, std::string("MPx files|*.mp?"));
        QCOMPARE(form.OpenDialog->DefaultExt, std::string("mp3"));
        QVERIFY(!form.OpenDialog->AllowMultiSelect);
        QCOMPARE(form.OpenDialog2->Title, std::string("Open and add to playlist"));
        // The second dialog feeds the playlist and takes several files, while the first picks one
        // track to play at once.
        QVERIFY(form.OpenDialog2->AllowMultiSelect);
        QCOMPARE(form.OpenDialog->Title, std::string("Open track and play"));
    }

    void menus()
    {
        FormFixture f;
        TForm1& form = *f.form;
        QCOMPARE(actionTexts(form.menuBar()->actions()), QStringList({"&File", "&Options", "&Hints"}));
        QCOMPARE(actionTexts(form.File1->SubMenu()->actions()),
                 QStringList({"&Open and play...", "O&pen and add to playlist...", "-", "&Load Playlist...",
                              "S&ave Playlist...", "-", "E&xit"}));
        QCOMPARE(actionTexts(form.Options1->SubMenu()->actions()),
                 QStringList({"Show time &elapsed", "Show time &remaining"}));
        QCOMPARE(actionTexts(form.Help1->SubMenu()->actions()), QStringList({"&How to use", "&About"}));
        // This popup repeats the texts of the Options menu but has items of its own, so a change
        // to one pair has to be made to the other too.
        QCOMPARE(actionTexts(form.PopupMenu1->Menu()->actions()),
                 QStringList({"Show time &elapsed", "Show time &remaining"}));
        QCOMPARE(actionTexts(form.PopupMenu2->Menu()->actions()),
                 QStringList({"&Select all", "&Add selected tracks to playlist"}));
        QCOMPARE(actionTexts(form.PopupMenu3->Menu()->actions()),
                 QStringList({"&Select all", "&Del selected tracks from playlist", "&Clear playlist"}));
        // Access keys are written in the texts; a shortcut set on an action would be a second way
        // in, and none is wanted.
        for (QAction* a : form.findChildren<QAction*>())
            QVERIFY(a->shortcut().isEmpty());
        // Neither pair is a radio group.
        QVERIFY(!form.mnuElapsed->Action()->actionGroup());
    }

    void tabOrder()
    {
        FormFixture f;
        TForm1& form = *f.form;
        form.show();
        // Without an active window there is no focus widget, and the loop below would read a null
        // pointer.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // The focus goes to the widget that Handle() returns, whose object name is the DirTree1
        // expected first.
        form.DirTree1->Handle()->setFocus();
        QStringList order;
        // The name is noted before Tab is pressed, so 14 rounds record 14 stops and the last Tab
        // leads back to the first control, which is checked after the list. Each key goes to the
        // widget that has the focus at that moment.
        for (int i = 0; i < 14; ++i) {
            order << QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(order, QStringList({"DirTree1", "FileListBox1", "Button1", "Button2", "Button3", "TrackBar1", "BitBtn1",
                                     "BitBtn3", "BitBtn4", "BitBtn5", "BitBtn6", "BitBtn7", "BitBtn8",
                                     "ListView1"}));
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("DirTree1"));
        // These take no focus even from a click, so pressing Repeat or Player only with the mouse
        // leaves the keyboard where it was.
        for (QWidget* w : std::initializer_list<QWidget*>{form.SpeedBtn2, form.ExpandBtn, form.StatusBar1, form.Panel1,
                                                          form.Panel2, form.TimeCode, form.Label1})
            QCOMPARE(w->focusPolicy(), Qt::NoFocus);
    }

    void aboutText()
    {
        FormFixture f;
        // The menu action itself is triggered, so the link from the item to its handler is tested
        // along with the text. The fixture records the box, which lets the test run on without a
        // user.
        f.form->About1->Action()->trigger();
        QCOMPARE(f.boxes.size(), size_t(1));
        QCOMPARE(f.boxes[0].Box.Caption, std::string("Quillo"));
        QCOMPARE(f.boxes[0].Box.Kind, TBoxKind::Message);
        const auto lines = splitLines(f.boxes[0].Box.Text);
        QCOMPARE(lines.size(), size_t(6));
        QCOMPARE(lines[0], std::string("Quillo v2.0 [build 226]"));
        QCOMPARE(lines[1], std::string());
        QCOMPARE(lines[2], std::string("powered by Xaudio decoder (SDK 3.0.7)"));
        // Just fixed parts of this line are checked, leaving the rest of its wording free.
        QVERIFY(lines[3].find("Qt 6") != std::string::npos && lines[3].find("Linux") != std::string::npos);
        QCOMPARE(lines[4], std::string());
        // The search runs first, so back() is not reached for an empty line. What stands between
        // the brackets is left open.
        QVERIFY(lines[5].find("Quillo developers (") != std::string::npos && lines[5].back() == ')');
        QVERIFY(f.boxes[0].Box.Text.find('\n') == std::string::npos);
    }

    void howToUseText()
    {
        FormFixture f;
        f.form->Howtouse1->Action()->trigger();
        QCOMPARE(f.boxes.size(), size_t(1));
        const std::string& text = f.boxes[0].Box.Text;
        // Checked on the raw text: it ends with the last word and no line end after it.
        QVERIFY(text.ends_with("controls."));
        const auto lines = splitLines(text);
        // The indent is made of spaces and is part of the text. Continuation lines have 48 of them
        // but the last one 47, so the lines cannot all be built from one constant.
        const std::string b48(48, ' ');
        const std::vector<std::string> expected = {
            "How to use Quillo",
            "",
            "To play a single track -> Select 'File Open and Play'",
            b48 + "from the main menu. Auto-play.",
            "",
            "To create a playlist      -> Select the drive and directory",
            b48 + "where your MP3 files are stored",
            b48 + "and select the tracks you want.",
            b48 + "Click 'Add' to add the files into",
            b48 + "the PlayList.",
            "",
            "Play the list                    -> Click on the Play button in the Player",
            std::string(47, ' ') + "controls.",
        };
        QCOMPARE(lines, expected);
    }

    void playerOnlyToggle()
    {
        FormFixture f;
        TForm1& form = *f.form;
        form.show();
        // Noted after the window is shown, so the comparison below sees just a move made by the
        // toggle.
        const QPoint place = form.pos();
        QTest::mouseClick(form.ExpandBtn, Qt::LeftButton);
        QVERIFY(form.ExpandBtn->Down());
        QCOMPARE(form.Height(), kPlayerOnlyHeight);
        // The caption names what the next click does, so it changes together with the hint and the
        // height. Its access key changes too, from P to L.
        QCOMPARE(form.ExpandBtn->text(), QStringLiteral("Play&list"));
        QCOMPARE(form.ExpandBtn->Hint(), std::string("Expand to show playlist"));
        QCOMPARE(form.ClientWidth(), 467);
        QCOMPARE(form.pos(), place);
        // The status bar moves up with the bottom edge and stays visible.
        QVERIFY(form.StatusBar1->isVisible());
        QCOMPARE(form.StatusBar1->geometry().bottom() + 1, form.ClientHeight());
        // The playlist keeps its place and size although the window is now too short to show it.
        // Making the window smaller hides the lower half without laying it out again.
        QCOMPARE(form.ListView1->geometry(), QRect(248, 104, 217, 233));

        QTest::mouseClick(form.ExpandBtn, Qt::LeftButton);
        QVERIFY(!form.ExpandBtn->Down());
        QCOMPARE(form.Height(), kFullHeight);
        QCOMPARE(form.ClientHeight(), 359);
        QCOMPARE(form.ExpandBtn->text(), QStringLiteral("&Player only"));
        QCOMPARE(form.ExpandBtn->Hint(), std::string("Reduce to player only"));
        // A second click has to bring back the exact starting values, or repeated toggling would
        // let the bar or the window drift.
        QCOMPARE(form.StatusBar1->geometry(), QRect(0, 340, 467, 19));
    }

    void statusBarIsWhole_data()
    {
        QTest::addColumn<bool>("playerOnly");
        QTest::newRow("full window") << false;
        QTest::newRow("player only") << true;
    }

    void statusBarIsWhole()
    {
        QFETCH(bool, playerOnly);
        FormFixture f;
        TForm1& form = *f.form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        if (playerOnly)
            QTest::mouseClick(form.ExpandBtn, Qt::LeftButton);
        // Read after the toggle, since the bar lies higher in the short window.
        const QRect bar = form.StatusBar1->geometry();
        QCOMPARE(bar.bottom() + 1, form.ClientHeight());
        // No control lies over the bar, and none shows through it: its area of the window looks
        // exactly like the bar drawn alone.
        for (int x = bar.left(); x <= bar.right(); ++x)
            QCOMPARE(form.Client()->childAt(x, bar.top()), static_cast<QWidget*>(form.StatusBar1));
        // The grab renders this part of the client area with all that lies in it. A control over
        // the bar, or one showing through it, would change pixels against the bar drawn by itself.
        const QImage inWindow = form.Client()->grab(bar).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage alone = form.StatusBar1->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Compared first so that a difference in size is reported with its numbers; the image
        // comparison below just says yes or no.
        QCOMPARE(inWindow.size(), alone.size());
        QVERIFY(inWindow == alone);
    }

    void accessKeysDoNotFlip_data()
    {
        QTest::addColumn<bool>("expandDown");
        QTest::newRow("full window") << false;
        QTest::newRow("player only") << true;
    }

    void accessKeysDoNotFlip()
    {
        QFETCH(bool, expandDown);
        FormFixture f;
        TForm1& form = *f.form;
        form.show();
        // Alt combinations reach a window's access keys when it is the active one, so being
        // exposed is not enough here.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        if (expandDown)
            QTest::mouseClick(form.ExpandBtn, Qt::LeftButton);
        // Taken after the optional click, so it is the height of the state under test and not
        // always the full one.
        const int height = form.Height();
        int clicks = 0;
        // The handler is wrapped, not replaced: the count proves that the key reached the button,
        // and the real handler still runs. Without the count, a key that did nothing would pass
        // the checks that nothing changed.
        form.ExpandBtn->OnClick = [&](TObject* s) { ++clicks; form.ExpandBtnClick(s); };
        // The key follows the present caption: L for "Play&list" while the button is down, P for
        // "&Player only" while it is up.
        QTest::keyClick(&form, expandDown ? Qt::Key_L : Qt::Key_P, Qt::AltModifier);
        QCOMPARE(clicks, 1);
        // An access key runs the click handler but does not flip the button. The handler therefore
        // has to set the height and caption from the button's state; flipping them on every call
        // would leave button and window at odds.
        QCOMPARE(form.ExpandBtn->Down(), expandDown);
        QCOMPARE(form.Height(), height);
        QCOMPARE(form.ExpandBtn->text(), expandDown ? QStringLiteral("Play&list") : QStringLiteral("&Player only"));
        // Repeat is tried both ways: Alt+E leaves it up, the mouse puts it down, and Alt+E then
        // leaves it down.
        QTest::keyClick(&form, Qt::Key_E, Qt::AltModifier);
        QVERIFY(!form.SpeedBtn2->Down());
        QTest::mouseClick(form.SpeedBtn2, Qt::LeftButton);
        QVERIFY(form.SpeedBtn2->Down());
        QTest::keyClick(&form, Qt::Key_E, Qt::AltModifier);
        QVERIFY(form.SpeedBtn2->Down());
    }

    void exitSendsResetAndExitTwice()
    {
        auto backend = std::make_unique<ScriptedBackend>();
        // The commands are collected outside the backend, which is destroyed with the form. The
        // vector is declared before the form, so it still exists when the form's end sends its
        // last commands.
        std::vector<std::string> sent;
        backend->OnCommand = [&](const std::string& c) { sent.push_back(c); };
        auto form = std::make_unique<TForm1>(std::move(backend));
        form->show();
        // Drops what creation sent, such as "Priority 4", so that the lists below hold the
        // commands of the shutdown alone.
        sent.clear();
        form->Exit1->Action()->trigger();
        // The pair goes out in this order as soon as Exit is chosen, and the window is hidden
        // while the form object still exists.
        QCOMPARE(sent, (std::vector<std::string>{"OutputReset", "Exit"}));
        QVERIFY(!form->isVisible());
        form.reset();
        // Destroying the form sends the pair again without regard to the first time, so the engine
        // side has to accept a second "Exit".
        QCOMPARE(sent, (std::vector<std::string>{"OutputReset", "Exit", "OutputReset", "Exit"}));
    }

    void closeButtonSendsResetAndExitOnDestruction()
    {
        auto backend = std::make_unique<ScriptedBackend>();
        std::vector<std::string> sent;
        backend->OnCommand = [&](const std::string& c) { sent.push_back(c); };
        auto form = std::make_unique<TForm1>(std::move(backend));
        form->show();
        sent.clear();
        QVERIFY(form->close());
        // Closing the window by itself sends nothing. An owner that closes the form but keeps the
        // object leaves the engine running until it is destroyed.
        QVERIFY(sent.empty());
        form.reset();
        QCOMPARE(sent, (std::vector<std::string>{"OutputReset", "Exit"}));
    }

    void timeCodeRightClickOpensTimeMenu_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("opens");
        QTest::newRow("TimeCode") << "TimeCode" << true;
        QTest::newRow("TitleLabel") << "TitleLabel" << false;
        QTest::newRow("DurationCode") << "DurationCode" << false;
        QTest::newRow("Panel1") << "Panel1" << false;
    }

    void timeCodeRightClickOpensTimeMenu()
    {
        QFETCH(QString, target);
        QFETCH(bool, opens);
        FormFixture f;
        f.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        auto* w = f.form->findChild<QWidget*>(target);
        QVERIFY(w);
        // The middle of the panel may be covered by a label, which would then get the click. The
        // point (2, 2) is bare panel, since the title begins at (8, 8).
        const QPoint at = target == "Panel1" ? QPoint(2, 2) : w->rect().center();
        // Through the window, which turns a right click into a context-menu request.
        QTest::mouseClick(f.form->windowHandle(), Qt::RightButton, {}, w->mapTo(f.form.get(), at));
        // Read straight after the click, so the menu has to open during the click's own handling
        // and without blocking it.
        QCOMPARE(f.form->PopupMenu1->Menu()->isVisible(), opens);
        // An open popup takes the mouse and keyboard, so it is hidden before the form goes. Where
        // none opened, this does nothing.
        f.form->PopupMenu1->Menu()->hide();
    }

    void glyphButtonsShowTheirStates()
    {
        FormFixture f;
        TBitBtn* play = f.form->BitBtn5;
        // The glyph is converted to an image of its own before the button is disabled, so the two
        // states can be compared afterwards.
        const QImage enabled = play->CurrentGlyph().toImage();
        QCOMPARE(enabled.size(), QSize(16, 16));
        // Disabling has to change the glyph at once, without the button being shown or repainted
        // in between.
        play->SetEnabled(false);
        const QImage disabled = play->CurrentGlyph().toImage();
        QVERIFY(enabled != disabled);
        // The corners around the symbol are transparent in both states.
        QCOMPARE(qAlpha(enabled.pixel(0, 15)), 0);
        QCOMPARE(qAlpha(disabled.pixel(0, 15)), 0);
        // On the light button face the play symbol is drawn in black, and greyed when disabled.
        QCOMPARE(enabled.pixelColor(7, 8), QColor(Qt::black));
        // The same pixel, inside the symbol, is black when enabled and mid grey here, so the
        // symbol keeps its place and changes just its ink.
        QCOMPARE(disabled.pixelColor(7, 8), QColor(128, 128, 128));
    }

    void coloursStandOnEveryDesktop_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
        QTest::newRow("high contrast") << "high contrast";
    }

    // The colours the window fixes come with their partners: black entries on a white playlist,
    // transport symbols in an ink that stands on the button face, nothing but black where the
    // player panel shows no control.
    void coloursStandOnEveryDesktop()
    {
        QFETCH(QString, desktop);
        const QPalette before = QApplication::palette();
        // Set before the form is created, so the controls start with this palette, as in a program
        // launched on such a desktop.
        QApplication::setPalette(desktopPalette(desktop));
        // A failing QVERIFY or QCOMPARE returns at once. The guard puts the old palette back even
        // then, which also matters because desktopPalette builds on the current one.
        const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
        FormFixture f;
        TForm1& form = *f.form;
        f.fillPlaylist({"C:\\MUSIC\\SONG.MP3"});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        const QImage list = grabbed(form.ListView1->viewport());
        // The cell is cut to the viewport's image, because a row or column that reaches beyond it
        // would lead to pixels outside.
        const QRect row = form.ListView1->visualRect(form.ListView1->Items().index(0, 0)) & list.rect();
        const QColor ground = groundOf(list, row);
        const QColor text = inkOf(list, row, ground);
        QCOMPARE(ground, QColor(Qt::white));
        QCOMPARE(text, QColor(Qt::black));

        for (TBitBtn* b : {form.BitBtn4, form.BitBtn5, form.BitBtn6, form.BitBtn7, form.BitBtn8}) {
            const QImage button = grabbed(b);
            // A box of 10 by 10 in the middle of the 17 by 17 button. It leaves out the frame,
            // whose dark or light lines could pass for the symbol's ink.
            const QRect symbol(4, 4, 10, 10);
            const QColor face = groundOf(button, button.rect());
            const QColor ink = inkOf(button, symbol, face);
            // 4.5 is the least contrast that WCAG asks for normal text. Black on white has 21; a
            // symbol in the colour of its face would have 1 and fail on every desktop.
            QVERIFY2(contrast(ink, face) >= 4.5, qPrintable(QStringLiteral("%1: %2 on %3, contrast %4")
                                                                .arg(b->objectName(), ink.name(), face.name())
                                                                .arg(contrast(ink, face))));
        }

        const QImage panel = grabbed(form.Panel1);
        QStringList shown;
        for (int y = 0; y < panel.height(); ++y)
            for (int x = 0; x < panel.width(); ++x) {
                // childAt gives null where no child covers the point. Labels may thus have any
                // colours, while the bare panel has to be pure black, whatever the desktop's
                // palette.
                const QWidget* at = form.Panel1->childAt(x, y);
                if (!at && panel.pixelColor(x, y) != QColor(Qt::black))
                    shown << QStringLiteral("(%1, %2)").arg(x).arg(y);
            }
        // The message gives the number of wrong pixels and the first five places, enough to find
        // the spot without printing thousands.
        QVERIFY2(shown.isEmpty(), qPrintable(QString::number(shown.size()) + " pixels not black: " + shown.mid(0, 5).join(' ')));
    }

    void picturesAreDrawnForTheScreen_data()
    {
        QTest::addColumn<QString>("picture");
        QTest::newRow("transport symbols") << "transport";
        QTest::newRow("engine badge") << "badge";
    }

    // At 2x the pictures are drawn with the screen's own pixels: not the 1x picture doubled, nor
    // blurred by scaling it up (straight edges stay sharp; the badge keeps its 256 colours).
    void picturesAreDrawnForTheScreen()
    {
        QFETCH(QString, picture);
        // This name and the others used with screenNamed are those in the description that main
        // writes, and have to match it.
        QScreen* screen = screenNamed("double");
        if (!screen)
            QSKIP("no 2x screen: the test makes one on the offscreen platform (QT_QPA_PLATFORM=offscreen)");
        FormFixture f;
        TForm1& form = *f.form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        std::vector<QWidget*> widgets;
        if (picture == "transport")
            widgets = {form.BitBtn4, form.BitBtn5, form.BitBtn6, form.BitBtn7, form.BitBtn8};
        else
            widgets = {form.Image1};
        // These pictures are all taken before the move, because afterwards the same widgets draw
        // themselves at 2x.
        std::vector<QImage> at1x;
        for (QWidget* w : widgets)
            at1x.push_back(grabbed(w));
        QVERIFY(moveTo(form, screen));
        int differences = 0;
        for (size_t i = 0; i < widgets.size(); ++i) {
            const QImage at2x = grabbed(widgets[i]);
            // The pixel by pixel comparison needs this: a 17 by 17 button has to come out as 34 by
            // 34.
            QCOMPARE(at2x.size(), at1x[i].size() * 2);
            // Transport buttons: the symbol's box, inside the button's frame.
            const QRect area = picture == "transport" ? QRect(6, 6, 22, 22) : at2x.rect();
            // Summed over the widgets and judged once at the end. A symbol such as the square of
            // Stop may look the same doubled, so no single button is required to differ.
            differences += differencesFromDoubled(at2x, at1x[i], area);
            // The symbols of straight edges (Pause, Stop) have no blurred edge at all.
            if (widgets[i] == form.BitBtn6 || widgets[i] == form.BitBtn7)
                QCOMPARE(blurredPixels(at2x, area), 0);
            // Scaling up smoothly would blend neighbouring colours into new ones and push the
            // count past 256.
            if (picture == "badge")
                QVERIFY2(colourCount(at2x) <= 256, qPrintable(QString::number(colourCount(at2x))));
        }
        // Doubled pictures would give 0. Ten clearly different pixels in total are enough to show
        // that something was drawn finer.
        QVERIFY2(differences >= 10, qPrintable(QString::number(differences)));
    }

    void symbolsKeepTheirShape_data()
    {
        QTest::addColumn<QString>("screen");
        // The scale is given in tenths, so 1.5 is the whole number 15 and can be compared exactly
        // after rounding.
        QTest::addColumn<int>("scale10");
        QTest::newRow("1x") << "" << 10;
        QTest::newRow("1.5x") << "one and a half" << 15;
        QTest::newRow("2x") << "double" << 20;
    }

    // At every scale the bars of Pause are equally wide, Stop is square, and their straight edges
    // are sharp: they lie on whole device pixels.
    void symbolsKeepTheirShape()
    {
        QFETCH(QString, screen);
        QFETCH(int, scale10);
        FormFixture f;
        TForm1& form = *f.form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // An empty name leaves the window on the screen where it starts, which has to be the 1x
        // one; the check of the ratio below confirms it.
        if (!screen.isEmpty()) {
            QScreen* s = screenNamed(screen);
            if (!s)
                QSKIP("no such screen: the test makes it on the offscreen platform (QT_QPA_PLATFORM=offscreen)");
            QVERIFY(moveTo(form, s));
        }
        QCOMPARE(qRound(form.devicePixelRatio() * 10), scale10);
        const double scale = scale10 / 10.0;
        // The symbol's box within the button's frame, and the row and column through its middle.
        const QRect box(QPoint(qRound(3 * scale), qRound(3 * scale)), QPoint(qRound(14 * scale), qRound(14 * scale)));
        // 8.5 is the middle of a button 17 wide. qRound turns it into 9 at 1x, 13 at 1.5x (from
        // 12.75) and 17 at 2x. The box, with both corners included, runs from 3 to 14, from 5 to
        // 21 and from 6 to 28.
        const int middle = qRound(8.5 * scale);
        const QImage pause = grabbed(form.BitBtn6);
        const std::vector<int> bars = inkRuns(pause, middle, box);
        // Two runs mean two bars with bare face between them. At 1.5x, bars at fractional places
        // would easily come out one pixel apart in width, which the next check catches.
        QCOMPARE(bars.size(), size_t(2));
        QCOMPARE(bars[0], bars[1]);
        const QImage stop = grabbed(form.BitBtn7);
        // inkRuns reads along rows, so the picture is turned a quarter to measure the height of
        // the symbol with the same code.
        const QImage turned = stop.transformed(QTransform().rotate(90));
        const std::vector<int> across = inkRuns(stop, middle, box);
        // The turn takes pixel (x, y) to (height - 1 - y, x). The old bottom edge becomes the left
        // one, so at 1x the box starts at 17 - 1 - 14 = 2, and its width and height change places.
        // Row middle here is column middle of the upright button.
        const std::vector<int> down = inkRuns(turned, middle, QRect(turned.width() - 1 - box.bottom(), box.left(), box.height(), box.width()));
        QCOMPARE(across.size(), size_t(1));
        QCOMPARE(down.size(), size_t(1));
        // One run each way and equal lengths make the symbol square, where a solid shape is
        // crossed through its middle.
        QCOMPARE(across[0], down[0]);
        // Equal widths alone would not rule out soft edges, since a half-covered pixel may fall on
        // either side of the limit in inkRuns. This count finds those pixels.
        QCOMPARE(blurredPixels(pause, box), 0);
        QCOMPARE(blurredPixels(stop, box), 0);
    }

private:
    QTemporaryDir dir;
};

// The window is tried on screens at 1x (the first, where it starts), 1.5x and 2x, which the
// offscreen platform makes from a description of its screens.
int main(int argc, char** argv)
{
    // The file is deleted when this object is destroyed, so it lives in main and outlasts the
    // start of the application, which reads it.
    QTemporaryFile screens;
    // On another platform the variable is left alone and the file is not even opened; the tests
    // that ask for a named screen then skip.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && screens.open()) {
        // The screens stand side by side at x = 0, 800 and 1600, so they do not overlap and moveTo
        // can reach each one by its position. The first is where windows start.
        screens.write(R"({"screens": [
            {"name": "single", "x": 0, "y": 0, "width": 800, "height": 600, "dpr": 1},
            {"name": "one and a half", "x": 800, "y": 0, "width": 800, "height": 600, "dpr": 1.5},
            {"name": "double", "x": 1600, "y": 0, "width": 800, "height": 600, "dpr": 2}]})");
        // The platform plugin opens the file by name, so the text has to leave this object's
        // buffer first.
        screens.flush();
        // Qt reads this variable when the application object is created, so it has to be set
        // before that. This is why the test has a main of its own instead of the usual macro.
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screens.fileName()));
    }
    QApplication app(argc, argv);
    // Font sizes in points are turned into pixels at 96 dots per inch whatever the screen reports,
    // so the text measures the layout rests on do not change from one machine to another.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestForm1Layout test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_form1_layout.moc"
