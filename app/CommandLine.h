// The program's command line: quillo [--help] [--version] [FILE|FOLDER|URI...], with the window
// system's own options (-platform NAME, -display NAME, -style NAME...) handed to the toolkit.
// It is read before anything needs a display or a bus.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct TCommandLine {
    bool Valid = true;                     // false: an unknown option; the program ends with code 2
    bool Named = false;                    // a FILE, FOLDER or URI was given, whether or not it adds files
    std::vector<std::string> Files;        // what the arguments add, in their order (POSIX paths)
    std::vector<std::string> Messages;     // one line each for stderr: arguments left out and why
    std::vector<std::string> ToolkitArgs;  // the window system's options with their values, in order
};

// --help or --version anywhere before "--": the text to print and end with code 0.
std::optional<std::string> InformationRequest(const std::vector<std::string>& args);

// The arguments after the program's name: the window system's options go to ToolkitArgs; the rest
// are files, folders and file URIs (see Sources.h); "--" ends the options, so a name starting
// with "-" can follow it.
TCommandLine ReadCommandLine(const std::vector<std::string>& args);
