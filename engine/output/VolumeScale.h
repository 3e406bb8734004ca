// The volume a person sees and sets is on the desktop mixers' scale (wpctl, pactl's percent, the
// panels' sliders, MPRIS): the amplitude is the volume cubed, so that equal steps sound about
// equally loud and one number means one loudness on every output. The outputs work in amplitude:
// a sound server's stream volume, the gain applied to the samples.
#pragma once

#include <algorithm>
#include <cmath>

namespace engine {

// A volume a person may ask for: 0 for a negative volume or NaN (silence), at most 1 (as
// decoded).
inline double ClampVolume(double volume)
{
    return volume > 0 ? std::min(volume, 1.0) : 0.0;
}

// The amplitude a volume asks for, of the volume clamped as above.
inline double AmplitudeOfVolume(double volume)
{
    const double v = ClampVolume(volume);
    return v * v * v;
}

// The volume of an amplitude: 0 for a negative amplitude or NaN; above 1 where a sound server
// amplifies.
inline double VolumeOfAmplitude(double amplitude)
{
    if (!(amplitude > 0))
        return 0.0;
    return std::cbrt(amplitude);
}

} // namespace engine
