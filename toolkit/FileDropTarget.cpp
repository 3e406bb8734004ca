#include "FileDropTarget.h"

#include "Application.h"
#include "DragDrop.h"

#include "platform/Drop.h"

#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

namespace toolkit {

namespace {

constexpr uint32_t kFileCount = 0xFFFFFFFF;

// Files of this machine: a file URL of another host names no file here, and a drop of nothing
// is refused rather than confirmed.
bool carriesFiles(const QMimeData* mime)
{
    return mime && mime->hasUrls() && !mime->hasFormat(DragSession::MimeType) && platform::HasLocalFiles(*mime);
}

// A copy where the source allows it, else a link: never a move, after which the source would
// delete its files.
bool takeAsCopy(QDropEvent* e)
{
    if (e->possibleActions() & Qt::CopyAction)
        e->setDropAction(Qt::CopyAction);
    else if (e->possibleActions() & Qt::LinkAction)
        e->setDropAction(Qt::LinkAction);
    else
        return false;
    e->accept();
    return true;
}

std::vector<std::string> droppedFiles(const QPoint& point, const QMimeData& mime)
{
    const platform::HDROP drop = platform::MakeDrop(point, true, mime);
    std::vector<std::string> files;
    const uint32_t count = platform::DragQueryFileA(drop, kFileCount, nullptr, 0);
    for (uint32_t i = 0; i < count; ++i) {
        std::string name(platform::DragQueryFileA(drop, i, nullptr, 0), '\0');
        platform::DragQueryFileA(drop, i, name.data(), uint32_t(name.size() + 1));
        files.push_back(std::move(name));
    }
    platform::DragFinish(drop);
    return files;
}

} // namespace

TFileDropTarget::TFileDropTarget(QWidget* widget, TObject* sender) : QObject(widget), sender_(sender)
{
    widget->setAcceptDrops(true);
    widget->installEventFilter(this);
}

bool TFileDropTarget::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* e = static_cast<QDropEvent*>(event);
        if (!carriesFiles(e->mimeData()) || !takeAsCopy(e))
            e->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        if (!carriesFiles(e->mimeData()) || !takeAsCopy(e)) {
            e->ignore();
            return true;
        }
        const std::vector<std::string> files = droppedFiles(e->position().toPoint(), *e->mimeData());
        Fire(OnDropFiles, sender_, files);
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

} // namespace toolkit
