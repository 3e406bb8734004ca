// Upper case and comparisons ignoring case. Valid UTF-8 follows Unicode (simple case mapping,
// one code point to one code point); bytes that are not valid UTF-8 stay as they are, so names
// that are not UTF-8 keep their bytes. Sorting follows the user's locale.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Returns s in upper case.
std::string CharUpper(std::string_view s);

// Converts text in place to upper case and returns its new length in bytes (a UTF-8 character
// can change length when its case changes, as 'ı' to 'I').
uint32_t CharUpperBuffA(std::string& text);

// Locale-aware comparison ignoring case: < 0, 0 or > 0. Returns 0 only when both texts are equal
// in upper case, so it also serves as an equality test for paths.
int lstrcmpiA(std::string_view a, std::string_view b);

// A text prepared for many comparisons ignoring case, as in sorting: Compare of two keys gives
// the sign lstrcmpiA gives for their texts, without converting them again for every comparison.
class CaseInsensitiveKey {
public:
    explicit CaseInsensitiveKey(std::string_view text);
    int Compare(const CaseInsensitiveKey& other) const;

private:
    std::string upper_;
    QString text_;   // as the collator sees it
};

constexpr uint32_t LOCALE_USER_DEFAULT = 0x0400;
constexpr uint32_t NORM_IGNORECASE = 0x0001;
constexpr int CSTR_LESS_THAN = 1;
constexpr int CSTR_EQUAL = 2;
constexpr int CSTR_GREATER_THAN = 3;

// Compares two texts in the user's locale; with NORM_IGNORECASE ignoring case, else case
// decides ties. A length of -1 means the text runs to its first NUL or its end. Returns
// CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN; 0 with ERROR_INVALID_PARAMETER for flags
// other than NORM_IGNORECASE.
int CompareStringA(uint32_t locale, uint32_t flags, std::string_view a, int lengthA, std::string_view b, int lengthB);

// s cut to at most maxBytes bytes, never inside a UTF-8 character.
std::string CutText(std::string_view s, size_t maxBytes);

// True when s is well-formed UTF-8.
bool IsValidUtf8(std::string_view s);

// A name as `ls -b` shows it, safe to print to a terminal: control characters (C0, DEL and the
// C1 range U+0080 to U+009F) and bytes that are not valid UTF-8 as C escapes ("\n", "\033",
// "\302\233"), a backslash as "\\"; every other character as it is.
std::string TerminalSafe(std::string_view name);

// A line of text that names drive paths ("cannot play C:\MUSIC\A.MP3: ..."), safe to print to a
// terminal as TerminalSafe makes a name, but its backslashes, which are the paths' separators,
// as they are.
std::string TerminalSafeLine(std::string_view line);

} // namespace platform
