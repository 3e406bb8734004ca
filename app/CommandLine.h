// The program's command line: quillo [--help] [--version] [FILE|FOLDER|URI...]
#pragma once

#include <optional>
#include <string>
#include <vector>

struct TCommandLine {
    bool Valid = true;                  // false: an unknown option; the program ends with code 2
    std::vector<std::string> Files;     // what the arguments add, in their order (POSIX paths)
    std::vector<std::string> Messages;  // one line each for stderr: arguments left out and why
};

// --help or --version anywhere before "--": the text to print and end with code 0. Looked at
// before the window system is started, so both work without a display.
std::optional<std::string> InformationRequest(const std::vector<std::string>& args);

// The arguments the toolkit has left: files, folders and file URIs (see Sources.h); "--" ends
// the options, so a name starting with "-" can follow it.
TCommandLine ReadCommandLine(const std::vector<std::string>& args);
