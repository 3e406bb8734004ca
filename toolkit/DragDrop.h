// Dragging within the program: the event types a control raises during a drag, and the one drag
// in progress in this process. The drag travels through Qt's QDrag as mime data of a private type
// that carries only a token made for that drag; the source object is looked up here, in-process,
// so a drag from another program that uses the same type finds nothing.
#pragma once

#include "Component.h"

#include <QByteArray>
#include <QPoint>

#include <functional>

class QMimeData;

namespace toolkit {

enum class TDragState { dsDragEnter, dsDragLeave, dsDragMove };

// What a start-drag handler may hand out to stand for the dragged thing; the handler owns it and
// keeps it alive until the drag ends. Left null, the source control stands for itself.
class TDragObject : public TObject {};

using TStartDragEvent = std::function<void(TObject* Sender, TDragObject*& DragObject)>;
using TDragOverEvent =
    std::function<void(TObject* Sender, TObject* Source, int X, int Y, TDragState State, bool& Accept)>;
using TDragDropEvent = std::function<void(TObject* Sender, TObject* Source, int X, int Y)>;
using TEndDragEvent = std::function<void(TObject* Sender, TObject* Target, int X, int Y)>;

// The drag in progress in this process; at most one, as Qt runs one drag at a time.
class DragSession {
public:
    static constexpr const char* MimeType = "application/x-quillo-internal-drag";

    // Starts a session for source (what OnDragOver and OnDragDrop see as Source) and returns the
    // mime data that carries its token; the caller hands it to the QDrag. nullptr while another
    // session is running.
    static QMimeData* Begin(TObject* source);
    // The source of the running session when data carries its token; nullptr for anything else.
    static TObject* SourceOf(const QMimeData* data);
    // Records the control that took the drop, and the drop point in its client coordinates.
    static void SetTarget(TObject* target, QPoint point);
    static TObject* Target();
    static QPoint TargetPoint();
    static bool Active();
    // Ends the session; the token is forgotten, so late events of the drag are ignored.
    static void End();
    // A control that goes away while a drag runs stops being its source or target.
    static void Forget(TObject* object);
};

} // namespace toolkit
