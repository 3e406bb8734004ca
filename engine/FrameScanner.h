// A fast walk over the MPEG audio frame headers of a file, without decoding. It gives the exact
// frame count where a file has no Xing or Info header (or a wrong one), the average bit rate,
// and the offsets of all frames for the decoder's seek index. The walk ends at the end of the
// file or at the first long run without a frame, so it never reads more than the stream holds.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace engine {

struct FrameScan {
    int64_t Frames = 0;           // complete audio frames (a Xing/Info/VBRI header frame not counted)
    int64_t SamplesPerFrame = 0;
    int64_t AudioBytes = 0;       // bytes of the counted frames
    bool FreeFormat = false;      // frame sizes not in the headers: counts are not known
    bool BitrateVaries = false;
    int FirstBitrate = 0;         // kbit/s of the first audio frame
    bool HeaderFrame = false;     // a Xing or Info frame leads the stream
    int64_t HeaderFrameCount = -1;  // the frame count it states, -1 when it states none
    std::vector<int64_t> Offsets;   // file offset of each counted frame
};

// Walks the open file descriptor from start (the stream's first frame), a piece at a time, so a long file on slow media
// never holds its caller for long; reads with pread, so the file offset is untouched.
class FrameScanner {
public:
    FrameScanner(int fd, int64_t start);
    ~FrameScanner();
    FrameScanner(const FrameScanner&) = delete;
    FrameScanner& operator=(const FrameScanner&) = delete;

    // Walks about bytes more of the file; true once the whole file is done.
    bool Step(size_t bytes);
    // A walk that ended at the end of the file goes on from its last frame (the file has grown);
    // false when it ended otherwise.
    bool Resume();
    const FrameScan& Result() const { return scan_; }

    class Reader;

private:
    std::unique_ptr<Reader> reader_;
    bool done_ = false;
    bool atEnd_ = false;    // done at the end of the file
    int64_t pos_;
    int64_t lastEnd_;       // where the last frame ended
    bool locked_ = false;
    uint32_t fixedBits_ = 0;
    FrameScan scan_;
};

// The whole walk at once.
FrameScan ScanFrames(int fd, int64_t start);

} // namespace engine
