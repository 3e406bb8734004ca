// The title, artist and album of an MPEG audio file, read from its tags as the desktop's tag
// readers do: ID3v2 (2.2 to 2.4, at the start or appended at the end), then APEv2, then ID3v1,
// field by field. Control characters in the text (line breaks, tabs, the C0 and C1 codes)
// become a space, so a title stays on one line. Reads only the tags, never the audio between.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

struct TagText {
    std::string Title;   // UTF-8; empty where no tag has the field
    std::string Artist;
    std::string Album;
};

// head: the file's first bytes where the caller has read them already (any number).
TagText ReadTags(int fd, int64_t size, const std::vector<uint8_t>& head = {});

// text with every control character replaced by a space, and trailing spaces removed.
std::string OneLine(const std::string& text);

} // namespace engine
