// TFileListBox on real folders mapped as drive T: (QUILLO_DRIVES).
#include "toolkit/FileListBox.h"
#include "tests/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

using namespace toolkit;

using Names = std::vector<std::string>;
// Registers Names with Qt's meta-type system, which addColumn<Names> and QFETCH rely on to carry
// such a list through a test's data table.
Q_DECLARE_METATYPE(Names)

namespace {

// Creates an empty file through open() rather than QFile, so the name's bytes reach the file
// system unchanged. A name that is not valid UTF-8 would not survive the way through a QString.
void touch(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
}

// Copies the captions in row order and as raw bytes, so a caller can check both the sorting and
// the exact names.
Names rows(const TFileListBox& list)
{
    Names out;
    for (int i = 0; i < list.Items().Count(); ++i)
        out.push_back(list.Items().Caption(i));
    return out;
}

} // namespace

// The tests share one folder tree, built once, and the process's working folder, which
// SetDirectory moves as well. A test that depends on its starting folder therefore sets it first,
// and one that adds a file removes it again, because others count the files in MUSIC.
class TestFileListBox : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        qputenv("QUILLO_DRIVES", QByteArray("C=/,T=") + QFile::encodeName(root.path()));
        base = QFile::encodeName(root.path()).toStdString();
        // A folder whose name matches the mask: it must stay out of the rows, since only files are
        // listed.
        QVERIFY(QDir(root.path()).mkpath("MUSIC/sub.mp3"));
        // Three of these six pass "*.mp?": alpha.mp3, gamma.mpg and, as case is ignored, Beta.MP3.
        // The hidden file has a fitting ending but must be left out too.
        for (const char* n : {"Beta.MP3", "alpha.mp3", "gamma.mpg", "delta.wav", "notes.txt", ".hidden.mp3"})
            touch(base + "/MUSIC/" + n);
        QVERIFY(QDir(root.path()).mkpath("OTHER"));
        touch(base + "/top.mp3");
        QVERIFY(QDir(root.path()).mkpath("BYTES"));
        // In UTF-8 the byte E9 opens a three-byte sequence that "t" cannot continue, so this name
        // has no valid decoding.
        touch(base + "/BYTES/" + std::string("\xe9t\xe9.mp3"));
        touch(base + "/BYTES/plain.mp2");
        QVERIFY(QDir::setCurrent(root.path() + "/OTHER"));
    }

    void listsPlainMatchingFilesSorted_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<Names>("expected");
        // The order ignores case: by plain bytes "Beta.MP3" would come first, as B is 0x42 and a
        // is 0x61.
        QTest::newRow("example folder") << "T:\\MUSIC" << Names{"alpha.mp3", "Beta.MP3", "gamma.mpg"};
        QTest::newRow("drive root") << "T:\\" << Names{"top.mp3"};
        QTest::newRow("name that is not UTF-8") << "T:\\BYTES" << Names{"plain.mp2", std::string("\xe9t\xe9.mp3")};
        QTest::newRow("no matches") << "T:\\OTHER" << Names{};
    }

    void listsPlainMatchingFilesSorted()
    {
        QFETCH(QString, folder);
        QFETCH(Names, expected);
        TFileListBox list(nullptr, nullptr);
        list.SetMask("*.mp?");
        list.SetDirectory(folder.toStdString());
        Names got = rows(list);
        // Only the byte-exact set matters for a name that no locale can sort.
        if (folder.endsWith("BYTES"))
            std::sort(got.begin(), got.end());
        // Equal sizes and every expected name found mean equal sets, as the expected names are
        // distinct. For BYTES this is the whole check of the rows.
        QCOMPARE(got.size(), expected.size());
        for (const std::string& e : expected)
            QVERIFY(std::find(got.begin(), got.end(), e) != got.end());
        if (!folder.endsWith("BYTES"))
            QCOMPARE(got, expected);
        QCOMPARE(list.Directory(), folder.toStdString());
        QCOMPARE(list.SelCount(), 0);
    }

    void startsOnTheWorkingFolderAndFollowsIt()
    {
        QVERIFY(QDir::setCurrent(root.path() + "/MUSIC"));
        TFileListBox list(nullptr, nullptr);
        // The mapping C=/ covers this folder too, yet it must be named by T:, whose root is the
        // closer one.
        QCOMPARE(list.Directory(), std::string("T:\\MUSIC"));
        list.SetDirectory("T:\\");
        // Entering a folder moves the process there. The canonical path is compared because the
        // temporary folder may lie behind a symbolic link.
        QCOMPARE(QDir::currentPath(), QDir(root.path()).canonicalPath());
        QVERIFY(QDir::setCurrent(root.path() + "/OTHER"));
    }

    void readsOnceLoaded()
    {
        QVERIFY(QDir::setCurrent(root.path() + "/MUSIC"));
        TFileListBox list(nullptr, nullptr);
        // While the Loading state is set, a new mask is only remembered; Loaded() then does the
        // one reading, which finds three files.
        list.SetState(TComponentStateFlag::Loading, true);
        list.SetMask("*.mp?");
        QCOMPARE(list.Items().Count(), 0);
        list.Loaded();
        QCOMPARE(list.Items().Count(), 3);
        QVERIFY(QDir::setCurrent(root.path() + "/OTHER"));
    }

    void sameFolderInOtherCaseIsNotReadAgain()
    {
        TFileListBox list(nullptr, nullptr);
        list.SetMask("*.mp?");
        list.SetDirectory("T:\\MUSIC");
        list.Items().SetSelected(1, true);
        // The new file is the witness: a second reading would show four rows and drop the
        // selection.
        touch(base + "/MUSIC/zeta.mp3");
        list.SetDirectory("t:\\music");
        QCOMPARE(list.Directory(), std::string("T:\\MUSIC"));
        QCOMPARE(list.Items().Count(), 3);
        QVERIFY(list.Items().Selected(1));
        QVERIFY(QFile::remove(root.path() + "/MUSIC/zeta.mp3"));
    }

    void folderThatCannotBeEnteredKeepsEverything()
    {
        TFileListBox list(nullptr, nullptr);
        list.SetMask("*.mp?");
        list.SetDirectory("T:\\MUSIC");
        list.Items().SetSelected(0, true);
        const QString cwd = QDir::currentPath();
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, list.SetDirectory("T:\\GONE"));
        // The macro above checks only the exception's type, so the call is repeated here to look
        // at its text.
        try {
            list.SetDirectory("T:\\GONE");
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            QVERIFY(text.size() > 1 && text.back() == '.');
        }
        QCOMPARE(list.Directory(), std::string("T:\\MUSIC"));
        QCOMPARE(list.Items().Count(), 3);
        QVERIFY(list.Items().Selected(0));
        QCOMPARE(QDir::currentPath(), cwd);
    }

    // The document glyph before each name is drawn for the screen's scale: at 2x with twice the
    // pixels each way and its slanted fold drawn finer, not the 1x picture made larger.
    void glyphAtTheScreensScale()
    {
        TFileListBox list(nullptr, nullptr);
        list.Items().Add("a.mp3");
        const QIcon glyph = list.Items().data(list.Items().index(0, 0), Qt::DecorationRole).value<QIcon>();
        QVERIFY(!glyph.isNull());
        const QImage at1x = glyph.pixmap(QSize(16, 15), 1.0).toImage();
        const QPixmap at2x = glyph.pixmap(QSize(16, 15), 2.0);
        QCOMPARE(at1x.size(), QSize(16, 15));
        QCOMPARE(at2x.size(), QSize(32, 30));
        QCOMPARE(at2x.devicePixelRatio(), 2.0);
        // An icon holding just a 1x picture would give these enlarged pixels, so a difference
        // shows that 2x was drawn separately.
        QVERIFY(at2x.toImage() != at1x.scaled(32, 30));
    }

private:
    TempFolder root;
    // The root's path as bytes, for touch().
    std::string base;
};

QTEST_MAIN(TestFileListBox)
#include "tst_filelistbox.moc"
