#include "platform/EntryNames.h"

#include "platform/Text.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Names handed out, by the key of their folder and upper-case form: a table of kHandOutSets sets
// of kHandOutWays slots, each holding a key and the hash of the name handed out under it (1 MiB,
// allocated at the first hand-out); a full set gives up the slot used longest ago. Names handed
// out in folders that cannot be listed also keep their spelling, in a map of at most
// kMaxSpellings.
constexpr size_t kHandOutSets = size_t(1) << 14;
constexpr size_t kHandOutWays = 4;
constexpr size_t kMaxSpellings = 4096;

class HandOuts {
public:
    void Put(uint64_t key, uint32_t name)
    {
        std::lock_guard lock(mutex_);
        if (slots_.empty())
            slots_.resize(kHandOutSets * kHandOutWays);
        Slot* set = &slots_[(key % kHandOutSets) * kHandOutWays];
        Slot* oldest = set;
        for (Slot* slot = set; slot < set + kHandOutWays; ++slot) {
            if (slot->key == key) {
                slot->name = name;
                slot->used = ++clock_;
                return;
            }
            if (slot->used < oldest->used)
                oldest = slot;
        }
        *oldest = {key, name, ++clock_};
    }
    std::optional<uint32_t> Get(uint64_t key)
    {
        std::lock_guard lock(mutex_);
        if (slots_.empty())
            return std::nullopt;
        Slot* set = &slots_[(key % kHandOutSets) * kHandOutWays];
        for (Slot* slot = set; slot < set + kHandOutWays; ++slot)
            if (slot->key == key && slot->used != 0) {
                slot->used = ++clock_;
                return slot->name;
            }
        return std::nullopt;
    }
    void PutSpelling(uint64_t key, std::string_view name)
    {
        std::lock_guard lock(mutex_);
        if (spellings_.size() >= kMaxSpellings)
            spellings_.clear();
        spellings_[key] = name;
    }
    std::optional<std::string> Spelling(uint64_t key)
    {
        std::lock_guard lock(mutex_);
        const auto it = spellings_.find(key);
        return it == spellings_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }

private:
    struct Slot {
        uint64_t key = 0;
        uint32_t name = 0;   // FNV-1a of the name handed out
        uint32_t used = 0;   // clock_ when last put or found; 0: empty
    };
    std::mutex mutex_;
    std::vector<Slot> slots_;                               // guarded by mutex_
    uint32_t clock_ = 0;                                    // guarded by mutex_
    std::unordered_map<uint64_t, std::string> spellings_;   // guarded by mutex_
};

HandOuts gHandOuts;

constexpr uint64_t kFnv64Basis = 14695981039346656037ull;
constexpr uint64_t kFnv64Prime = 1099511628211ull;

// The key of a name's upper-case form in a folder of key folder, without building that form
// where the name is ASCII.
uint64_t handOutKey(uint64_t folder, std::string_view name)
{
    uint64_t h = kFnv64Basis ^ folder;
    for (const unsigned char c : name) {
        if (c >= 0x80) {
            h = kFnv64Basis ^ folder;
            for (const unsigned char u : CharUpper(name)) {
                h ^= u;
                h *= kFnv64Prime;
            }
            return h;
        }
        h ^= c >= 'a' && c <= 'z' ? c - 32 : c;
        h *= kFnv64Prime;
    }
    return h;
}

// Of the names of a folder (key folder) alike ignoring case to upper, at least one, the one that
// keeps its own name, which the plain lookup of upper reaches; the others go by their mangled
// names. It is the one handed out under upper while it is there, else the one spelled as upper,
// else the first in byte order.
std::string_view plainName(uint64_t folder, const std::string& upper, const std::vector<std::string_view>& names)
{
    const auto first = [&](const auto& matches) -> std::optional<std::string_view> {
        std::optional<std::string_view> found;
        for (const std::string_view name : names)
            if (matches(name) && (!found || name < *found))
                found = name;
        return found;
    };
    if (names.size() > 1)
        if (const auto handedOut = gHandOuts.Get(handOutKey(folder, upper)))
            if (const auto name = first([&](std::string_view n) { return fnv1a(n) == *handedOut; }))
                return *name;
    if (const auto name = first([&](std::string_view n) { return n == upper; }))
        return *name;
    return *first([](std::string_view) { return true; });
}

// The member of a group of entries alike ignoring case (places in entries) that keeps its name.
uint32_t plainMember(const Listing& listing, const std::vector<uint32_t>& group, const std::string& upper)
{
    if (group.size() == 1)
        return group.front();
    std::vector<std::string_view> names;
    names.reserve(group.size());
    for (const uint32_t i : group)
        names.emplace_back(listing.entries[i].name);
    const std::string_view plain = plainName(FolderKey(listing.folder), upper, names);
    for (const uint32_t i : group)
        if (listing.entries[i].name == plain)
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

// Whether entry's mangled name is upperMangled in upper case, whether or not it goes by it.
bool mangledAs(const Listing::Entry& entry, uint32_t hash, const std::string& upperMangled)
{
    return fnv1a(entry.name) == hash && CharUpper(MangledName(entry.name)) == upperMangled;
}

// Names alike ignoring case, by their upper-case form.
struct Group {
    std::vector<uint32_t> members;     // places in the listing's entries, in byte order
    std::vector<std::string> others;   // names of the folder that the listing left out
};
using Groups = std::unordered_map<std::string, Group>;

// The names of folder that a listing that is not whole left out and that are alike ignoring case
// to one of the groups: one more read of the folder, which keeps only those names.
std::vector<std::string> leftOutAlike(const std::string& folder, const Listing& listing, const Groups& groups)
{
    std::vector<std::string> found;
    std::unordered_set<size_t> lengths;
    for (const auto& [upper, group] : groups)
        lengths.insert(upper.size());
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return found;
    alignas(dirent64) char buffer[32768];
    ssize_t got;
    while ((got = getdents64(fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
            at += e->d_reclen;
            const std::string_view name = e->d_name;
            // The upper-case form of an ASCII name is as long as the name.
            const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
            if (name == "." || name == ".." || (ascii && !lengths.count(name.size())) || !groups.count(CharUpper(name)))
                continue;
            const auto own = std::lower_bound(listing.entries.begin(), listing.entries.end(), name,
                                              [](const Listing::Entry& entry, std::string_view n) { return entry.name < n; });
            if (own == listing.entries.end() || own->name != name)
                found.emplace_back(name);
        }
    }
    close(fd);
    return found;
}

// Clears the names of mangled (entries of listing by their places, each with its mangled name) that
// are alike ignoring case to the mangled name of another name of the folder, whether that one goes
// by it or not: such a name names neither. others: names of the folder that the listing left out.
void dropSharedMangled(const Listing& listing, std::unordered_map<uint32_t, std::string>& mangled,
                       const std::vector<std::string>& others)
{
    // Mangled names alike ignoring case carry the same hash digits.
    std::unordered_set<uint32_t> hashes;
    for (const auto& [i, name] : mangled)
        hashes.insert(fnv1a(listing.entries[i].name));
    std::unordered_map<std::string, int> uses;
    const auto count = [&](std::string_view name) {
        if (hashes.count(fnv1a(name)))
            ++uses[CharUpper(MangledName(name))];
    };
    for (const Listing::Entry& e : listing.entries)
        count(e.name);
    for (const std::string& other : others)
        count(other);
    for (auto& [i, name] : mangled)
        if (uses[CharUpper(name)] > 1)
            name.clear();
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
    const std::vector<uint32_t> alike = listing.Alike(upper);
    return alike.size() > 1 && &listing.entries[plainMember(listing, alike, upper)] != &entry;
}

const Listing::Entry* FindEntry(const Listing& listing, std::string_view component)
{
    if (HasMangledForm(component)) {
        const uint32_t hash = hashOf(component);
        const std::string upper = CharUpper(component);
        const Listing::Entry* found = nullptr;
        for (const Listing::Entry& e : listing.entries) {
            if (!mangledAs(e, hash, upper))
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
    const std::vector<uint32_t> alike = listing.Alike(upper);
    if (alike.empty())
        return nullptr;
    // The upper-case form names the member that goes by it; another spelling its own entry first.
    if (component != upper)
        for (const uint32_t i : alike)
            if (listing.entries[i].name == component)
                return &listing.entries[i];
    return &listing.entries[plainMember(listing, alike, upper)];
}

std::string DriveNameOf(const Listing& listing, const Listing::Entry& entry)
{
    if (!IsMangled(listing, entry))
        return entry.name;
    const auto place = uint32_t(&entry - listing.entries.data());
    std::unordered_map<uint32_t, std::string> mangled{{place, MangledName(entry.name)}};
    dropSharedMangled(listing, mangled, {});
    return std::move(mangled[place]);
}

uint64_t FolderKey(std::string_view folder)
{
    uint64_t h = kFnv64Basis;
    for (const unsigned char c : folder) {
        h ^= c;
        h *= kFnv64Prime;
    }
    return h;
}

void HandOut(uint64_t folder, std::string_view name, bool unlisted)
{
    // A name spelled in upper case is reached by its upper-case form in any case.
    if (std::none_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c & 0x80); }))
        return;
    const uint64_t key = handOutKey(folder, name);
    gHandOuts.Put(key, fnv1a(name));
    if (unlisted)
        gHandOuts.PutSpelling(key, name);
}

std::optional<std::string> EntryPassedThrough(const std::string& dir, std::string_view component, unsigned char& kind)
{
    if (HasMangledForm(component) || component.find('\\') != std::string_view::npos)
        return std::nullopt;
    std::vector<std::string> candidates;
    if (auto handedOut = gHandOuts.Spelling(handOutKey(FolderKey(dir), component)))
        candidates.push_back(std::move(*handedOut));
    candidates.emplace_back(component);
    for (const std::string& name : candidates) {
        struct stat st;
        if (fstatat(AT_FDCWD, (dir == "/" ? "/" + name : dir + "/" + name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        kind = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        return name;
    }
    return std::nullopt;
}

EntryNames::EntryNames(const Listing& listing, const std::string& folder) : listing_(listing)
{
    const auto& entries = listing.entries;
    for (uint32_t i = 0; i < entries.size(); ++i)
        if (ownNameNeverServes(entries[i].name))
            mangled_.try_emplace(i);
    // The groups of names alike ignoring case: of the listing's entries, and the names the folder
    // holds besides them where the listing is not whole. Of each, the member the plain lookup of
    // the upper-case form reaches keeps its name; the listing's other members are mangled.
    Groups groups;
    if (listing.whole) {
        // Only entries whose upper-case names hash alike can be alike.
        const auto& keyed = listing.byUpper;
        for (size_t run = 0; run < keyed.size();) {
            size_t end = run + 1;
            while (end < keyed.size() && keyed[end].hash == keyed[run].hash)
                ++end;
            if (end - run > 1)
                for (size_t k = run; k < end; ++k)
                    groups[CharUpper(entries[keyed[k].index].name)].members.push_back(keyed[k].index);
            run = end;
        }
    } else if (!entries.empty()) {
        for (uint32_t i = 0; i < entries.size(); ++i)
            groups[CharUpper(entries[i].name)].members.push_back(i);
        for (std::string& name : leftOutAlike(folder, listing, groups))
            groups[CharUpper(name)].others.push_back(std::move(name));
    }
    std::vector<std::string> others;   // the left-out names alike to entries
    std::vector<std::string_view> names;
    for (auto& [upper, group] : groups) {
        if (group.members.size() + group.others.size() < 2)
            continue;
        names.clear();
        for (const uint32_t i : group.members)
            names.emplace_back(entries[i].name);
        names.insert(names.end(), group.others.begin(), group.others.end());
        const std::string_view plain = plainName(FolderKey(listing.folder), upper, names);
        for (const uint32_t i : group.members)
            if (entries[i].name != plain)
                mangled_.try_emplace(i);
        others.insert(others.end(), group.others.begin(), group.others.end());
    }
    if (mangled_.empty())
        return;
    for (auto& [i, name] : mangled_)
        name = MangledName(entries[i].name);
    dropSharedMangled(listing, mangled_, others);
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
