// Dropped files and key states: the drop handle's queries over Qt's drops and modifiers.
#include "TempDrives.h"

#include "platform/Drop.h"
#include "platform/KeyState.h"

#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <QWidget>

using namespace platform;

class TestDrop : public QObject {
    Q_OBJECT
private slots:
    void registration()
    {
        QWidget w;
        QVERIFY(!IsDropRegistered(&w));
        DragAcceptFiles(&w, true);
        QVERIFY(IsDropRegistered(&w));
        QVERIFY(w.acceptDrops());
        DragAcceptFiles(&w, false);
        QVERIFY(!IsDropRegistered(&w));
        QVERIFY(!w.acceptDrops());
        // A null widget is ignored, and the query for it says no.
        DragAcceptFiles(nullptr, true);
        QVERIFY(!IsDropRegistered(nullptr));
    }

    void queries()
    {
        // The third name is 300 characters long, more than the buffer holds, to test how names are
        // cut.
        const HDROP drop = MakeDrop(QPoint(12, 34), true, {"C:\\WINDOWS\\A.TXT", "C:\\b", std::string(300, 'x')});
        QVERIFY(drop != 0);
        QPoint p;
        QCOMPARE(DragQueryPoint(drop, &p), 1);
        QCOMPARE(p, QPoint(12, 34));
        // 0xFFFFFFFF in place of an index asks for the number of files; the buffer plays no part.
        QCOMPARE(DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0), 3u);
        char buffer[261];
        QCOMPARE(DragQueryFileA(drop, 0, buffer, 260), 16u);
        QCOMPARE(std::string(buffer), std::string("C:\\WINDOWS\\A.TXT"));
        // Without a buffer the answer is the length of the name, 4 for C:\b, not counting the end
        // mark.
        QCOMPARE(DragQueryFileA(drop, 1, nullptr, 0), 4u);
        // The size counts the end mark, so 260 leaves room for 259 of the 300 characters, and the
        // return value is the number copied.
        QCOMPARE(DragQueryFileA(drop, 2, buffer, 260), 259u);
        QCOMPARE(std::string(buffer), std::string(259, 'x'));
        QCOMPARE(DragQueryFileA(drop, 3, buffer, 260), 0u);
        char small[5];
        QCOMPARE(DragQueryFileA(drop, 1, small, 5), 4u);
        QCOMPARE(std::string(small), std::string("C:\\b"));
        QCOMPARE(DragQueryFileA(drop, 1, small, 4), 3u);
        QCOMPARE(std::string(small), std::string("C:\\"));
        // A buffer of size 0 gives 0, other than no buffer at all, which gives the length.
        QCOMPARE(DragQueryFileA(drop, 0, buffer, 0), 0u);
        DragFinish(drop);
        // A finished handle answers like an empty drop, and finishing it again does nothing.
        QCOMPARE(DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0), 0u);
        QCOMPARE(DragQueryPoint(drop, &p), 0);
        DragFinish(drop);
    }

    void outsideTheClientArea()
    {
        const HDROP drop = MakeDrop(QPoint(-5, 7), false, {"C:\\x"});
        QPoint p;
        // The result only says whether the point lies in the client area; the point is filled in
        // either way.
        QCOMPARE(DragQueryPoint(drop, &p), 0);
        QCOMPARE(p, QPoint(-5, 7));
        DragFinish(drop);
    }

    void fromMimeData()
    {
        TempDrives drives;
        drives.mkdir("Music");
        drives.map("T=@");
        QMimeData mime;
        const QByteArray root = QUrl::fromLocalFile(QString::fromStdString(drives.path())).toEncoded();
        // Raw bytes are set, since %E9 alone is not valid UTF-8 and has to come out as the single
        // byte E9. Of the five lines three count: the comment and the http address are left out.
        mime.setData("text/uri-list", "# comment\r\n" + root + "/Music/a%20b.mp3\r\n" + root + "/caf%E9.mp3\r\n"
                                      "file:///elsewhere/x.mp3\r\nhttp://example.org/y.mp3\r\n");
        const HDROP drop = MakeDrop(QPoint(1, 2), true, mime);
        QCOMPARE(DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0), 3u);
        char buffer[261];
        DragQueryFileA(drop, 0, buffer, 260);
        QCOMPARE(std::string(buffer), std::string("T:\\Music\\a b.mp3"));
        DragQueryFileA(drop, 1, buffer, 260);
        QCOMPARE(std::string(buffer), std::string("T:\\caf\xe9.mp3"));
        DragQueryFileA(drop, 2, buffer, 260);
        // No mapped drive holds this path, so it keeps its POSIX form.
        QCOMPARE(std::string(buffer), std::string("/elsewhere/x.mp3"));
        DragFinish(drop);

        QMimeData urls;
        urls.setUrls({QUrl::fromLocalFile(QString::fromStdString(drives.path("Music")))});
        const HDROP second = MakeDrop(QPoint(), true, urls);
        QCOMPARE(DragQueryFileA(second, 0xFFFFFFFF, nullptr, 0), 1u);
        DragFinish(second);
    }

    void keyStates_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<bool>("control");
        QTest::addColumn<bool>("alt");
        QTest::newRow("none") << int(Qt::NoModifier) << false << false << false;
        QTest::newRow("shift and ctrl") << int(Qt::ShiftModifier | Qt::ControlModifier) << true << true << false;
        QTest::newRow("alt") << int(Qt::AltModifier) << false << false << true;
    }
    void keyStates()
    {
        QFETCH(int, modifiers);
        QFETCH(bool, shift);
        QFETCH(bool, control);
        QFETCH(bool, alt);
        QWidget w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Qt takes the modifiers of the event being handled; a mouse event carries them.
        QTest::mouseMove(&w, QPoint(5, 5));
        QTest::mousePress(&w, Qt::LeftButton, Qt::KeyboardModifiers(modifiers), QPoint(5, 5));
        // Held down: any of bits 1 to 7 of the low byte set, bit 0 (toggle) clear.
        const auto down = [](int16_t s) { return (s & 0xFE) != 0; };
        QCOMPARE(down(GetKeyState(VK_SHIFT)), shift);
        QCOMPARE(down(GetKeyState(VK_CONTROL)), control);
        QCOMPARE(down(GetKeyState(VK_MENU)), alt);
        // A held key also sets the top bit, so callers may test for a negative value.
        QCOMPARE(GetKeyState(VK_SHIFT) < 0, shift);
        QCOMPARE(GetKeyState(VK_SHIFT) & 1, 0);
        // A key that is not one of the three modifiers is reported as up.
        QCOMPARE(GetKeyState(0x41), int16_t(0));
        // The button is released so that the press does not carry over into the next row.
        QTest::mouseRelease(&w, Qt::LeftButton, Qt::KeyboardModifiers(modifiers), QPoint(5, 5));
    }
};

QTEST_MAIN(TestDrop)
#include "tst_drop.moc"
