// TForm1: the playlist. Every edit keeps CurrentTrack on the entry it designated (or, when that
// entry goes, on the nearest surviving one before it, -1 when there is none). The focus frame
// stays on its entry through a move, and goes to the entry after it when its entry is deleted,
// so the next key acts where the person is.
#include "Form1.h"

#include "toolkit/Application.h"
#include "toolkit/MessageBox.h"

#include <algorithm>

using toolkit::ShowMessage;
using toolkit::TBatch;
using toolkit::TBusyCursor;
using toolkit::TRowModel;
using toolkit::TShiftState;

namespace {

// Where an index goes when the entry at i changes places with the one at i - 1.
void followSwapWithAbove(int32_t& index, int i)
{
    if (i == index)
        --index;
    else if (i == index + 1)
        ++index;
}

} // namespace

void TForm1::Button1Click(TObject*)
{
    TBusyCursor busy;
    const TRowModel& files = FileListBox1->Items();
    if (files.SelCount() == 0) {
        ShowMessage("Ooops...no file selected.");
        return;
    }
    // Exactly one "\" between folder and name: a drive's root folder already ends with it.
    std::string folder = FileListBox1->Directory();
    if (!folder.ends_with('\\'))
        folder += '\\';
    TRowModel& list = ListView1->Items();
    TBatch batch(list);
    const int n = files.Count();
    for (int i = 0; i < n; ++i)
        if (files.Selected(i))
            list.Add(folder + files.Caption(i));
}

void TForm1::Openandaddtoplaylist1Click(TObject*)
{
    if (!OpenDialog2->Execute())
        return;
    TRowModel& list = ListView1->Items();
    TBatch batch(list);
    const std::vector<std::string>& files = OpenDialog2->Files();
    for (auto it = files.rbegin(); it != files.rend(); ++it)
        list.Add(*it);
}

void TForm1::Button2Click(TObject*)
{
    TRowModel& list = ListView1->Items();
    if (list.Count() == 0) {
        ShowMessage("Nothing to delete!");
        return;
    }
    int cursor = ListView1->FocusedRow();
    {
        TBatch batch(list);
        for (int i = list.Count() - 1; i >= 0; --i) {
            if (list.Selected(i)) {
                list.Delete(i);
                if (i <= CurrentTrack)
                    --CurrentTrack;
                if (i < cursor)
                    --cursor;
                if (i == playingEntry_)
                    playingEntry_ = -1;
                else if (i < playingEntry_)
                    --playingEntry_;
            }
        }
    }
    ListView1->SetFocusedRow(std::min(cursor, list.Count() - 1));
    markPlayingEntry();
}

void TForm1::Button3Click(TObject*)
{
    CurrentTrack = 0;
    playingEntry_ = -1;
    ListView1->Items().Clear();
    markPlayingEntry();
}

void TForm1::BitBtn1Click(TObject*)
{
    TBusyCursor busy;
    TRowModel& list = ListView1->Items();
    if (list.SelCount() == 0) {
        ShowMessage("Ooops...nothing to move up");
        return;
    }
    if (list.Selected(0))
        return;
    int32_t cursor = ListView1->FocusedRow();
    {
        TBatch batch(list);
        const int n = list.Count();
        for (int i = 1; i < n; ++i) {
            if (!list.Selected(i))
                continue;
            std::string caption = list.Caption(i);
            list.Insert(i - 1, std::move(caption), true);
            list.Delete(i + 1);
            followSwapWithAbove(CurrentTrack, i);
            followSwapWithAbove(cursor, i);
            followSwapWithAbove(playingEntry_, i);
        }
    }
    ListView1->SetFocusedRow(cursor);
    markPlayingEntry();
}

void TForm1::BitBtn3Click(TObject*)
{
    TBusyCursor busy;
    TRowModel& list = ListView1->Items();
    if (list.SelCount() == 0) {
        ShowMessage("Ooops...nothing to move down");
        return;
    }
    const int n = list.Count();
    if (list.Selected(n - 1))
        return;
    int32_t cursor = ListView1->FocusedRow();
    {
        TBatch batch(list);
        for (int i = n - 2; i >= 0; --i) {
            if (!list.Selected(i))
                continue;
            std::string caption = list.Caption(i);
            list.Insert(i + 2, std::move(caption), true);
            list.Delete(i);
            followSwapWithAbove(CurrentTrack, i + 1);
            followSwapWithAbove(cursor, i + 1);
            followSwapWithAbove(playingEntry_, i + 1);
        }
    }
    ListView1->SetFocusedRow(cursor);
    markPlayingEntry();
}

void TForm1::Selectall2Click(TObject*)
{
    TRowModel& list = ListView1->Items();
    for (int i = 0; i < list.Count(); ++i)
        list.SetSelected(i, true);
}

void TForm1::Selectall1Click(TObject*)
{
    TRowModel& files = FileListBox1->Items();
    for (int i = 0; i < files.Count(); ++i)
        files.SetSelected(i, true);
}

void TForm1::ListView1KeyDown(TObject* Sender, int& Key, TShiftState Shift)
{
    if (Key == toolkit::VK_RETURN && Shift.Empty()) {
        // Enter plays the selected entry, as a double-click plays the entry clicked: the one with
        // the focus frame when it is selected, else the first selected one.
        Key = 0;
        const TRowModel& list = ListView1->Items();
        int row = ListView1->FocusedRow();
        if (row < 0 || !list.Selected(row)) {
            row = -1;
            for (int i = 0; i < list.Count() && row < 0; ++i)
                if (list.Selected(i))
                    row = i;
        }
        if (row >= 0)
            playFromEntry(row);
    } else if (Key == toolkit::VK_DELETE && Shift.Empty()) {
        Key = 0;
        Button2Click(Sender);
    } else if (Key == 'A' && Shift == TShiftState{toolkit::ssCtrl}) {
        Key = 0;
        Selectall2Click(Sender);
    }
}

void TForm1::FileListBox1KeyDown(TObject* Sender, int& Key, TShiftState Shift)
{
    if (Key == toolkit::VK_RETURN && Shift.Empty()) {
        Key = 0;
        Button1Click(Sender);
    } else if (Key == 'A' && Shift == TShiftState{toolkit::ssCtrl}) {
        Key = 0;
        Selectall1Click(Sender);
    }
}
