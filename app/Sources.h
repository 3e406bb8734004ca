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

// A plain file adds itself; a folder adds its plain *.mp? files in the file list's order (not
// those of its subfolders); a file URI adds what its path does. A drive path (C:\MUSIC) is
// mapped through its drive, a relative path taken from the working folder. What is missing,
// unreadable or not a plain file adds nothing and says why.
TSourceFiles ExpandSource(const std::string& source);

// The path of a local file URI ("file:///a%20b.mp3", "file://localhost/..."), its
// percent-encoded bytes decoded as they are; nothing for another scheme or host.
std::optional<std::string> PathOfFileUri(std::string_view uri);

// The file URI of an absolute POSIX path: every byte but the unreserved ones and "/"
// percent-encoded, so names that are not valid UTF-8 keep their bytes.
std::string FileUriOf(std::string_view path);
