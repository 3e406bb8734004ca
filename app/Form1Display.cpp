// TForm1: the track display from the engine's notifications, and seeking with the slider.
#include "Form1.h"

#include "Texts.h"

#include <algorithm>
#include <climits>

void TForm1::XaudioPlayerNotifyInputName(TObject*, const std::string& Name)
{
    TitleLabel->SetCaption(Name);
    Notice->Say(Name);
    // An input that cannot be opened shows its own name with nothing of the track before it,
    // so the person sees which one failed and why the list went on.
    if (XaudioPlayer->InputUnplayable()) {
        TimeCode->SetCaption("");
        StatsLabel->SetCaption("");
        DurationCode->SetCaption("");
        TrackBar1->SetPosition(0);
    }
    if (OnInputDetails)
        OnInputDetails();
}

void TForm1::XaudioPlayerNotifyInputStreamInfo(TObject*, uint8_t Level, uint8_t Layer, uint16_t Bitrate,
                                               uint16_t Frequency, uint8_t)
{
    StatsLabel->SetCaption(StreamText(Level, Layer, Bitrate, Frequency));
}

void TForm1::XaudioPlayerNotifyInputDuration(TObject*, uint32_t Duration)
{
    TrackDuration = Duration;
    DurationCode->SetCaption(DurationText(Duration));
    if (OnInputDetails)
        OnInputDetails();
}

void TForm1::XaudioPlayerNotifyInputTimecode(TObject*, uint8_t Hours, uint8_t Minutes, uint8_t Seconds, uint8_t)
{
    if (mnuElapsed->Checked()) {
        TimeCode->SetCaption(TimeText(Hours, Minutes, Seconds));
        return;
    }
    // Past the known duration (a new input before its duration arrives, or a short duration)
    // nothing remains: 00:00:00 rather than a wrapped-around count. Nor does anything remain of
    // a stopped track: the engine's answer to the rewind after a stop must not show it whole.
    const uint32_t elapsed = uint32_t(Hours) * 3600 + uint32_t(Minutes) * 60 + Seconds;
    const bool atRest = rewound_ && elapsed == 0;
    const uint32_t remaining = atRest || elapsed > TrackDuration ? 0 : TrackDuration - elapsed;
    TimeCode->SetCaption(DurationText(remaining));
}

void TForm1::XaudioPlayerNotifyInputPosition(TObject*, uint32_t Offset, uint32_t)
{
    // The slider clamps to its range; the program's setting never raises its change event.
    TrackBar1->SetPosition(int(std::min<uint32_t>(Offset, INT_MAX)));
}

void TForm1::TrackBar1Change(TObject*)
{
    XaudioPlayer->InputSeek(uint32_t(TrackBar1->Position()), uint32_t(TrackBar1->Max()));
    PlayingPosition.Seeked(XaudioPlayer->InputLength() * uint64_t(std::max(TrackBar1->Position(), 0))
                           / uint64_t(std::max(TrackBar1->Max(), 1)));
    if (OnSliderSeek)
        OnSliderSeek();
}

void TForm1::mnuElapsedClick(TObject*)
{
    TimeCode->SetTitle("Time elapsed");
    mnuElapsed->SetChecked(true);
    PupElapsed->SetChecked(true);
    mnuRemain->SetChecked(false);
    PupRemain->SetChecked(false);
}

void TForm1::mnuRemainClick(TObject*)
{
    TimeCode->SetTitle("Time remaining");
    mnuElapsed->SetChecked(false);
    PupElapsed->SetChecked(false);
    mnuRemain->SetChecked(true);
    PupRemain->SetChecked(true);
}
