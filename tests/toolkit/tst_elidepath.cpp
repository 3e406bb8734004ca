// Eliding a path to a column's width so that its file name stays in view.
#include "toolkit/ElidePath.h"

#include <QFont>
#include <QTest>

using namespace toolkit;

class TestElidePath : public QObject {
    Q_OBJECT

private slots:
    void keepsTheFileName_data()
    {
        // The width is given as the text that must just fit, so no figure depends on the font.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("fitting");
        QTest::addColumn<QString>("expected");
        const QString deep = "C:\\MUSIC\\SOME ARTIST\\SOME ALBUM\\07 The Song.mp3";
        const QString ellipsis(QChar(0x2026));
        QTest::newRow("fits") << deep << deep << deep;
        QTest::newRow("room for the name and a few letters") << deep << "C:\\MUSIC\\\\07 The Song.mp3" << "";
        QTest::newRow("room for the name alone") << deep << ellipsis + "\\07 The Song.mp3"
                                                 << ellipsis + "\\07 The Song.mp3";
        QTest::newRow("less than the name") << deep << "07 The S" << "";
        QTest::newRow("no separator") << "07 The Song.mp3" << "07 The S" << "";
    }

    void keepsTheFileName()
    {
        QFETCH(QString, path);
        QFETCH(QString, fitting);
        QFETCH(QString, expected);
        QFont font;
        font.setPixelSize(11);
        const QFontMetrics fm(font);
        const int width = fm.horizontalAdvance(fitting);
        const QString shown = ElidePath(path, '\\', fm, width);
        QVERIFY2(fm.horizontalAdvance(shown) <= width, qPrintable(shown));
        if (!expected.isEmpty()) {
            QCOMPARE(shown, expected);
            return;
        }
        QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
        const QString name = path.mid(path.lastIndexOf('\\') + 1);
        if (fm.horizontalAdvance(QChar(0x2026) + ("\\" + name)) <= width) {
            // Folders lose letters in their middle; the drive and the file name stay.
            QVERIFY2(shown.startsWith("C:\\"), qPrintable(shown));
            QVERIFY2(shown.endsWith("\\" + name), qPrintable(shown));
        } else {
            // The file name alone, losing letters in its middle.
            QVERIFY2(!shown.contains('\\'), qPrintable(shown));
            QVERIFY2(shown.startsWith(name.left(2)) && shown.endsWith(name.right(2)), qPrintable(shown));
        }
    }
};

QTEST_MAIN(TestElidePath)
#include "tst_elidepath.moc"
