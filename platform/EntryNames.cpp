#include "platform/EntryNames.h"

#include "platform/Text.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace platform {

namespace {

constexpr size_t kHashDigits = 8;
constexpr size_t kMaxExtension = 16;   // bytes, the dot included

uint32_t fnv1a(std::string_view s)
{
    uint32_t h = 2166136261u;
    for (const unsigned char c : s) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// A name that can never stand for its entry in a drive path: "\" separates components there, and
// a name of the mangled form would be taken for another entry's mangled name.
bool ownNameNeverServes(std::string_view name)
{
    return name.find('\\') != std::string_view::npos || HasMangledForm(name);
}

// The member of a group of names alike ignoring case that the plain lookup of their upper-case
// form reaches: the one spelled that way, else the first in byte order.
uint32_t plainMember(const Listing& listing, const std::vector<uint32_t>& group, const std::string& upper)
{
    for (const uint32_t i : group)
        if (listing.entries[i].name == upper)
            return i;
    return group.front();
}

// The hash digits of a name of the mangled form.
uint32_t hashOf(std::string_view mangled)
{
    const size_t tilde = mangled.rfind('~');
    const std::string digits(mangled.substr(tilde + 1, kHashDigits));
    return uint32_t(std::strtoul(digits.c_str(), nullptr, 16));
}

// Whether entry is a mangled entry whose mangled name is upperMangled in upper case.
bool mangledAs(const Listing& listing, const Listing::Entry& entry, uint32_t hash, const std::string& upperMangled)
{
    return fnv1a(entry.name) == hash && IsMangled(listing, entry) && CharUpper(MangledName(entry.name)) == upperMangled;
}

} // namespace

std::string MangledName(std::string_view name)
{
    std::string_view stem = name;
    std::string_view extension;
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= kMaxExtension
        && name.find_first_of("\\~", dot) == std::string_view::npos) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    std::string shape(stem);
    for (char& c : shape)
        if (c == '\\' || c == '~')
            c = '_';
    char tag[kHashDigits + 2];
    std::snprintf(tag, sizeof tag, "~%08X", unsigned(fnv1a(name)));
    std::string mangled = CutText(shape, NAME_MAX - kHashDigits - 1 - extension.size());
    mangled += tag;
    mangled += extension;
    return mangled;
}

bool HasMangledForm(std::string_view name)
{
    const size_t tilde = name.rfind('~');
    if (tilde == std::string_view::npos || tilde == 0 || name.size() < tilde + 1 + kHashDigits)
        return false;
    for (size_t i = tilde + 1; i <= tilde + kHashDigits; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])))
            return false;
    const std::string_view rest = name.substr(tilde + 1 + kHashDigits);
    return rest.empty()
        || (rest.front() == '.' && rest.size() <= kMaxExtension && rest.find_first_of(".\\", 1) == std::string_view::npos);
}

bool IsMangled(const Listing& listing, const Listing::Entry& entry)
{
    if (ownNameNeverServes(entry.name))
        return true;
    const std::string upper = CharUpper(entry.name);
    const auto it = listing.byUpper.find(upper);
    if (it == listing.byUpper.end() || it->second.size() < 2)
        return false;
    return &listing.entries[plainMember(listing, it->second, upper)] != &entry;
}

const Listing::Entry* FindEntry(const Listing& listing, std::string_view component)
{
    if (HasMangledForm(component)) {
        const uint32_t hash = hashOf(component);
        const std::string upper = CharUpper(component);
        const Listing::Entry* found = nullptr;
        for (const Listing::Entry& e : listing.entries) {
            if (!mangledAs(listing, e, hash, upper))
                continue;
            if (found)
                return nullptr;   // a shared mangled name names no entry
            found = &e;
        }
        if (found)
            return found;
        // No entry goes by that mangled name: only an entry spelled exactly so.
        const Listing::Entry* exact = listing.Find(component);
        return exact && exact->name == component ? exact : nullptr;
    }
    const std::string upper = CharUpper(component);
    const auto it = listing.byUpper.find(upper);
    if (it == listing.byUpper.end())
        return nullptr;
    for (const uint32_t i : it->second)
        if (listing.entries[i].name == component)
            return &listing.entries[i];
    return &listing.entries[plainMember(listing, it->second, upper)];
}

std::string DriveNameOf(const Listing& listing, const Listing::Entry& entry)
{
    if (!IsMangled(listing, entry))
        return entry.name;
    std::string mangled = MangledName(entry.name);
    const std::string upper = CharUpper(mangled);
    const uint32_t hash = fnv1a(entry.name);
    for (const Listing::Entry& e : listing.entries)
        if (&e != &entry && mangledAs(listing, e, hash, upper))
            return {};
    return mangled;
}

EntryNames::EntryNames(const Listing& listing) : listing_(listing)
{
    const auto& entries = listing.entries;
    for (uint32_t i = 0; i < entries.size(); ++i)
        if (ownNameNeverServes(entries[i].name))
            mangled_.try_emplace(i);
    if (listing.byUpper.size() != entries.size()) {
        for (const auto& [upper, group] : listing.byUpper) {
            if (group.size() < 2)
                continue;
            const uint32_t plain = plainMember(listing, group, upper);
            for (const uint32_t i : group)
                if (i != plain)
                    mangled_.try_emplace(i);
        }
    }
    if (mangled_.empty())
        return;
    std::unordered_map<std::string, int> uses;
    for (auto& [i, name] : mangled_) {
        name = MangledName(entries[i].name);
        ++uses[CharUpper(name)];
    }
    for (auto& [i, name] : mangled_)
        if (uses[CharUpper(name)] > 1)
            name.clear();
}

const std::string& EntryNames::Of(uint32_t index) const
{
    if (!mangled_.empty()) {
        const auto it = mangled_.find(index);
        if (it != mangled_.end())
            return it->second;
    }
    return listing_.entries[index].name;
}

} // namespace platform
