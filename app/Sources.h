// Files, folders and file URIs given from outside the window (the command line, a second start,
// the desktop's media controls, a file manager's drop), turned into the files they add.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TSourceFiles {
    std::vector<std::string> Files;   // absolute POSIX paths, bytes as on disk
    std::string Error;                // why the source adds nothing; empty otherwise
};

// A plain *.mp? file adds itself; a folder adds its plain *.mp? files in the file list's order
// (not those of its subfolders); a file URI adds what its path does. Anything else is a POSIX
// path ("C:x.mp3" is that file in the working folder), except that with TNames::DrivePaths (the
// names a drop hands over) a drive path (C:\MUSIC) is mapped through its drive. A relative path is
// taken from the working folder; "." and ".." are
// taken as the kernel takes them (after a link, ".." leads above the link's target). What is
// missing, unreadable, not a plain file or not named *.mp? adds nothing and says why; so does a
// URI of another scheme ("https://...").
enum class TNames { Posix, DrivePaths };
TSourceFiles ExpandSource(const std::string& source, TNames names = TNames::Posix);

// The absolute POSIX path of a name given from outside the window: relative to the working folder,
// "." and ".." taken as the kernel takes them. Nothing when it has none, with error saying why (a
// working folder that was deleted, a network drive that does not answer, a loop of links).
std::optional<std::string> AbsoluteSourcePath(const std::string& path, std::string& error);

// The playlist entry of a file from outside the window: a path under a drive becomes that
// drive's entry, as a dialog's choice does. Nothing, said on stderr, for a name that has no full
// path or does not match the mask every way of adding files applies.
std::optional<std::string> EntryFromOutside(const std::string& path);

// Says on stderr that name is left out and why, the name as `ls -b` shows it.
void TellLeftOut(std::string_view name, std::string_view why);

// Whether the file name of path matches the "*.mp?" mask that every way of adding files applies.
bool HasAudioName(std::string_view path);

// What is left out of a file from outside the window that is not named *.mp?.
extern const char* const kNotAudioName;

// The path of a local file URI ("file:///a%20b.mp3", "file://localhost/..."), its
// percent-encoded bytes decoded as they are; nothing for another scheme or host.
std::optional<std::string> PathOfFileUri(std::string_view uri);

// The file URI of an absolute POSIX path: every byte but the unreserved ones and "/"
// percent-encoded, so names that are not valid UTF-8 keep their bytes.
std::string FileUriOf(std::string_view path);
