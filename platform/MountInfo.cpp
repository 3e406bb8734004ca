/*
 * Reads the kernel's mount table as text and turns each well-formed line into a MountEntry. A line
 * is split at its blanks first and its path fields are unescaped afterwards; the other order would
 * cut a path at a blank of its own. Lines that do not parse are skipped, and the rest are kept in
 * table order.
 */
#include "platform/MountInfo.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

std::vector<std::string_view> splitBlanks(std::string_view line)
{
    // The fields are views into line, so they last only as long as the text given to
    // ParseMountInfo.
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ')
            ++i;
        if (i > start)
            fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

template <typename T>
bool toNumber(std::string_view s, T& out)
{
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole field must be digits of the number: "12a" and an empty field both fail.
    return ec == std::errc() && p == s.data() + s.size();
}

} // namespace

std::string ReadMountTable()
{
    const char* file = std::getenv("QUILLO_MOUNTINFO");
    // A variable that is set but empty counts as unset. A file that cannot be opened yields an
    // empty string, hence no mounts.
    std::ifstream in(file && *file ? file : "/proc/self/mountinfo", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string UnescapeMountField(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view oct = field.substr(i + 1, 3);
            // A first digit of at most 3 keeps the value within a byte. "\040" gives 0 * 64 + 4 *
            // 8 + 0 = 32, a blank; a backslash without such digits is copied as it stands.
            if (oct[0] >= '0' && oct[0] <= '3' && oct[1] >= '0' && oct[1] <= '7'
                && oct[2] >= '0' && oct[2] <= '7') {
                out += char((oct[0] - '0') * 64 + (oct[1] - '0') * 8 + (oct[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::vector<MountEntry> ParseMountInfo(std::string_view text)
{
    std::vector<MountEntry> mounts;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;

        const auto f = splitBlanks(line);
        // Six fixed fields, optional fields, the separator and three more.
        size_t sep = 6;
        while (sep < f.size() && f[sep] != "-")
            ++sep;
        // With no optional fields the separator is at index 6, so nine fields are the least; super
        // options, the tenth, may be absent. A missing separator leaves sep past the end and fails
        // here too.
        if (f.size() < 6 || sep + 2 >= f.size())
            continue;
        MountEntry m;
        const size_t colon = f[2].find(':');
        // The colon is checked before the field is cut around it: "8:1" gives major 8 and minor 1.
        if (!toNumber(f[0], m.id) || !toNumber(f[1], m.parentId) || colon == std::string_view::npos
            || !toNumber(f[2].substr(0, colon), m.major) || !toNumber(f[2].substr(colon + 1), m.minor))
            continue;
        m.root = UnescapeMountField(f[3]);
        m.mountPoint = UnescapeMountField(f[4]);
        m.options = std::string(f[5]);
        m.fsType = std::string(f[sep + 1]);
        m.source = UnescapeMountField(f[sep + 2]);
        if (sep + 3 < f.size())
            m.superOptions = std::string(f[sep + 3]);
        mounts.push_back(std::move(m));
    }
    return mounts;
}

} // namespace platform
