#include "FrameScanner.h"

#include "FrameHeader.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace engine {

namespace {

// A run this long without a frame ends the walk: what follows is no longer the stream (the
// zeros of a sparse file, a file's other data).
constexpr int64_t kLongestGap = 1024 * 1024;

} // namespace

// The stream in memory windows: pread-backed, so a huge file is read once in large blocks.
class FrameScanner::Reader {
public:
    explicit Reader(int fd) : fd_(fd) {}

    // Forgets what it read and gives its memory back; bytes appended since are seen afterwards.
    void reset()
    {
        std::vector<uint8_t>().swap(buf_);
        base_ = 0;
        eof_ = false;
    }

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

// Whether a valid header of the same stream sits at pos (or the file ends there, or an ID3v1
// tag that ends it).
bool chainsTo(Reader& r, int64_t pos, uint32_t fixedBits)
{
    const uint8_t* p = r.at(pos, 4);
    if (!p)
        return true;
    if (std::memcmp(p, "TAG", 3) == 0 && r.at(pos, kId3v1Size) && !r.at(pos + kId3v1Size, 1))
        return true;
    FrameHeader h;
    return ParseFrameHeader(p, h) && h.FixedBits == fixedBits && h.Size > 0;
}

void readHeaderFrame(const uint8_t* p, const FrameHeader& h, FrameScan& scan)
{
    const uint8_t* x = p + 4 + SideInfoSize(h);
    if (h.Layer == 3 && (std::memcmp(x, "Xing", 4) == 0 || std::memcmp(x, "Info", 4) == 0)) {
        scan.HeaderFrame = true;
        if (x[7] & 1)
            scan.HeaderFrameCount = (int64_t(x[8]) << 24) | (x[9] << 16) | (x[10] << 8) | x[11];
    }
}

} // namespace

FrameScanner::FrameScanner(int fd, int64_t start) : reader_(std::make_unique<Reader>(fd)), pos_(start), lastEnd_(start)
{
}

FrameScanner::~FrameScanner() = default;

bool FrameScanner::Step(size_t bytes)
{
    Reader& r = *reader_;
    if (done_)
        return true;
    const int64_t stop = bytes >= size_t(INT64_MAX) - size_t(pos_) ? INT64_MAX : pos_ + int64_t(bytes);
    while (pos_ < stop) {
        if (pos_ - lastEnd_ > kLongestGap) {
            done_ = true;
            break;
        }
        const uint8_t* p = r.at(pos_, 4);
        if (!p) {
            done_ = atEnd_ = true;
            break;
        }
        FrameHeader h;
        const bool valid = ParseFrameHeader(p, h) && (!locked_ || h.FixedBits == fixedBits_);
        if (valid && h.Size == 0) {
            scan_.FreeFormat = true;
            done_ = true;
            break;
        }
        // A frame counts when the next header follows it; otherwise this is a false sync or
        // garbage, and the walk moves on byte by byte to the next frame.
        if (!valid || !chainsTo(r, pos_ + h.Size, h.FixedBits)) {
            ++pos_;
            continue;
        }
        const uint8_t* whole = r.at(pos_, size_t(h.Size));
        if (!whole) {
            done_ = atEnd_ = true;   // an incomplete last frame
            break;
        }
        if (!locked_) {
            locked_ = true;
            fixedBits_ = h.FixedBits;
            scan_.SamplesPerFrame = h.Samples;
            if (h.Size >= 64)
                readHeaderFrame(whole, h, scan_);
            if (scan_.HeaderFrame) {
                pos_ = lastEnd_ = pos_ + h.Size;
                continue;
            }
        }
        if (scan_.Frames == 0)
            scan_.FirstBitrate = h.Bitrate;
        else if (h.Bitrate != scan_.FirstBitrate)
            scan_.BitrateVaries = true;
        scan_.Offsets.push_back(pos_);
        ++scan_.Frames;
        scan_.AudioBytes += h.Size;
        pos_ = lastEnd_ = pos_ + h.Size;
    }
    if (done_)
        reader_->reset();
    return done_;
}

bool FrameScanner::Resume()
{
    if (!done_ || !atEnd_)
        return false;
    done_ = atEnd_ = false;
    return true;
}

FrameScan ScanFrames(int fd, int64_t start)
{
    FrameScanner scanner(fd, start);
    while (!scanner.Step(SIZE_MAX)) {
    }
    return scanner.Result();
}

} // namespace engine
