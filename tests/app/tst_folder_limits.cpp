// The window at the limits of the file system: a folder of 100,000 files, names of 255 bytes
// (folder and file), a folder 4,000 bytes deep, and a folder and a file past PATH_MAX. The tree
// selects the folder, the file list reads it, the playlist takes the file and it plays; what no
// path can reach fails with a message that says so.
#include "ClockedForm.h"

#include "platform/Drives.h"
#include "platform/LastError.h"
#include "platform/PathMap.h"
#include "platform/Text.h"

#include <QTest>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

std::vector<std::string> rows(const toolkit::TRowModel& model)
{
    std::vector<std::string> out;
    for (int i = 0; i < model.Count(); ++i)
        out.push_back(model.Caption(i));
    return out;
}

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

// Makes (or with make false, opens) the folders names, each in the one before, below the folder
// fd; returns a descriptor of the innermost, -1 on failure. Descriptors reach where no path does.
int nested(int fd, const std::vector<std::string>& names, bool make)
{
    int at = dup(fd);
    for (const std::string& name : names) {
        if (make && mkdirat(at, name.c_str(), 0755) != 0)
            return close(at), -1;
        const int next = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(at);
        if (next < 0)
            return -1;
        at = next;
    }
    return at;
}

} // namespace

class TestFolderLimits : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void folderOf100000Files();
    void namesOf255Bytes_data();
    void namesOf255Bytes();
    void folder4000BytesDeep();
    void folderPastPathMax();

private:
    std::string posix(const std::string& rel) const { return base.filePath("l").toStdString() + "/" + rel; }
    void copyFixture(const std::string& to)
    {
        QVERIFY(QFile::copy(qEnvironmentVariable("QUILLO_TEST_DATA") + "/one_second.mp3", QFile::decodeName(to.c_str())));
    }
    // Adds every file of the file list to the playlist and plays it; returns the titles of the
    // inputs that played.
    QStringList playAll(ClockedForm& w);

    QTemporaryDir base;
    QString previousDir;
    // The nested folders of the deep tests, below L:\, and the drive path of the deepest.
    std::vector<std::string> deepNames;
    std::string deepDrivePath;
};

void TestFolderLimits::initTestCase()
{
    QVERIFY(base.isValid());
    previousDir = QDir::currentPath();
    QVERIFY(QDir().mkpath(base.filePath("l/Home")));
    qputenv("QUILLO_DRIVES", QFile::encodeName(QString("L=%1:fixed").arg(base.filePath("l"))));
    platform::ReloadDrives();
    QVERIFY(QDir::setCurrent(base.filePath("l/Home")));
}

// Every window starts on the drive's Home folder.
void TestFolderLimits::init()
{
    QVERIFY(QDir::setCurrent(base.filePath("l/Home")));
}

void TestFolderLimits::cleanupTestCase()
{
    QDir::setCurrent(previousDir);
    qunsetenv("QUILLO_DRIVES");
    platform::ReloadDrives();
}

QStringList TestFolderLimits::playAll(ClockedForm& w)
{
    QStringList titles;
    TForm1& form = *w.form;
    auto handler = form.XaudioPlayer->OnNotifyInputName;
    form.XaudioPlayer->OnNotifyInputName = [&titles, handler, &form](TObject* sender, const std::string& title) {
        if (!form.XaudioPlayer->InputUnplayable())
            titles << QString::fromStdString(title);
        handler(sender, title);
    };
    form.Selectall1Click(nullptr);
    form.Button1Click(nullptr);
    form.BitBtn5Click(nullptr);
    w.run(1500ms);
    return titles;
}

void TestFolderLimits::folderOf100000Files()
{
    constexpr int count = 100000;
    QVERIFY(QDir().mkpath(QString::fromStdString(posix("Big/Sub"))));
    char name[32];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "Big/t%06d.mp3", i);
        const int fd = ::open(posix(name).c_str(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }

    ClockedForm w;
    TForm1& form = *w.form;
    form.DirTree1->SetSelectedDirectory("L:\\BIG");
    QCOMPARE(form.DirTree1->SelectedDirectory(), std::string("L:\\BIG\\"));
    const TTreeNode* big = form.DirTree1->Selected();
    QVERIFY(big->GetFirstChild());
    QCOMPARE(big->GetFirstChild()->Text(), std::string("Sub"));
    QVERIFY(!big->GetFirstChild()->GetNextSibling());

    const toolkit::TRowModel& files = form.FileListBox1->Items();
    QCOMPARE(files.Count(), count);
    QCOMPARE(files.Caption(0), std::string("t000000.mp3"));
    QCOMPARE(files.Caption(54321), std::string("t054321.mp3"));
    QCOMPARE(files.Caption(count - 1), std::string("t099999.mp3"));

    form.Selectall1Click(nullptr);
    form.Button1Click(nullptr);
    QCOMPARE(form.ListView1->Items().Count(), count);
    QCOMPARE(form.ListView1->Items().Caption(count - 1), std::string("L:\\BIG\\t099999.mp3"));
    QVERIFY(w.boxes.empty());
    QVERIFY(QDir(QString::fromStdString(posix("Big"))).removeRecursively());
}

// prefix, then fill as often as it fits, then "x" up to 255 bytes with suffix.
static std::string nameOf255(const std::string& prefix, const std::string& fill, const std::string& suffix)
{
    std::string name = prefix;
    while (name.size() + fill.size() + suffix.size() <= NAME_MAX)
        name += fill;
    name.append(NAME_MAX - suffix.size() - name.size(), 'x');
    return name + suffix;
}

void TestFolderLimits::namesOf255Bytes_data()
{
    QTest::addColumn<QString>("fill");
    QTest::newRow("plain letters") << "n";
    // Two bytes each, three in upper case: the tree's upper-case path is longer than the name.
    QTest::newRow("letters longer in upper case") << QString::fromUtf8("\u0250");
}

void TestFolderLimits::namesOf255Bytes()
{
    QFETCH(QString, fill);
    const std::string folder = nameOf255("Long", fill.toStdString(), "");
    const std::string file = nameOf255("Name", fill.toStdString(), ".mp3");
    QCOMPARE(folder.size(), size_t(NAME_MAX));
    QCOMPARE(file.size(), size_t(NAME_MAX));
    QVERIFY(::mkdir(posix(folder).c_str(), 0755) == 0);
    copyFixture(posix(folder + "/" + file));
    const std::string shown = "L:\\" + platform::CharUpper(folder);

    ClockedForm w;
    TForm1& form = *w.form;
    TDirTree& tree = *form.DirTree1;
    TTreeNode* drive = tree.Items()->GetFirstNode();
    drive->Expand();
    QStringList captions;
    for (const TTreeNode* n = drive->GetFirstChild(); n; n = n->GetNextSibling())
        captions << QString::fromStdString(n->Text());
    QVERIFY2(captions.contains(QString::fromStdString(folder)), qPrintable(captions.join('|')));

    tree.SetSelectedDirectory(shown);
    QCOMPARE(tree.SelectedDirectory(), shown + "\\");
    QCOMPARE(form.FileListBox1->Directory(), shown);
    QCOMPARE(rows(form.FileListBox1->Items()), std::vector<std::string>{file});

    const QStringList titles = playAll(w);
    QCOMPARE(form.ListView1->Items().Caption(0), shown + "\\" + file);
    QCOMPARE(titles, QStringList{QString::fromStdString(file)});
    QCOMPARE(w.ends, 1);
    QVERIFY(w.takeLogs().empty());
    QCOMPARE(w.status(), std::string("READY"));
    QVERIFY(w.boxes.empty());
}

// Folders of 200 bytes, nested until the deepest is 4,000 bytes long from the drive's root; a
// file in it, and one folder more below it that takes the path past PATH_MAX.
void TestFolderLimits::folder4000BytesDeep()
{
    const std::string root = posix("");
    std::string rel;
    for (int level = 0; rel.size() + 201 <= 4000; ++level) {
        deepNames.push_back(QString("Level%1").arg(level, 2, 10, QChar('0')).toStdString() + std::string(193, 'd'));
        rel += (rel.empty() ? "" : "/") + deepNames.back();
    }
    deepNames.push_back("Tail" + std::string(4000 - rel.size() - 5, 't'));
    rel += "/" + deepNames.back();
    QCOMPARE(rel.size(), size_t(4000));
    QVERIFY(root.size() + rel.size() + 7 < PATH_MAX);

    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    QVERIFY(rootFd >= 0);
    const int deepFd = nested(rootFd, deepNames, true);
    ::close(rootFd);
    QVERIFY(deepFd >= 0);
    ::close(deepFd);
    copyFixture(root + rel + "/x.mp3");
    deepDrivePath = "L:\\" + rel;
    std::replace(deepDrivePath.begin(), deepDrivePath.end(), '/', '\\');

    ClockedForm w;
    TForm1& form = *w.form;
    form.DirTree1->SetSelectedDirectory(upper(deepDrivePath));
    QCOMPARE(form.DirTree1->SelectedDirectory(), upper(deepDrivePath) + "\\");
    QCOMPARE(form.FileListBox1->Directory(), upper(deepDrivePath));
    QCOMPARE(rows(form.FileListBox1->Items()), std::vector<std::string>{"x.mp3"});
    QCOMPARE(QDir::currentPath().toStdString(), root + rel);

    const QStringList titles = playAll(w);
    QCOMPARE(titles, QStringList{"x.mp3"});
    QCOMPARE(w.ends, 1);
    QVERIFY(w.takeLogs().empty());
    QVERIFY(w.boxes.empty());
}

// In the 4,000-byte folder, a folder and a file whose paths are past PATH_MAX: no path names
// them, so they cannot be entered or played. They are listed all the same (they are there), and
// each attempt ends with a message saying why.
void TestFolderLimits::folderPastPathMax()
{
    QVERIFY2(!deepNames.empty(), "needs folder4000BytesDeep");
    const std::string beyond = "Beyond" + std::string(194, 'b');
    const std::string far = "Far" + std::string(143, 'f') + ".mp3";
    const int rootFd = ::open(posix("").c_str(), O_RDONLY | O_DIRECTORY);
    QVERIFY(rootFd >= 0);
    const int deepFd = nested(rootFd, deepNames, false);
    ::close(rootFd);
    QVERIFY(deepFd >= 0);
    // Gone again however the test ends: no path reaches them to clean up after.
    struct Unmake {
        int fd;
        std::string folder, file;
        ~Unmake()
        {
            unlinkat(fd, file.c_str(), 0);
            unlinkat(fd, folder.c_str(), AT_REMOVEDIR);
            ::close(fd);
        }
    } unmake{deepFd, beyond, far};
    QVERIFY(mkdirat(deepFd, beyond.c_str(), 0755) == 0);
    const int farFd = openat(deepFd, far.c_str(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(farFd >= 0);
    ::close(farFd);
    const std::string folder = upper(deepDrivePath);
    for (const std::string& name : {beyond, far}) {
        uint32_t error = 0;
        QVERIFY(!platform::ToPosixPath(folder + "\\" + name, &error));
        QCOMPARE(error, platform::ERROR_FILENAME_EXCED_RANGE);
    }
    const QString tooLong = QString::fromLocal8Bit(std::strerror(ENAMETOOLONG)) + '.';

    ClockedForm w;
    TForm1& form = *w.form;
    form.DirTree1->SetSelectedDirectory(folder);
    TTreeNode* deepest = form.DirTree1->Selected();
    QCOMPARE(TDirTree::NodePath(deepest), folder + "\\");
    QCOMPARE(rows(form.FileListBox1->Items()), (std::vector<std::string>{far, "x.mp3"}));

    // The folder shows, without an expand button; choosing it says why the list cannot follow.
    deepest->Expand();
    TTreeNode* child = deepest->GetFirstChild();
    QVERIFY(child);
    QCOMPARE(child->Text(), beyond);
    QVERIFY(!child->GetNextSibling());
    QVERIFY(!child->HasChildren());
    form.DirTree1->SetSelected(child);
    QCOMPARE(w.boxes.size(), size_t(1));
    QCOMPARE(QString::fromStdString(w.boxes.front()), tooLong);
    QCOMPARE(upper(form.FileListBox1->Directory()), folder);
    w.boxes.clear();

    // Played: the file out of reach is passed over with a line saying why.
    form.DirTree1->SetSelected(deepest);
    const QStringList titles = playAll(w);
    QCOMPARE(form.ListView1->Items().Count(), 2);
    QCOMPARE(titles, QStringList{"x.mp3"});
    QCOMPARE(w.ends, 2);
    const std::vector<std::string> logs = w.takeLogs();
    QCOMPARE(logs.size(), size_t(1));
    QVERIFY2(QString::fromStdString(logs.front()).contains(tooLong.chopped(1), Qt::CaseInsensitive), logs.front().c_str());
    QVERIFY(w.boxes.empty());
}

QTEST_MAIN(TestFolderLimits)
#include "tst_folder_limits.moc"
