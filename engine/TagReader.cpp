/*
 * Collects title, artist and album from the ID3v2, APEv2 and ID3v1 tags of an open file. ReadTags
 * asks a FileBytes for byte ranges at the places where tags can stand, and the parsers turn them
 * into UTF-8 text. Fields are filled through setOnce, which leaves a filled one alone, so the
 * order of the calls in ReadTags is the order of precedence: ID3v2 in front first, ID3v1 last.
 * Frame and item sizes are checked against the bytes in hand; one that does not fit ends that tag,
 * and the text found before it is kept.
 */
#include "TagReader.h"

#include "platform/Text.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace engine {

namespace {

// More of an ID3v2 tag than this is not read (pictures come in front of the text at times, but
// never this much of them).
constexpr int64_t kLongestTag = 16 * 1024 * 1024;
constexpr int64_t kId3v1Size = 128;
constexpr int64_t kApeFooterSize = 32;

// Reads up to n bytes at pos without moving the descriptor's file offset. pread may deliver less
// than asked, hence the loop; at the end of the file or on an error the result is shorter than n,
// so callers check its size. A negative n gives an empty result.
std::vector<uint8_t> readAt(int fd, int64_t pos, int64_t n)
{
    std::vector<uint8_t> out(size_t(std::max<int64_t>(n, 0)));
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t r = pread(fd, out.data() + got, out.size() - got, off_t(pos + int64_t(got)));
        if (r <= 0)
            break;
        got += size_t(r);
    }
    out.resize(got);
    return out;
}

// The file's bytes, with its end read once: the tags behind the audio are all looked for there.
class FileBytes {
public:
    // Only a reference to head is kept, so the caller's vector must outlive this object.
    FileBytes(int fd, int64_t size, const std::vector<uint8_t>& head)
        : fd_(fd), head_(head), tailStart_(std::max<int64_t>(0, size - kTail))
    {
        tail_ = readAt(fd, tailStart_, size - tailStart_);
    }
    // Tries the head, then the tail, and goes to the file only for a range that neither holds
    // completely. pos must not be negative, since it is used as an offset into the vectors.
    std::vector<uint8_t> read(int64_t pos, int64_t n) const
    {
        if (pos + n <= int64_t(head_.size()))
            return std::vector<uint8_t>(head_.begin() + pos, head_.begin() + (pos + n));
        if (pos >= tailStart_ && pos + n <= tailStart_ + int64_t(tail_.size()))
            return std::vector<uint8_t>(tail_.begin() + (pos - tailStart_), tail_.begin() + (pos - tailStart_ + n));
        return readAt(fd_, pos, n);
    }

private:
    // An ID3v1 tag, an APEv2 footer and an ID3v2 footer.
    static constexpr int64_t kTail = kId3v1Size + kApeFooterSize + 10 + 86;
    int fd_;
    const std::vector<uint8_t>& head_;
    int64_t tailStart_;
    std::vector<uint8_t> tail_;
};

// Seven bits count in each byte: 00 00 02 01 is 2 * 128 + 1 = 257. A byte with its top bit set
// would spill into its neighbour's bits, so the tag readers refuse such header sizes first.
uint32_t syncsafe(const uint8_t* p) { return uint32_t(p[0]) << 21 | p[1] << 14 | p[2] << 7 | p[3]; }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

std::string latin1(const uint8_t* p, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n && p[i]; ++i)
        platform::AppendUtf8(out, p[i]);
    return out;
}

// Stops at the first NUL unit and ignores an odd last byte. A surrogate pair becomes one
// character: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
std::string utf16(const uint8_t* p, size_t n, bool bigEndian)
{
    std::string out;
    for (size_t i = 0; i + 1 < n; i += 2) {
        uint32_t c = bigEndian ? uint32_t(p[i] << 8 | p[i + 1]) : uint32_t(p[i] | p[i + 1] << 8);
        if (c == 0)
            break;
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < n) {
            const uint32_t low = bigEndian ? uint32_t(p[i + 2] << 8 | p[i + 3]) : uint32_t(p[i + 2] | p[i + 3] << 8);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        platform::AppendUtf8(out, c);
    }
    return out;
}

// The first value of an ID3v2 text frame.
std::string id3Text(const uint8_t* p, size_t n)
{
    // The first byte names the encoding and the text follows it. Encoding 1 carries a byte order
    // mark; without one the text is taken as little-endian. The UTF-8 case needs strnlen because a
    // frame's text need not end with a NUL.
    if (n == 0)
        return {};
    const uint8_t encoding = p[0];
    ++p;
    --n;
    switch (encoding) {
    case 0:
        return latin1(p, n);
    case 1:
        if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF)
            return utf16(p + 2, n - 2, true);
        if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE)
            return utf16(p + 2, n - 2, false);
        return utf16(p, n, false);
    case 2:
        return utf16(p, n, true);
    case 3:
        return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n));
    default:
        return {};
    }
}

// Drops the 00 that was inserted after each FF, so FF 00 E0 becomes FF E0. It works in place: the
// write position never passes the read position.
void undoUnsynchronisation(std::vector<uint8_t>& b, size_t from = 0)
{
    size_t out = from;
    for (size_t i = from; i < b.size(); ++i) {
        b[out++] = b[i];
        if (b[i] == 0xFF && i + 1 < b.size() && b[i + 1] == 0x00)
            ++i;
    }
    b.resize(out);
}

// Zero padding fails this test, which is how the frame loop in readId3v2 finds the end of the
// frames.
bool isFrameId(const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (!((p[i] >= 'A' && p[i] <= 'Z') || (p[i] >= '0' && p[i] <= '9')))
            return false;
    return true;
}

// The first value that is not blank wins. OneLine trims trailing spaces, so a value of spaces
// alone leaves the field empty for a later source.
void setOnce(std::string& field, std::string value)
{
    if (field.empty())
        field = OneLine(value);
}

// One ID3v2 tag: the 10-byte header at h, its body (after the header) in body.
void readId3v2(const uint8_t* h, std::vector<uint8_t> body, TagText& tags)
{
    const int version = h[3];
    const uint8_t flags = h[5];
    if (version < 2 || version > 4)
        return;
    // Up to 2.3 the flag covers the whole body, so it has to be undone before any size is read. In
    // 2.4 it is undone frame by frame below, because the sizes there count the bytes as stored.
    if (version < 4 && (flags & 0x80))
        undoUnsynchronisation(body);
    size_t pos = 0;
    // With a stored size of 6 the frames start at 10 in version 2.3 and at 6 in 2.4. A start
    // beyond the body simply keeps the loop from running.
    if (version >= 3 && (flags & 0x40) && body.size() >= 4) {
        // The extended header: its size counts itself in 2.4, not in 2.3.
        pos = version == 4 ? syncsafe(body.data()) : be32(body.data()) + 4;
    }
    // A 2.2 frame header is a three-letter id and a three-byte size; later versions have four of
    // each and two flag bytes.
    const size_t idSize = version == 2 ? 3 : 4;
    const size_t headerSize = version == 2 ? 6 : 10;
    TagText found;
    while (pos + headerSize <= body.size() && isFrameId(&body[pos], idSize)) {
        const uint8_t* f = &body[pos];
        size_t size = 0;
        if (version == 2) {
            size = size_t(f[3]) << 16 | f[4] << 8 | f[5];
        } else if (version == 3) {
            size = be32(f + 4);
        } else {
            // Some encoders write 2.4 frame sizes as plain numbers, as 2.3 did: where the
            // syncsafe reading does not land on the next frame and the plain one does, take it.
            size = syncsafe(f + 4);
            const size_t plain = be32(f + 4);
            // A size lands well when it ends exactly at the end of the body, at another frame id
            // or at zero padding.
            const auto landsWell = [&](size_t s) {
                const size_t next = pos + headerSize + s;
                return next == body.size() || (next + 4 <= body.size() && (isFrameId(&body[next], 4) || body[next] == 0));
            };
            // A top bit rules out syncsafe at once: 00 00 00 C8 can only be a plain 200. 00 00 01
            // 01 could be 129 or 257, so there the landing decides, and syncsafe is kept unless
            // only the plain size lands well.
            if ((f[4] | f[5] | f[6] | f[7]) & 0x80 || (!landsWell(size) && landsWell(plain)))
                size = plain;
        }
        const size_t start = pos + headerSize;
        // The loop condition guarantees start <= body.size(), so the subtraction cannot wrap.
        if (size > body.size() - start)
            break;
        std::vector<uint8_t> data(body.begin() + long(start), body.begin() + long(start + size));
        bool readable = true;
        if (version == 3)
            readable = (f[9] & 0xC0) == 0;   // not compressed, not encrypted
        if (version == 4) {
            const uint8_t format = f[9];
            // Compressed or encrypted frames are passed over, but their size still moves pos on.
            // Bit 0x01 announces a four-byte length in front of the data, which must go or its
            // first byte would be read as the text encoding.
            readable = (format & 0x0C) == 0;
            if (format & 0x01)
                data.erase(data.begin(), data.begin() + std::min<long>(4, long(data.size())));
            if ((format & 0x02) || (flags & 0x80))
                undoUnsynchronisation(data);
        }
        const std::string id(reinterpret_cast<const char*>(f), idSize);
        if (readable) {
            if (id == "TIT2" || id == "TT2")
                setOnce(found.Title, id3Text(data.data(), data.size()));
            else if (id == "TPE1" || id == "TP1")
                setOnce(found.Artist, id3Text(data.data(), data.size()));
            else if (id == "TALB" || id == "TAL")
                setOnce(found.Album, id3Text(data.data(), data.size()));
        }
        pos = start + size;
    }
    setOnce(tags.Title, found.Title);
    setOnce(tags.Artist, found.Artist);
    setOnce(tags.Album, found.Album);
}

void readId3v2At(const FileBytes& file, int64_t pos, int64_t size, TagText& tags)
{
    const std::vector<uint8_t> h = file.read(pos, 10);
    if (h.size() < 10 || std::memcmp(h.data(), "ID3", 3) != 0 || (h[6] | h[7] | h[8] | h[9]) & 0x80)
        return;
    // size is where the tag's room ends, not its length: the file's end for a tag in front, the
    // footer's end for an appended one. A longer tag is cut, and its complete frames are still
    // read.
    const int64_t length = std::min<int64_t>({int64_t(syncsafe(&h[6])), kLongestTag, size - pos - 10});
    readId3v2(h.data(), file.read(pos + 10, length), tags);
}

// An ID3v2 tag appended behind the audio ends with a footer ("3DI") at end.
void readAppendedId3v2(const FileBytes& file, int64_t end, TagText& tags)
{
    if (end < 20)
        return;
    const std::vector<uint8_t> f = file.read(end - 10, 10);
    if (f.size() < 10 || std::memcmp(f.data(), "3DI", 3) != 0 || (f[6] | f[7] | f[8] | f[9]) & 0x80)
        return;
    // The stored size leaves out the header and the footer, ten bytes each. With end at 1000 and a
    // size of 300 the tag starts at 680.
    const int64_t start = end - 20 - int64_t(syncsafe(&f[6]));
    if (start >= 0)
        readId3v2At(file, start, end, tags);
}

// An APEv2 tag ends with its footer at end; returns where the tag starts (end when there is none).
int64_t readApe(const FileBytes& file, int64_t end, TagText& tags)
{
    if (end < kApeFooterSize)
        return end;
    const std::vector<uint8_t> f = file.read(end - kApeFooterSize, kApeFooterSize);
    if (f.size() < size_t(kApeFooterSize) || std::memcmp(f.data(), "APETAGEX", 8) != 0)
        return end;
    const int64_t size = le32(&f[12]);   // the items and the footer
    const uint32_t count = le32(&f[16]);
    const bool hasHeader = f[23] & 0x80;
    // The size includes the footer, so less than 32 is impossible; the upper limit keeps the read
    // inside the file and the allocation bounded.
    if (size < kApeFooterSize || size > std::min<int64_t>(end, kLongestTag))
        return end;
    const std::vector<uint8_t> items = file.read(end - size, size - kApeFooterSize);
    TagText found;
    size_t pos = 0;
    // An item is a four-byte value size, four bytes of flags, a key ended by a NUL, then the
    // value. Nine bytes are therefore the least that can hold one.
    for (uint32_t i = 0; i < count && pos + 9 <= items.size(); ++i) {
        const uint32_t valueSize = le32(&items[pos]);
        const uint32_t itemFlags = le32(&items[pos + 4]);
        const size_t keyStart = pos + 8;
        const void* nul = std::memchr(&items[keyStart], 0, items.size() - keyStart);
        if (!nul)
            break;
        const size_t keyEnd = size_t(static_cast<const uint8_t*>(nul) - items.data());
        if (valueSize > items.size() - keyEnd - 1)
            break;
        std::string key(reinterpret_cast<const char*>(&items[keyStart]), keyEnd - keyStart);
        // APE keys are compared without regard to case.
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        const std::string value(reinterpret_cast<const char*>(&items[keyEnd + 1]), valueSize);
        if ((itemFlags & 0x06) == 0) {   // text, not binary data or a link
            // A value may be a list separated by NULs; only its first entry is used.
            const std::string first = value.substr(0, value.find('\0'));
            if (key == "title")
                setOnce(found.Title, first);
            else if (key == "artist")
                setOnce(found.Artist, first);
            else if (key == "album")
                setOnce(found.Album, first);
        }
        pos = keyEnd + 1 + valueSize;
    }
    setOnce(tags.Title, found.Title);
    setOnce(tags.Artist, found.Artist);
    setOnce(tags.Album, found.Album);
    // The size does not count the header. A tag of size 200 ending at 5000 starts at 4768 with a
    // header and at 4800 without. The result rests on the footer alone, so it holds even where the
    // items broke off early.
    return end - size - (hasHeader ? kApeFooterSize : 0);
}

std::string id3v1Field(const uint8_t* p, size_t n)
{
    // ID3v1 text is Latin-1, padded with NULs or spaces.
    std::vector<uint8_t> field(p, p + n);
    // These bytes are control characters in Latin-1, so they become spaces.
    for (auto& c : field)
        if (c >= 0x80 && c < 0xA0)
            c = ' ';
    return latin1(field.data(), field.size());
}

} // namespace

// Makes text fit for one line: control characters become spaces and trailing spaces go, so "A\nB "
// gives "A B". Other bytes of UTF-8 sequences are copied unchanged, and leading spaces stay.
std::string OneLine(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            out += ' ';
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80
                   && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            out += ' ';   // a C1 control in UTF-8
            ++i;
        } else {
            out += char(c);
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

TagText ReadTags(int fd, int64_t size, const std::vector<uint8_t>& head)
{
    TagText tags;
    const FileBytes file(fd, size, head);
    readId3v2At(file, 0, size, tags);
    int64_t end = size;
    std::vector<uint8_t> v1;
    // v1 stays filled only when the tag is there, and end then moves in front of it, since the
    // other tags are looked for by their footers directly before end.
    if (size >= kId3v1Size) {
        v1 = file.read(size - kId3v1Size, kId3v1Size);
        if (v1.size() == size_t(kId3v1Size) && std::memcmp(v1.data(), "TAG", 3) == 0)
            end -= kId3v1Size;
        else
            v1.clear();
    }
    // Behind the audio: an appended ID3v2 tag and an APEv2 tag, in either order, then ID3v1.
    TagText appended;
    readAppendedId3v2(file, end, appended);
    const int64_t beforeApe = readApe(file, end, appended);
    // An APE tag is at least 32 bytes long, so a changed position means one was found. The ID3v2
    // tag before it goes straight into tags, ahead of the merge below, and so wins over the APE
    // text.
    if (beforeApe != end)
        readAppendedId3v2(file, beforeApe, tags);
    setOnce(tags.Title, appended.Title);
    setOnce(tags.Artist, appended.Artist);
    setOnce(tags.Album, appended.Album);
    // ID3v1 comes last because its fields hold at most 30 bytes and may cut a text that another
    // tag has in full.
    if (!v1.empty()) {
        setOnce(tags.Title, id3v1Field(&v1[3], 30));
        setOnce(tags.Artist, id3v1Field(&v1[33], 30));
        setOnce(tags.Album, id3v1Field(&v1[63], 30));
    }
    return tags;
}

} // namespace engine
