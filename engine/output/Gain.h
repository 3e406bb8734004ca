// The volume applied to samples, for outputs without a volume of their own: applied as the audio
// leaves for the device, so that a change is heard once the device plays it, not after all that
// was decoded ahead.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace engine {

// Copies samples interleaved 16-bit samples from in to out, scaled by gain (0 to 1).
inline void ApplyGain(const int16_t* in, int16_t* out, size_t samples, float gain)
{
    if (gain >= 1.0F) {
        std::copy_n(in, samples, out);
        return;
    }
    for (size_t i = 0; i < samples; ++i)
        out[i] = int16_t(std::lrint(float(in[i]) * gain));
}

} // namespace engine
