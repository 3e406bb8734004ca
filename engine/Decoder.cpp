#include "Decoder.h"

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

ssize_t readFile(void* handle, void* buffer, size_t bytes)
{
    std::FILE* f = static_cast<std::FILE*>(handle);
    const size_t n = std::fread(buffer, 1, bytes, f);
    return n == 0 && std::ferror(f) ? -1 : ssize_t(n);
}

off_t seekFile(void* handle, off_t offset, int whence)
{
    std::FILE* f = static_cast<std::FILE*>(handle);
    return fseeko(f, offset, whence) == 0 ? ftello(f) : off_t(-1);
}

std::string trimmed(const char* text, size_t size)
{
    size_t n = strnlen(text, size);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0'))
        --n;
    return std::string(text, n);
}

// ID3v1 text is Latin-1; the program's texts are UTF-8.
std::string latin1ToUtf8(const std::string& s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string fromMpgString(const mpg123_string* s)
{
    if (!s || !s->p || s->fill == 0)
        return {};
    return trimmed(s->p, s->fill);
}

std::string tagName(mpg123_handle* mh)
{
    mpg123_id3v1* v1 = nullptr;
    mpg123_id3v2* v2 = nullptr;
    if (mpg123_id3(mh, &v1, &v2) != MPG123_OK)
        return {};
    std::string title, artist;
    if (v2) {
        title = fromMpgString(v2->title);
        artist = fromMpgString(v2->artist);
    }
    if (title.empty() && v1) {
        title = latin1ToUtf8(trimmed(v1->title, sizeof v1->title));
        if (artist.empty())
            artist = latin1ToUtf8(trimmed(v1->artist, sizeof v1->artist));
    }
    if (title.empty())
        return {};
    return artist.empty() ? title : artist + " - " + title;
}

// The title, artist and album tags for the desktop's media controls: ID3v2 where it has the
// field, else ID3v1.
void readTags(mpg123_handle* mh, std::string& title, std::string& artist, std::string& album)
{
    mpg123_id3v1* v1 = nullptr;
    mpg123_id3v2* v2 = nullptr;
    if (mpg123_id3(mh, &v1, &v2) != MPG123_OK)
        return;
    if (v2) {
        title = fromMpgString(v2->title);
        artist = fromMpgString(v2->artist);
        album = fromMpgString(v2->album);
    }
    if (v1 && title.empty())
        title = latin1ToUtf8(trimmed(v1->title, sizeof v1->title));
    if (v1 && artist.empty())
        artist = latin1ToUtf8(trimmed(v1->artist, sizeof v1->artist));
    if (v1 && album.empty())
        album = latin1ToUtf8(trimmed(v1->album, sizeof v1->album));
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
    d->scanner_ = std::make_unique<FrameScanner>(fd);

    d->file_ = fdopen(fd, "rb");
    if (!d->file_) {
        error = std::strerror(errno);
        return nullptr;
    }
    d->fd_ = -1;   // the stream owns it now
    std::setvbuf(d->file_, nullptr, _IOFBF, kReadBuffer);
    if (!d->openStream(false, error)) {
        // The library trusts a frame only once the next one follows it. A file that holds just
        // one frame, as a walk over its headers finds, is read without that check.
        FrameScanner scan(fd);
        if (!scan.Step(kOneFrameWalk) || scan.Result().Frames != 1 || scan.Result().HeaderFrame
            || fseeko(d->file_, 0, SEEK_SET) != 0 || !d->openStream(true, error))
            return nullptr;
    }
    mpg123_handle* mh = d->mh_;

    // Until the frame scan is done: the header's or the library's estimate, the frame's bit rate.
    d->length_ = std::max<int64_t>(mpg123_length(mh), 0);
    mpg123_frameinfo fi{};
    mpg123_info(mh, &fi);
    d->averageBitrate_ = uint16_t(fi.bitrate);
    d->updateInfo();

    d->name_ = tagName(mh);
    readTags(mh, d->title_, d->artist_, d->album_);
    if (d->name_.empty())
        d->name_ = BaseName(path);
    if (d->title_.empty())
        d->title_ = BaseName(path);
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
    // Garbage of any length inside a stream is skipped up to the next frame.
    mpg123_param(mh_, MPG123_RESYNC_LIMIT, -1, 0);
    mpg123_format_none(mh_);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(mh_, rates[i], MPG123_STEREO, MPG123_ENC_SIGNED_16);
    mpg123_replace_reader_handle(mh_, readFile, seekFile, nullptr);
    if (mpg123_open_handle(mh_, file_) != MPG123_OK) {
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
        std::vector<off_t> offsets(scan.Offsets.begin(), scan.Offsets.end());
        mpg123_set_index(mh_, offsets.data(), 1, offsets.size());
    } else {
        // Frame sizes not in the headers (free format): the library walks the stream itself,
        // and decoding goes on exactly where it stood.
        mpg123_scan(mh_);
        mpg123_seek(mh_, off_t(position_), SEEK_SET);
    }
    const int64_t headerLength = std::max<int64_t>(mpg123_length(mh_), 0);
    const bool headerConfirmed = scan.HeaderFrame && scan.HeaderFrameCount >= 0
        && std::llabs(scan.HeaderFrameCount - scan.Frames) <= 1;
    length_ = !scanUsable || headerConfirmed ? headerLength : scan.Frames * scan.SamplesPerFrame;

    const double seconds = format_.Rate > 0 ? double(length_) / double(format_.Rate) : 0.0;
    const int64_t audioBytes = scanUsable ? scan.AudioBytes : fileSize_;
    if (scanUsable && !scan.BitrateVaries)
        averageBitrate_ = uint16_t(scan.FirstBitrate);
    else if (seconds > 0)
        averageBitrate_ = uint16_t(std::lround(double(audioBytes) * 8.0 / seconds / 1000.0));
    updateInfo();
    scanner_.reset();
    measured_ = true;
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

void Decoder::updateInfo()
{
    mpg123_frameinfo fi{};
    if (mpg123_info(mh_, &fi) != MPG123_OK)
        return;
    info_.Level = fi.version == MPG123_1_0 ? 1 : 2;
    info_.Layer = uint8_t(fi.layer);
    info_.Bitrate = averageBitrate_;
    info_.Frequency = uint16_t(fi.rate);
    info_.Mode = uint8_t(fi.mode);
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
            updateInfo();
            // A copy: the library's buffer changes when the frame scan finishes mid-stream.
            const auto* first = reinterpret_cast<const int16_t*>(audio);
            buffer_.assign(first, first + bytes / sizeof(int16_t));
            pcm = buffer_.data();
            frames = bytes / (sizeof(int16_t) * size_t(format_.Channels));
            position_ += int64_t(frames);
            return Result::Frame;
        }
        if (r == MPG123_NEW_FORMAT)
            continue;
        if (r == MPG123_DONE || ++errorsInRow_ > kMaxErrorsInRow)
            return Result::Done;
    }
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
    Measure();   // exact seeks need the whole index
    sample = std::clamp<int64_t>(sample, 0, length_);
    const off_t r = mpg123_seek(mh_, off_t(sample), SEEK_SET);
    if (r >= 0)
        position_ = r;
    return position_;
}

} // namespace engine
