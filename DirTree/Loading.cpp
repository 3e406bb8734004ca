// Loading and the window's life: Loaded lists the drives and selects the initial folder; CreateWnd
// hooks the owner's widget for device notices and registers drops; DestroyWnd undoes both and
// saves the selected path, which the next CreateWnd selects again.
#include "DirTree.h"

#include "platform/CurrentDirectory.h"
#include "platform/DeviceMonitor.h"
#include "platform/FileAttributes.h"

#include "toolkit/MessageBox.h"

#include <QObject>
#include <QTreeWidget>
#include <QWidget>

#include <exception>
#include <functional>
#include <utility>

namespace {

// Stands for the owner's hooked window procedure: an event filter on the owner's widget that
// hands each event to the tree, which takes device notices and lets every other event pass.
class OwnerHook : public QObject {
public:
    explicit OwnerHook(std::function<bool(QEvent*)> take) : take_(std::move(take)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Qt cannot carry an exception out of its event delivery: a handler's error is shown in
        // the error box and the program goes on.
        try {
            return take_(event);
        } catch (const std::exception& e) {
            toolkit::ShowErrorBox(e.what());
            return true;
        }
    }

private:
    std::function<bool(QEvent*)> take_;
};

bool isFolder(const std::string& path)
{
    const std::uint32_t attributes = platform::GetFileAttributesA(path);
    return attributes != platform::INVALID_FILE_ATTRIBUTES && (attributes & platform::FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

void TDirTree::Loaded()
{
    TCustomTreeView::Loaded();
    HandleNeeded();
    if (Designing() || FReadOnStart)
        ReadDrives();
    if (isFolder(FInitialDirectory))
        SetSelectedDirectory(FInitialDirectory);
    else
        SetSelectedDirectory(platform::GetCurrentDirectoryA());
}

void TDirTree::CreateWnd()
{
    TCustomTreeView::CreateWnd();
    if (auto* owner = dynamic_cast<QWidget*>(Owner()); owner && !Designing()) {
        FOwnerHandle = owner;
        FOwnerHookProc = std::make_unique<OwnerHook>([this](QEvent* event) { return OwnerWndProc(event); });
        owner->installEventFilter(FOwnerHookProc.get());
        // The notices come from the platform's watch on the mount table; starting it again
        // changes nothing.
        platform::StartDeviceMonitor();
    }
    if (Designing())
        ReadDrives();
    if (FRecreating) {
        FRecreating = false;
        // A drive level that was built before comes back before the saved path is selected, so
        // the tree returns as it was.
        if (!Designing() && FDriveMask != 0)
            ReadDrives();
        SetSelectedDirectory(FSavedPath);
    }
    if (FAcceptDropFiles && !Designing())
        platform::DragAcceptFiles(Handle()->viewport(), true);
}

void TDirTree::DestroyWnd()
{
    if (HandleAllocated())
        platform::DragAcceptFiles(Handle()->viewport(), false);
    FRecreating = true;
    FSavedPath = SelectedDirectory();
    ClearNodes();
    if (FOwnerHandle && FOwnerHookProc)
        FOwnerHandle->removeEventFilter(FOwnerHookProc.get());
    FOwnerHandle = nullptr;
    FOwnerHookProc.reset();
    TCustomTreeView::DestroyWnd();
}
