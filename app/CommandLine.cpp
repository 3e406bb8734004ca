/*
 * Turns the program's arguments into either a text to print or a TCommandLine. InformationRequest
 * scans for the help and version options; ReadCommandLine walks the same arguments once, asks
 * toolkitOptionTakesValue which dash arguments belong to the toolkit and passes names to
 * ExpandSource. Problems come back as Valid and Messages for the caller to act on. ReadCommandLine
 * takes "--help" for an unknown option, so InformationRequest has to be asked first.
 */
#include "CommandLine.h"

#include "Sources.h"

#include "platform/Text.h"

#include <string_view>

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

// The options the window system takes for itself (Qt's, its X11 platform's included), with
// whether a value follows. "--name" is the same as "-name", as the toolkit reads them.
struct TToolkitOption {
    std::string_view Name;
    bool TakesValue;
};
constexpr TToolkitOption kToolkitOptions[] = {
    {"platform", true},     {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowtitle", true},    {"qwindowicon", true},   {"geometry", true},
    {"title", true},        {"icon", true},               {"display", true},       {"name", true},
    {"style", true},        {"stylesheet", true},         {"session", true},       {"reverse", false},
    {"widgetcount", false}, {"nograb", false},            {"dograb", false},
};
// Options the toolkit also takes as "-option=value".
constexpr std::string_view kToolkitAssignments[] = {"style=", "stylesheet=", "qmljsdebugger="};

// Whether arg is one of the toolkit's options and a value follows it; nothing when it is not one.
std::optional<bool> toolkitOptionTakesValue(std::string_view arg)
{
    // The size test comes first: it keeps arg[0] from reading an empty view and lets a lone "-"
    // count as no option.
    if (arg.size() < 2 || arg[0] != '-')
        return std::nullopt;
    arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
    for (const TToolkitOption& option : kToolkitOptions)
        if (arg == option.Name)
            return option.TakesValue;
    // The value sits in the same argument: "-style=x" becomes "style=x", matches "style=" and
    // answers false, so the argument after it is not swallowed.
    for (std::string_view prefix : kToolkitAssignments)
        if (arg.starts_with(prefix))
            return false;
    return std::nullopt;
}

} // namespace

std::optional<std::string> InformationRequest(const std::vector<std::string>& args)
{
    for (const std::string& a : args) {
        if (a == "--")
            break;
        if (a == "--help" || a == "-h")
            return std::string(kUsage);
        // The literals are joined at compile time, so QUILLO_VERSION has to be a quoted string.
        if (a == "--version")
            return std::string("quillo " QUILLO_VERSION "\n");
    }
    return std::nullopt;
}

TCommandLine ReadCommandLine(const std::vector<std::string>& args)
{
    TCommandLine line;
    bool options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Just the first "--" is dropped; a second one is read as a name.
        if (options && a == "--") {
            options = false;
            continue;
        }
        if (options && a.size() > 1 && a.front() == '-') {
            // This tests whether there is an answer, not the answer itself: "-reverse" yields
            // false and still enters the block.
            if (const std::optional<bool> takesValue = toolkitOptionTakesValue(a)) {
                line.ToolkitArgs.push_back(a);
                if (!*takesValue)
                    continue;
                // Guards the args[++i] below from reading past the end: with {"a.mp3", "-style"},
                // i is 1 and i + 1 equals the size, 2.
                if (i + 1 == args.size()) {
                    line.Valid = false;
                    line.Messages.push_back("quillo: option " + platform::TerminalSafe(a) + " needs a value (see quillo --help)");
                    continue;
                }
                // Stepping i here keeps the value from being read as a file name, and a value that
                // starts with "-" is taken as it is.
                line.ToolkitArgs.push_back(args[++i]);
                continue;
            }
            line.Valid = false;
            line.Messages.push_back("quillo: unknown option " + platform::TerminalSafe(a) + " (see quillo --help)");
            continue;
        }
        line.Named = true;
        TSourceFiles source = ExpandSource(a);
        // An error does not discard the files: a source that brings both adds both.
        if (!source.Error.empty())
            line.Messages.push_back("quillo: " + platform::TerminalSafe(a) + ": " + source.Error);
        line.Files.insert(line.Files.end(), source.Files.begin(), source.Files.end());
    }
    return line;
}
