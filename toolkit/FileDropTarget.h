// Files dropped from a file manager onto a control that has no drop handling of its own (the
// playlist). A drag that carries local files is taken as a copy, never a move, so the file
// manager keeps its files; the program's own drags and drags of anything else are refused.
#pragma once

#include "Component.h"

#include <QObject>

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace toolkit {

class TFileDropTarget : public QObject {
public:
    // Takes drops on widget (for a scrolling view: its viewport) and becomes its child; sender is
    // what OnDropFiles names as Sender.
    TFileDropTarget(QWidget* widget, TObject* sender);

    // The dropped files in drop order: drive paths where a drive holds them, else POSIX paths.
    std::function<void(TObject* Sender, const std::vector<std::string>& Files)> OnDropFiles;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TObject* sender_;
};

} // namespace toolkit
