#include "InputProbe.h"

#include "FrameHeader.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace engine {

namespace {

// Frames in a row that make a stream: by chance, random bytes or PCM audio hold one header
// that points to a second one now and then, three in a row practically never (about once in
// 10^10 places; the look-ahead has 10^6).
constexpr int kChainFrames = 3;
// The largest frame: free format at its highest rate, layer I or II; and the largest whose
// size its header gives (layer II at 384 kbit/s and 32 kHz, padded).
constexpr int kLargestFrame = 4 * 1441 + 4;
constexpr int kLargestFixedFrame = 1729;
constexpr size_t kId3v1Size = 128;
constexpr int64_t kFirstRead = 8 * 1024;

std::vector<uint8_t> readAt(int fd, int64_t pos, size_t n)
{
    std::vector<uint8_t> out(n);
    size_t got = 0;
    while (got < n) {
        const ssize_t r = pread(fd, out.data() + got, n - got, off_t(pos + int64_t(got)));
        if (r <= 0)
            break;
        got += size_t(r);
    }
    out.resize(got);
    return out;
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The kinds of file that are not MPEG audio and that people name like it, by the bytes they
// start with; empty when the start names none of them.
std::string containerOf(const std::vector<uint8_t>& b)
{
    const auto at = [&](size_t pos, const char* sig) {
        const size_t n = std::strlen(sig);
        return b.size() >= pos + n && std::memcmp(b.data() + pos, sig, n) == 0;
    };
    if (at(0, "RIFF") && at(8, "WAVE")) {
        // A WAVE file may hold MPEG audio (format 0x55): that plays.
        for (size_t pos = 12; pos + 10 <= b.size();) {
            const uint32_t chunk = le32(&b[pos + 4]);
            if (std::memcmp(&b[pos], "fmt ", 4) == 0)
                return le16(&b[pos + 8]) == 0x55 ? std::string() : "a WAVE file of other audio than MPEG";
            if (chunk > b.size())
                break;
            pos += 8 + chunk + (chunk & 1);
        }
        return "a WAVE file of other audio than MPEG";
    }
    if (at(0, "RIFF"))
        return "a RIFF file, not MPEG audio";
    if (at(4, "ftyp"))
        return "an MP4 file, not MPEG audio";
    if (b.size() >= 2 && b[0] == 0xFF && (b[1] & 0xF6) == 0xF0)
        return "AAC audio (ADTS), not MPEG audio";
    if (at(0, "ADIF"))
        return "AAC audio (ADIF), not MPEG audio";
    if (at(0, "OggS"))
        return "an Ogg file, not MPEG audio";
    if (at(0, "fLaC"))
        return "FLAC audio, not MPEG audio";
    if (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC")))
        return "AIFF audio, not MPEG audio";
    if (at(0, ".snd"))
        return "Sun/NeXT (AU) audio, not MPEG audio";
    if (at(0, "\x1A\x45\xDF\xA3"))
        return "a Matroska or WebM file, not MPEG audio";
    if (at(0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"))
        return "an ASF (WMA) file, not MPEG audio";
    if (at(0, "caff"))
        return "a CAF file, not MPEG audio";
    if (at(0, "#!AMR"))
        return "AMR audio, not MPEG audio";
    if (at(0, "MAC "))
        return "Monkey's Audio, not MPEG audio";
    if (at(0, "wvpk"))
        return "WavPack audio, not MPEG audio";
    if (at(0, "MPCK") || at(0, "MP+"))
        return "Musepack audio, not MPEG audio";
    return {};
}

// What may end a stream: the end of the file or a tag behind the audio.
bool endsStream(const std::vector<uint8_t>& b, size_t pos, int64_t base, int64_t size)
{
    if (base + int64_t(pos) >= size)
        return true;
    const auto at = [&](const char* sig) {
        const size_t n = std::strlen(sig);
        return b.size() >= pos + n && std::memcmp(b.data() + pos, sig, n) == 0;
    };
    return (at("TAG") && base + int64_t(pos + kId3v1Size) == size) || at("APETAGEX") || at("ID3") || at("3DI")
        || at("LYRICSBEGIN");
}

bool agree(const FrameHeader& a, const FrameHeader& b)
{
    return a.FixedBits == b.FixedBits && a.Mono == b.Mono;
}

// Whether a chain of frames of the stream of first starts at pos; freeSize: the size of the
// first frame where the headers do not give it (free format).
bool chainFrom(const std::vector<uint8_t>& b, size_t pos, int64_t base, int64_t size, const FrameHeader& first, int freeSize)
{
    size_t at = pos;
    FrameHeader h = first;
    for (int n = 1; n < kChainFrames; ++n) {
        // Free-format frames differ by their padding slot only.
        const int slot = h.Layer == 1 ? 4 : 1;
        const int frameSize = h.Bitrate ? h.Size : freeSize + slot * (((b[at + 2] >> 1) & 1) - ((b[pos + 2] >> 1) & 1));
        at += size_t(frameSize);
        if (endsStream(b, at, base, size))
            return true;
        if (at + 4 > b.size())
            return false;
        FrameHeader next;
        if (!ParseFrameHeader(&b[at], next) || !agree(first, next) || (next.Bitrate == 0) != (first.Bitrate == 0))
            return false;
        h = next;
    }
    return true;
}

bool chainAt(const std::vector<uint8_t>& b, size_t pos, int64_t base, int64_t size)
{
    FrameHeader first;
    if (!ParseFrameHeader(&b[pos], first))
        return false;
    if (first.Bitrate)
        return chainFrom(b, pos, base, size, first, 0);
    // Free format: the frame ends at one of the next headers of the same stream; which one, the
    // chain that follows tells.
    for (size_t next = pos + 4; next + 4 <= b.size() && next - pos <= size_t(kLargestFrame); ++next) {
        FrameHeader n;
        if (b[next] == 0xFF && ParseFrameHeader(&b[next], n) && agree(first, n) && n.Bitrate == 0
            && chainFrom(b, pos, base, size, first, int(next - pos)))
            return true;
    }
    return false;
}

// A VBRI header frame is another encoder's VBR header, which the decoder does not know: the
// stream starts after it.
bool isVbriFrame(const std::vector<uint8_t>& b, size_t pos, const FrameHeader& h)
{
    return h.Layer == 3 && h.Size >= 64 && pos + 54 <= b.size() && std::memcmp(&b[pos + 36], "VBRI", 4) == 0;
}

} // namespace

int64_t SkipLeadingTags(int fd, int64_t size)
{
    int64_t pos = 0;
    while (pos + 10 <= size) {
        const std::vector<uint8_t> h = readAt(fd, pos, 10);
        if (h.size() < 10 || std::memcmp(h.data(), "ID3", 3) != 0 || (h[6] | h[7] | h[8] | h[9]) & 0x80)
            break;
        const int64_t tag = (int64_t(h[6]) << 21) | (int64_t(h[7]) << 14) | (int64_t(h[8]) << 7) | h[9];
        pos += 10 + tag + ((h[5] & 0x10) ? 10 : 0);
    }
    return pos;
}

Probe ProbeInput(int fd, int64_t size)
{
    Probe probe;
    // The first read serves a file without tags in front as it is.
    std::vector<uint8_t> b = readAt(fd, 0, size_t(std::min<int64_t>(size, kFirstRead)));
    probe.Head = b;
    const int64_t base = b.size() >= 3 && std::memcmp(b.data(), "ID3", 3) == 0 ? SkipLeadingTags(fd, size) : 0;
    if (base >= size) {
        probe.Refusal = "no MPEG audio frames";   // tags, or a tag that claims more than the file holds
        return probe;
    }
    // A stream nearly always starts at once: the look-ahead is read a small piece first, and
    // more only where a chain might run past what was read.
    const int64_t most = std::min<int64_t>(size - base, kProbeLookAhead + kChainFrames * kLargestFrame);
    size_t pos = 0;
    bool found = false;
    for (int64_t want = kFirstRead;; want *= 8) {
        if (base != 0 || want != kFirstRead)
            b = readAt(fd, base, size_t(std::min(want, most)));
        if (pos == 0) {
            probe.Refusal = containerOf(b);
            if (!probe.Refusal.empty())
                return probe;
        }
        const bool whole = int64_t(b.size()) < std::min(want, most) || int64_t(b.size()) >= most;
        bool more = false;
        for (; pos + 4 <= b.size() && pos < size_t(kProbeLookAhead); ++pos) {
            FrameHeader h;
            if (b[pos] != 0xFF || !ParseFrameHeader(&b[pos], h))
                continue;
            if (!whole && pos + size_t(kChainFrames * (h.Bitrate ? kLargestFixedFrame : kLargestFrame)) + 4 > b.size()) {
                more = true;
                break;
            }
            if ((found = chainAt(b, pos, base, size)))
                break;
        }
        if (!more)
            break;
    }
    if (found) {
        probe.Audio = true;
        probe.Start = base + int64_t(pos);
        FrameHeader h;
        ParseFrameHeader(&b[pos], h);
        probe.FreeFormat = h.Bitrate == 0;
        if (isVbriFrame(b, pos, h)) {
            probe.Start += h.Size;
            const uint8_t* count = &b[pos + 36 + 14];
            probe.VbriSamples = ((int64_t(count[0]) << 24) | (count[1] << 16) | (count[2] << 8) | count[3]) * h.Samples;
        }
        return probe;
    }
    probe.Refusal = "no MPEG audio frames";
    return probe;
}

} // namespace engine
