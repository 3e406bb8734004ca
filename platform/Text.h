// Upper case and UTF-8. Valid UTF-8 follows Unicode (simple case mapping, one code point to one
// code point); bytes that are not valid UTF-8 stay as they are, so names that are not UTF-8 keep
// their bytes. Comparisons in the user's locale are in Collation.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Returns s in upper case.
std::string CharUpper(std::string_view s);

// Converts text in place to upper case and returns its new length in bytes (a UTF-8 character
// can change length when its case changes, as 'ı' to 'I').
uint32_t CharUpperBuffA(std::string& text);

// Appends cp as UTF-8; a surrogate or a value beyond U+10FFFF, which UTF-8 cannot carry, as U+FFFD.
void AppendUtf8(std::string& out, char32_t cp);

// The simple upper-case mapping of one code point.
char32_t UpperCase(char32_t cp);

// The code points of s; each byte that is not part of well-formed UTF-8 becomes U+FFFD.
std::u32string CodePoints(std::string_view s);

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
