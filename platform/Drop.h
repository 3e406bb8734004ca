// Dropped files: our stand-in for the shell's drop handle. A widget that takes a Qt drop makes a
// drop with MakeDrop and hands it to the code that queries it; DragFinish releases it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QPoint>

class QMimeData;
class QWidget;

namespace platform {

using HDROP = std::intptr_t;

// Registers (accept true) or withdraws a widget as a drop target for files; sets its
// acceptDrops. A null widget does nothing.
void DragAcceptFiles(QWidget* window, bool accept);
// Whether the widget is registered as a drop target for files.
bool IsDropRegistered(const QWidget* window);

// A drop of files at point (client coordinates), inClient telling whether the point lies in the
// client area. Never 0.
HDROP MakeDrop(QPoint point, bool inClient, std::vector<std::string> files);
// A drop of the local files of mime (file URLs without a host, of "localhost" or of this
// machine's name; as drive paths where a drive holds them, else POSIX paths), in their order.
HDROP MakeDrop(QPoint point, bool inClient, const QMimeData& mime);
// Whether mime carries at least one file that MakeDrop takes.
bool HasLocalFiles(const QMimeData& mime);

// The drop point; non-zero when the drop was in the client area; 0 for an unknown drop.
int DragQueryPoint(HDROP drop, QPoint* point);

// With index 0xFFFFFFFF: the number of files. Otherwise copies file index into buffer (at most
// size - 1 bytes, never part of a UTF-8 character, and a NUL) and returns the bytes copied;
// with a null buffer returns the name's length. 0 for an unknown drop or index.
uint32_t DragQueryFileA(HDROP drop, uint32_t index, char* buffer, uint32_t size);

// Releases the drop; the handle is invalid afterwards. Unknown handles are ignored.
void DragFinish(HDROP drop);

} // namespace platform
