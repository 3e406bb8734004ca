/*
 * Gives icon indexes, display names and attributes for paths, and holds the icons those indexes
 * stand for. SHGetFileInfoA takes drive roots from the drive table and other paths through the
 * mapping to POSIX, then fills one result that is copied out at the end. The share bit comes from
 * IsSharedFolder. The image list is built once, at the first call of Instance, and its address
 * serves as the handle returned to callers.
 */
#include "platform/ShellInfo.h"

#include "platform/Drives.h"
#include "platform/LastError.h"
#include "platform/NetworkProbe.h"
#include "platform/PathMap.h"
#include "platform/PathSyntax.h"
#include "platform/ShareInfo.h"
#include "platform/Text.h"
#include "platform/VolumeInfo.h"

#include <QApplication>
#include <QStyle>


#include <dirent.h>
#include <sys/stat.h>

namespace platform {

namespace {

constexpr size_t kMaxDisplayName = 259;

int driveImage(uint32_t kind)
{
    switch (kind) {
    case DRIVE_REMOVABLE: return kImageDriveRemovable;
    case DRIVE_CDROM: return kImageDriveCdrom;
    case DRIVE_REMOTE: return kImageDriveRemote;
    case DRIVE_RAMDISK: return kImageDriveRamdisk;
    }
    // Fixed drives and kinds without a case of their own share the hard disk image.
    return kImageDriveFixed;
}

// Only folders are looked up among the shares; a file gets SFGAO_FILESYSTEM alone.
uint32_t folderAttributes(const std::string& posix, bool folder)
{
    uint32_t a = SFGAO_FILESYSTEM;
    if (folder) {
        a |= SFGAO_FOLDER;
        if (IsSharedFolder(posix))
            a |= SFGAO_SHARE;
    }
    return a;
}

} // namespace

SystemImageList::SystemImageList()
{
    struct Source {
        const char* theme;
        const char* alternative;
        QStyle::StandardPixmap standard;
    };
    // In index order; see the kImage constants.
    static const Source sources[kImageCount] = {
        {"folder", nullptr, QStyle::SP_DirClosedIcon},
        {"folder-open", nullptr, QStyle::SP_DirOpenIcon},
        {"drive-harddisk", nullptr, QStyle::SP_DriveHDIcon},
        {"drive-removable-media", "media-removable", QStyle::SP_DriveFDIcon},
        {"drive-optical", "media-optical", QStyle::SP_DriveCDIcon},
        {"folder-remote", "network-server", QStyle::SP_DriveNetIcon},
        {"media-flash", "drive-harddisk", QStyle::SP_DriveHDIcon},
        {"text-x-generic", nullptr, QStyle::SP_FileIcon},
        {"emblem-shared", "emblem-symbolic-link", QStyle::SP_FileLinkIcon},
    };
    // Null when there is no application object or it is not a QApplication. The list then fills
    // with null icons, so that Count and the indexes still hold, and it is not built again later.
    const auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    for (const Source& s : sources) {
        QIcon icon;
        if (app) {
            // The theme's icon comes first, then its alternative name, then the style's standard
            // icon.
            icon = QIcon::fromTheme(QString::fromLatin1(s.theme));
            if (icon.isNull() && s.alternative)
                icon = QIcon::fromTheme(QString::fromLatin1(s.alternative));
            if (icon.isNull())
                icon = QApplication::style()->standardIcon(s.standard);
        }
        icons_.push_back(icon);
    }
}

const SystemImageList& SystemImageList::Instance()
{
    // Initialized once even with several threads calling, and never moved, so the address stays
    // valid as a handle.
    static const SystemImageList list;
    return list;
}

QIcon SystemImageList::Icon(int index) const
{
    return index >= 0 && index < Count() ? icons_[size_t(index)] : QIcon();
}

int SystemImageList::OverlayImage(int overlay) const { return overlay == 0 ? kImageShareOverlay : -1; }

std::string DriveKindName(uint32_t kind)
{
    switch (kind) {
    case DRIVE_REMOVABLE: return "Removable Disk";
    case DRIVE_FIXED: return "Local Disk";
    case DRIVE_REMOTE: return "Network Drive";
    case DRIVE_CDROM: return "CD Drive";
    case DRIVE_RAMDISK: return "RAM Disk";
    }
    return "Drive";
}

uintptr_t SHGetFileInfoA(const std::string& path, uint32_t, SHFILEINFOA* info, uint32_t, uint32_t flags)
{
    SHFILEINFOA result;
    if (IsDriveRoot(path)) {
        const auto drive = DriveOf(path[0]);
        // The comma expression clears info and yields 0 as the result.
        if (!drive)
            return info ? (*info = SHFILEINFOA{}, 0) : 0;
        const std::string letter(1, drive->letter);
        result.iIcon = driveImage(drive->kind);
        if (flags & SHGFI_DISPLAYNAME) {
            std::string label;
            GetVolumeInformationA(DriveRootOf(drive->letter), &label, 24, nullptr, nullptr, nullptr, nullptr, 0);
            // An unlabelled CD drive E shows as "CD Drive (E:)".
            result.szDisplayName = CutText((label.empty() ? DriveKindName(drive->kind) : label) + " (" + letter + ":)",
                                           kMaxDisplayName);
        }
        // The root is asked first because the share lookup may resolve it on disk, which could
        // hang. A drive with no root or no answer keeps attributes of 0, yet the call succeeds.
        if ((flags & SHGFI_ATTRIBUTES) && !drive->root.empty()
            && PathAnswers(drive->root))
            result.dwAttributes = folderAttributes(drive->root, true);
    } else {
        // The kind a fresh listing gives spares a look at the entry; a link is followed.
        unsigned char listed = DT_UNKNOWN;
        const auto posix = ToPosixPath(path, nullptr, &listed);
        struct stat st;
        // stat runs only when the listing gave no kind or a link, whose target decides. So st is
        // filled in just these cases, and the choice of folder below must test the same condition
        // before reading it.
        if (!posix || ((listed == DT_UNKNOWN || listed == DT_LNK) && stat(posix->c_str(), &st) != 0)) {
            if (info)
                *info = SHFILEINFOA{};
            return 0;
        }
        const bool folder = listed == DT_UNKNOWN || listed == DT_LNK ? S_ISDIR(st.st_mode) : listed == DT_DIR;
        result.iIcon = folder ? ((flags & SHGFI_OPENICON) ? kImageFolderOpen : kImageFolder) : kImageFile;
        // The name is cut from the mapped path, not from the caller's spelling: "/music/A.mp3"
        // gives "A.mp3".
        if (flags & SHGFI_DISPLAYNAME)
            result.szDisplayName = CutText(posix->substr(posix->rfind('/') + 1), kMaxDisplayName);
        if (flags & SHGFI_ATTRIBUTES)
            result.dwAttributes = folderAttributes(*posix, folder);
    }
    if (info)
        *info = result;
    // iIcon is set with or without this flag, which only swaps the plain 1 for the list's address,
    // also non-zero.
    if (flags & SHGFI_SYSICONINDEX)
        return reinterpret_cast<uintptr_t>(&SystemImageList::Instance());
    return 1;
}

} // namespace platform
