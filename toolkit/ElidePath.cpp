#include "ElidePath.h"

namespace toolkit {

QString ElidePath(const QString& path, QChar separator, const QFontMetrics& fm, int width)
{
    if (fm.horizontalAdvance(path) <= width)
        return path;
    const qsizetype cut = path.lastIndexOf(separator);
    if (cut < 0)
        return fm.elidedText(path, Qt::ElideMiddle, width);
    // Letters go from the middle of the folders; the separator stays with the file name.
    const QString tail = path.mid(cut);
    const int room = width - fm.horizontalAdvance(tail);
    if (room < fm.horizontalAdvance(QChar(0x2026)))
        return fm.elidedText(path.mid(cut + 1), Qt::ElideMiddle, width);
    return fm.elidedText(path.left(cut), Qt::ElideMiddle, room) + tail;
}

} // namespace toolkit
