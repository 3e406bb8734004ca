// TForm1: where the track plays, as the slider's steps and a screen reader need it. The slider
// shows the last position the engine reported, which lags the sound by up to one step: a step
// counted from it would land behind where the person hears the track.
#include "Form1.h"

#include "Texts.h"

namespace {

constexpr uint64_t kMicroseconds = 1000000;

} // namespace

std::optional<double> TForm1::sliderOrigin() const
{
    const uint64_t length = XaudioPlayer->InputLength();
    if (length == 0 || StatusBar1->SimpleText() == "READY")
        return std::nullopt;
    const uint64_t at = PlayingPosition.Position(*XaudioPlayer, StatusBar1->SimpleText() == "PLAYING", length);
    return double(at) * TrackBar1->Max() / double(length);
}

std::string TForm1::sliderValueText() const
{
    const uint64_t length = XaudioPlayer->InputLength();
    uint64_t at = 0;
    if (StatusBar1->SimpleText() != "READY")
        at = PlayingPosition.Position(*XaudioPlayer, StatusBar1->SimpleText() == "PLAYING", length);
    return SpokenTime(uint32_t(at / kMicroseconds)) + " of " + SpokenTime(TrackDuration);
}
