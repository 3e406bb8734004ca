// Long MPEG files for the engine's benchmarks: one small fixture repeated (no header frame, no
// tags), in a folder of the benchmarks' own that goes when the program ends.
#pragma once

#include <QTemporaryDir>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace bench {

// The fixture piece of tests/data repeated 198 times (3.03 s each: 10 minutes) as name.
inline const std::string& LongFile(const char* piece, const char* name)
{
    static const QTemporaryDir folder;
    static std::map<std::string, std::string> made;
    auto& path = made[name];
    if (path.empty()) {
        path = folder.filePath(name).toStdString();
        std::ifstream in(std::string(QUILLO_TEST_DATA) + "/" + piece, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 198; ++i)
            out << bytes;
    }
    return path;
}

inline const std::string& LongCbr320() { return LongFile("piece_cbr320.mp3", "quillo-bench-cbr320.mp3"); }
inline const std::string& LongVbr() { return LongFile("piece_vbr.mp3", "quillo-bench-vbr.mp3"); }

} // namespace bench
