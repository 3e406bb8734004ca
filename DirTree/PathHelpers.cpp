/*
 * Cuts, joins and respells backslash paths, wraps the platform's folder search and looks up the
 * node of a path. The count of backslashes is the number of levels: ProperCasePath and FindNode
 * both walk a path prefix by prefix, the first asking the disk for each name, the second comparing
 * with the entries in the tree. Prefixes end in a backslash, which is taken off before the disk or
 * the shell is asked about a folder itself. A search that DirFindFirst starts stays open until its
 * caller closes the handle.
 */
#include "DirTree.h"

#include "BusyCursor.h"
#include "CriticalErrorsOff.h"

#include "platform/FileAttributes.h"
#include "platform/LastError.h"
#include "platform/PathSyntax.h"
#include "platform/ShellInfo.h"
#include "platform/Text.h"

#include <algorithm>

namespace {

// A name is kept to the 260 characters of the search record.
constexpr std::size_t kMaxName = 260;

// The text after the last backslash or colon.
std::string lastComponent(const std::string& s)
{
    const std::size_t pos = s.find_last_of("\\:");
    return pos == std::string::npos ? s : s.substr(pos + 1);
}

// UserData is cleared for each entry found, so nothing a caller put there earlier reaches a folder
// of the default search.
void takeFindData(TDirRec& rec)
{
    rec.Attr = std::int32_t(rec.FindData.dwFileAttributes);
    rec.Name = rec.FindData.cFileName.substr(0, kMaxName);
    rec.UserData = nullptr;
}

// The platform's code for a failed search; a failure without one still ends the search.
std::int32_t failureCode()
{
    const std::uint32_t code = platform::GetLastError();
    return std::int32_t(code != 0 ? code : platform::ERROR_NO_MORE_FILES);
}

} // namespace

int TDirTree::CountBackslashes(const std::string& s)
{
    return int(std::count(s.begin(), s.end(), '\\'));
}

std::string TDirTree::PathPrefix(const std::string& s, int n)
{
    // The cut falls just after the n-th backslash: "C:\A\B\" with n = 2 gives "C:\A\". With fewer
    // than n backslashes the whole text comes back.
    std::size_t pos = 0;
    for (int found = 0; pos < s.size(); ++pos)
        if (s[pos] == '\\' && ++found == n)
            return s.substr(0, pos + 1);
    return s;
}

std::string TDirTree::AddBackslash(const std::string& s)
{
    if (s.empty() || s.back() == '\\')
        return s;
    return s + '\\';
}

std::string TDirTree::RemoveBackslash(const std::string& s)
{
    if (!s.empty() && s.back() == '\\')
        return s.substr(0, s.size() - 1);
    return s;
}

std::string TDirTree::NodePath(const TTreeNode* node)
{
    const TDirEntry* entry = EntryOf(node);
    return entry ? entry->Path : std::string();
}

bool TDirTree::PathExists(const std::string& s)
{
    CriticalErrorsOff quiet;
    return platform::GetFileAttributesA(s) != platform::INVALID_FILE_ATTRIBUTES;
}

std::string TDirTree::DiskName(const std::string& s)
{
    CriticalErrorsOff quiet;
    // With its trailing backslash the path would have an empty last component. If the search
    // fails, the name stays as the caller spelled it.
    const std::string path = RemoveBackslash(s);
    std::string name = lastComponent(path);
    TDirRec rec;
    // The name is one entry's: "*" and "?" in it are characters of that name, no wildcards.
    if (DirFindFirst(path, rec, false, true) == 0) {
        name = rec.Name;
        platform::FindClose(rec.FindHandle);
    }
    return AddBackslash(name);
}

std::string TDirTree::ShellDisplayName(const std::string& s)
{
    CriticalErrorsOff quiet;
    const std::string path = RemoveBackslash(s);
    std::string name = lastComponent(path);
    platform::SHFILEINFOA info;
    if (platform::SHGetFileInfoA(path, 0, &info, sizeof(info), platform::SHGFI_DISPLAYNAME) != 0)
        name = info.szDisplayName.substr(0, kMaxName);
    return AddBackslash(name);
}

std::string TDirTree::ProperCasePath(const std::string& s)
{
    std::string t = RemoveBackslash(s);
    if (t.empty())
        return t;
    // For "c:\music\rock" n is 3: the root stands for level 1, and the loop looks up "c:\music\"
    // and "c:\music\rock\", adding one name with its backslash each time.
    const int n = CountBackslashes(t) + 1;
    std::string result = platform::DriveRootOf(t.front());
    t = AddBackslash(t);
    for (int i = 2; i <= n; ++i)
        result += DiskName(PathPrefix(t, i));
    return RemoveBackslash(result);
}

std::int32_t TDirTree::DirFindFirst(const std::string& pattern, TDirRec& rec, bool foldersOnly, bool literalName)
{
    // This also wipes the caller's UserData. After a failure the handle is left invalid, which
    // callers can test before closing.
    rec = TDirRec{};
    rec.FindHandle = platform::FindFirstFileExA(
        pattern, &rec.FindData, foldersOnly ? platform::FindExSearchLimitToDirectories : platform::FindExSearchNameMatch,
        literalName);
    if (rec.FindHandle == platform::INVALID_HANDLE_VALUE)
        return failureCode();
    takeFindData(rec);
    return 0;
}

std::int32_t TDirTree::DirFindNext(TDirRec& rec)
{
    // The end of the entries also comes back as a nonzero code, and the handle is still open then.
    if (platform::FindNextFileA(rec.FindHandle, &rec.FindData) == 0)
        return failureCode();
    takeFindData(rec);
    return 0;
}

TTreeNode* TDirTree::FindNode(const std::string& path)
{
    std::string p = AddBackslash(path);
    const int n = CountBackslashes(p);
    if (n == 0 || !HandleAllocated() || !Items()->GetFirstNode())
        return nullptr;
    BusyCursor busy;
    // Entry paths are kept in upper case, so a plain comparison is enough below.
    p = platform::CharUpper(p);
    TTreeNode* found = nullptr;
    for (int i = 1; i <= n; ++i) {
        const std::string part = PathPrefix(p, i);
        TTreeNode* match = nullptr;
        // Nothing is read from disk here: below an unread folder there is at most a placeholder
        // without an entry, which ends the loop, and the result is null.
        for (TTreeNode* c = i == 1 ? Items()->GetFirstNode() : found->GetFirstChild(); c && HasEntry(c);
             c = c->GetNextSibling())
            if (EntryOf(c)->Path == part) {
                match = c;
                break;
            }
        if (!match)
            return nullptr;
        found = match;
    }
    return found;
}
