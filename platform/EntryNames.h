// The names that drive paths give to the entries of a folder listing, by the rule that
// platform/PathMap.h states, and the names handed out that keep it over time. Internal to the
// platform library: path mapping and the folder search name entries through it.
#pragma once

#include "platform/DirectoryCache.h"

#include <cstdint>
#include <optional>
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
// A component of the mangled form names the entry whose mangled name it is, whether or not that
// entry goes by it now, so a mangled name handed out keeps leading to its entry.
const Listing::Entry* FindEntry(const Listing& listing, std::string_view component);

// The key of a POSIX folder for HandOut, worked out once for the names handed out in it.
uint64_t FolderKey(std::string_view folder);

// Records that the entry name of the POSIX folder of key folder was handed out under its plain
// name, which drive paths may give in upper case (a folder's Path in the tree): while it is
// there, it keeps that upper-case form against names alike to it that appear later. Names
// spelled in upper case need no record. unlisted: the folder cannot be listed, so the name's
// spelling is kept too (see EntryPassedThrough). The most recent 65,536 or so are kept.
void HandOut(uint64_t folder, std::string_view name, bool unlisted = false);

// The entry that a drive-path component names in the POSIX folder dir that may be entered but not
// read: the name handed out under the component's upper-case form, else the component as it
// stands, where such an entry exists (a mangled name, which needs the listing, names none).
// kind receives its kind (DT_DIR, DT_REG, DT_LNK, DT_UNKNOWN).
std::optional<std::string> EntryPassedThrough(const std::string& dir, std::string_view component, unsigned char& kind);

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
