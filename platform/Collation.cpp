#include "platform/Collation.h"

#include "platform/LastError.h"
#include "platform/Text.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

namespace platform {

namespace {

// The text as the collator sees it; bytes that are not UTF-8 become U+FFFD, and the byte
// comparison of the upper-case forms then breaks the tie.
QString collationText(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

QCollator& collator(bool ignoreCase)
{
    thread_local QCollator insensitive = [] {
        QCollator c(QLocale::system());
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    thread_local QCollator sensitive = [] {
        QCollator c(QLocale::system());
        c.setCaseSensitivity(Qt::CaseSensitive);
        return c;
    }();
    return ignoreCase ? insensitive : sensitive;
}

int byteCompare(std::string_view a, std::string_view b)
{
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The order of two texts ignoring case whose upper-case forms ua and ub differ: the collator's,
// and where it sees no difference the byte order of the upper-case forms.
int orderOfDiffering(const std::string& ua, const QString& a, const std::string& ub, const QString& b)
{
    int c = collator(true).compare(a, b);
    if (c == 0)
        c = byteCompare(ua, ub);
    return c < 0 ? -1 : 1;
}

} // namespace

CaseInsensitiveKey::CaseInsensitiveKey(std::string_view text)
    : upper_(CharUpper(text)), text_(collationText(text))
{
}

int CaseInsensitiveKey::Compare(const CaseInsensitiveKey& other) const
{
    return upper_ == other.upper_ ? 0 : orderOfDiffering(upper_, text_, other.upper_, other.text_);
}

int lstrcmpiA(std::string_view a, std::string_view b)
{
    const std::string ua = CharUpper(a);
    const std::string ub = CharUpper(b);
    return ua == ub ? 0 : orderOfDiffering(ua, collationText(a), ub, collationText(b));
}

int CompareStringA(uint32_t, uint32_t flags, std::string_view a, int lengthA, std::string_view b, int lengthB)
{
    if (flags & ~NORM_IGNORECASE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto cut = [](std::string_view s, int length) {
        if (length < 0) {
            const size_t nul = s.find('\0');
            return nul == std::string_view::npos ? s : s.substr(0, nul);
        }
        return s.substr(0, std::min(s.size(), size_t(length)));
    };
    a = cut(a, lengthA);
    b = cut(b, lengthB);
    int c;
    if (flags & NORM_IGNORECASE) {
        c = lstrcmpiA(a, b);
    } else {
        c = collator(false).compare(collationText(a), collationText(b));
        if (c == 0)
            c = byteCompare(a, b);
    }
    return c < 0 ? CSTR_LESS_THAN : (c == 0 ? CSTR_EQUAL : CSTR_GREATER_THAN);
}

} // namespace platform
