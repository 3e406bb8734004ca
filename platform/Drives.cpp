#include "platform/Drives.h"

#include "platform/DirectoryCache.h"
#include "platform/PathSyntax.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include <sys/sysmacros.h>

namespace platform {

namespace {

std::mutex gMutex;
// Guarded by gMutex.
bool gLoaded = false;
std::vector<DriveInfo> gTable;
// Network mounts, network drive roots and automount points: roots that are asked with a deadline.
std::vector<std::string> gNetworkRoots;
struct Mounted {
    dev_t device;
    std::string mountPoint;
    std::string fsType;
};
std::vector<Mounted> gMounts;             // the mount table as last read, in its order
uint64_t gMountsGeneration = 1;           // counts the readings of gMounts

bool isNetworkFs(const std::string& t)
{
    // The desktop's own mounts (gvfs: SMB, FTP, WebDAV, phones) sit under one FUSE mount.
    static const std::set<std::string> kinds = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs",
        "fuse.gvfsd-fuse", "fuse.rclone", "9p", "ceph", "fuse.ceph-fuse", "glusterfs", "fuse.glusterfs", "davfs",
        "fuse.davfs2", "afs"};
    return kinds.count(t) != 0;
}

bool isOpticalFs(const std::string& t) { return t == "iso9660" || t == "udf"; }

bool isOpticalDevice(const std::string& source) { return source.rfind("/dev/sr", 0) == 0; }

// File systems that are never drives, wherever they are mounted.
bool isPseudoFs(const std::string& t)
{
    return t == "autofs" || IsKernelFileSystem(t);
}

bool under(const std::string& path, const std::string& folder)
{
    return path != folder && IsAtOrBelow(path, folder);
}

bool isShownMount(const MountEntry& m)
{
    if (m.mountPoint == "/")
        return true;
    if (isPseudoFs(m.fsType))
        return false;
    // The desktop's gvfs mount is the user's own view of the shares they opened, no drive of its
    // own: it keeps the deadline of a network file system all the same.
    if ((isNetworkFs(m.fsType) && m.fsType != "fuse.gvfsd-fuse") || isOpticalFs(m.fsType) || isOpticalDevice(m.source))
        return true;
    return under(m.mountPoint, "/media") || under(m.mountPoint, "/run/media") || under(m.mountPoint, "/mnt");
}

// What keeps a drive's letter: the optical device, else the mount root.
std::string identity(const DriveInfo& d)
{
    if (d.kind == DRIVE_CDROM && isOpticalDevice(d.device))
        return "dev:" + d.device;
    return "root:" + d.root;
}

std::string readFirstLine(const std::filesystem::path& p)
{
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return line;
}

std::vector<std::string> opticalDevices(const std::string& sysRoot)
{
    std::vector<std::string> devices;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(sysRoot + "/block", ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("sr", 0) == 0)
            devices.push_back("/dev/" + name);
    }
    std::sort(devices.begin(), devices.end());
    return devices;
}

std::string stripTrailingSlash(std::string root)
{
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

// Whether the sysfs block device dev is removable: its disk says so, it sits on USB, or, for a
// mapped device (an encrypted stick), a device under it is removable.
bool isRemovableBlock(std::filesystem::path dev, int depth)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // A partition's removable flag sits on its disk, one level up.
    if (fs::exists(dev / "partition", ec))
        dev = dev.parent_path();
    if (readFirstLine(dev / "removable") == "1" || dev.string().find("/usb") != std::string::npos)
        return true;
    if (depth >= 4)
        return false;
    for (const auto& slave : fs::directory_iterator(dev / "slaves", ec)) {
        const fs::path under = fs::canonical(slave.path(), ec);
        if (!ec && isRemovableBlock(under, depth + 1))
            return true;
    }
    return false;
}

} // namespace

uint32_t MountKind(const MountEntry& m, const std::string& sysRoot)
{
    if (m.mountPoint == "/")
        return DRIVE_FIXED;
    if (isNetworkFs(m.fsType))
        return DRIVE_REMOTE;
    if (isOpticalFs(m.fsType) || isOpticalDevice(m.source))
        return DRIVE_CDROM;
    if (m.fsType == "tmpfs" || m.fsType == "ramfs")
        return DRIVE_RAMDISK;
    std::error_code ec;
    const auto dev = std::filesystem::canonical(
        std::filesystem::path(sysRoot) / "dev" / "block" / (std::to_string(m.major) + ":" + std::to_string(m.minor)), ec);
    if (ec)
        return DRIVE_FIXED;
    return isRemovableBlock(dev, 0) ? DRIVE_REMOVABLE : DRIVE_FIXED;
}

std::vector<DriveInfo> AssignDrives(const std::vector<MountEntry>& mounts,
                                    const std::vector<std::string>& optical,
                                    const std::vector<DriveInfo>& previous,
                                    const std::string& sysRoot)
{
    // Candidates in order of first sight; a later mount on the same folder hides the earlier one.
    std::vector<DriveInfo> found;
    for (const MountEntry& m : mounts) {
        if (!isShownMount(m))
            continue;
        DriveInfo d;
        d.root = m.mountPoint;
        d.kind = MountKind(m, sysRoot);
        d.device = m.source;
        d.fsType = m.fsType;
        auto same = std::find_if(found.begin(), found.end(), [&](const DriveInfo& o) { return o.root == d.root; });
        if (same != found.end())
            *same = d;
        else
            found.push_back(d);
    }
    for (const std::string& dev : optical) {
        const bool mounted = std::any_of(found.begin(), found.end(), [&](const DriveInfo& d) { return d.device == dev; });
        if (!mounted) {
            DriveInfo d;
            d.kind = DRIVE_CDROM;
            d.device = dev;
            found.push_back(d);
        }
    }

    std::array<bool, 26> used{};
    std::vector<DriveInfo> table;
    std::vector<DriveInfo> waiting;
    for (DriveInfo& d : found) {
        if (d.root == "/" && !used['C' - 'A']) {
            d.letter = 'C';
        } else {
            const auto old = std::find_if(previous.begin(), previous.end(),
                [&](const DriveInfo& p) { return identity(p) == identity(d) && p.letter >= 'D'; });
            if (old != previous.end() && !used[old->letter - 'A'])
                d.letter = old->letter;
        }
        if (d.letter) {
            used[d.letter - 'A'] = true;
            table.push_back(d);
        } else {
            waiting.push_back(d);
        }
    }
    for (DriveInfo& d : waiting) {
        for (char l = 'D'; l <= 'Z'; ++l) {
            if (!used[l - 'A']) {
                used[l - 'A'] = true;
                d.letter = l;
                table.push_back(d);
                break;
            }
        }
    }
    std::sort(table.begin(), table.end(), [](const DriveInfo& a, const DriveInfo& b) { return a.letter < b.letter; });
    return table;
}

std::vector<DriveInfo> ParseDriveOverride(const std::string& text)
{
    static const std::pair<const char*, uint32_t> kinds[] = {{"unknown", DRIVE_UNKNOWN},
        {"noroot", DRIVE_NO_ROOT_DIR}, {"removable", DRIVE_REMOVABLE}, {"fixed", DRIVE_FIXED},
        {"remote", DRIVE_REMOTE}, {"cdrom", DRIVE_CDROM}, {"ramdisk", DRIVE_RAMDISK}};
    std::vector<DriveInfo> table;
    std::stringstream entries(text);
    std::string entry;
    while (std::getline(entries, entry, ',')) {
        if (entry.size() < 2 || entry[1] != '=')
            continue;
        const char letter = char(std::toupper(static_cast<unsigned char>(entry[0])));
        if (letter < 'A' || letter > 'Z')
            continue;
        std::stringstream fields(entry.substr(2));
        std::string field;
        std::getline(fields, field, ':');
        DriveInfo d;
        d.letter = letter;
        d.root = field.empty() ? std::string() : stripTrailingSlash(field);
        bool ok = true;
        while (std::getline(fields, field, ':')) {
            if (field.rfind("label=", 0) == 0) {
                d.labelOverride = field.substr(6);
            } else if (field.rfind("serial=", 0) == 0) {
                char* end = nullptr;
                const unsigned long v = std::strtoul(field.c_str() + 7, &end, 16);
                ok = ok && end && *end == '\0' && field.size() > 7;
                d.serialOverride = uint32_t(v);
            } else if (field.rfind("kind=", 0) == 0) {
                char* end = nullptr;
                const unsigned long v = std::strtoul(field.c_str() + 5, &end, 10);
                ok = ok && end && *end == '\0' && field.size() > 5;
                d.kind = uint32_t(v);
            } else {
                const auto k = std::find_if(std::begin(kinds), std::end(kinds),
                    [&](const auto& p) { return field == p.first; });
                ok = ok && k != std::end(kinds);
                if (k != std::end(kinds))
                    d.kind = k->second;
            }
        }
        if (!ok)
            continue;
        std::erase_if(table, [&](const DriveInfo& o) { return o.letter == letter; });
        table.push_back(d);
    }
    std::sort(table.begin(), table.end(), [](const DriveInfo& a, const DriveInfo& b) { return a.letter < b.letter; });
    return table;
}

namespace {

// What the table is built from: the QUILLO_DRIVES text, or the mount table and the optical drives.
struct Source {
    std::optional<std::string> override;
    std::string mountTable;
    std::vector<std::string> optical;
    bool operator==(const Source&) const = default;
};

Source readSource()
{
    Source source;
    const char* override = std::getenv("QUILLO_DRIVES");
    // Read also under an override: network mounts below any drive are known from it.
    source.mountTable = ReadMountTable();
    if (override && *override) {
        source.override = override;
        return source;
    }
    source.optical = opticalDevices("/sys");
    return source;
}

// Guarded by gMutex: the source the table was last built from.
Source gSource;

// Builds the table from source; caller holds gMutex. Returns true when the table changed.
bool buildLocked(Source source)
{
    const std::vector<MountEntry> mounts = ParseMountInfo(source.mountTable);
    std::vector<DriveInfo> table = source.override
        ? ParseDriveOverride(*source.override)
        : AssignDrives(mounts, source.optical, gTable);
    // Listings read before may come from a medium since taken out or swapped for another with
    // the same folder times: a drive's listings go with its notice. Lock order: this table's
    // lock, then the cache's; the cache never asks this table while it holds its own.
    if (gLoaded && source.mountTable != gSource.mountTable)
        Listings().ForgetAll();
    gNetworkRoots.clear();
    gMounts.clear();
    ++gMountsGeneration;
    for (const MountEntry& m : mounts) {
        // An automount point mounts its file system when first touched, which may hang as long.
        if (isNetworkFs(m.fsType) || m.fsType == "autofs")
            gNetworkRoots.push_back(m.mountPoint);
        gMounts.push_back({makedev(m.major, m.minor), m.mountPoint, m.fsType});
    }
    for (const DriveInfo& d : table)
        if (d.kind == DRIVE_REMOTE && !d.root.empty())
            gNetworkRoots.push_back(d.root);
    auto same = [](const DriveInfo& a, const DriveInfo& b) {
        return a.letter == b.letter && a.root == b.root && a.kind == b.kind && a.device == b.device
            && a.labelOverride == b.labelOverride && a.serialOverride == b.serialOverride;
    };
    const bool changed = !gLoaded || !std::equal(table.begin(), table.end(), gTable.begin(), gTable.end(), same);
    gTable = std::move(table);
    gSource = std::move(source);
    gLoaded = true;
    return changed;
}

const std::vector<DriveInfo>& tableLocked()
{
    if (!gLoaded)
        buildLocked(readSource());
    return gTable;
}

} // namespace

bool ReloadDrives()
{
    std::lock_guard lock(gMutex);
    return buildLocked(readSource());
}

std::string NetworkRootHolding(std::string_view posix)
{
    std::lock_guard lock(gMutex);
    tableLocked();
    const std::string* best = nullptr;
    for (const std::string& root : gNetworkRoots) {
        if (IsAtOrBelow(posix, root) && (!best || root.size() > best->size()))
            best = &root;
    }
    return best ? *best : std::string();
}

std::string FileSystemTypeOf(uint64_t device, std::string_view posix)
{
    // Most asks are about the device of the one before.
    thread_local struct {
        uint64_t generation = 0;
        uint64_t device = 0;
        std::string type;
    } last;
    std::lock_guard lock(gMutex);
    tableLocked();
    if (last.generation == gMountsGeneration && last.device == device)
        return last.type;
    // By the device: its last mount (a later mount hides an earlier one).
    const Mounted* found = nullptr;
    for (const Mounted& m : gMounts)
        if (m.device == dev_t(device))
            found = &m;
    if (found) {
        last = {gMountsGeneration, device, found->fsType};
        return found->fsType;
    }
    // Else by the mount that holds the path, the longest.
    for (const Mounted& m : gMounts) {
        const std::string& p = m.mountPoint;
        if (IsAtOrBelow(posix, p) && (!found || p.size() >= found->mountPoint.size()))
            found = &m;
    }
    return found ? found->fsType : std::string();
}

bool IsKernelFileSystem(std::string_view type)
{
    static const std::set<std::string, std::less<>> kinds = {"proc", "sysfs", "devtmpfs", "devpts", "cgroup",
        "cgroup2", "securityfs", "debugfs", "tracefs", "mqueue", "hugetlbfs", "pstore", "bpf", "configfs",
        "efivarfs", "binfmt_misc", "rpc_pipefs", "fusectl", "nsfs"};
    return kinds.count(type) != 0;
}

bool KeepsFolderTimes(std::string_view type)
{
    static const std::set<std::string, std::less<>> kinds = {"ext2", "ext3", "ext4", "xfs", "btrfs", "tmpfs",
        "ramfs", "f2fs", "zfs", "jfs", "reiserfs", "nilfs2", "bcachefs", "overlay", "nfs", "nfs4", "cifs", "smb3",
        "smbfs", "sshfs", "fuse.sshfs", "9p", "ceph", "fuse.ceph-fuse", "glusterfs", "fuse.glusterfs"};
    return kinds.count(type) != 0;
}

bool IsNetworkFileSystem(std::string_view type) { return isNetworkFs(std::string(type)); }

std::vector<std::string> NetworkRootsIn(std::string_view folder)
{
    std::vector<std::string> names;
    std::lock_guard lock(gMutex);
    tableLocked();
    const size_t start = folder == "/" ? 1 : folder.size() + 1;
    for (const std::string& root : gNetworkRoots)
        if (root.size() > start && IsAtOrBelow(root, folder) && root.find('/', start) == std::string::npos)
            names.push_back(root.substr(start));
    return names;
}

std::vector<DriveInfo> Drives()
{
    std::lock_guard lock(gMutex);
    return tableLocked();
}

std::optional<DriveInfo> DriveOf(char letter)
{
    const char l = char(std::toupper(static_cast<unsigned char>(letter)));
    std::lock_guard lock(gMutex);
    for (const DriveInfo& d : tableLocked())
        if (d.letter == l)
            return d;
    return std::nullopt;
}

uint32_t GetLogicalDrives()
{
    std::lock_guard lock(gMutex);
    // The drives of this moment, also where no device monitor runs.
    Source source = readSource();
    if (!gLoaded || !(source == gSource))
        buildLocked(std::move(source));
    uint32_t mask = 0;
    for (const DriveInfo& d : gTable)
        mask |= 1u << (d.letter - 'A');
    return mask;
}

uint32_t GetDriveTypeA(const std::string& root)
{
    if (!IsDriveRoot(root))
        return DRIVE_NO_ROOT_DIR;
    const auto d = DriveOf(root[0]);
    return d ? d->kind : DRIVE_NO_ROOT_DIR;
}

} // namespace platform
