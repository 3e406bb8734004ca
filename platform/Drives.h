// The drive table: letters mapped to mount roots, with their kinds.
//
// Built from /proc/self/mountinfo: C: is "/"; D: to Z: go, in order of first sight, to mounts under
// /media, /run/media and /mnt, network file systems anywhere and optical file systems anywhere;
// every optical drive (/dev/sr*) keeps a letter also without a disc. A mount keeps its letter while
// it stays mounted; a new one takes the lowest free letter; A: and B: stay unused. A change of the
// mount table forgets every kept folder listing (platform/DirectoryCache.h).
//
// The environment variable QUILLO_DRIVES replaces the table:
//   C=/,T=/srv/music:removable,N=/mnt/share:remote,E=:cdrom,S=/tmp/x:fixed:label=SYSTEM:serial=1234ABCD
// Each entry is LETTER=ROOT followed by ':'-separated fields: a kind (unknown, noroot, removable,
// fixed, remote, cdrom, ramdisk; fixed when absent; or kind=N by number, for kinds the names do
// not cover), label=TEXT, serial=HEX. An empty root is a drive without a medium.
// QUILLO_MOUNTINFO names another mount table file (tests); its network mounts count also while
// QUILLO_DRIVES replaces the drives.
//
// All functions are thread-safe.
#pragma once

#include "platform/MountInfo.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

constexpr uint32_t DRIVE_UNKNOWN = 0;
constexpr uint32_t DRIVE_NO_ROOT_DIR = 1;
constexpr uint32_t DRIVE_REMOVABLE = 2;
constexpr uint32_t DRIVE_FIXED = 3;
constexpr uint32_t DRIVE_REMOTE = 4;
constexpr uint32_t DRIVE_CDROM = 5;
constexpr uint32_t DRIVE_RAMDISK = 6;

struct DriveInfo {
    char letter = 0;             // 'A' to 'Z'
    std::string root;            // the POSIX folder of the drive's root; empty: no medium
    uint32_t kind = DRIVE_FIXED;
    std::string device;          // block device or server share, empty when not known
    std::string fsType;
    // Set only by QUILLO_DRIVES: they replace what the disk reports.
    std::optional<std::string> labelOverride;
    std::optional<uint32_t> serialOverride;
};

// Bit n set for each drive letter 'A'+n that exists. Reads the table again first when the mount
// table, the optical drives or QUILLO_DRIVES have changed.
uint32_t GetLogicalDrives();

// The kind of the drive of root ("C:\", "C:" or "c:\"); DRIVE_NO_ROOT_DIR for a letter without a
// drive or a text that is no drive root.
uint32_t GetDriveTypeA(const std::string& root);

// The table entry of a letter (either case), if the drive exists.
std::optional<DriveInfo> DriveOf(char letter);

// All drives, in letter order.
std::vector<DriveInfo> Drives();

// The root of the network file system that holds the POSIX path posix (a network mount of the
// mount table, an automount point, or the root of a network drive), the longest that holds it;
// empty when the path is on none. Lexical: posix must be free of links (see
// platform/RealPath.h). Uses the table as last read.
std::string NetworkRootHolding(std::string_view posix);

// The type of the file system that holds what has the device number device (st_dev) and the
// POSIX path posix: the mount of that device, else the mount that holds the path; empty when the
// table knows neither. Uses the table as last read.
std::string FileSystemTypeOf(uint64_t device, std::string_view posix);

// Whether a file system type is one of the kernel's interfaces (proc, sysfs, devtmpfs, cgroup,
// debugfs, tracefs, securityfs, pstore, bpf, configfs, fusectl, ...), which hold no music.
bool IsKernelFileSystem(std::string_view type);

// Whether a file system type changes a folder's modification time with every change of its
// entries, finely enough to tell a listing is current by it (ext4, xfs, btrfs, tmpfs, NFS, SMB
// and the like); not so FAT, exFAT, NTFS, FUSE in general, optical media and unknown types.
bool KeepsFolderTimes(std::string_view type);

// Whether a file system type is a network file system.
bool IsNetworkFileSystem(std::string_view type);

// The names of the entries of the POSIX folder that are network roots themselves (mount points
// of network file systems, roots of network drives). Uses the table as last read.
std::vector<std::string> NetworkRootsIn(std::string_view folder);

// Reads the table again (QUILLO_DRIVES, else the mount table); mounts still present keep their
// letters. Returns true when the table changed. The other functions use the table as last read.
bool ReloadDrives();

// The drive table of the mounts, as ReloadDrives builds it; previous gives the letters that stay.
// sysRoot is where the sysfs tree lives ("/sys"), opticalDevices the optical drives present.
std::vector<DriveInfo> AssignDrives(const std::vector<MountEntry>& mounts,
                                    const std::vector<std::string>& opticalDevices,
                                    const std::vector<DriveInfo>& previous,
                                    const std::string& sysRoot = "/sys");

// Parses a QUILLO_DRIVES text; malformed entries are skipped.
std::vector<DriveInfo> ParseDriveOverride(const std::string& text);

// The kind of a mount: remote for network file systems (nfs, cifs, smb3, sshfs, the desktop's
// gvfs, rclone, 9p, ceph, glusterfs, davfs, afs), CD-ROM for iso9660, udf or /dev/sr*,
// removable when sysfs says so or the device sits on USB, RAM disk for tmpfs and ramfs, else fixed.
uint32_t MountKind(const MountEntry& mount, const std::string& sysRoot = "/sys");

} // namespace platform
