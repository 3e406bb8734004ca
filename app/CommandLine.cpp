#include "CommandLine.h"

#include "Sources.h"

#ifndef QUILLO_VERSION
#error "QUILLO_VERSION must be defined by the build"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: quillo [--help] [--version] [FILE|FOLDER|URI...]\n"
    "Plays MPEG audio files (*.mp?). Each FILE, the *.mp? files of each FOLDER (sorted by name)\n"
    "and each file URI are added to the playlist, which plays from the first of them. While\n"
    "Quillo runs, starting it again with files adds them to the running program and plays them.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n";

} // namespace

std::optional<std::string> InformationRequest(const std::vector<std::string>& args)
{
    for (const std::string& a : args) {
        if (a == "--")
            break;
        if (a == "--help" || a == "-h")
            return std::string(kUsage);
        if (a == "--version")
            return std::string("quillo " QUILLO_VERSION "\n");
    }
    return std::nullopt;
}

TCommandLine ReadCommandLine(const std::vector<std::string>& args)
{
    TCommandLine line;
    bool options = true;
    for (const std::string& a : args) {
        if (options && a == "--") {
            options = false;
            continue;
        }
        if (options && a.size() > 1 && a.front() == '-') {
            line.Valid = false;
            line.Messages.push_back("quillo: unknown option " + a + " (see quillo --help)");
            continue;
        }
        TSourceFiles source = ExpandSource(a);
        if (!source.Error.empty())
            line.Messages.push_back("quillo: " + a + ": " + source.Error);
        line.Files.insert(line.Files.end(), source.Files.begin(), source.Files.end());
    }
    return line;
}
