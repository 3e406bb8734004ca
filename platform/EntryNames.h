// The names that drive paths give to the entries of a folder listing, by the rule that
// platform/PathMap.h states. Internal to the platform library: path mapping and the folder search
// name entries through it.
#pragma once

#include "platform/DirectoryCache.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform {

// The mangled name of an entry called name: its shape (the name without its extension, with "\"
// and "~" made "_", cut so that the whole stays within NAME_MAX bytes), "~", the FNV-1a hash of
// its bytes as 8 upper-case hex digits, then its extension (from its last ".", when that is not
// its first byte and the extension has at most 16 bytes, no "\" and no "~").
std::string MangledName(std::string_view name);

// Whether a name has the form of a mangled name, ignoring case: a "~" after at least one byte,
// then 8 hex digits, then nothing or one "." with at most 15 bytes after it (no "." or "\").
bool HasMangledForm(std::string_view name);

// Whether entry of a whole listing is named by its mangled name rather than its own.
bool IsMangled(const Listing& listing, const Listing::Entry& entry);

// The entry of a whole listing that one drive-path component names; nullptr when none does.
const Listing::Entry* FindEntry(const Listing& listing, std::string_view component);

// The drive-path name of entry (of a whole listing): its own name or its mangled name; empty when
// its mangled name is shared with another entry, which leaves both without a name.
std::string DriveNameOf(const Listing& listing, const Listing::Entry& entry);

// The drive-path names of all entries of the listing of the POSIX folder, worked out at once; the
// listing must outlive it. A whole listing costs one pass over its index; one that is not (a
// folder search of a big folder left its files out) one more read of the folder, for the names
// alike ignoring case to its entries. A clash of mangled names with a left-out name that is alike
// to none of its entries is not seen: such an entry keeps its mangled name, which then names no
// entry, and leads nowhere rather than elsewhere.
class EntryNames {
public:
    EntryNames(const Listing& listing, const std::string& folder);
    // The drive-path name of entries[index]; empty when it has none.
    const std::string& Of(uint32_t index) const;

private:
    const Listing& listing_;
    std::unordered_map<uint32_t, std::string> mangled_;   // entries not named by their own name
};

} // namespace platform
