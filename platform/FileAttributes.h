// File attributes of a path: directory 0x10; hidden 0x02 for names starting with "."; read-only
// 0x01 when no write bit is set; normal 0x80 when none of these; system and archive never. And
// the identity of the file or folder a path leads to.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x04;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// The attributes of path (drive path, relative or POSIX; symbolic links followed); on failure
// INVALID_FILE_ATTRIBUTES with the last error set as ToPosixPath states, ERROR_FILE_NOT_FOUND
// when only the last component is missing.
uint32_t GetFileAttributesA(const std::string& path);

// The identity of what path leads to (symbolic links followed): its device and inode, alike for
// every path that reaches the same file or folder, and the type of the file system that holds it
// (platform/Drives.h: FileSystemTypeOf). False when it cannot be reached, with the last error set
// as for GetFileAttributesA.
bool GetFileIdentity(const std::string& path, uint64_t* device, uint64_t* inode, std::string* fileSystem = nullptr);

// The attributes of an entry named name with the stat mode bits mode.
uint32_t AttributesOf(const std::string& name, unsigned mode);

} // namespace platform
