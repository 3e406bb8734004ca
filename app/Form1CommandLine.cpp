// TForm1: files named on the command line go to the playlist, which then plays from its start.
#include "Form1.h"

#include "platform/PathMap.h"
#include "toolkit/RowModel.h"

#include <filesystem>

void TForm1::AddAndPlay(const std::vector<std::string>& paths)
{
    toolkit::TRowModel& list = ListView1->Items();
    {
        toolkit::TBatch batch(list);
        for (const std::string& path : paths) {
            if (path.empty())
                continue;
            // A name relative to the working folder becomes a full path; a path under a drive
            // becomes that drive's entry, as a dialog's choice does.
            const std::string full = std::filesystem::absolute(path).lexically_normal().native();
            list.Add(platform::ToDrivePath(full).value_or(full));
        }
    }
    if (list.Count() > 0)
        BitBtn5Click(nullptr);
}
