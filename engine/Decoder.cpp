#include "Decoder.h"

#include "FrameHeader.h"
#include "InputProbe.h"
#include "TagReader.h"

#include <mpg123.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace engine {

namespace {

// Read errors in a row after which a stream counts as ended (a vanished or unreadable file).
constexpr int kMaxErrorsInRow = 8;
// The decoder reads a few hundred bytes at a time; a stdio buffer turns that into large reads.
constexpr size_t kReadBuffer = 64 * 1024;
// Enough to walk past the largest frame and an ID3v1 tag behind it.
constexpr size_t kOneFrameWalk = 8 * 1024;

// Frames that come out silent after a break in the stream (a resync past damage), besides the
// frame at the break: they still draw on the bit reservoir that the damage spoilt. So a false
// sync in damaged data is heard only once four frames in a row have chained to it.
constexpr int kMutedAfterBreak = 3;

ssize_t readFile(void* handle, void* buffer, size_t bytes)
{
    std::FILE* f = static_cast<Decoder::Stream*>(handle)->File;
    const size_t n = std::fread(buffer, 1, bytes, f);
    return n == 0 && std::ferror(f) ? -1 : ssize_t(n);
}

// The library sees the file from the stream's first frame on.
off_t seekFile(void* handle, off_t offset, int whence)
{
    const auto* s = static_cast<Decoder::Stream*>(handle);
    if (whence == SEEK_SET)
        offset += off_t(s->Start);
    return fseeko(s->File, offset, whence) == 0 ? ftello(s->File) - off_t(s->Start) : off_t(-1);
}

} // namespace

std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::unique_ptr<Decoder> Decoder::Open(const std::string& path, std::string& error)
{
    static std::once_flag initOnce;
    std::call_once(initOnce, [] { mpg123_init(); });

    // Only a regular file is opened (a FIFO, a socket or a device named like a song is not),
    // and opening never waits: the name may have been swapped for a FIFO in between.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return nullptr;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<Decoder> d(new Decoder);
    d->fd_ = fd;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (st.st_size == 0) {
        error = "empty file";
        return nullptr;
    }
    d->fileSize_ = int64_t(st.st_size);
    const Probe probe = ProbeInput(fd, d->fileSize_);
    if (!probe.Audio) {
        error = probe.Refusal;
        return nullptr;
    }
    d->stream_.Start = probe.Start;
    d->freeFormat_ = probe.FreeFormat;
    d->scanner_ = std::make_unique<FrameScanner>(fd, probe.Start);

    d->file_ = fdopen(fd, "rb");
    if (!d->file_) {
        error = std::strerror(errno);
        return nullptr;
    }
    d->fd_ = -1;   // the stream owns it now
    d->stream_.File = d->file_;
    std::setvbuf(d->file_, nullptr, _IOFBF, kReadBuffer);
    if ((probe.Start != 0 && fseeko(d->file_, off_t(probe.Start), SEEK_SET) != 0) || !d->openStream(false, error)) {
        // The library trusts a frame only once the next one follows it. A file that holds just
        // one frame, as a walk over its headers finds, is read without that check.
        FrameScanner scan(fd, probe.Start);
        if (!scan.Step(kOneFrameWalk) || scan.Result().Frames != 1 || scan.Result().HeaderFrame
            || fseeko(d->file_, off_t(probe.Start), SEEK_SET) != 0 || !d->openStream(true, error))
            return nullptr;
    }
    mpg123_handle* mh = d->mh_;

    // Until the frame scan is done: the header's or the library's estimate, the frame's bit rate.
    d->length_ = probe.VbriSamples > 0 ? probe.VbriSamples : std::max<int64_t>(mpg123_length(mh), 0);
    mpg123_frameinfo fi{};
    mpg123_info(mh, &fi);
    d->averageBitrate_ = uint16_t(fi.bitrate);
    d->updateInfo();

    const TagText tags = ReadTags(fd, d->fileSize_, probe.Head);
    d->artist_ = tags.Artist;
    d->album_ = tags.Album;
    d->title_ = tags.Title.empty() ? BaseName(path) : tags.Title;
    if (tags.Title.empty())
        d->name_ = BaseName(path);
    else
        d->name_ = tags.Artist.empty() ? tags.Title : tags.Artist + " - " + tags.Title;
    return d;
}

bool Decoder::openStream(bool oneFrame, std::string& error)
{
    if (mh_) {
        mpg123_close(mh_);
        mpg123_delete(mh_);
    }
    int err = MPG123_OK;
    mh_ = mpg123_new(nullptr, &err);
    if (!mh_) {
        error = mpg123_plain_strerror(err);
        return false;
    }
    if (volume_ != 1.0)
        mpg123_volume(mh_, volume_);
    mpg123_param(mh_, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET | (oneFrame ? MPG123_NO_READAHEAD : 0), 0);
    // Damage inside a stream is skipped up to the next frame, as far as the probe looks for
    // the first one; a longer run without a frame ends the stream.
    mpg123_param(mh_, MPG123_RESYNC_LIMIT, long(kProbeLookAhead), 0);
    mpg123_format_none(mh_);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(mh_, rates[i], MPG123_STEREO, MPG123_ENC_SIGNED_16);
    mpg123_replace_reader_handle(mh_, readFile, seekFile, nullptr);
    if (mpg123_open_handle(mh_, &stream_) != MPG123_OK) {
        error = mpg123_strerror(mh_);
        return false;
    }
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(mh_, &rate, &channels, &encoding) != MPG123_OK) {
        error = "no MPEG audio frames";
        return false;
    }
    // The first frame's rate holds for the whole input.
    mpg123_format_none(mh_);
    mpg123_format(mh_, rate, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    format_ = {rate, 2};
    return true;
}

bool Decoder::MeasureStep(size_t bytes)
{
    if (measured_)
        return true;
    if (!scanner_->Step(bytes))
        return false;
    const FrameScan& scan = scanner_->Result();
    const bool scanUsable = !scan.FreeFormat && scan.Frames > 0;
    if (scanUsable) {
        std::vector<off_t> offsets(scan.Offsets.size());
        std::transform(scan.Offsets.begin(), scan.Offsets.end(), offsets.begin(),
                       [start = stream_.Start](int64_t offset) { return off_t(offset - start); });
        mpg123_set_index(mh_, offsets.data(), 1, offsets.size());
    } else {
        // Frame sizes not in the headers (free format): the library walks the stream itself,
        // and decoding goes on exactly where it stood.
        mpg123_scan(mh_);
        mpg123_seek(mh_, off_t(position_), SEEK_SET);
    }
    const int64_t headerLength = std::max<int64_t>(mpg123_length(mh_), 0);
    // A file that has grown since it was opened is being written: its header's promise holds
    // when it has one, else what it holds so far.
    const bool headerConfirmed = scan.HeaderFrame && scan.HeaderFrameCount >= 0
        && (std::llabs(scan.HeaderFrameCount - scan.Frames) <= 1 || (grown_ && scan.HeaderFrameCount > scan.Frames));
    length_ = !scanUsable || headerConfirmed ? headerLength : scan.Frames * scan.SamplesPerFrame;

    const double seconds = format_.Rate > 0 ? double(length_) / double(format_.Rate) : 0.0;
    const int64_t audioBytes = scanUsable ? scan.AudioBytes : fileSize_;
    if (scanUsable && !scan.BitrateVaries)
        averageBitrate_ = uint16_t(scan.FirstBitrate);
    else if (seconds > 0)
        averageBitrate_ = uint16_t(std::lround(double(audioBytes) * 8.0 / seconds / 1000.0));
    updateInfo();
    measured_ = true;
    return true;
}

bool Decoder::Follow()
{
    struct stat st {};
    if (!measured_ || !file_ || fstat(fileno(file_), &st) != 0 || int64_t(st.st_size) <= fileSize_)
        return false;
    fileSize_ = int64_t(st.st_size);
    mpg123_set_filesize(mh_, off_t(fileSize_ - stream_.Start));
    if (!scanner_->Resume())
        return false;
    grown_ = true;
    measured_ = false;
    return true;
}

void Decoder::Measure()
{
    while (!MeasureStep(SIZE_MAX)) {
    }
}

Decoder::~Decoder()
{
    if (mh_) {
        mpg123_close(mh_);
        mpg123_delete(mh_);
    }
    if (file_)
        std::fclose(file_);
    if (fd_ >= 0)
        ::close(fd_);
}

int Decoder::updateInfo()
{
    mpg123_frameinfo fi{};
    if (mpg123_info(mh_, &fi) != MPG123_OK)
        return 0;
    info_.Level = fi.version == MPG123_1_0 ? 1 : 2;
    info_.Layer = uint8_t(fi.layer);
    info_.Bitrate = averageBitrate_;
    info_.Frequency = uint16_t(fi.rate);
    info_.Mode = uint8_t(fi.mode);
    return fi.framesize;
}

Decoder::Result Decoder::Next(const int16_t*& pcm, size_t& frames)
{
    for (;;) {
        off_t num = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int r = mpg123_decode_frame(mh_, &num, &audio, &bytes);
        if (r == MPG123_OK) {
            errorsInRow_ = 0;
            if (bytes == 0)
                continue;
            const int frameSize = updateInfo();
            // A frame that does not start where the last one ended follows a break. In free
            // format the library's frame size is a guess: breaks are not known there.
            const int64_t at = int64_t(mpg123_framepos(mh_));
            if (nextFrame_ >= 0 && at != nextFrame_)
                mutedFrames_ = kMutedAfterBreak + 1;
            nextFrame_ = -1;
            if (!freeFormat_) {
                nextFrame_ = at + frameSize;
                // A frame that no frame follows is cut short by damage: what it holds is not
                // its own.
                if (!followedByFrame(at, nextFrame_))
                    mutedFrames_ = std::max(mutedFrames_, 1);
            }
            // A copy: the library's buffer changes when the frame scan finishes mid-stream.
            const auto* first = reinterpret_cast<const int16_t*>(audio);
            buffer_.assign(first, first + bytes / sizeof(int16_t));
            if (mutedFrames_ > 0) {
                --mutedFrames_;
                std::fill(buffer_.begin(), buffer_.end(), int16_t(0));
            }
            pcm = buffer_.data();
            frames = bytes / (sizeof(int16_t) * size_t(format_.Channels));
            position_ += int64_t(frames);
            return Result::Frame;
        }
        if (r == MPG123_NEW_FORMAT)
            continue;
        if (r == MPG123_DONE || r == MPG123_RESYNC_FAIL || ++errorsInRow_ > kMaxErrorsInRow)
            return Result::Done;
    }
}

bool Decoder::followedByFrame(int64_t frame, int64_t offset)
{
    // The frame scan counted only frames that a frame follows: once it is done, it knows.
    // Frames come in order, so the one after the last found is looked at first.
    if (measured_) {
        const std::vector<int64_t>& counted = scanner_->Result().Offsets;
        const int64_t at = stream_.Start + frame;
        if (nextCounted_ < counted.size() && counted[nextCounted_] == at) {
            ++nextCounted_;
            return true;
        }
        const auto found = std::lower_bound(counted.begin(), counted.end(), at);
        if (found != counted.end() && *found == at) {
            nextCounted_ = size_t(found - counted.begin()) + 1;
            return true;
        }
    }
    uint8_t p[4];
    if (pread(fileno(file_), p, sizeof p, off_t(stream_.Start + offset)) < ssize_t(sizeof p))
        return true;   // the end of the file
    FrameHeader h;
    return ParseFrameHeader(p, h) || std::memcmp(p, "TAG", 3) == 0 || std::memcmp(p, "APET", 4) == 0
        || std::memcmp(p, "ID3", 3) == 0 || std::memcmp(p, "LYRI", 4) == 0;
}

void Decoder::SetVolume(double volume)
{
    if (volume == volume_)
        return;
    volume_ = volume;
    mpg123_volume(mh_, volume);
}

int64_t Decoder::Seek(int64_t sample)
{
    // Exact seeks need the whole index; the start needs none, so a Stop never waits for a walk
    // over a long file.
    if (sample > 0)
        Measure();
    sample = std::clamp<int64_t>(sample, 0, length_);
    const off_t r = mpg123_seek(mh_, off_t(sample), SEEK_SET);
    if (r >= 0)
        position_ = r;
    nextFrame_ = -1;
    return position_;
}

} // namespace engine
