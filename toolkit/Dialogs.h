// TOpenDialog: the file-open dialog for one file or several. Execute returns the chosen files as
// drive paths (C:\DATA\X.MP3) and makes their folder the working folder; the single-file dialog
// keeps its last file name for the next use. A test installs a responder that stands in for the
// person: it sees each request and returns the paths to choose, or nothing to cancel.
#pragma once

#include "Component.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace toolkit {

struct TDialogRequest {
    std::string Title;
    std::string Filter;        // "MPx files|*.mp?": pairs of description and pattern
    std::string DefaultExt;
    bool MultiSelect;
    std::string FileName;      // the name kept from the last use
};

using TDialogResponder = std::function<std::optional<std::vector<std::string>>(const TDialogRequest&)>;

// Replaces every dialog with a call of responder (nullptr puts the real dialog back).
void SetDialogResponder(TDialogResponder responder);

class TOpenDialog : public TComponent {
public:
    TOpenDialog(TComponent* owner, const std::string& name);

    std::string Title;
    std::string Filter;
    std::string DefaultExt;
    bool AllowMultiSelect = false;

    // The file chosen last (the first of several); kept when the user cancels.
    const std::string& FileName() const { return fileName_; }
    // The files chosen last, in the dialog's order.
    const std::vector<std::string>& Files() const { return files_; }

    // Shows the dialog; false when the user cancels.
    bool Execute();

private:
    std::string fileName_;
    std::vector<std::string> files_;
};

} // namespace toolkit
