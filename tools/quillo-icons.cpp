// quillo-icons SVG OUTDIR NAME SIZE...: renders the program's icon from its SVG into
// OUTDIR/SIZExSIZE/apps/NAME.png for each size, the hicolor theme's layout. Run by the build.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

// Draws the SVG afresh for each size, so that every PNG is scaled from the vector image. The first
// failure ends the run and leaves the sizes already written; status 2 means bad arguments, 1 an
// unreadable SVG or a failed write.
int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: quillo-icons SVG OUTDIR NAME SIZE...\n");
        return 2;
    }
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "quillo-icons: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString out = QString::fromLocal8Bit(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);
    for (int i = 4; i < argc; ++i) {
        // toInt gives 0 for text that is no number, so "abc" is refused just like "0" or "-16".
        const int size = QString::fromLocal8Bit(argv[i]).toInt();
        if (size <= 0) {
            std::fprintf(stderr, "quillo-icons: bad size %s\n", argv[i]);
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has uninitialised pixels, which would show wherever the SVG draws nothing.
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        svg.render(&p);
        p.end();
        // Size 48 under "out" gives out/48x48/apps.
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(out).arg(size);
        const QString file = QStringLiteral("%1/%2.png").arg(folder, name);
        if (!QDir().mkpath(folder) || !image.save(file, "PNG")) {
            std::fprintf(stderr, "quillo-icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
