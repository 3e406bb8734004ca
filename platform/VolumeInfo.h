// Volume information of a drive: label from /dev/disk/by-label, a 32-bit serial from statvfs's
// f_fsid (mixed with the file system's UUID where /dev/disk/by-uuid has one, so another medium in
// the same slot gives another number).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Fills the label (at most volumeNameSize - 1 bytes, cut at a character boundary), the serial,
// the longest name, flags and the file-system type (at most fileSystemNameSize - 1 bytes) of the
// drive of root ("E:\"). Every out argument may be null. Returns non-zero on success; 0 with
// ERROR_PATH_NOT_FOUND for no such drive, ERROR_NOT_READY for no medium or an unreachable root,
// ERROR_BAD_NETPATH for a network drive that does not answer within its deadline.
int GetVolumeInformationA(const std::string& root, std::string* volumeName, uint32_t volumeNameSize,
                          uint32_t* serialNumber, uint32_t* maximumComponentLength,
                          uint32_t* fileSystemFlags, std::string* fileSystemName,
                          uint32_t fileSystemNameSize);

// The label of a block device ("/dev/sdb1") from the links in byLabelDir, with \x20-style
// escapes decoded; empty when it has none.
std::string LabelOfDevice(const std::string& device, const std::string& byLabelDir = "/dev/disk/by-label");

// Decodes the \xHH escapes of udev's link names ("MUSIC\x20STICK" is "MUSIC STICK").
std::string DecodeUdevEscapes(const std::string& name);

} // namespace platform
