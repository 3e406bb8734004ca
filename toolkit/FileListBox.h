// TFileListBox: the plain files of one folder whose names match a mask, sorted by name ignoring
// case, with extended multiple selection and a small document glyph before each name.
// The folder is a drive path (C:\DATA\MUSIC; a drive's root keeps its "\"), read through the
// platform's folder search. Rows hold the names drive paths give the files (platform/PathMap.h),
// as their exact bytes, so every row leads back to its own file.
#pragma once

#include "RowView.h"

#include <QListView>

#include <string>
#include <vector>

namespace toolkit {

// The names of folder's plain files that match mask, in the list's order: by name ignoring case
// in the user's locale. Empty when the folder cannot be read.
std::vector<std::string> SortedFileNames(const std::string& folder, const std::string& mask);

class TFileListBox : public TRowView<QListView> {
public:
    TFileListBox(TComponent* owner, QWidget* parent);

    const std::string& Directory() const { return directory_; }
    // Moves to folder and reads its files; throws std::runtime_error with the system's wording
    // when the folder cannot be read, leaving folder, rows and selection as they were.
    void SetDirectory(const std::string& folder);
    const std::string& Mask() const { return mask_; }
    void SetMask(const std::string& mask);
    // Reads the folder's files afresh; no row is selected afterwards.
    void Update();

    int ItemHeight() const { return itemHeight_; }
    void SetItemHeight(int pixels);

    void Loaded() override;

private:
    std::string directory_;
    std::string mask_ = "*.*";
    int itemHeight_ = 16;
};

} // namespace toolkit
