// TForm1: files from outside the window. The command line, a second start and the desktop's
// media controls append files and play the first of them; a file manager's drop on the playlist
// appends files and folders as Add does.
#include "Form1.h"

#include "Sources.h"

#include "platform/PathMap.h"
#include "toolkit/Application.h"
#include "toolkit/RowModel.h"

#include <filesystem>

namespace {

// A name relative to the working folder becomes a full path; a path under a drive becomes that
// drive's entry, as a dialog's choice does.
std::string entryOf(const std::string& path)
{
    const std::string full = std::filesystem::absolute(path).lexically_normal().native();
    return platform::ToDrivePath(full).value_or(full);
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
                list.Add(entryOf(path));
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
    for (const std::string& dropped : Files)
        for (const std::string& file : ExpandSource(dropped).Files)
            list.Add(entryOf(file));
}
