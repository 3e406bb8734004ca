// The window's file list on real folders mapped as drive T: (QUILLO_DRIVES): what it lists, what
// Add makes of it, names that are not UTF-8 travelling byte for byte to the engine, and every row
// leading to its own file where names are alike ignoring case or hold a backslash.
#include "FormFixture.h"
#include "tests/TempFolder.h"

#include "engine/InputPath.h"
#include "platform/EntryNames.h"
#include "platform/PathMap.h"
#include "platform/Text.h"

#include <QSet>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

using namespace toolkit;

using Entries = std::vector<std::string>;

namespace {

// The raw open call passes the bytes of path to the kernel as they are, so a name that is not
// UTF-8 is created exactly. An existing file keeps its content, as nothing truncates it. A failed
// QVERIFY in this helper marks the test as failed but returns just from here; the caller runs on.
void touch(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
}

// A file whose content is its own path below area, rel.
void makeNamedFile(const QByteArray& area, const QByteArray& rel)
{
    // On Linux a filesystem path keeps its bytes, and just '/' separates folders. So
    // "Slash/a\b.mp3" becomes a file named a\b.mp3 in Slash, while "Slash/a/b.mp3" becomes b.mp3
    // one folder deeper.
    const std::filesystem::path path = (area + "/" + rel).toStdString();
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary: it is closed at the end of this statement, so the content is on
    // disk before a window lists or opens the file.
    std::ofstream(path, std::ios::binary) << rel.toStdString();
}

// A path that leads nowhere gives an empty array, not an error. everyRowPlaysItsOwnFile relies on
// this: empty content fails its check for the folder prefix.
QByteArray contentOf(const std::string& posix)
{
    std::ifstream in(posix, std::ios::binary);
    return QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));
}

// The captions come in the order shown, so an index into the result is also the index to pass to
// SetSelected.
Entries fileRows(const TForm1& form)
{
    Entries out;
    for (int i = 0; i < form.FileListBox1->Items().Count(); ++i)
        out.push_back(form.FileListBox1->Items().Caption(i));
    return out;
}

} // namespace

class TestForm1Files : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        // This maps T: to the temporary folder, so MUSIC below it appears as T:\MUSIC. It is set
        // before a test creates a window.
        qputenv("QUILLO_DRIVES", QByteArray("C=/,T=") + QFile::encodeName(root.path()));
        base = QFile::encodeName(root.path()).toStdString();
        // A folder whose name fits the file mask. The rows expected in opensOnTheWorkingFolder
        // leave it out, as they do the hidden file and the names outside *.mp?.
        QVERIFY(QDir(root.path()).mkpath("MUSIC/sub.mp3"));
        for (const char* n : {"Beta.MP3", "alpha.mp3", "gamma.mpg", "delta.wav", "notes.txt", ".hidden.mp3"})
            touch(base + "/MUSIC/" + n);
        touch(base + "/top.mp3");
        QVERIFY(QDir(root.path()).mkpath("BYTES"));
        touch(base + "/BYTES/" + latin1Name);
        QVERIFY(QDir(root.path()).mkpath("EMPTY"));
        // The window opens on the working folder. The tests that list another folder set this one
        // again at their end, so the next window starts from MUSIC.
        QVERIFY(QDir::setCurrent(root.path() + "/MUSIC"));
    }

    void opensOnTheWorkingFolder()
    {
        FormFixture f;
        QCOMPARE(f.form->FileListBox1->Directory(), std::string("T:\\MUSIC"));
        // The order ignores case: by byte value "Beta.MP3" would come before "alpha.mp3", as 'B'
        // is 0x42 and 'a' is 0x61.
        QCOMPARE(fileRows(*f.form), (Entries{"alpha.mp3", "Beta.MP3", "gamma.mpg"}));
        QCOMPARE(f.form->FileListBox1->SelCount(), 0);
    }

    void addTakesFolderBackslashAndName()
    {
        FormFixture f;
        f.form->FileListBox1->Items().SetSelected(0, true);
        // Rows 0 and 2 leave Beta.MP3 unselected between them, so the test also shows that Add
        // skips a row that is not selected.
        f.form->FileListBox1->Items().SetSelected(2, true);
        f.form->Button1Click(nullptr);
        QCOMPARE(f.playlist(), (Entries{"T:\\MUSIC\\alpha.mp3", "T:\\MUSIC\\gamma.mpg"}));
    }

    void driveRootGetsOneBackslash()
    {
        FormFixture f;
        // The root already ends in a backslash. Joining it to a name with one more would give
        // T:\\top.mp3 instead of T:\top.mp3.
        f.form->FileListBox1->SetDirectory("T:\\");
        QCOMPARE(fileRows(*f.form), Entries{"top.mp3"});
        f.form->Selectall1Click(nullptr);
        f.form->Button1Click(nullptr);
        QCOMPARE(f.playlist(), Entries{"T:\\top.mp3"});
        QVERIFY(QDir::setCurrent(root.path() + "/MUSIC"));
    }

    void emptyFolderSelectAllThenAdd()
    {
        FormFixture f;
        f.form->FileListBox1->SetDirectory("T:\\EMPTY");
        QCOMPARE(f.form->FileListBox1->Items().Count(), 0);
        // Selecting everything in a list of no rows raises no box; the message comes from the Add
        // that follows.
        f.form->Selectall1->Action()->trigger();
        QVERIFY(f.boxes.empty());
        f.form->Button1Click(nullptr);
        QCOMPARE(f.boxes.size(), size_t(1));
        QCOMPARE(f.boxes[0].Box.Text, std::string("Ooops...no file selected."));
        QVERIFY(QDir::setCurrent(root.path() + "/MUSIC"));
    }

    void nameThatIsNotUtf8KeepsItsBytes()
    {
        FormFixture f;
        f.form->FileListBox1->SetDirectory("T:\\BYTES");
        QCOMPARE(fileRows(*f.form), Entries{latin1Name});
        f.form->Selectall1Click(nullptr);
        f.form->Button1Click(nullptr);
        f.form->BitBtn5Click(nullptr);
        // Neither 0xE9 byte is valid UTF-8 here, so a trip through Unicode text would replace them
        // and this comparison would fail.
        QCOMPARE(f.commands(), (Entries{"InputOpen T:\\BYTES\\" + latin1Name, "Play"}));
        QVERIFY(QDir::setCurrent(root.path() + "/MUSIC"));
    }

    void everyRowPlaysItsOwnFile_data()
    {
        QTest::addColumn<QByteArray>("folder");       // the folder listed, below the row's own folder
        QTest::addColumn<QByteArrayList>("files");    // its files
        QTest::addColumn<QByteArrayList>("others");   // files elsewhere that a wrong mapping would reach
        QTest::newRow("files alike ignoring case")
            << QByteArray("Case") << QByteArrayList{"song.mp3", "Song.mp3", "SONG.MP3"} << QByteArrayList{};
        QTest::newRow("a backslash in a name")
            << QByteArray("Slash") << QByteArrayList{"a\\b.mp3"} << QByteArrayList{"Slash/a/b.mp3"};
        QTest::newRow("a real name that is another's mangled name")
            << QByteArray("Shape")
            << QByteArrayList{"song.mp3", "Song.mp3", QByteArray::fromStdString(platform::MangledName("song.mp3"))}
            << QByteArrayList{};
        QTest::newRow("names not UTF-8, alike ignoring case")
            << QByteArray("Bytes") << QByteArrayList{"x\xe9.mp3", "X\xe9.mp3"} << QByteArrayList{};
        QTest::newRow("a folder alike ignoring case")
            << QByteArray("music") << QByteArrayList{"x.mp3"} << QByteArrayList{"Music/x.mp3", "MUSIC/x.mp3"};
        QTest::newRow("a folder with a backslash")
            << QByteArray("a\\b") << QByteArrayList{"x.mp3"} << QByteArrayList{"a/b/x.mp3"};
    }

    void everyRowPlaysItsOwnFile()
    {
        QFETCH(QByteArray, folder);
        QFETCH(QByteArrayList, files);
        QFETCH(QByteArrayList, others);
        // Every data row works below a new folder (Leads1, Leads2 and so on), so files left by an
        // earlier row cannot turn up in a later one.
        const QByteArray area = QByteArray::fromStdString(base) + "/Leads" + QByteArray::number(++areas);
        for (const QByteArray& name : files)
            makeNamedFile(area, folder + "/" + name);
        for (const QByteArray& rel : others)
            makeNamedFile(area, rel);
        FormFixture f;
        // The folder as a dialog or the working folder hands it over, selected through the tree.
        const auto drive = platform::ToDrivePath((area + "/" + folder).toStdString());
        QVERIFY(drive);
        f.form->DirTree1->SetSelectedDirectory(*drive);
        QCOMPARE(f.form->DirTree1->SelectedDirectory(), platform::CharUpper(*drive) + "\\");
        const Entries rows = fileRows(*f.form);
        QCOMPARE(rows.size(), std::size_t(files.size()));
        f.form->Selectall1Click(nullptr);
        f.form->Button1Click(nullptr);
        f.engine->ClearCommands();
        f.form->BitBtn5Click(nullptr);
        // Play opens the first entry, and a notice of state 3 takes the window to the next. Three
        // files thus need two notices to give three InputOpen commands.
        for (qsizetype i = 1; i < files.size(); ++i) {
            f.engine->NotifyPlayerState(3);
            f.flush();
        }
        Entries opened;
        for (const std::string& command : f.commands())
            if (command.starts_with("InputOpen "))
                opened.push_back(command.substr(10));
        QCOMPARE(opened, f.playlist());
        // A set, so two rows that lead to the same file leave it smaller than the number of files.
        QSet<QByteArray> played;
        for (std::size_t i = 0; i < opened.size(); ++i) {
            // The engine opens the very file the row shows: by its own name or its mangled name.
            const QByteArray content = contentOf(engine::InputPathToPosix(opened[i]));
            // The content tells which file was really opened. For folder "music", a hit on
            // MUSIC/x.mp3 fails here. For "Slash", a hit on Slash/a/b.mp3 passes here, but its
            // name a/b.mp3 then fails against the row.
            QVERIFY2(content.startsWith(folder + "/"), content.constData());
            const QByteArray name = content.mid(folder.size() + 1);
            QVERIFY(rows[i] == name.toStdString() || rows[i] == platform::MangledName(name.toStdString()));
            // Drive paths ignore case: the entry in upper case leads there too.
            QCOMPARE(contentOf(engine::InputPathToPosix(platform::CharUpper(opened[i]))), content);
            played.insert(name);
        }
        QCOMPARE(played.size(), files.size());
        QVERIFY(QDir::setCurrent(root.path() + "/MUSIC"));
    }

private:
    TempFolder root;
    std::string base;
    int areas = 0;
    // Kept as raw bytes in a std::string, because a QString could not carry them unchanged.
    const std::string latin1Name = std::string("\xe9t\xe9.mp3");
};

QTEST_MAIN(TestForm1Files)
#include "tst_form1_files.moc"
