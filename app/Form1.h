// TForm1, the main window: the player panel, the file source panel and the playlist.
// One class, its methods split into files by concern: Form1Layout.cpp (creation and the window
// commands), Form1Playlist.cpp, Form1Playback.cpp, Form1Display.cpp and Form1FileSource.cpp.
#pragma once

#include "PlayingPosition.h"

#include "DirTree/DirTree.h"
#include "engine/PlayerBackend.h"
#include "engine/XaudioPlayer.h"
#include "toolkit/Button.h"
#include "toolkit/Dialogs.h"
#include "toolkit/FileListBox.h"
#include "toolkit/Form.h"
#include "toolkit/Label.h"
#include "toolkit/ListView.h"
#include "toolkit/Menus.h"
#include "toolkit/Notice.h"
#include "toolkit/Panel.h"
#include "toolkit/SpeedButton.h"
#include "toolkit/StatusBar.h"
#include "toolkit/TrackBar.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using toolkit::TObject;

class TForm1 : public toolkit::TForm {
public:
    // backend nullptr: the real engine.
    explicit TForm1(std::unique_ptr<PlayerBackend> backend = nullptr);
    ~TForm1() override;

    // Controls, in the stored order of creation.
    toolkit::TLabel* Label1;
    toolkit::TLabel* Label2;
    toolkit::TSpeedButton* SpeedBtn2;
    toolkit::TSpeedButton* ExpandBtn;
    toolkit::TBevel* Bevel1;
    toolkit::TPanel* Panel2;
    toolkit::TImage* Image1;
    TDirTree* DirTree1;
    toolkit::TFileListBox* FileListBox1;
    toolkit::TListView* ListView1;
    toolkit::TButton* Button1;
    toolkit::TButton* Button2;
    toolkit::TButton* Button3;
    toolkit::TStatusBar* StatusBar1;
    toolkit::TTrackBar* TrackBar1;
    toolkit::TButton* BitBtn1;
    toolkit::TButton* BitBtn3;
    toolkit::TBitBtn* BitBtn4;
    toolkit::TBitBtn* BitBtn5;
    toolkit::TBitBtn* BitBtn6;
    toolkit::TBitBtn* BitBtn7;
    toolkit::TBitBtn* BitBtn8;
    toolkit::TPanel* Panel1;
    toolkit::TLabel* DurationCode;
    toolkit::TLabel* TimeCode;
    toolkit::TLabel* StatsLabel;
    toolkit::TLabel* TitleLabel;

    // Components without a place on screen.
    TXaudioPlayer* XaudioPlayer;
    toolkit::TMainMenu* MainMenu1;
    toolkit::TMenuItem* File1;
    toolkit::TMenuItem* Open1;
    toolkit::TMenuItem* Openandaddtoplaylist1;
    toolkit::TMenuItem* N1;
    toolkit::TMenuItem* LoadPlaylist1;
    toolkit::TMenuItem* SavePlaylist1;
    toolkit::TMenuItem* N2;
    toolkit::TMenuItem* Exit1;
    toolkit::TMenuItem* Options1;
    toolkit::TMenuItem* mnuElapsed;
    toolkit::TMenuItem* mnuRemain;
    toolkit::TMenuItem* Help1;
    toolkit::TMenuItem* Howtouse1;
    toolkit::TMenuItem* About1;
    toolkit::TOpenDialog* OpenDialog;
    toolkit::TOpenDialog* OpenDialog2;
    toolkit::TPopupMenu* PopupMenu1;
    toolkit::TMenuItem* PupElapsed;
    toolkit::TMenuItem* PupRemain;
    toolkit::TPopupMenu* PopupMenu2;
    toolkit::TMenuItem* Selectall1;
    toolkit::TMenuItem* Addselectedtrackstoplaylist1;
    toolkit::TPopupMenu* PopupMenu3;
    toolkit::TMenuItem* Selectall2;
    toolkit::TMenuItem* Delselectedtracksfromplaylist1;
    toolkit::TMenuItem* Clearplaylist1;

    // The program-wide playback values, beside the window.
    int32_t CurrentTrack = 0;     // index of the loaded playlist entry, -1 to the last index
    bool PlaylistMode = false;    // the playback going on was started from the playlist
    uint32_t TrackDuration = 0;   // seconds, as the engine last reported
    // Where the input plays, from the engine's time codes and the seeks sent.
    TPlayingPosition PlayingPosition;
    // What a screen reader announces without the focus moving: the status, a new track's title.
    toolkit::TNotice* Notice;

    // Window commands.
    void About1Click(TObject* Sender);
    void Howtouse1Click(TObject* Sender);
    void ExpandBtnClick(TObject* Sender);
    void Exit1Click(TObject* Sender);
    void FormDestroy(TObject* Sender);

    // Playlist.
    void Button1Click(TObject* Sender);
    void Openandaddtoplaylist1Click(TObject* Sender);
    void Button2Click(TObject* Sender);
    void Button3Click(TObject* Sender);
    void BitBtn1Click(TObject* Sender);
    void BitBtn3Click(TObject* Sender);
    void Selectall2Click(TObject* Sender);
    void Selectall1Click(TObject* Sender);
    void ListView1KeyDown(TObject* Sender, int& Key, toolkit::TShiftState Shift);
    void FileListBox1KeyDown(TObject* Sender, int& Key, toolkit::TShiftState Shift);

    // Playback control.
    void BitBtn5Click(TObject* Sender);
    void Open1Click(TObject* Sender);
    void BitBtn6Click(TObject* Sender);
    void BitBtn7Click(TObject* Sender);
    void BitBtn4Click(TObject* Sender);
    void BitBtn8Click(TObject* Sender);
    void ListView1DblClick(TObject* Sender);
    void XaudioPlayerNotifyPlayerState(TObject* Sender, int State);

    // Track display and seeking.
    void XaudioPlayerNotifyInputName(TObject* Sender, const std::string& Name);
    void XaudioPlayerNotifyInputStreamInfo(TObject* Sender, uint8_t Level, uint8_t Layer, uint16_t Bitrate,
                                           uint16_t Frequency, uint8_t Mode);
    void XaudioPlayerNotifyInputDuration(TObject* Sender, uint32_t Duration);
    void XaudioPlayerNotifyInputTimecode(TObject* Sender, uint8_t Hours, uint8_t Minutes, uint8_t Seconds,
                                         uint8_t Fractions);
    void XaudioPlayerNotifyInputPosition(TObject* Sender, uint32_t Offset, uint32_t Range);
    void TrackBar1Change(TObject* Sender);
    void mnuElapsedClick(TObject* Sender);
    void mnuRemainClick(TObject* Sender);

    // File source panel.
    void DirTree1Change(TObject* Sender, TTreeNode* Node);

    // Files from outside the window (the command line, a second start, the desktop's media
    // controls): appends paths (POSIX, absolute or relative to the working folder) to the playlist
    // and plays the first one appended, as Next does; nothing happens when no entry results. A
    // name that does not match "*.mp?" is left out, and said so on stderr. Returns whether an
    // entry was appended.
    bool AddAndPlay(const std::vector<std::string>& paths);
    // Appends playlist entries (see EntryFromOutside in Sources.h) in one batch; with play, plays
    // the first of them as AddAndPlay does. Returns whether there was one.
    bool AddEntries(const std::vector<std::string>& entries, bool play);
    // Files and folders dropped on the playlist from a file manager: appended in drop order,
    // folders as their *.mp? files in the file list's order, as Add appends; what adds nothing
    // is said on stderr.
    void ListView1DropFiles(TObject* Sender, const std::vector<std::string>& Files);

    // What the desktop's media controls follow (app/RemoteControl.h), raised after the window's
    // own handling: an input opened (its path as sent to the engine), the input's name or length
    // arrived, the user moved the slider.
    std::function<void(const std::string& Path)> OnInputOpened;
    std::function<void()> OnInputDetails;
    std::function<void()> OnSliderSeek;

private:
    void createControls();
    void createComponents(std::unique_ptr<PlayerBackend> backend);
    void setTabOrder();
    // Opens entry CurrentTrack and plays it, as Previous and Next do.
    void playCurrentEntry();
    // Plays entry index and goes on through the playlist from it, as Play starts the playlist.
    void playFromEntry(int index);
    // Every input the window plays is opened here; entry: the playlist entry it is, -1 for none.
    void openInput(const std::string& path, int32_t entry = -1);
    // The entry that plays carries its note ("playing", "paused") for assistive technology.
    void markPlayingEntry();
    // Every Stop the window sends goes here.
    void stopEngine();
    // Where the input plays, in slider positions and their fraction: where the slider's steps
    // count from; nullopt while nothing plays.
    std::optional<double> sliderOrigin() const;
    // The slider's value for a screen reader: "1:23 of 4:05".
    std::string sliderValueText() const;
    // The controls the window's size cuts off are hidden: no Tab stop, no screen reader reaches them.
    void fitControlsToWindow();
    std::vector<QPointer<QWidget>> cutOff_;
    // The playlist entry the input was opened from, -1 for none; the edits keep it on its entry.
    int32_t playingEntry_ = -1;

    // Playback was stopped (Stop, or the engine's stop) and the input rewound: until the next
    // input is opened, a time code at the start shows no time remaining.
    bool rewound_ = false;
    // A Stop was sent and its stopped state has not come yet; an input opened since then
    // overtook it, so that state, when it comes, is old news: the new input plays.
    bool stopAwaited_ = false;
    bool stopOvertaken_ = false;
};

// The main window of the running program.
extern TForm1* Form1;

// Outer heights of the window: the whole layout, and the player panel alone.
inline constexpr int kFullHeight = 405;
inline constexpr int kPlayerOnlyHeight = 140;

// The window's client area and the non-client height of the stored layout (405 - 359).
inline constexpr int kClientWidth = 467;
inline constexpr int kClientHeight = 359;
inline constexpr int kNonClientHeight = kFullHeight - kClientHeight;
