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
// (not those of its subfolders); a file URI adds what its path does. A drive path (C:\MUSIC) is
// mapped through its drive, a relative path taken from the working folder; "." and ".." are
// taken as the kernel takes them (after a link, ".." leads above the link's target). What is
// missing, unreadable, not a plain file or not named *.mp? adds nothing and says why.
TSourceFiles ExpandSource(const std::string& source);

// The absolute POSIX path of a name given from outside the window: relative to the working folder,
// "." and ".." taken as the kernel takes them. Nothing when it has none, with error saying why (a
// working folder that was deleted, a network drive that does not answer, a loop of links).
std::optional<std::string> AbsoluteSourcePath(const std::string& path, std::string& error);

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
