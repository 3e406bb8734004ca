#include "FrameScanner.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace engine {

namespace {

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

struct Header {
    int version;    // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5 (as coded)
    int layer;      // 1..3
    int bitrate;    // kbit/s, 0 for free format
    int rate;
    bool mono;
    int size;       // bytes, 0 for free format
    int samples;
    uint32_t fixedBits;  // the fields that stay the same from frame to frame
};

bool parseHeader(const uint8_t* p, Header& h)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return false;
    const int version = (p[1] >> 3) & 3;
    const int layerBits = (p[1] >> 1) & 3;
    const int bitrateIndex = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    if (version == 1 || layerBits == 0 || bitrateIndex == 15 || rateIndex == 3 || (p[3] & 3) == 2)
        return false;
    h.version = version;
    h.layer = 4 - layerBits;
    const bool mpeg1 = version == 3;
    h.bitrate = kBitrates[mpeg1 ? 0 : 1][h.layer - 1][bitrateIndex];
    h.rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    h.mono = (p[3] >> 6) == 3;
    const int padding = (p[2] >> 1) & 1;
    if (h.layer == 1) {
        h.samples = 384;
        h.size = h.bitrate ? (12 * h.bitrate * 1000 / h.rate + padding) * 4 : 0;
    } else {
        h.samples = (h.layer == 3 && !mpeg1) ? 576 : 1152;
        h.size = h.bitrate ? (h.samples / 8) * h.bitrate * 1000 / h.rate + padding : 0;
    }
    h.fixedBits = (uint32_t(p[1]) << 8 | (p[2] & 0x0C)) ;
    return true;
}

} // namespace

// The stream in memory windows: pread-backed, so a huge file is read once in large blocks.
class FrameScanner::Reader {
public:
    explicit Reader(int fd) : fd_(fd) {}

    // Makes bytes [pos, pos+n) available; returns a pointer or nullptr at the end of the file.
    const uint8_t* at(int64_t pos, size_t n)
    {
        if (pos < base_ || pos + int64_t(n) > base_ + int64_t(buf_.size())) {
            if (eof_ && pos + int64_t(n) > base_ + int64_t(buf_.size()) && pos >= base_)
                return nullptr;
            if (!fill(pos, n))
                return nullptr;
        }
        return buf_.data() + (pos - base_);
    }

private:
    bool fill(int64_t pos, size_t n)
    {
        const size_t want = std::max(n, kBlock);
        buf_.resize(want);
        size_t got = 0;
        while (got < want) {
            const ssize_t r = pread(fd_, buf_.data() + got, want - got, off_t(pos + int64_t(got)));
            if (r <= 0)
                break;
            got += size_t(r);
        }
        buf_.resize(got);
        base_ = pos;
        eof_ = got < want;
        return got >= n;
    }

    static constexpr size_t kBlock = 256 * 1024;
    int fd_;
    std::vector<uint8_t> buf_;
    int64_t base_ = 0;
    bool eof_ = false;
};

namespace {

using Reader = FrameScanner::Reader;

constexpr size_t kId3v1Size = 128;

int64_t skipId3v2(Reader& r, int64_t pos)
{
    for (;;) {
        const uint8_t* p = r.at(pos, 10);
        if (!p || std::memcmp(p, "ID3", 3) != 0 || (p[6] | p[7] | p[8] | p[9]) & 0x80)
            return pos;
        const int64_t size = (int64_t(p[6]) << 21) | (int64_t(p[7]) << 14) | (int64_t(p[8]) << 7) | p[9];
        pos += 10 + size + ((p[5] & 0x10) ? 10 : 0);
    }
}

// Whether a valid header of the same stream sits at pos (or the file ends there, or an ID3v1
// tag that ends it).
bool chainsTo(Reader& r, int64_t pos, uint32_t fixedBits)
{
    const uint8_t* p = r.at(pos, 4);
    if (!p)
        return true;
    if (std::memcmp(p, "TAG", 3) == 0 && r.at(pos, kId3v1Size) && !r.at(pos + kId3v1Size, 1))
        return true;
    Header h;
    return parseHeader(p, h) && h.fixedBits == fixedBits && h.size > 0;
}

void readHeaderFrame(const uint8_t* p, const Header& h, FrameScan& scan)
{
    const int sideInfo = h.version == 3 ? (h.mono ? 17 : 32) : (h.mono ? 9 : 17);
    const uint8_t* x = p + 4 + sideInfo;
    if (h.layer == 3 && (std::memcmp(x, "Xing", 4) == 0 || std::memcmp(x, "Info", 4) == 0)) {
        scan.HeaderFrame = true;
        if (x[7] & 1)
            scan.HeaderFrameCount = (int64_t(x[8]) << 24) | (x[9] << 16) | (x[10] << 8) | x[11];
    } else if (std::memcmp(p + 36, "VBRI", 4) == 0) {
        scan.HeaderFrame = true;
        scan.HeaderFrameCount = (int64_t(p[50]) << 24) | (p[51] << 16) | (p[52] << 8) | p[53];
    }
}

} // namespace

FrameScanner::FrameScanner(int fd) : reader_(std::make_unique<Reader>(fd))
{
}

FrameScanner::~FrameScanner() = default;

bool FrameScanner::Step(size_t bytes)
{
    Reader& r = *reader_;
    if (done_)
        return true;
    if (!started_) {
        started_ = true;
        pos_ = skipId3v2(r, 0);
    }
    const int64_t stop = bytes >= size_t(INT64_MAX) - size_t(pos_) ? INT64_MAX : pos_ + int64_t(bytes);
    while (pos_ < stop) {
        const uint8_t* p = r.at(pos_, 4);
        if (!p) {
            done_ = true;
            break;
        }
        Header h;
        const bool valid = parseHeader(p, h) && (!locked_ || h.fixedBits == fixedBits_);
        if (valid && h.size == 0) {
            scan_.FreeFormat = true;
            done_ = true;
            break;
        }
        // A frame counts when the next header follows it; otherwise this is a false sync or
        // garbage, and the walk moves on byte by byte to the next frame.
        if (!valid || !chainsTo(r, pos_ + h.size, h.fixedBits)) {
            ++pos_;
            continue;
        }
        const uint8_t* whole = r.at(pos_, size_t(h.size));
        if (!whole) {
            done_ = true;   // an incomplete last frame
            break;
        }
        if (!locked_) {
            locked_ = true;
            fixedBits_ = h.fixedBits;
            scan_.SamplesPerFrame = h.samples;
            if (h.size >= 64)
                readHeaderFrame(whole, h, scan_);
            if (scan_.HeaderFrame) {
                pos_ += h.size;
                continue;
            }
        }
        if (scan_.Frames == 0)
            scan_.FirstBitrate = h.bitrate;
        else if (h.bitrate != scan_.FirstBitrate)
            scan_.BitrateVaries = true;
        scan_.Offsets.push_back(pos_);
        ++scan_.Frames;
        scan_.AudioBytes += h.size;
        pos_ += h.size;
    }
    return done_;
}

FrameScan ScanFrames(int fd)
{
    FrameScanner scanner(fd);
    while (!scanner.Step(SIZE_MAX)) {
    }
    return scanner.Result();
}

} // namespace engine
