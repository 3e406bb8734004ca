// TForm1: files from outside the window. The command line, a second start and the desktop's
// media controls append files and play the first of them; a file manager's drop on the playlist
// appends files and folders as Add does.
#include "Form1.h"

#include "Sources.h"

#include "toolkit/Application.h"
#include "toolkit/RowModel.h"

bool TForm1::AddAndPlay(const std::vector<std::string>& paths)
{
    std::vector<std::string> entries;
    entries.reserve(paths.size());
    for (const std::string& path : paths)
        if (!path.empty())
            if (auto entry = EntryFromOutside(path))
                entries.push_back(std::move(*entry));
    return AddEntries(entries, true);
}

bool TForm1::AddEntries(const std::vector<std::string>& entries, bool play)
{
    if (entries.empty())
        return false;
    toolkit::TRowModel& list = ListView1->Items();
    const int first = list.Count();
    {
        toolkit::TBatch batch(list);
        for (const std::string& entry : entries)
            list.Add(entry);
    }
    if (play)
        playFromEntry(first);
    return true;
}

void TForm1::ListView1DropFiles(TObject*, const std::vector<std::string>& Files)
{
    toolkit::TBusyCursor busy;
    toolkit::TRowModel& list = ListView1->Items();
    toolkit::TBatch batch(list);
    for (const std::string& dropped : Files) {
        const TSourceFiles source = ExpandSource(dropped, TNames::DrivePaths);
        if (!source.Error.empty())
            TellLeftOut(dropped, source.Error);
        for (const std::string& file : source.Files)
            if (const auto entry = EntryFromOutside(file))
                list.Add(*entry);
    }
}
