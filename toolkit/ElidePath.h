// Eliding a path to a width so that its file name stays in view.
#pragma once

#include <QFontMetrics>
#include <QString>

namespace toolkit {

// path as it fits into width pixels of fm: whole when it fits; otherwise letters go from the
// middle of the folders before the last separator, and the file name stays whole; when even
// "…" and the file name do not fit, the file name alone, elided in its middle.
QString ElidePath(const QString& path, QChar separator, const QFontMetrics& fm, int width);

} // namespace toolkit
