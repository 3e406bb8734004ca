// TForm1: creation of the controls and components in the stored order, and the window commands.
#include "Form1.h"

#include "Pictures.h"
#include "Texts.h"
#include "platform/PathMap.h"
#include "toolkit/Application.h"
#include "toolkit/FileDropTarget.h"
#include "toolkit/MessageBox.h"

#include <QFont>

// The constructor does not set this pointer; the destructor clears it, and only when it points at
// the window being destroyed.
TForm1* Form1 = nullptr;

namespace {

using namespace toolkit;

const QColor kAqua(0, 255, 255);
const QColor kGrey(128, 128, 128);
const QString kUiFont = QStringLiteral("MS Sans Serif");

// A component created while the form loads takes part in the load: its settings are applied
// first, and its Loaded step runs when the form's loading ends.
template <class T>
T* loading(T* component)
{
    component->SetState(TComponentStateFlag::Loading, true);
    return component;
}

// Marks the control as loading before its name and bounds are set, and returns the concrete type,
// so one expression can create, place and store it. The bounds are relative to the parent widget
// given to the constructor: the client area, or a panel for what lies inside one.
template <class T>
T* control(T* c, const char* name, int left, int top, int width, int height)
{
    loading(c);
    c->SetName(name);
    c->SetBounds(left, top, width, height);
    return c;
}

TLabel* panelLabel(TLabel* label, const QColor& color, const QString& family, int pixels, bool bold)
{
    label->SetColors(color, Qt::black);
    label->SetFontSpec(family, pixels, bold);
    return label;
}

} // namespace

// The steps build on each other. createComponents attaches popup menus to controls and reads the
// status bar's text, so createControls has to come first; setTabOrder links controls that must
// exist by then; EndLoading comes last, when each component marked by loading has its settings.
TForm1::TForm1(std::unique_ptr<PlayerBackend> backend) : TForm(kClientWidth, kClientHeight, kNonClientHeight)
{
    // The tree, the file list and the working folder all map the working folder's path: each
    // folder on it is read once, however deep it lies.
    const platform::CheckEachFolderOnce startUp;
    Name = "Form1";
    SetState(TComponentStateFlag::Loading, true);
    SetCaption("Quillo");
    QFont font(kUiFont);
    // Pixels rather than points, because the bounds in createControls are pixels too: text and
    // controls keep their proportions whatever the screen's resolution.
    font.setPixelSize(11);
    setFont(font);
    setWindowIcon(MakeApplicationIcon());
    move(210, 171);
    OnDestroy = [this](TObject* s) { FormDestroy(s); };
    createControls();
    createComponents(std::move(backend));
    setTabOrder();
    EndLoading();
}

TForm1::~TForm1()
{
    // Called here and not left to the base class: the handler stored in OnDestroy uses
    // XaudioPlayer, a member of TForm1, and the TForm1 part of the object has ended once the base
    // destructor runs.
    DoDestroy();
    if (Form1 == this)
        Form1 = nullptr;
}

// Creates the controls from back to front, since a Qt widget made later stacks above its earlier
// siblings. A panel has to exist before what it contains, and a label gets its focus control after
// that control is made. XaudioPlayer is not set yet, so the handlers stored here must not run
// before createComponents has created it.
void TForm1::createControls()
{
    QWidget* client = Client();

    Label1 = control(new TLabel(this, client), "Label1", 0, 88, 91, 13);
    Label1->SetAutoSize(true);
    Label1->SetCaption("Select Files Source");

    Label2 = control(new TLabel(this, client), "Label2", 248, 88, 35, 13);
    Label2->SetAutoSize(true);
    Label2->SetCaption("Playlist ");

    SpeedBtn2 = control(new TSpeedButton(this, client), "SpeedBtn2", 320, 52, 73, 25);
    SpeedBtn2->SetCaption("R&epeat");
    SpeedBtn2->SetHint("Continuous play");

    ExpandBtn = control(new TSpeedButton(this, client), "ExpandBtn", 392, 52, 73, 25);
    ExpandBtn->SetCaption("&Player only");
    ExpandBtn->SetHint("Reduce to player only");
    ExpandBtn->OnClick = [this](TObject* s) { ExpandBtnClick(s); };

    Bevel1 = control(new TBevel(this, client), "Bevel1", 0, 73, 465, 9);

    Panel2 = control(new TPanel(this, client), "Panel2", 320, 0, 145, 49);
    Panel2->SetColor(Qt::black);
    Panel2->SetCaption("Panel2");
    Panel2->SetShowCaption(false);
    Image1 = control(new TImage(this, Panel2), "Image1", 0, 10, 139, 30);
    Image1->SetPicture(MakeEngineBadge(), kEngineBadgeSize, true);
    // The badge is a picture, so its meaning has to be given in words for a screen reader.
    Image1->SetAccessibleName("decoded by libmpg123");

    DirTree1 = loading(new TDirTree(this));
    DirTree1->Name = "DirTree1";
    DirTree1->SetParentWidget(client);
    DirTree1->SetBounds(0, 104, 177, 73);
    // Its window now, so that it stacks and tabs in the stored order of creation.
    DirTree1->Handle()->setObjectName(QStringLiteral("DirTree1"));
    DirTree1->SetReadOnStart(true);
    DirTree1->SetDirTypes(TDirTypes{dtNormal, dtAll});
    DirTree1->SetGoBelowRecycleBin(false);
    DirTree1->SetFastLoad(false);
    DirTree1->SetInitialDirectory("D:\\Quillo\\quillo-1");
    DirTree1->SetDriveTypes(TDriveTypes{drtRemovable, drtFixed, drtRemote, drtCDRom, drtRamDisk});
    DirTree1->SetShowShareOverlay(false);
    DirTree1->SetAcceptDropFiles(false);
    DirTree1->SetReadOnly(true);
    DirTree1->SetHideSelection(false);
    DirTree1->OnChange = [this](TObject* s, TTreeNode* n) { DirTree1Change(s, n); };
    // Expanding a folder shares the handler with a change of selection. That handler ignores the
    // node it is given and asks the tree for its selected folder, so expanding a folder that is
    // not selected does not by itself list that folder.
    DirTree1->OnExpanded = [this](TObject* s, TTreeNode* n) { DirTree1Change(s, n); };
    Label1->SetFocusControl(DirTree1->Handle());

    FileListBox1 = control(new TFileListBox(this, client), "FileListBox1", 0, 176, 177, 161);
    FileListBox1->SetMask("*.mp?");
    FileListBox1->SetItemHeight(16);
    // A double click takes the same path as the Add button, as does the popup menu's entry for
    // adding the selected tracks.
    FileListBox1->OnDblClick = [this](TObject* s) { Button1Click(s); };
    FileListBox1->OnKeyDown = [this](TObject* s, int& k, TShiftState sh) { FileListBox1KeyDown(s, k, sh); };
    FileListBox1->SetAccessibleName("Files");

    ListView1 = control(new TListView(this, client), "ListView1", 248, 104, 217, 233);
    // The columns come to 250 pixels in a control 217 wide, so the untitled second one, which
    // starts at 200, fits only in part.
    ListView1->SetColumns({{"Filename", 200}, {"", 50}});
    ListView1->SetPathCaptions('\\');
    ListView1->OnDblClick = [this](TObject* s) { ListView1DblClick(s); };
    ListView1->OnKeyDown = [this](TObject* s, int& k, TShiftState sh) { ListView1KeyDown(s, k, sh); };
    // Black entries on the white ground they were made for, whatever the desktop's colours.
    QPalette black = ListView1->palette();
    // Changing a copy of the list's own palette leaves its other roles, such as the selection
    // colours, as they were.
    black.setColor(QPalette::Text, Qt::black);
    black.setColor(QPalette::Base, Qt::white);
    ListView1->setPalette(black);
    Label2->SetFocusControl(ListView1);
    // Files and folders dropped from a file manager join the playlist.
    auto* listDrop = new TFileDropTarget(ListView1->viewport(), ListView1);
    listDrop->OnDropFiles = [this](TObject* s, const std::vector<std::string>& f) { ListView1DropFiles(s, f); };

    Button1 = control(new TButton(this, client), "Button1", 184, 176, 57, 25);
    Button1->SetCaption("&Add >>");
    Button1->SetHint("Add files to Playlist");
    Button1->OnClick = [this](TObject* s) { Button1Click(s); };

    Button2 = control(new TButton(this, client), "Button2", 184, 200, 57, 25);
    Button2->SetCaption("<< &Del");
    Button2->SetHint("Deletes selected tracks from Playlist");
    Button2->OnClick = [this](TObject* s) { Button2Click(s); };

    Button3 = control(new TButton(this, client), "Button3", 184, 224, 57, 25);
    Button3->SetCaption("&Clear");
    Button3->SetHint("Clears Playlist");
    Button3->OnClick = [this](TObject* s) { Button3Click(s); };

    // Fills the bottom edge of the client area: 340 + 19 is kClientHeight, 359, and the width is
    // kClientWidth. fitControlsToWindow counts on the bar's height when it works out how much room
    // the other controls have.
    StatusBar1 = control(new TStatusBar(this, client), "StatusBar1", 0, 340, 467, 19);
    StatusBar1->SetSimpleText("READY");
    // Set after the first text, so "READY" does not reach markPlayingEntry. Later changes of the
    // status do, which keeps the playing entry's note in step with what the bar shows.
    StatusBar1->OnChange = [this](TObject*) { markPlayingEntry(); };
    DockBottom(StatusBar1);

    TrackBar1 = control(new TTrackBar(this, client), "TrackBar1", 104, 60, 209, 17);
    TrackBar1->SetHint("Time tracker - drag to move to selected position in track");
    TrackBar1->SetAccessibleName("Position in track");
    // The slider counts in 400ths of the input, not in seconds. TrackBar1Change sends the position
    // together with Max, so position 100 seeks to a quarter of the input whatever its length, and
    // the range can change without touching the seek.
    TrackBar1->SetRange(0, 400);
    TrackBar1->SetPosition(0);
    TrackBar1->SetLineSize(0);
    // A page of 2 in 400 is half a percent of the input: one second of a track of 200 seconds.
    TrackBar1->SetPageSize(2);
    TrackBar1->setTickInterval(200);
    TrackBar1->OnChange = [this](TObject* s) { TrackBar1Change(s); };
    // Origin and ValueText are functions and not stored values, because the position they report
    // moves on while the input plays.
    TrackBar1->Origin = [this] { return sliderOrigin(); };
    TrackBar1->ValueText = [this] { return sliderValueText(); };

    BitBtn1 = control(new TButton(this, client), "BitBtn1", 184, 288, 57, 25);
    BitBtn1->SetCaption("Move &up");
    BitBtn1->SetHint("Move tracks up");
    BitBtn1->OnClick = [this](TObject* s) { BitBtn1Click(s); };

    BitBtn3 = control(new TButton(this, client), "BitBtn3", 184, 312, 57, 25);
    BitBtn3->SetCaption("Do&wn");
    BitBtn3->SetHint("Move tracks down");
    BitBtn3->OnClick = [this](TObject* s) { BitBtn3Click(s); };

    // One row for each transport button. The button field is the address of the form's member, so
    // the loop can store the new control there, and handler is the method its click calls. A new
    // button needs a row here and a place in setTabOrder.
    struct Transport {
        TBitBtn** button;
        const char* name;
        int left;
        const char* hint;
        const char* spoken;   // what a screen reader calls it: the hint's words for what it does
        TransportGlyph glyph;
        void (TForm1::*handler)(TObject*);
    };
    // The left edges are 16 pixels apart and the buttons 17 wide, so neighbours share a one-pixel
    // border: the first covers 7 to 23 and the second starts at 23.
    const Transport transport[] = {
        {&BitBtn4, "BitBtn4", 7, "Previous track", "Previous track", TransportGlyph::Previous, &TForm1::BitBtn4Click},
        {&BitBtn5, "BitBtn5", 23, "Start playing playlist", "Play", TransportGlyph::Play, &TForm1::BitBtn5Click},
        {&BitBtn6, "BitBtn6", 39, "Pause track/playlist", "Pause", TransportGlyph::Pause, &TForm1::BitBtn6Click},
        {&BitBtn7, "BitBtn7", 55, "Stop track/playlist", "Stop", TransportGlyph::Stop, &TForm1::BitBtn7Click},
        {&BitBtn8, "BitBtn8", 71, "Next track", "Next track", TransportGlyph::Next, &TForm1::BitBtn8Click},
    };
    for (const Transport& t : transport) {
        TBitBtn* b = control(new TBitBtn(this, client), t.name, t.left, 57, 17, 17);
        b->SetHint(t.hint);
        b->SetAccessibleName(t.spoken);
        b->SetGlyph(MakeTransportGlyph(t.glyph));
        // The handler is copied into the lambda. The table is local to this method, so a reference
        // to t would dangle by the time the button is clicked.
        b->OnClick = [this, h = t.handler](TObject* s) { (this->*h)(s); };
        *t.button = b;
    }

    Panel1 = control(new TPanel(this, client), "Panel1", 0, 0, 321, 49);
    Panel1->SetColor(Qt::black);
    Panel1->SetCaption("Panel1");
    Panel1->SetShowCaption(false);

    // The four labels from here on are children of Panel1, with positions counted from its corner.
    // They are hidden or shown with the panel, without a check of their own in
    // fitControlsToWindow.
    DurationCode = control(new TLabel(this, Panel1), "DurationCode", 240, 25, 73, 25);
    panelLabel(DurationCode, kGrey, kUiFont, 13, true);
    DurationCode->SetRightAligned(true);
    DurationCode->SetCaption("00:00:00");
    DurationCode->SetTitle("Duration");

    TimeCode = control(new TLabel(this, Panel1), "TimeCode", 184, 25, 57, 16);
    panelLabel(TimeCode, kAqua, kUiFont, 13, true);
    TimeCode->SetRightAligned(true);
    TimeCode->SetAutoSize(true);
    TimeCode->SetCaption("00:00:00");
    // Has to agree with the check marks createComponents sets on mnuElapsed and PupElapsed;
    // mnuElapsedClick and mnuRemainClick later change the title and the marks together.
    TimeCode->SetTitle("Time elapsed");

    StatsLabel = control(new TLabel(this, Panel1), "StatsLabel", 8, 28, 145, 16);
    panelLabel(StatsLabel, kGrey, QStringLiteral("Small Fonts"), 8, false);
    StatsLabel->SetCaption("-");
    StatsLabel->SetTitle("Stream");

    TitleLabel = control(new TLabel(this, Panel1), "TitleLabel", 8, 8, 305, 16);
    panelLabel(TitleLabel, kAqua, kUiFont, 11, false);
    TitleLabel->SetCaption("Track Title");
}

// Needs the controls in place: the popup menus attach to TimeCode, FileListBox1 and ListView1, and
// the notice starts with the status bar's text. The engine component comes first and takes over
// the backend, which is empty here afterwards.
void TForm1::createComponents(std::unique_ptr<PlayerBackend> backend)
{
    XaudioPlayer = loading(new TXaudioPlayer(this, std::move(backend)));
    XaudioPlayer->Name = "XaudioPlayer";
    XaudioPlayer->Priority = 4;
    // Notifications arrive from the component's event handler: an error in a handler must end
    // there, in the error box, and not unwind through the event loop.
    XaudioPlayer->OnNotifyPlayerState = [this](TObject* s, int state) {
        // The inner lambda refers to this handler's parameters, so it is valid just for the length
        // of the call. The outer one is stored in the component and therefore captures the form's
        // pointer by value.
        Application().Guard([&] { XaudioPlayerNotifyPlayerState(s, state); });
    };
    XaudioPlayer->OnNotifyInputName = [this](TObject* s, const std::string& n) {
        Application().Guard([&] { XaudioPlayerNotifyInputName(s, n); });
    };
    XaudioPlayer->OnNotifyInputPosition = [this](TObject* s, uint32_t o, uint32_t r) {
        Application().Guard([&] { XaudioPlayerNotifyInputPosition(s, o, r); });
    };
    XaudioPlayer->OnNotifyInputTimecode = [this](TObject* s, uint8_t h, uint8_t m, uint8_t sec, uint8_t f) {
        Application().Guard([&] { XaudioPlayerNotifyInputTimecode(s, h, m, sec, f); });
    };
    XaudioPlayer->OnNotifyInputDuration = [this](TObject* s, uint32_t d) {
        Application().Guard([&] { XaudioPlayerNotifyInputDuration(s, d); });
    };
    XaudioPlayer->OnNotifyInputStreamInfo = [this](TObject* s, uint8_t lv, uint8_t ly, uint16_t b, uint16_t f,
                                                   uint8_t m) {
        Application().Guard([&] { XaudioPlayerNotifyInputStreamInfo(s, lv, ly, b, f, m); });
    };

    // Creates an item without putting it in a menu; the Add calls below do that and set the order.
    // Without a handler OnClick stays empty, as for the top-level menus and the "-" items.
    auto item = [this](const char* name, const char* caption, void (TForm1::*handler)(TObject*) = nullptr) {
        auto* i = loading(new TMenuItem(this, name, caption));
        if (handler)
            i->OnClick = [this, handler](TObject* s) { (this->*handler)(s); };
        return i;
    };

    MainMenu1 = loading(new TMainMenu(this, menuBar()));
    MainMenu1->Name = "MainMenu1";
    File1 = item("File1", "&File");
    Open1 = item("Open1", "&Open and play...", &TForm1::Open1Click);
    Openandaddtoplaylist1 = item("Openandaddtoplaylist1", "O&pen and add to playlist...",
                                 &TForm1::Openandaddtoplaylist1Click);
    N1 = item("N1", "-");
    LoadPlaylist1 = item("LoadPlaylist1", "&Load Playlist...");
    LoadPlaylist1->SetEnabled(false);
    SavePlaylist1 = item("SavePlaylist1", "S&ave Playlist...");
    SavePlaylist1->SetEnabled(false);
    N2 = item("N2", "-");
    Exit1 = item("Exit1", "E&xit", &TForm1::Exit1Click);
    for (TMenuItem* i : {Open1, Openandaddtoplaylist1, N1, LoadPlaylist1, SavePlaylist1, N2, Exit1})
        File1->Add(i);
    Options1 = item("Options1", "&Options");
    mnuElapsed = item("mnuElapsed", "Show time &elapsed", &TForm1::mnuElapsedClick);
    // Elapsed time is the starting choice. XaudioPlayerNotifyInputTimecode reads this item alone
    // to choose between elapsed and remaining time; the other three marks just have to agree with
    // it.
    mnuElapsed->SetChecked(true);
    mnuRemain = item("mnuRemain", "Show time &remaining", &TForm1::mnuRemainClick);
    Options1->Add(mnuElapsed);
    Options1->Add(mnuRemain);
    Help1 = item("Help1", "&Hints");
    Howtouse1 = item("Howtouse1", "&How to use", &TForm1::Howtouse1Click);
    About1 = item("About1", "&About", &TForm1::About1Click);
    Help1->Add(Howtouse1);
    Help1->Add(About1);
    for (TMenuItem* i : {File1, Options1, Help1})
        MainMenu1->Add(i);

    // Both dialogs offer the same "*.mp?" pattern as the file list and differ in name, title and
    // whether several files can be picked: one for the track to play at once, several for the
    // playlist.
    auto openDialog = [this](const char* name, const char* title, bool multi) {
        auto* d = loading(new TOpenDialog(this, name));
        d->Title = title;
        d->Filter = "MPx files|*.mp?";
        d->DefaultExt = "mp3";
        d->AllowMultiSelect = multi;
        return d;
    };
    OpenDialog = openDialog("OpenDialog", "Open track and play", false);
    OpenDialog2 = openDialog("OpenDialog2", "Open and add to playlist", true);

    PopupMenu1 = loading(new TPopupMenu(this, "PopupMenu1"));
    // The popup's items call the same handlers as the Options menu. Those set all four marks, so
    // both menus show the same choice whichever one was used.
    PupElapsed = item("PupElapsed", "Show time &elapsed", &TForm1::mnuElapsedClick);
    PupElapsed->SetChecked(true);
    PupRemain = item("PupRemain", "Show time &remaining", &TForm1::mnuRemainClick);
    PopupMenu1->Add(PupElapsed);
    PopupMenu1->Add(PupRemain);
    PopupMenu1->AttachTo(TimeCode);

    PopupMenu2 = loading(new TPopupMenu(this, "PopupMenu2"));
    Selectall1 = item("Selectall1", "&Select all", &TForm1::Selectall1Click);
    Addselectedtrackstoplaylist1 = item("Addselectedtrackstoplaylist1", "&Add selected tracks to playlist",
                                        &TForm1::Button1Click);
    PopupMenu2->Add(Selectall1);
    PopupMenu2->Add(Addselectedtrackstoplaylist1);
    PopupMenu2->AttachTo(FileListBox1);

    PopupMenu3 = loading(new TPopupMenu(this, "PopupMenu3"));
    Selectall2 = item("Selectall2", "&Select all", &TForm1::Selectall2Click);
    Delselectedtracksfromplaylist1 = item("Delselectedtracksfromplaylist1", "&Del selected tracks from playlist",
                                          &TForm1::Button2Click);
    Clearplaylist1 = item("Clearplaylist1", "&Clear playlist", &TForm1::Button3Click);
    PopupMenu3->Add(Selectall2);
    PopupMenu3->Add(Delselectedtracksfromplaylist1);
    PopupMenu3->Add(Clearplaylist1);
    PopupMenu3->AttachTo(ListView1);

    // Beyond the stored layout: it never shows.
    Notice = new TNotice(this, Client());
    Notice->SetName("Notice");
    // The bar got its "READY" before the notice existed, so the text is copied over by hand before
    // the two are joined. XaudioPlayerNotifyInputName announces titles through this same notice.
    Notice->SetText(StatusBar1->SimpleText());
    StatusBar1->SetNotice(Notice);
}

void TForm1::setTabOrder()
{
    // The playlist comes last here although it was created before the buttons, so Tab passes
    // through the source panel, the slider and the transport buttons first.
    QWidget* order[] = {DirTree1->Handle(), FileListBox1, Button1, Button2, Button3, TrackBar1, BitBtn1, BitBtn3,
                        BitBtn4, BitBtn5, BitBtn6, BitBtn7, BitBtn8, ListView1};
    // Qt places the second widget right after the first, so the pairs have to be linked from front
    // to back. The 14 entries make 13 calls, and i + 1 stops the loop before it would read past
    // the end.
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
}

void TForm1::About1Click(TObject*)
{
    ShowMessage(AboutText());
}

void TForm1::Howtouse1Click(TObject*)
{
    ShowMessage(HowToUseText());
}

void TForm1::ExpandBtnClick(TObject*)
{
    // The caption and hint name what the next click will do, not the present state: with the
    // button down the window is at its small height and the button offers the playlist.
    if (ExpandBtn->Down()) {
        ExpandBtn->SetCaption("Play&list");
        ExpandBtn->SetHint("Expand to show playlist");
        SetHeight(kPlayerOnlyHeight);
    } else {
        ExpandBtn->SetCaption("&Player only");
        ExpandBtn->SetHint("Reduce to player only");
        SetHeight(kFullHeight);
    }
    // Comes after SetHeight in both branches, because it measures the window's new height.
    fitControlsToWindow();
}

// Shows again what the last call hid, then hides what the present height cuts off. Only widgets
// this method hid go into cutOff_, so one that was hidden for another reason, such as the notice,
// is not brought up by expanding the window.
void TForm1::fitControlsToWindow()
{
    // A QPointer turns null when its widget is destroyed, so a control deleted while hidden is
    // skipped.
    for (const QPointer<QWidget>& w : cutOff_)
        if (w)
            w->show();
    cutOff_.clear();
    // Above the status bar, which moves up with the window's bottom edge.
    const int shown = Height() - kNonClientHeight - StatusBar1->Height();
    // Direct children only: y() counts from the widget's own parent, so just these can be compared
    // with the client area's height. What lies inside a panel goes with the panel.
    for (QWidget* w : Client()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // At the small height shown is 140 - 46 - 19 = 75: the labels at 88 and the tree at 104
        // are hidden, while the bevel at 73 and the slider at 60 stay. At full height it is 340,
        // and no control but the status bar starts that low. The bar is left out by name because
        // it sits exactly at that edge. isVisibleTo asks about the widget's own state, so the test
        // also holds while the window itself is not on screen.
        if (w != StatusBar1 && w->isVisibleTo(Client()) && w->y() >= shown) {
            w->hide();
            cutOff_.emplace_back(w);
        }
    }
}

void TForm1::Exit1Click(TObject*)
{
    // FormDestroy makes these two calls again when the window is destroyed, so both have to bear
    // being repeated.
    XaudioPlayer->OutputReset();
    XaudioPlayer->Exit();
    Close();
}

// Shuts the engine down when the window goes without the Exit command, for instance by its close
// button. The output is reset before Exit, in the same order as in Exit1Click.
void TForm1::FormDestroy(TObject*)
{
    XaudioPlayer->OutputReset();
    XaudioPlayer->Exit();
}
