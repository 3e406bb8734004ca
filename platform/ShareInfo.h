// The share attribute: folders shared through Samba (user shares and smb.conf) or NFS
// (/etc/exports), and the shell-folder objects the folder tree asks for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Where the shares are read from; tests point these at temporary files.
struct ShareSources {
    std::string exportsFile = "/etc/exports";
    std::string usershareDir = "/var/lib/samba/usershares";
    std::string smbConf = "/etc/samba/smb.conf";
};
void SetShareSources(const ShareSources& sources);

// True when the POSIX folder is itself shared. The share lists are read again when their files
// change. Thread-safe.
bool IsSharedFolder(const std::string& posixFolder);

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = int32_t(0x80004005);

// An item of a shell folder: the drive path of a drive or folder, with a trailing backslash.
struct ItemIdList {
    std::string path;
};

// A shell folder: the drives folder, or one drive or folder below it.
class ShellFolder {
public:
    // The drives folder, whose items are the drive roots.
    static std::shared_ptr<ShellFolder> Drives();

    // The item named name (a drive root in the drives folder, else a name in this folder,
    // matched ignoring case); E_FAIL when no such drive or folder exists.
    HRESULT ParseDisplayName(const std::string& name, ItemIdList* item) const;
    // The folder object of item; E_FAIL when it is no folder.
    HRESULT BindToObject(const ItemIdList& item, std::shared_ptr<ShellFolder>* folder) const;
    // Keeps in attributes only those the item holds (SFGAO_SHARE, SFGAO_FOLDER,
    // SFGAO_FILESYSTEM); E_FAIL when the item is gone.
    HRESULT GetAttributesOf(const ItemIdList& item, uint32_t* attributes) const;

    // This folder's drive path with a trailing backslash; empty for the drives folder.
    const std::string& Path() const { return path_; }

private:
    explicit ShellFolder(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

} // namespace platform
