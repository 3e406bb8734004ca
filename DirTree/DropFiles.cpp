// Files dropped on a folder node. A Qt drop of files (from a file manager) on the tree's client
// area becomes a drop handle of the platform's drop services and goes through WMDropFiles, which
// raises OnDropFiles with the point, the folder under it, the names and the key states.
#include "DirTree.h"

#include "ScopeExit.h"

#include "platform/KeyState.h"

#include "toolkit/MessageBox.h"

#include <QDropEvent>
#include <QMimeData>
#include <QTreeWidget>

#include <exception>

namespace {

// The shell's index that asks for the number of dropped files.
constexpr std::uint32_t kFileCount = 0xFFFFFFFF;

// The key is held down: any of bits 1 to 7 of the state's low byte (bit 0 is its toggle state).
bool keyDown(int virtualKey)
{
    return (platform::GetKeyState(virtualKey) & 0xFE) != 0;
}

} // namespace

void TDirTree::SetAcceptDropFiles(bool value)
{
    FAcceptDropFiles = value;
    if (!Designing() && HandleAllocated()) {
        platform::DragAcceptFiles(Handle()->viewport(), value);
        // The client area keeps taking the program's own drags, which OnDragOver decides on.
        Handle()->viewport()->setAcceptDrops(true);
    }
}

bool TDirTree::WMDropFiles(platform::HDROP drop)
{
    if (!FAcceptDropFiles) {
        platform::DragFinish(drop);
        return false;
    }
    QPoint point;
    if (platform::DragQueryPoint(drop, &point) == 0) {
        platform::DragFinish(drop);
        return false;
    }
    SetDropTarget(GetNodeAt(point.x(), point.y()));
    // The highlight goes however the drop ends, also when it brings no names.
    ScopeExit clearTarget([this] { SetDropTarget(nullptr); });
    if (!DropTarget()) {
        platform::DragFinish(drop);
        return false;
    }
    FDropFiles->Clear();
    const std::int32_t count = std::int32_t(platform::DragQueryFileA(drop, kFileCount, nullptr, 0));
    if (count <= 0) {
        platform::DragFinish(drop);
        return false;
    }
    for (std::int32_t index = 0; index < count; ++index) {
        // Each name whole: a buffer of its own length, where a fixed one would cut a long path
        // into another file's name.
        const std::uint32_t length = platform::DragQueryFileA(drop, std::uint32_t(index), nullptr, 0);
        std::string name(length + 1, '\0');
        name.resize(platform::DragQueryFileA(drop, std::uint32_t(index), name.data(), length + 1));
        FDropFiles->Add(name);
    }
    platform::DragFinish(drop);
    // Without a handler nothing takes the files, and the drop is not confirmed to their source.
    if (!FOnDropFiles)
        return false;
    FOnDropFiles(this, point.x(), point.y(), DropTargetPath(), FDropFiles.get(), KeyShiftState());
    return true;
}

std::string TDirTree::DropTargetPath() const
{
    const TDirEntry* entry = EntryOf(DropTarget());
    return entry ? entry->Path : std::string();
}

TShiftState TDirTree::KeyShiftState() const
{
    TShiftState shift;
    if (keyDown(platform::VK_SHIFT))
        shift.Include(toolkit::ssShift);
    if (keyDown(platform::VK_CONTROL))
        shift.Include(toolkit::ssCtrl);
    if (keyDown(platform::VK_MENU))
        shift.Include(toolkit::ssAlt);
    return shift;
}

bool TDirTree::DropEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        if (!FAcceptDropFiles || !drag->mimeData() || !drag->mimeData()->hasUrls()
            || drag->mimeData()->hasFormat(toolkit::DragSession::MimeType))
            return false;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* dropEvent = static_cast<QDropEvent*>(event);
        // The program's own drags belong to the base, not to the file-drop way.
        if (dropEvent->mimeData() && dropEvent->mimeData()->hasFormat(toolkit::DragSession::MimeType))
            return false;
        const QPoint point = dropEvent->position().toPoint();
        const bool inClient = HandleAllocated() && Handle()->viewport()->rect().contains(point);
        const QMimeData empty;
        const platform::HDROP drop =
            platform::MakeDrop(point, inClient, dropEvent->mimeData() ? *dropEvent->mimeData() : empty);
        // Qt cannot carry an exception out of its event delivery: a handler's error is shown in
        // the error box and the program goes on; the drop was taken all the same.
        bool taken = true;
        try {
            taken = WMDropFiles(drop);
        } catch (const std::exception& e) {
            toolkit::ShowErrorBox(e.what());
        }
        // Only a drop that was taken is confirmed: the dragging program reads any action
        // confirmed (Move above all) as done with its files.
        if (taken) {
            dropEvent->acceptProposedAction();
        } else {
            dropEvent->setDropAction(Qt::IgnoreAction);
            dropEvent->ignore();
        }
        return true;
    }
    default:
        return false;
    }
}
