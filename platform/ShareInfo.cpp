/*
 * Keeps a set of the folders shared through NFS and Samba, and answers the shell-folder calls that
 * ask for the share attribute. IsSharedFolder compares the stamps of the three sources with those
 * of the last reading and fills the set again when they differ. Its callers wait on one mutex,
 * also while the files are read. A ShellFolder holds just its drive path: ParseDisplayName makes
 * an item from a name, BindToObject a folder from an item, and GetAttributesOf maps the item to
 * its POSIX path before looking it up in the set.
 */
#include "platform/ShareInfo.h"

#include "platform/Drives.h"
#include "platform/FileAttributes.h"
#include "platform/MountInfo.h"
#include "platform/PathMap.h"
#include "platform/PathSyntax.h"
#include "platform/ShellInfo.h"
#include "platform/Text.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include <sys/stat.h>

namespace platform {

namespace {

std::mutex gMutex;
// Guarded by gMutex: the sources, the shared folders read from them (canonical paths), and the
// modification times they were read at.
ShareSources gSources;
std::set<std::string> gShared;
std::string gStamp;
bool gRead = false;

// A missing source gives "-", so its appearing or vanishing changes the stamp too. The inode
// number tells a replaced file from the old one even when the times are equal.
std::string stampOf(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return "-";
    return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "/" + std::to_string(st.st_ino);
}

// Shared paths and the folder asked about both pass through here, so that two spellings of one
// folder, through a link for example, compare equal as text. On an error the path is used as it
// stands.
std::string canonical(const std::string& p)
{
    std::error_code ec;
    const auto c = std::filesystem::weakly_canonical(p, ec);
    return ec ? p : c.string();
}

std::string trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

void readExports(const std::string& file, std::set<std::string>& out)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line.front() == '#')
            continue;
        std::string path;
        if (line.front() == '"') {
            const size_t close = line.find('"', 1);
            // For "/my music" in quotes the closing quote is at 10, so the 9 characters from 1 on
            // are taken. Without a closing quote the rest of the line is the path.
            path = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        } else {
            path = line.substr(0, line.find_first_of(" \t"));
        }
        if (!path.empty() && path.front() == '/')
            out.insert(canonical(UnescapeMountField(path)));
    }
}

// Lines "key = value" (blanks optional) whose key is path.
bool pathLine(const std::string& raw, std::string& value)
{
    const std::string line = trim(raw);
    const size_t eq = line.find('=');
    // The key is compared in any case, and only the first "=" splits the line, so a value may
    // contain others.
    if (eq == std::string::npos || CharUpper(trim(line.substr(0, eq))) != "PATH")
        return false;
    value = trim(line.substr(eq + 1));
    return !value.empty() && value.front() == '/';
}

void readUsershares(const std::string& dir, std::set<std::string>& out)
{
    // With ec given, a folder that cannot be opened yields an empty range instead of an exception.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        std::ifstream in(e.path());
        std::string line, value;
        while (std::getline(in, line))
            if (pathLine(line, value))
                out.insert(canonical(value));
    }
}

void readSmbConf(const std::string& file, std::set<std::string>& out)
{
    std::ifstream in(file);
    std::string line, value, section;
    while (std::getline(in, line)) {
        const std::string t = trim(line);
        if (t.empty() || t.front() == '#' || t.front() == ';')
            continue;
        if (t.front() == '[') {
            section = CharUpper(t);
            continue;
        }
        // Paths in these sections are defaults, home folder patterns or print spools, not a share
        // of their own. The names are compared with their brackets and in upper case, so
        // "[Global]" matches.
        if (section != "[GLOBAL]" && section != "[HOMES]" && section != "[PRINTERS]" && pathLine(t, value))
            out.insert(canonical(value));
    }
}

} // namespace

void SetShareSources(const ShareSources& sources)
{
    std::lock_guard lock(gMutex);
    gSources = sources;
    // Forces a reading at the next question, whatever the stamps say.
    gRead = false;
}

bool IsSharedFolder(const std::string& posixFolder)
{
    std::lock_guard lock(gMutex);
    // Taken before the files are read: a change made during the reading then differs from the
    // stored stamp and causes another one.
    const std::string stamp = stampOf(gSources.exportsFile) + stampOf(gSources.usershareDir) + stampOf(gSources.smbConf);
    if (!gRead || stamp != gStamp) {
        gShared.clear();
        readExports(gSources.exportsFile, gShared);
        readUsershares(gSources.usershareDir, gShared);
        readSmbConf(gSources.smbConf, gShared);
        gStamp = stamp;
        gRead = true;
    }
    // With nothing shared, the folder is not resolved on disk at all.
    return !gShared.empty() && gShared.count(canonical(posixFolder)) != 0;
}

std::shared_ptr<ShellFolder> ShellFolder::Drives()
{
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<ShellFolder>(new ShellFolder(std::string()));
}

HRESULT ShellFolder::ParseDisplayName(const std::string& name, ItemIdList* item) const
{
    std::string full;
    // An empty path_ marks the drives folder, where only the root of an existing drive is a name;
    // "e:" gives the item "E:\".
    if (path_.empty()) {
        if (!IsDriveRoot(name) || !DriveOf(name[0]))
            return E_FAIL;
        full = DriveRootOf(name[0]);
    } else {
        if (name.empty() || name.find_first_of("\\/") != std::string::npos)
            return E_FAIL;
        // The closing backslash lets the next level append its name directly.
        full = path_ + name + "\\";
        if (GetFileAttributesA(full) == INVALID_FILE_ATTRIBUTES)
            return E_FAIL;
    }
    if (item)
        item->path = full;
    return S_OK;
}

HRESULT ShellFolder::BindToObject(const ItemIdList& item, std::shared_ptr<ShellFolder>* folder) const
{
    const uint32_t a = GetFileAttributesA(item.path);
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY))
        return E_FAIL;
    if (folder)
        *folder = std::shared_ptr<ShellFolder>(new ShellFolder(item.path));
    return S_OK;
}

HRESULT ShellFolder::GetAttributesOf(const ItemIdList& item, uint32_t* attributes) const
{
    const auto posix = ToPosixPath(item.path);
    const uint32_t a = posix ? GetFileAttributesA(*posix) : INVALID_FILE_ATTRIBUTES;
    if (a == INVALID_FILE_ATTRIBUTES)
        return E_FAIL;
    uint32_t held = SFGAO_FILESYSTEM;
    if (a & FILE_ATTRIBUTE_DIRECTORY) {
        held |= SFGAO_FOLDER;
        if (IsSharedFolder(*posix))
            held |= SFGAO_SHARE;
    }
    // The caller passes in the bits it asks about, and those not held are cleared: SFGAO_SHARE and
    // SFGAO_FOLDER asked of an unshared folder leave SFGAO_FOLDER.
    if (attributes)
        *attributes &= held;
    return S_OK;
}

} // namespace platform
