// Arbitrary bytes as a path, mapped to a POSIX path and back, over a small tree of drives.
#include "platform/PathMap.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {
fs::path root;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    root = fs::temp_directory_path() / ("quillo-fuzz-pathmap-" + std::to_string(getpid()));
    // Registered once root is constructed, so at exit it runs before root is destroyed.
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(root, ec);
    });
    // Data and data, Album and album differ only in case, so on a case-sensitive file system one
    // spelling can match two folders.
    for (const char* dir : {"c/Data/Music/Rock", "c/data/music", "c/Sub", "t/Album", "t/album/Disc 1"})
        fs::create_directories(root / dir);
    std::ofstream(root / "c/Data/Music/Rock/Song.mp3") << "x";
    std::ofstream(root / "t/Album/track.MP3") << "x";
    // The link points at its own parent, so c/Sub/loop/loop and deeper still lead to c/Sub.
    fs::create_directory_symlink(root / "c/Sub", root / "c/Sub/loop");
    const std::string drives = "C=" + (root / "c").string() + ",T=" + (root / "t").string() + ":removable,E=:cdrom";
    setenv("QUILLO_DRIVES", drives.c_str(), 1);
    fs::current_path(root / "c/Data");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    uint32_t error = 0;
    // No result is compared: a path that maps is turned into a drive path and mapped again just to
    // run that code on it.
    if (const auto posix = platform::ToPosixPath(text, &error)) {
        if (const auto drive = platform::ToDrivePath(*posix))
            platform::ToPosixPath(*drive, &error);
    }
    platform::ToDrivePath(text);
    return 0;
}
