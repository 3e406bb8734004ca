/*
 * Converts, upper-cases, cuts, checks and escapes UTF-8 text that may hold malformed bytes.
 * Reading goes through decodeUtf8, whose length of 0 marks a byte that starts no well-formed
 * sequence; cp means nothing then, so callers test the length first. Each caller treats such a
 * byte in its own way: CodePoints replaces it, CharUpper keeps it, IsValidUtf8 rejects the text
 * and terminalSafe writes it in octal.
 */
#include "platform/Text.h"

#include <unicode/uchar.h>

namespace platform {

namespace {

// Length of the well-formed UTF-8 sequence at s[i] and its code point; 0 when the bytes there
// are not one (overlong forms, surrogates and values above U+10FFFF included).
size_t decodeUtf8(std::string_view s, size_t i, char32_t& cp)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t len;
    char32_t min;
    // The high bits of the first byte give the length, and min is the smallest code point that
    // needs it. The bytes C0 AF decode to 0x2F, below 0x80, and are refused as overlong.
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
    else return 0;
    if (i + len > s.size())
        return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
        // sign.
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

} // namespace

void AppendUtf8(std::string& out, char32_t cp)
{
    // Surrogates and values past the end of Unicode have no UTF-8 form, so U+FFFD is written for
    // them.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        cp = 0xFFFD;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Maps one code point to one, so the German sharp s, whose capital form is two letters, stays as
// it is.
char32_t UpperCase(char32_t cp) { return char32_t(u_toupper(UChar32(cp))); }

std::u32string CodePoints(std::string_view s)
{
    std::u32string out;
    out.reserve(s.size());
    char32_t cp;
    for (size_t i = 0; i < s.size();) {
        const size_t len = decodeUtf8(s, i, cp);
        out += len ? cp : U'\uFFFD';
        // Stepping a single byte past a bad one lets decoding pick up again at the next
        // well-formed character.
        i += len ? len : 1;
    }
    return out;
}

std::string CharUpper(std::string_view s)
{
    // ASCII, as most names are, is changed in place; from the first other byte on, character by
    // character.
    std::string out(s);
    size_t i = 0;
    for (; i < out.size(); ++i) {
        const auto b = static_cast<unsigned char>(out[i]);
        if (b >= 0x80)
            break;
        if (b >= 'a' && b <= 'z')
            out[i] = char(b - 32);
    }
    if (i == out.size())
        return out;
    out.resize(i);
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out += (b >= 'a' && b <= 'z') ? char(b - 32) : char(b);
            ++i;
            continue;
        }
        char32_t cp;
        const size_t len = decodeUtf8(s, i, cp);
        if (len == 0) {
            // A malformed byte is kept, so a name in another encoding does not lose it.
            out += char(b);
            ++i;
            continue;
        }
        AppendUtf8(out, UpperCase(cp));
        i += len;
    }
    return out;
}

uint32_t CharUpperBuffA(std::string& text)
{
    text = CharUpper(text);
    return uint32_t(text.size());
}

std::string CutText(std::string_view s, size_t maxBytes)
{
    if (s.size() <= maxBytes)
        return std::string(s);
    // When the byte after the cut continues a well-formed character, cut before that character.
    size_t n = maxBytes;
    size_t start = n;
    // Goes back over at most three continuation bytes, as many as a character can have. s[start]
    // exists because s is longer than maxBytes.
    while (start > 0 && n - start < 3 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
        --start;
    char32_t cp;
    const size_t len = decodeUtf8(s, start, cp);
    // Cutting "aé" (61 C3 A9) at 2 finds the character at 1 reaching to 3, so just "a" is left.
    // Malformed bytes are cut at maxBytes itself.
    if (start < n && len > 0 && start + len > n)
        n = start;
    return std::string(s.substr(0, n));
}

bool IsValidUtf8(std::string_view s)
{
    size_t i = 0;
    char32_t cp;
    while (i < s.size()) {
        const size_t len = decodeUtf8(s, i, cp);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

namespace {

std::string terminalSafe(std::string_view name, bool escapeBackslash)
{
    std::string out;
    out.reserve(name.size());
    // Always three digits, so that a digit following in the name is not read as part of the
    // escape: 0x1B gives \033.
    const auto octal = [&out](unsigned char c) {
        out += '\\';
        out += char('0' + (c >> 6));
        out += char('0' + ((c >> 3) & 7));
        out += char('0' + (c & 7));
    };
    size_t i = 0;
    char32_t cp;
    while (i < name.size()) {
        const size_t len = decodeUtf8(name, i, cp);
        if (len == 0) {
            octal(static_cast<unsigned char>(name[i++]));
            continue;
        }
        // Doubling tells a backslash of the name from one that begins an escape; TerminalSafeLine
        // leaves it single.
        if (cp == '\\' && escapeBackslash) {
            out += "\\\\";
        } else if (cp < 0x20 || cp == 0x7f) {
            static constexpr const char* kNamed = "abtnvfr";
            if (cp >= '\a' && cp <= '\r') {
                out += '\\';
                // The codes 7 to 13 are in the order of the letters in kNamed: a line feed, 10,
                // picks index 3, "n".
                out += kNamed[cp - '\a'];
            } else {
                octal(static_cast<unsigned char>(cp));
            }
        } else if (cp >= 0x80 && cp <= 0x9f) {
            // These are control characters too, two bytes long in UTF-8, and each byte is escaped:
            // U+009B becomes \302\233.
            for (size_t k = 0; k < len; ++k)
                octal(static_cast<unsigned char>(name[i + k]));
        } else {
            out.append(name.substr(i, len));
        }
        i += len;
    }
    return out;
}

} // namespace

std::string TerminalSafe(std::string_view name) { return terminalSafe(name, true); }

std::string TerminalSafeLine(std::string_view line) { return terminalSafe(line, false); }

} // namespace platform
