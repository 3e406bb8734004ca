// POSIX paths resolved as the kernel resolves them, without ever touching a folder of a network
// file system whose mount does not answer: before a component is looked at, the network root
// that holds it (platform/Drives.h: NetworkRootHolding) is asked with the deadline of
// platform/NetworkProbe.h. So a link into a stalled mount (~/Music -> /mnt/nas) or an automount
// point that would hang while mounting costs the caller the deadline at most.
// All functions are thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class Resolve {
    // Every symbolic link on the way replaced by where it leads; "." and ".." taken as the kernel
    // takes them. Components from the first one that cannot be looked at (missing, or in a folder
    // that refuses) are kept as written, with their dots taken lexically.
    Links,
    // Only "." and "..": a ".." leads above what the path before it leads to, so after a link
    // above the link's target. Every other component is kept as written, links included; a path
    // without ".." is not looked at.
    Dots,
};

// The resolved form of the absolute POSIX path posix. Nothing on failure, with error (when given)
// set to ERROR_BAD_NETPATH (a network root on the way did not answer in time),
// ERROR_CANT_RESOLVE_FILENAME (a loop of links), ERROR_FILENAME_EXCED_RANGE (too long) or
// ERROR_INVALID_NAME (not absolute).
std::optional<std::string> ResolvePath(std::string_view posix, Resolve how, uint32_t* error = nullptr);

// Where the entry name of the link-free folder realFolder leads: realFolder/name, or for a link the
// link-free path it resolves to (as ResolvePath with Links). kind is the entry's kind as its
// folder's listing gives it (DT_DIR, DT_REG, DT_LNK, ...); an entry of unknown kind is looked at.
std::optional<std::string> ResolveEntry(const std::string& realFolder, std::string_view name, unsigned char kind,
                                        uint32_t* error = nullptr);

// Whether the link-free POSIX path lies on no network file system, or the network root that
// holds it answers. Lexical: looks at nothing but the mount table and that root.
bool RealPathAnswers(std::string_view real);

} // namespace platform
