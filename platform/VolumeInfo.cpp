/*
 * Answers a volume query for a drive root from the drive table, statvfs and udev's link folders
 * under /dev/disk. GetVolumeInformationA turns away an unknown letter, a drive without a medium
 * and one that does not answer, in that order, and writes its outputs after statvfs has succeeded,
 * so a failed call leaves them untouched. The label and part of the serial come from the same
 * reverse lookup, which finds the link that leads to the drive's device. Overrides in the drive
 * table take precedence over both.
 */
#include "platform/VolumeInfo.h"

#include "platform/Drives.h"
#include "platform/LastError.h"
#include "platform/MountInfo.h"
#include "platform/NetworkProbe.h"
#include "platform/PathSyntax.h"
#include "platform/Text.h"

#include <filesystem>

#include <sys/statvfs.h>

namespace platform {

namespace {

// The first two flags are reported for every volume; the read-only bit depends on how the file
// system is mounted.
constexpr uint32_t kCasePreservedNames = 0x02;
constexpr uint32_t kUnicodeOnDisk = 0x04;
constexpr uint32_t kReadOnlyVolume = 0x00080000;

// Gives -1 for a character that is no hex digit, by which DecodeUdevEscapes recognises a malformed
// escape and copies it unchanged.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The name of the link in dir that points at device, or empty.
std::string linkNameFor(const std::string& device, const std::string& dir)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (device.empty() || device.front() != '/')
        return {};
    // Both sides are resolved to canonical paths, since udev's links are relative and the device
    // path may itself be a link.
    const fs::path target = fs::canonical(device, ec);
    if (ec)
        return {};
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        // A separate error code per entry: a dangling link is passed over and the search goes on.
        std::error_code ec2;
        if (fs::canonical(e.path(), ec2) == target && !ec2)
            return e.path().filename().string();
    }
    return {};
}

uint32_t fnv1a(const std::string& s)
{
    uint32_t h = 2166136261u;
    // Unsigned, so that a byte from 0x80 up is not sign-extended into the upper bits of the hash.
    for (unsigned char c : s) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// s cut to fit a buffer of size bytes with its terminator.
std::string cut(const std::string& s, uint32_t size) { return size == 0 ? std::string() : CutText(s, size - 1); }

// The type of the file system that holds folder, from the mount table: for drives that
// QUILLO_DRIVES names, whose table entry has none. Of mounts on the same folder the last counts.
std::string fileSystemHolding(const std::string& folder)
{
    std::string type;
    size_t longest = 0;
    for (const MountEntry& m : ParseMountInfo(ReadMountTable())) {
        const std::string& p = m.mountPoint;
        // The deepest mount wins: for /media/usb/A, the mount /media/usb (10 characters) beats /
        // (1).
        if (IsAtOrBelow(folder, p) && p.size() >= longest) {
            longest = p.size();
            type = m.fsType;
        }
    }
    return type;
}

} // namespace

std::string DecodeUdevEscapes(const std::string& name)
{
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        // In "A\x20B" the escape at index 1 gives 2 * 16 + 0 = 32, a space, and the loop goes on
        // at B. An escape cut short by the end of the name is copied as it stands.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            const int hi = hexValue(name[i + 2]);
            const int lo = hexValue(name[i + 3]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 3;
                continue;
            }
        }
        out += name[i];
    }
    return out;
}

std::string LabelOfDevice(const std::string& device, const std::string& byLabelDir)
{
    return DecodeUdevEscapes(linkNameFor(device, byLabelDir));
}

int GetVolumeInformationA(const std::string& root, std::string* volumeName, uint32_t volumeNameSize,
                          uint32_t* serialNumber, uint32_t* maximumComponentLength,
                          uint32_t* fileSystemFlags, std::string* fileSystemName,
                          uint32_t fileSystemNameSize)
{
    const auto drive = IsDriveRoot(root) ? DriveOf(root[0]) : std::nullopt;
    if (!drive) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    if (drive->root.empty()) {
        SetLastError(ERROR_NOT_READY);
        return 0;
    }
    // Also a drive of another kind may lie on a network file system, or lead into one.
    if (!PathAnswers(drive->root)) {
        SetLastError(ERROR_BAD_NETPATH);
        return 0;
    }
    // Comes after PathAnswers because statvfs can block on a network mount whose server is gone.
    struct statvfs vfs;
    if (statvfs(drive->root.c_str(), &vfs) != 0) {
        SetLastError(ERROR_NOT_READY);
        return 0;
    }
    uint32_t serial;
    if (drive->serialOverride) {
        serial = *drive->serialOverride;
    } else {
        const uint64_t fsid = vfs.f_fsid;
        // Folds both halves into 32 bits: 0x0000000500000003 gives 3 ^ 5 = 6.
        serial = uint32_t(fsid ^ (fsid >> 32));
        const std::string uuid = linkNameFor(drive->device, "/dev/disk/by-uuid");
        if (!uuid.empty())
            serial ^= fnv1a(uuid);
    }
    // An override that is present counts even when it is empty; the device is then not looked up.
    if (volumeName)
        *volumeName = cut(drive->labelOverride ? *drive->labelOverride : LabelOfDevice(drive->device), volumeNameSize);
    if (serialNumber)
        *serialNumber = serial;
    if (maximumComponentLength)
        *maximumComponentLength = uint32_t(vfs.f_namemax);
    if (fileSystemFlags)
        *fileSystemFlags = kCasePreservedNames | kUnicodeOnDisk | ((vfs.f_flag & ST_RDONLY) ? kReadOnlyVolume : 0);
    if (fileSystemName)
        *fileSystemName = cut(drive->fsType.empty() ? fileSystemHolding(drive->root) : drive->fsType, fileSystemNameSize);
    return 1;
}

} // namespace platform
