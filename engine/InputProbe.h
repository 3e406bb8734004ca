// Whether a file holds MPEG audio, decided before any of it is decoded: a run of consecutive
// frames whose headers agree, each starting where the one before it ends, within a bounded
// look-ahead after the tags at its start. A container of another kind of audio is named by its
// signature. The probe reads at most the look-ahead, however large or sparse the file is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

struct Probe {
    bool Audio = false;
    int64_t Start = 0;      // the first frame of the stream (a Xing or Info frame included)
    bool FreeFormat = false;   // frame sizes not in the headers
    // The samples per channel that a VBRI header (skipped: the stream starts after it) states;
    // -1 without one.
    int64_t VbriSamples = -1;
    std::string Refusal;    // why the file is not played, when it is not
    std::vector<uint8_t> Head;   // the file's first bytes, as read
};

// Bytes after the tags within which the stream's first frame must start.
inline constexpr int64_t kProbeLookAhead = 1024 * 1024;

Probe ProbeInput(int fd, int64_t size);

// Where the ID3v2 tags at the start of a file end (0 when it has none).
int64_t SkipLeadingTags(int fd, int64_t size);

} // namespace engine
