// One input: an MPEG audio file decoded by libmpg123 to interleaved signed 16-bit stereo at the
// stream's first sample rate (mono frames are doubled, a later rate change is resampled, so a
// stream keeps its speed and the output its format). Gapless trimming is on; the length comes
// from the Xing/Info header when a frame scan confirms it, otherwise from the scan itself. The
// scan runs in pieces (MeasureStep), so that playing can start before a long file is walked;
// until it is done, Length and the bit rate are estimates.
#pragma once

#include "output/AudioOutput.h"
#include "FrameScanner.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

typedef struct mpg123_handle_struct mpg123_handle;

namespace engine {

struct StreamInfo {
    uint8_t Level = 0;      // 1 MPEG-1, 2 MPEG-2 and MPEG-2.5
    uint8_t Layer = 0;
    uint16_t Bitrate = 0;   // kbit/s; the average for a variable rate
    uint16_t Frequency = 0;
    uint8_t Mode = 0;       // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    bool operator==(const StreamInfo&) const = default;
};

class Decoder {
public:
    // Opens path; nullptr with a short reason when it holds no playable MPEG audio.
    static std::unique_ptr<Decoder> Open(const std::string& path, std::string& error);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    AudioFormat Format() const { return format_; }
    int64_t Length() const { return length_; }           // samples per channel

    // Walks about bytes more of the file's frame headers; true once the length is exact.
    bool MeasureStep(size_t bytes);
    // A file that has grown since it was measured (a download) is measured again from where the
    // walk stopped: true when so, and Measured is false until MeasureStep has caught up.
    bool Follow();
    // Finishes the walk at once.
    void Measure();
    bool Measured() const { return measured_; }
    // "Artist - Title" from the tags when there is a title, else the file name without folder.
    const std::string& Name() const { return name_; }
    // The title tag, the file name without folder where there is none.
    const std::string& Title() const { return title_; }
    // The artist and album tags; empty where the tags have none.
    const std::string& Artist() const { return artist_; }
    const std::string& Album() const { return album_; }
    // The stream as it stands now (the first frame's before decoding starts).
    StreamInfo Info() const { return info_; }

    enum class Result { Frame, Done };
    // Decodes the next frame; pcm stays valid until the next call of Next or Seek. Damage inside
    // the stream is skipped up to the next frame, and the few frames after it come out silent,
    // so damage is never heard as noise; Done at the end, when the file cannot be read further,
    // or after a long run without a frame.
    Result Next(const int16_t*& pcm, size_t& frames);
    // Moves to sample position (clamped to the length; measures first unless it is 0); returns
    // where decoding will resume.
    int64_t Seek(int64_t sample);
    // The sample position of the next frame Next returns.
    int64_t Tell() const { return position_; }
    // Scales the frames decoded from now on (0 to 1); the library does it while it decodes,
    // so a volume costs no pass of its own over the audio.
    void SetVolume(double volume);

    // The file as the library reads it: from the stream's first frame on.
    struct Stream {
        std::FILE* File = nullptr;
        int64_t Start = 0;
    };

private:
    Decoder() = default;
    // Opens the library's stream on file_ from its start; oneFrame: without looking ahead to a
    // second frame.
    bool openStream(bool oneFrame, std::string& error);
    // Whether a frame header (or the end of the file, or a tag behind the audio) is at offset
    // of the stream, where the frame at frame ends.
    bool followedByFrame(int64_t frame, int64_t offset);
    // Returns the size of the current frame, header included.
    int updateInfo();

    mpg123_handle* mh_ = nullptr;
    int fd_ = -1;               // until file_ takes it over
    std::FILE* file_ = nullptr;
    Stream stream_;
    AudioFormat format_;
    int64_t length_ = 0;
    int64_t position_ = 0;
    std::string name_;
    std::string title_;
    std::string artist_;
    std::string album_;
    StreamInfo info_;
    uint16_t averageBitrate_ = 0;
    int errorsInRow_ = 0;
    int64_t fileSize_ = 0;
    std::vector<int16_t> buffer_;   // the frame Next handed out
    std::unique_ptr<FrameScanner> scanner_;
    bool measured_ = false;
    bool grown_ = false;
    int64_t nextFrame_ = -1;    // where the frame after the last one decoded starts, -1 not known
    size_t nextCounted_ = 0;    // where in the frame scan's offsets the next frame is likely
    int mutedFrames_ = 0;
    bool freeFormat_ = false;
    double volume_ = 1.0;
};

// The file name of a path without its folder.
std::string BaseName(const std::string& path);

} // namespace engine
