// Comparisons in the user's locale (its collation, through Qt's collator), ignoring case or not,
// as sorting names for a person needs them. Upper case itself is in Text.h.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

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


} // namespace platform
