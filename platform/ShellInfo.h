// Shell information: the program-wide small-icon image list, icon indexes and display names.
//
// The image list holds theme icons, with the style's standard icons where the theme has none.
// Its images, by index: kImageFolder 0, kImageFolderOpen 1, the drive kinds, a file, and the
// shared-folder mark, which is also the list's first overlay image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QIcon>

namespace platform {

constexpr int kImageFolder = 0;
constexpr int kImageFolderOpen = 1;
constexpr int kImageDriveFixed = 2;
constexpr int kImageDriveRemovable = 3;
constexpr int kImageDriveCdrom = 4;
constexpr int kImageDriveRemote = 5;
constexpr int kImageDriveRamdisk = 6;
constexpr int kImageFile = 7;
constexpr int kImageShareOverlay = 8;
constexpr int kImageCount = 9;

// The program-wide small-icon image list. Built on first use, which needs a QApplication.
class SystemImageList {
public:
    static const SystemImageList& Instance();
    int Count() const { return int(icons_.size()); }
    // The icon of an index; a null icon for an index out of range.
    QIcon Icon(int index) const;
    // The image index of overlay n (0: the shared-folder mark); -1 when there is none.
    int OverlayImage(int overlay) const;
    int OverlayCount() const { return 1; }

private:
    SystemImageList();
    std::vector<QIcon> icons_;
};

constexpr uint32_t SHGFI_SMALLICON = 0x0001;
constexpr uint32_t SHGFI_OPENICON = 0x0002;
constexpr uint32_t SHGFI_DISPLAYNAME = 0x0200;
constexpr uint32_t SHGFI_ATTRIBUTES = 0x0800;
constexpr uint32_t SHGFI_SYSICONINDEX = 0x4000;

constexpr uint32_t SFGAO_SHARE = 0x00020000;
constexpr uint32_t SFGAO_FOLDER = 0x20000000;
constexpr uint32_t SFGAO_FILESYSTEM = 0x40000000;

struct SHFILEINFOA {
    int iIcon = 0;
    uint32_t dwAttributes = 0;
    std::string szDisplayName;   // at most 259 bytes
};

// Shell information of path (a drive path; a drive root such as "E:\" gives the drive's icon and
// its display name: its label, else its kind name such as "Removable Disk", then " (E:)").
// SHGFI_SYSICONINDEX fills iIcon with the path's small icon (SHGFI_OPENICON: its open-state icon),
// which for every folder that is no drive root is kImageFolder (kImageFolderOpen), and makes the
// result the image list's handle (the address of SystemImageList::Instance()).
// SHGFI_DISPLAYNAME fills the display name (a folder's or file's on-disk name).
// SHGFI_ATTRIBUTES fills dwAttributes with SFGAO_FOLDER, SFGAO_FILESYSTEM and SFGAO_SHARE for a
// folder shared through Samba or NFS. Returns 0 with info cleared when the path does not exist
// (a drive root without a medium still has its icon and name), non-zero otherwise. Whether a
// path exists and is a folder may come from a listing as fresh as path mapping trusts (see
// PathMap.h). attributes and infoSize are accepted for the call's shape and not used.
uintptr_t SHGetFileInfoA(const std::string& path, uint32_t attributes, SHFILEINFOA* info,
                         uint32_t infoSize, uint32_t flags);

// The kind name of a drive kind ("Local Disk", "Removable Disk", "CD Drive", "Network Drive",
// "RAM Disk").
std::string DriveKindName(uint32_t kind);

} // namespace platform
