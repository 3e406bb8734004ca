// Parser of the kernel's mount table (/proc/self/mountinfo, proc(5)).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct MountEntry {
    int id = 0;
    int parentId = 0;
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;        // the mounted folder inside its file system, unescaped
    std::string mountPoint;  // unescaped: \040 becomes a blank, \134 a backslash
    std::string options;
    std::string fsType;
    std::string source;      // device or server share, unescaped
    std::string superOptions;
};

// The text of the mount table: of the file QUILLO_MOUNTINFO names (tests, special setups), else
// of /proc/self/mountinfo; empty when it cannot be read.
std::string ReadMountTable();

// Parses the whole table; malformed lines are skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// Undoes the octal escapes (\040, \011, \012, \134) of a mountinfo field.
std::string UnescapeMountField(std::string_view field);

} // namespace platform
