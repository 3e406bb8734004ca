/*
 * Turns the four header bytes of an MPEG audio frame into rates and sizes by table lookup and
 * integer arithmetic, keeping no state. Walks over a file step from frame to frame by the Size
 * computed here and compare FixedBits to stay within one stream. SideInfoSize relies on a header
 * that ParseFrameHeader has accepted.
 */
#include "FrameHeader.h"

namespace engine {

namespace {

// Index 0 yields 0, the mark of free format; index 15 is refused before the lookup.
constexpr int kBitrates[2][3][16] = {
    // MPEG-1: layer I, II, III
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    // MPEG-2 and 2.5: layer I, II, III
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
constexpr int kRates[3] = {44100, 48000, 32000};

} // namespace

bool ParseFrameHeader(const uint8_t* p, FrameHeader& h)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return false;
    const int version = (p[1] >> 3) & 3;
    const int layerBits = (p[1] >> 1) & 3;
    const int bitrateIndex = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    // The reserved emphasis is not refused: the decoder plays such frames.
    if (version == 1 || layerBits == 0 || bitrateIndex == 15 || rateIndex == 3)
        return false;
    h.Version = version;
    h.Layer = 4 - layerBits;
    const bool mpeg1 = version == 3;
    h.Bitrate = kBitrates[mpeg1 ? 0 : 1][h.Layer - 1][bitrateIndex];
    // MPEG-2 halves the rate and MPEG-2.5 quarters it: 44100 becomes 22050 or 11025.
    h.Rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    h.Mono = (p[3] >> 6) == 3;
    const int padding = (p[2] >> 1) & 1;
    if (h.Layer == 1) {
        h.Samples = 384;
        h.Size = h.Bitrate ? (12 * h.Bitrate * 1000 / h.Rate + padding) * 4 : 0;
    } else {
        h.Samples = (h.Layer == 3 && !mpeg1) ? 576 : 1152;
        // Layer III, MPEG-1, 128 kbit/s at 44100 Hz: 144 * 128000 / 44100 gives 417 bytes, 418
        // with padding.
        h.Size = h.Bitrate ? (h.Samples / 8) * h.Bitrate * 1000 / h.Rate + padding : 0;
    }
    // Version, layer, protection and sample rate.
    h.FixedBits = uint32_t(p[1]) << 8 | (p[2] & 0x0C);
    return true;
}

int SideInfoSize(const FrameHeader& h)
{
    return h.Version == 3 ? (h.Mono ? 17 : 32) : (h.Mono ? 9 : 17);
}

} // namespace engine
