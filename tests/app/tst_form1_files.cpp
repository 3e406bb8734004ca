// The window's file list on real folders mapped as drive T: (QUILLO_DRIVES): what it lists, what
// Add makes of it, and names that are not UTF-8 travelling byte for byte to the engine.
#include "FormFixture.h"

#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

using namespace toolkit;

using Entries = std::vector<std::string>;

namespace {

void touch(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
}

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
        qputenv("QUILLO_DRIVES", QByteArray("C=/,T=") + QFile::encodeName(root.path()));
        base = QFile::encodeName(root.path()).toStdString();
        QVERIFY(QDir(root.path()).mkpath("MUSIC/sub.mp3"));
        for (const char* n : {"Beta.MP3", "alpha.mp3", "gamma.mpg", "delta.wav", "notes.txt", ".hidden.mp3"})
            touch(base + "/MUSIC/" + n);
        touch(base + "/top.mp3");
        QVERIFY(QDir(root.path()).mkpath("BYTES"));
        touch(base + "/BYTES/" + latin1Name);
        QVERIFY(QDir(root.path()).mkpath("EMPTY"));
        QVERIFY(QDir::setCurrent(root.path() + "/MUSIC"));
    }

    void opensOnTheWorkingFolder()
    {
        FormFixture f;
        QCOMPARE(f.form->FileListBox1->Directory(), std::string("T:\\MUSIC"));
        QCOMPARE(fileRows(*f.form), (Entries{"alpha.mp3", "Beta.MP3", "gamma.mpg"}));
        QCOMPARE(f.form->FileListBox1->SelCount(), 0);
    }

    void addTakesFolderBackslashAndName()
    {
        FormFixture f;
        f.form->FileListBox1->Items().SetSelected(0, true);
        f.form->FileListBox1->Items().SetSelected(2, true);
        f.form->Button1Click(nullptr);
        QCOMPARE(f.playlist(), (Entries{"T:\\MUSIC\\alpha.mp3", "T:\\MUSIC\\gamma.mpg"}));
    }

    void driveRootGetsOneBackslash()
    {
        FormFixture f;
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
        QCOMPARE(f.commands(), (Entries{"InputOpen T:\\BYTES\\" + latin1Name, "Play"}));
        QVERIFY(QDir::setCurrent(root.path() + "/MUSIC"));
    }

private:
    QTemporaryDir root;
    std::string base;
    const std::string latin1Name = std::string("\xe9t\xe9.mp3");
};

QTEST_MAIN(TestForm1Files)
#include "tst_form1_files.moc"
