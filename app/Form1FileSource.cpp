// TForm1: the file source panel, where the file list follows the folder selected in the tree.
#include "Form1.h"

#include "platform/PathSyntax.h"
#include "toolkit/MessageBox.h"

#include <stdexcept>

void TForm1::DirTree1Change(TObject*, TTreeNode*)
{
    const std::string selected = DirTree1->SelectedDirectory();
    if (selected == "?")
        return;
    // A drive's root keeps its backslash ("C:\"); any other folder loses it.
    const std::string folder = platform::IsDriveRoot(selected) ? selected : TDirTree::RemoveBackslash(selected);
    // The list moves only to another folder; the move also makes it the working folder.
    try {
        FileListBox1->SetDirectory(folder);
    } catch (const std::runtime_error& e) {
        toolkit::ShowErrorBox(e.what());
        return;
    }
    FileListBox1->viewport()->update();
}
