// The main window as created: places, sizes, order, Tab order, texts, hints, menus, the
// Player-only toggle, the Hints boxes and the shutdown of the engine.
#include "FormFixture.h"

#include <QMenu>
#include <QMenuBar>
#include <QtTest>

#include <sstream>

using namespace toolkit;

namespace {

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line, '\r'))
        lines.push_back(line);
    if (!text.empty() && text.back() == '\r')
        lines.emplace_back();
    return lines;
}

QStringList actionTexts(const QList<QAction*>& actions)
{
    QStringList out;
    for (QAction* a : actions)
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

} // namespace

class TestForm1Layout : public QObject {
    Q_OBJECT

private slots:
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
        QTest::newRow("StatusBar1") << "StatusBar1" << QRect(0, 340, 467, 19);
    }

    void controlGeometry()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        FormFixture f;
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
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(!form.windowIcon().isNull());
        QCOMPARE(form.windowIcon().availableSizes().value(0), QSize(32, 32));
        // Labels sized to their text keep their place; TimeCode keeps its right edge at 241.
        QCOMPARE(form.Label1->pos(), QPoint(0, 88));
        QCOMPARE(form.Label2->pos(), QPoint(248, 88));
        QCOMPARE(form.TimeCode->geometry().right() + 1, 241);
        QCOMPARE(form.Image1->Picture().size(), QSize(139, 30));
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
        const int before = f.form->TimeCode->width();
        f.form->TimeCode->SetCaption(text.toStdString());
        QCOMPARE(f.form->TimeCode->geometry().right() + 1, 241);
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
        QCOMPARE(names.mid(0, controls.size()), controls);
        const QStringList later = {"OpenDialog", "OpenDialog2", "PopupMenu1", "PopupMenu2", "PopupMenu3"};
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
        ScriptedBackend* engine = backend.get();
        TForm1 form(std::move(backend));
        QVERIFY(engine->Started());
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
        QTest::newRow("TrackBar1") << "TrackBar1" << ""
                                   << "Time tracker - drag to move to selected position in track";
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
        QCOMPARE(form.FileListBox1->Mask(), std::string("*.mp?"));
        QCOMPARE(form.FileListBox1->ItemHeight(), 16);
        QCOMPARE(form.OpenDialog->Filter, std::string("MPx files|*.mp?"));
        QCOMPARE(form.OpenDialog->DefaultExt, std::string("mp3"));
        QVERIFY(!form.OpenDialog->AllowMultiSelect);
        QCOMPARE(form.OpenDialog2->Title, std::string("Open and add to playlist"));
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
        QCOMPARE(actionTexts(form.PopupMenu1->Menu()->actions()),
                 QStringList({"Show time &elapsed", "Show time &remaining"}));
        QCOMPARE(actionTexts(form.PopupMenu2->Menu()->actions()),
                 QStringList({"&Select all", "&Add selected tracks to playlist"}));
        QCOMPARE(actionTexts(form.PopupMenu3->Menu()->actions()),
                 QStringList({"&Select all", "&Del selected tracks from playlist", "&Clear playlist"}));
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
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.DirTree1->Handle()->setFocus();
        QStringList order;
        for (int i = 0; i < 14; ++i) {
            order << QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(order, QStringList({"DirTree1", "FileListBox1", "Button1", "Button2", "Button3", "TrackBar1", "BitBtn1",
                                     "BitBtn3", "BitBtn4", "BitBtn5", "BitBtn6", "BitBtn7", "BitBtn8",
                                     "ListView1"}));
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("DirTree1"));
        for (QWidget* w : std::initializer_list<QWidget*>{form.SpeedBtn2, form.ExpandBtn, form.StatusBar1, form.Panel1,
                                                          form.Panel2, form.TimeCode, form.Label1})
            QCOMPARE(w->focusPolicy(), Qt::NoFocus);
    }

    void aboutText()
    {
        FormFixture f;
        f.form->About1->Action()->trigger();
        QCOMPARE(f.boxes.size(), size_t(1));
        QCOMPARE(f.boxes[0].Box.Caption, std::string("Quillo"));
        QCOMPARE(f.boxes[0].Box.Kind, TBoxKind::Message);
        const auto lines = splitLines(f.boxes[0].Box.Text);
        QCOMPARE(lines.size(), size_t(6));
        QCOMPARE(lines[0], std::string("Quillo v2.0 [build 226]"));
        QCOMPARE(lines[1], std::string());
        QCOMPARE(lines[2], std::string("powered by Xaudio decoder (SDK 3.0.7)"));
        QVERIFY(lines[3].find("Qt 6") != std::string::npos && lines[3].find("Linux") != std::string::npos);
        QCOMPARE(lines[4], std::string());
        QVERIFY(lines[5].find("Quillo developers (") != std::string::npos && lines[5].back() == ')');
        QVERIFY(f.boxes[0].Box.Text.find('\n') == std::string::npos);
    }

    void howToUseText()
    {
        FormFixture f;
        f.form->Howtouse1->Action()->trigger();
        QCOMPARE(f.boxes.size(), size_t(1));
        const std::string& text = f.boxes[0].Box.Text;
        QVERIFY(text.ends_with("controls."));
        const auto lines = splitLines(text);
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
        const QPoint place = form.pos();
        QTest::mouseClick(form.ExpandBtn, Qt::LeftButton);
        QVERIFY(form.ExpandBtn->Down());
        QCOMPARE(form.Height(), kPlayerOnlyHeight);
        QCOMPARE(form.ExpandBtn->text(), QStringLiteral("Play&list"));
        QCOMPARE(form.ExpandBtn->Hint(), std::string("Expand to show playlist"));
        QCOMPARE(form.ClientWidth(), 467);
        QCOMPARE(form.pos(), place);
        // The status bar moves up with the bottom edge and stays visible.
        QVERIFY(form.StatusBar1->isVisible());
        QCOMPARE(form.StatusBar1->geometry().bottom() + 1, form.ClientHeight());
        QCOMPARE(form.ListView1->geometry(), QRect(248, 104, 217, 233));

        QTest::mouseClick(form.ExpandBtn, Qt::LeftButton);
        QVERIFY(!form.ExpandBtn->Down());
        QCOMPARE(form.Height(), kFullHeight);
        QCOMPARE(form.ClientHeight(), 359);
        QCOMPARE(form.ExpandBtn->text(), QStringLiteral("&Player only"));
        QCOMPARE(form.ExpandBtn->Hint(), std::string("Reduce to player only"));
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
        const QRect bar = form.StatusBar1->geometry();
        QCOMPARE(bar.bottom() + 1, form.ClientHeight());
        // No control lies over the bar, and none shows through it: its area of the window looks
        // exactly like the bar drawn alone.
        for (int x = bar.left(); x <= bar.right(); ++x)
            QCOMPARE(form.Client()->childAt(x, bar.top()), static_cast<QWidget*>(form.StatusBar1));
        const QImage inWindow = form.Client()->grab(bar).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage alone = form.StatusBar1->grab().toImage().convertToFormat(QImage::Format_RGB32);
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
        QVERIFY(QTest::qWaitForWindowActive(&form));
        if (expandDown)
            QTest::mouseClick(form.ExpandBtn, Qt::LeftButton);
        const int height = form.Height();
        int clicks = 0;
        form.ExpandBtn->OnClick = [&](TObject* s) { ++clicks; form.ExpandBtnClick(s); };
        QTest::keyClick(&form, expandDown ? Qt::Key_L : Qt::Key_P, Qt::AltModifier);
        QCOMPARE(clicks, 1);
        QCOMPARE(form.ExpandBtn->Down(), expandDown);
        QCOMPARE(form.Height(), height);
        QCOMPARE(form.ExpandBtn->text(), expandDown ? QStringLiteral("Play&list") : QStringLiteral("&Player only"));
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
        std::vector<std::string> sent;
        backend->OnCommand = [&](const std::string& c) { sent.push_back(c); };
        auto form = std::make_unique<TForm1>(std::move(backend));
        form->show();
        sent.clear();
        form->Exit1->Action()->trigger();
        QCOMPARE(sent, (std::vector<std::string>{"OutputReset", "Exit"}));
        QVERIFY(!form->isVisible());
        form.reset();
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
        const QPoint at = target == "Panel1" ? QPoint(2, 2) : w->rect().center();
        // Through the window, which turns a right click into a context-menu request.
        QTest::mouseClick(f.form->windowHandle(), Qt::RightButton, {}, w->mapTo(f.form.get(), at));
        QCOMPARE(f.form->PopupMenu1->Menu()->isVisible(), opens);
        f.form->PopupMenu1->Menu()->hide();
    }

    void glyphButtonsShowTheirHalves()
    {
        FormFixture f;
        TBitBtn* play = f.form->BitBtn5;
        const QImage enabled = play->CurrentGlyph().toImage();
        QCOMPARE(enabled.size(), QSize(16, 16));
        play->SetEnabled(false);
        const QImage disabled = play->CurrentGlyph().toImage();
        QVERIFY(enabled != disabled);
        // The key colour of the bottom-left pixel is transparent in both halves.
        QCOMPARE(qAlpha(enabled.pixel(0, 15)), 0);
        QCOMPARE(qAlpha(disabled.pixel(0, 15)), 0);
        // The play symbol is drawn in black.
        QCOMPARE(enabled.pixelColor(7, 8), QColor(Qt::black));
    }

private:
    QTemporaryDir dir;
};

QTEST_MAIN(TestForm1Layout)
#include "tst_form1_layout.moc"
