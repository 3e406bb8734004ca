// A fast walk over the MPEG audio frame headers of a file, without decoding. It gives the exact
// frame count where a file has no Xing or Info header (or a wrong one), the average bit rate,
// and the offsets of all frames for the decoder's seek index.
#pragma once

#include <cstdint>
#include <vector>

namespace engine {

struct FrameScan {
    int64_t Frames = 0;           // complete audio frames (a Xing/Info/VBRI header frame not counted)
    int64_t SamplesPerFrame = 0;
    int64_t AudioBytes = 0;       // bytes of the counted frames
    bool FreeFormat = false;      // frame sizes not in the headers: counts are not known
    bool BitrateVaries = false;
    int FirstBitrate = 0;         // kbit/s of the first audio frame
    bool HeaderFrame = false;     // a Xing, Info or VBRI frame leads the stream
    int64_t HeaderFrameCount = -1;  // the frame count it states, -1 when it states none
    std::vector<int64_t> Offsets;   // file offset of each counted frame
};

// Scans the open file descriptor from its start; reads with pread, so the file offset is untouched.
FrameScan ScanFrames(int fd);

} // namespace engine
