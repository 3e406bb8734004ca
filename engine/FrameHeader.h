// The 4-byte header of an MPEG audio frame (MPEG-1, 2 and 2.5, layers I to III), read once here
// for everything that walks a stream without decoding it.
#pragma once

#include <cstdint>

namespace engine {

struct FrameHeader {
    int Version;      // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5 (as coded)
    int Layer;        // 1..3
    int Bitrate;      // kbit/s, 0 for free format
    int Rate;
    bool Mono;
    int Size;         // bytes, header included; 0 for free format
    int Samples;      // per channel
    uint32_t FixedBits;  // the fields that stay the same from frame to frame of one stream
};

// False when the 4 bytes at p are no valid frame header.
bool ParseFrameHeader(const uint8_t* p, FrameHeader& h);

// The size of the side information that follows the header of a layer III frame, where a
// Xing, Info or VBRI header frame keeps its tag.
int SideInfoSize(const FrameHeader& h);

} // namespace engine
