// TForm1: playback control. The status text is both what the user sees and the state the Pause
// button decides on. Commands go to the engine without waiting; what the engine does comes back
// as notifications.
#include "Form1.h"

#include "toolkit/Application.h"
#include "toolkit/MessageBox.h"

using toolkit::ShowMessage;
using toolkit::TBusyCursor;

// Turns clicks into engine commands and advances from one track to the next when the input ends.
// Each way of starting a track goes through openInput, which also notes whether a stop is still
// unanswered. The notification handler relies on that note: it tells a late stopped state, which
// belongs to the previous input, from one that should return the window to READY. PlaylistMode
// decides whether the end of the input leads to the next entry or only to the same file.
void TForm1::openInput(const std::string& path, int32_t entry)
{
    playingEntry_ = entry;
    markPlayingEntry();
    stopOvertaken_ = stopAwaited_;
    XaudioPlayer->InputOpen(path);
    PlayingPosition.Opened();
    rewound_ = false;
    if (OnInputOpened)
        OnInputOpened(path);
}

void TForm1::markPlayingEntry()
{
    const std::string& status = StatusBar1->SimpleText();
    const char* note = status == "PLAYING" ? "playing" : status == "PAUSED" ? "paused" : "";
    ListView1->Items().SetNote(playingEntry_, note);
}

// The stop is now the newest command, so stopOvertaken_ is cleared and its stopped state will be
// acted on, unless openInput runs first.
void TForm1::stopEngine()
{
    XaudioPlayer->Stop();
    stopAwaited_ = true;
    stopOvertaken_ = false;
}

void TForm1::playCurrentEntry()
{
    openInput(ListView1->Items().Caption(CurrentTrack), CurrentTrack);
    XaudioPlayer->Play();
    BitBtn5->SetEnabled(false);
    StatusBar1->SetSimpleText("PLAYING");
}

void TForm1::BitBtn5Click(TObject*)
{
    TBusyCursor busy;
    CurrentTrack = 0;
    BitBtn4->SetEnabled(true);
    BitBtn8->SetEnabled(true);
    if (ListView1->Items().Count() == 0) {
        ShowMessage("Ooops...no files queued!");
        return;
    }
    playCurrentEntry();
    PlaylistMode = true;
}

void TForm1::Open1Click(TObject*)
{
    if (!OpenDialog->Execute())
        return;
    openInput(OpenDialog->FileName());
    XaudioPlayer->Play();
    BitBtn5->SetEnabled(false);
    StatusBar1->SetSimpleText("PLAYING");
    // With PlaylistMode off, the end of the input never reads CurrentTrack; it repeats the
    // dialog's file or stops.
    CurrentTrack = 0;
    PlaylistMode = false;
    BitBtn4->SetEnabled(false);
    BitBtn8->SetEnabled(false);
}

void TForm1::BitBtn6Click(TObject*)
{
    // With any other text, such as READY, the click does nothing.
    const std::string& status = StatusBar1->SimpleText();
    if (status == "PAUSED") {
        XaudioPlayer->Play();
        PlayingPosition.Resumed();
        StatusBar1->SetSimpleText("PLAYING");
    } else if (status == "PLAYING") {
        XaudioPlayer->Pause();
        StatusBar1->SetSimpleText("PAUSED");
    }
}

void TForm1::BitBtn7Click(TObject*)
{
    StatusBar1->SetSimpleText("STOPPED");
    stopEngine();
    XaudioPlayer->InputSeek(0, 1);
    XaudioPlayer->InputClose();
    XaudioPlayer->OutputReset();
    XaudioPlayer->OutputClose();
    TrackBar1->SetPosition(0);
    StatsLabel->SetCaption("-");
    TitleLabel->SetCaption("Track title");
    DurationCode->SetCaption("00:00:00");
    TimeCode->SetCaption("00:00:00");
    BitBtn5->SetEnabled(true);
    // READY is set without waiting for the engine. If a track is opened before the stopped state
    // arrives, openInput marks that state as overtaken.
    StatusBar1->SetSimpleText("READY");
    rewound_ = true;
}

void TForm1::BitBtn4Click(TObject*)
{
    if (CurrentTrack > 0) {
        --CurrentTrack;
        playCurrentEntry();
    } else {
        ShowMessage("Start of playlist reached! Can't go further.");
    }
}

void TForm1::BitBtn8Click(TObject*)
{
    // An empty list gives 0 < -1, so only the message appears. If deletions left CurrentTrack at
    // -1, the step goes to entry 0.
    if (CurrentTrack < ListView1->Items().Count() - 1) {
        ++CurrentTrack;
        playCurrentEntry();
    } else {
        ShowMessage("End of playlist reached! Can't go further.");
    }
}

void TForm1::playFromEntry(int index)
{
    CurrentTrack = index;
    BitBtn4->SetEnabled(true);
    BitBtn8->SetEnabled(true);
    playCurrentEntry();
    PlaylistMode = true;
}

void TForm1::ListView1DblClick(TObject*)
{
    const int row = ListView1->HitRow();
    if (row >= 0)
        playFromEntry(row);
}

void TForm1::XaudioPlayerNotifyPlayerState(TObject*, int State)
{
    const PlayerState state = PlayerState(State);
    // The engine reports in order: a state of the input that overtook a stop comes after the
    // stop's own stopped state, if that comes at all.
    const bool overtaken = stopOvertaken_;
    // When a stop was overtaken, whichever state comes first settles it. Without this, a stop that
    // never reported would make a later, genuine stopped state be ignored.
    if (state == PlayerState::Stopped || overtaken)
        stopAwaited_ = stopOvertaken_ = false;
    // This stopped state belongs to the earlier input; acting on it would rewind the new track and
    // close its output.
    if (state == PlayerState::Stopped && overtaken)
        return;
    if (state == PlayerState::Stopped) {
        XaudioPlayer->InputSeek(0, 1);
        BitBtn5->SetEnabled(true);
        StatusBar1->SetSimpleText("READY");
        rewound_ = true;
        XaudioPlayer->OutputClose();
        return;
    }
    if (state != PlayerState::EndOfInput)
        return;
    const bool repeat = SpeedBtn2->Down();
    if (!PlaylistMode) {
        if (repeat) {
            CurrentTrack = 0;
            openInput(OpenDialog->FileName());
            XaudioPlayer->Play();
        } else {
            stopEngine();
        }
        return;
    }
    const int count = ListView1->Items().Count();
    // With three entries, the end of entry 2 gives 3, which is past the list: repeat goes back to
    // 0, otherwise playback stops.
    ++CurrentTrack;
    if (CurrentTrack < count) {
        openInput(ListView1->Items().Caption(CurrentTrack), CurrentTrack);
        XaudioPlayer->Play();
    } else if (repeat) {
        CurrentTrack = 0;
        // The list may have been emptied while its track played, leaving nothing to repeat.
        if (count > 0) {
            openInput(ListView1->Items().Caption(0), 0);
            XaudioPlayer->Play();
        } else {
            stopEngine();
        }
    } else {
        CurrentTrack = 0;
        stopEngine();
    }
}
