// TForm1: files from outside the window. The command line, a second start and the desktop's
// media controls append files and play the first of them; a file manager's drop on the playlist
// appends files and folders as Add does.
#include "Form1.h"

#include "Sources.h"

#include "platform/PathMap.h"
#include "toolkit/Application.h"
#include "toolkit/RowModel.h"

#include <cstdio>

namespace {

// What is left out, on stderr as the command line reports it.
void tellLeftOut(const std::string& name, const std::string& why)
{
    std::fprintf(stderr, "quillo: %s: %s\n", name.c_str(), why.c_str());
}

// The playlist entry of a file from outside: a path under a drive becomes that drive's entry,
// as a dialog's choice does. Nothing, said on stderr, for a name that has no full path or does
// not match the mask every way of adding files applies.
std::optional<std::string> entryOf(const std::string& path)
{
    std::string why;
    const auto full = AbsoluteSourcePath(path, why);
    if (full && !HasAudioName(*full))
        why = kNotAudioName;
    if (!full || !why.empty()) {
        tellLeftOut(path, why);
        return std::nullopt;
    }
    return platform::ToDrivePath(*full).value_or(*full);
}

} // namespace

void TForm1::AddAndPlay(const std::vector<std::string>& paths)
{
    toolkit::TRowModel& list = ListView1->Items();
    const int first = list.Count();
    {
        toolkit::TBatch batch(list);
        for (const std::string& path : paths)
            if (!path.empty())
                if (const auto entry = entryOf(path))
                    list.Add(*entry);
    }
    if (list.Count() == first)
        return;
    playFromEntry(first);
}

void TForm1::ListView1DropFiles(TObject*, const std::vector<std::string>& Files)
{
    toolkit::TBusyCursor busy;
    toolkit::TRowModel& list = ListView1->Items();
    toolkit::TBatch batch(list);
    for (const std::string& dropped : Files) {
        const TSourceFiles source = ExpandSource(dropped);
        if (!source.Error.empty())
            tellLeftOut(dropped, source.Error);
        for (const std::string& file : source.Files)
            if (const auto entry = entryOf(file))
                list.Add(*entry);
    }
}
