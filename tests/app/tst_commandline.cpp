// Files named on the command line: they become playlist entries (drive paths where a drive holds
// them) and the playlist plays from its first entry.
#include "FormFixture.h"

#include "app/CommandLine.h"
#include "platform/Drives.h"

#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

using Commands = std::vector<std::string>;

namespace {

// The lines work writes on stderr.
QStringList stderrOf(const std::function<void()>& work)
{
    // Work runs with descriptor 2 pointed at a temporary file, so whatever it prints through stdio
    // or by a direct write is caught. The real stderr is put back before the text is read.
    QTemporaryFile file;
    if (!file.open())
        return {"no temporary file"};
    // Text already buffered belongs to the real stderr and must leave before the descriptor
    // changes.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(file.handle(), STDERR_FILENO);
    work();
    // Flushed while descriptor 2 still leads to the file. Later the buffered lines would land on
    // the real stderr and be missing from the result.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    // The duplicated descriptor shares its offset with the file, which stands after the last
    // write, so reading has to start over at 0.
    file.seek(0);
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

} // namespace

// The temporary folder base is mapped as drive M:, so base/Music/b.mp3 on disk is expected as
// M:\Music\b.mp3 in the playlist. The tests share that folder and the process-wide working folder.
// A test that gives relative names therefore sets the working folder itself.
class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(base.isValid());
        QVERIFY(QDir().mkpath(base.filePath("Music/Rock")));
        QVERIFY(QDir().mkpath(base.filePath("Deep/Inner")));
        // far leads to Deep/Inner, whose ".." is Deep.
        QVERIFY(QFile::link(base.filePath("Deep/Inner"), base.filePath("Music/far")));
        previousDir = QDir::currentPath();
        // The variable is set before the reload, and cleanupTestCase unsets it in the same order,
        // so that the drive table follows the environment.
        qputenv("QUILLO_DRIVES", QString("M=%1").arg(base.path()).toUtf8());
        platform::ReloadDrives();
    }

    void cleanupTestCase()
    {
        // Leaves the temporary folder before the destructor of base deletes it.
        QDir::setCurrent(previousDir);
        qunsetenv("QUILLO_DRIVES");
        platform::ReloadDrives();
    }

    // What the program was started with, or what a second start handed over: both end here.
    void filesArePlayed_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("leftOut");   // the lines on stderr
        // The names are relative to base/Music, which filesArePlayed makes the working folder. The
        // order b, A shows that the entries are not sorted.
        QTest::newRow("names in the working folder, in the order given")
            << QStringList{"b.mp3", "A.mp3"} << QStringList{"M:\\Music\\b.mp3", "M:\\Music\\A.mp3"} << QStringList{};
        QTest::newRow("relative path with dot segments")
            << QStringList{"../Music/./Rock/x.mp3"} << QStringList{"M:\\Music\\Rock\\x.mp3"} << QStringList{};
        // far is a link to Deep/Inner, so far/.. is Deep. Folding the text alone would drop both
        // segments and give M:\Music\x.mp3.
        QTest::newRow("dot-dot after a link, where the kernel takes it")
            << QStringList{"far/../x.mp3"} << QStringList{"M:\\Deep\\x.mp3"} << QStringList{};
        QTest::newRow("absolute path under a drive")
            << QStringList{base.filePath("r.mp3")} << QStringList{"M:\\r.mp3"} << QStringList{};
        // No drive covers the path, so it stays in slash form, but its dot-dot is still folded.
        QTest::newRow("outside every drive, kept as given")
            << QStringList{"/nowhere/../elsewhere/y.mp2"} << QStringList{"/elsewhere/y.mp2"} << QStringList{};
        // An empty argument adds neither an entry nor a line on stderr.
        QTest::newRow("empty arguments are skipped")
            << QStringList{"", "b.mp3"} << QStringList{"M:\\Music\\b.mp3"} << QStringList{};
        QTest::newRow("a text file is left out")
            << QStringList{"notes.txt", "b.mp3"} << QStringList{"M:\\Music\\b.mp3"}
            << QStringList{"quillo: notes.txt: not a *.mp? file"};
        // The escape byte comes out as the four characters \033 and the line break as \n. The
        // message therefore stays one line, which also matters to stderrOf, as it splits at line
        // breaks.
        QTest::newRow("a name left out is shown as ls -b shows it")
            << QStringList{"\x1b[31mred\n.txt", "b.mp3"} << QStringList{"M:\\Music\\b.mp3"}
            << QStringList{"quillo: \\033[31mred\\n.txt: not a *.mp? file"};
    }

    void filesArePlayed()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, leftOut);
        // Set before AddAndPlay runs, because relative names are resolved against the working
        // folder.
        QVERIFY(QDir::setCurrent(base.filePath("Music")));
        FormFixture f;
        std::vector<std::string> paths;
        for (const QString& a : args)
            paths.push_back(a.toStdString());
        QCOMPARE(stderrOf([&] { f.form->AddAndPlay(paths); }), leftOut);

        std::vector<std::string> expected;
        for (const QString& e : entries)
            expected.push_back(e.toStdString());
        QCOMPARE(f.playlist(), expected);
        // Only the first entry is opened, however many were added. Each data row needs at least
        // one expected entry, since front() on an empty vector is undefined.
        QCOMPARE(f.commands(), (Commands{"InputOpen " + expected.front(), "Play"}));
        QCOMPARE(f.status(), std::string("PLAYING"));
        QCOMPARE(f.form->CurrentTrack, 0);
        QVERIFY(f.form->PlaylistMode);
        // BitBtn5 is disabled while a track plays. noFilesChangesNothing checks the opposite for
        // the ready state.
        QVERIFY(!f.form->BitBtn5->Enabled());
        QVERIFY(f.boxes.empty());
    }

    void noFilesChangesNothing_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("leftOut");   // the lines on stderr
        QTest::newRow("no arguments") << QStringList{} << QStringList{};
        QTest::newRow("only empty arguments") << QStringList{""} << QStringList{};
        // Handed over by a second start or another program on the bus: it would replace the
        // track that plays by one that cannot play, and stop.
        QTest::newRow("a text file handed over") << QStringList{base.filePath("Music/notes.txt")}
                                                 << QStringList{"quillo: " + base.filePath("Music/notes.txt")
                                                                + ": not a *.mp? file"};
    }

    void noFilesChangesNothing()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, leftOut);
        FormFixture f;
        std::vector<std::string> paths;
        for (const QString& a : args)
            paths.push_back(a.toStdString());
        // The working folder is not set here, so the rows name their file by its absolute path.
        QCOMPARE(stderrOf([&] { f.form->AddAndPlay(paths); }), leftOut);

        QVERIFY(f.playlist().empty());
        QVERIFY(f.commands().empty());
        QCOMPARE(f.status(), std::string("READY"));
        QVERIFY(f.form->BitBtn5->Enabled());
        // Play with an empty playlist would have said "Ooops...no files queued!".
        QVERIFY(f.boxes.empty());
    }

    void appendsAndPlaysTheFirstAppended()
    {
        FormFixture f;
        // Two entries take indexes 0 and 1, so the appended files get 2 and 3. CurrentTrack has to
        // go from 1 to 2, the first appended one, and the older entries stay in front.
        f.fillLetters(2);
        f.form->CurrentTrack = 1;
        f.form->AddAndPlay({base.filePath("r.mp3").toStdString(), base.filePath("s.mp3").toStdString()});
        QCOMPARE(f.playlist(), (std::vector<std::string>{FormFixture::entry(0), FormFixture::entry(1), "M:\\r.mp3",
                                                         "M:\\s.mp3"}));
        QCOMPARE(f.commands(), (Commands{"InputOpen M:\\r.mp3", "Play"}));
        QCOMPARE(f.form->CurrentTrack, 2);
        QVERIFY(f.form->PlaylistMode);
        QVERIFY(f.boxes.empty());
    }

    void readsTheArguments()
    {
        const std::string root = base.path().toStdString();
        // 2.mp3 is created before 1.mp3, so the order expected below cannot come from the order of
        // creation. Opening for writing is enough to leave an empty file on disk.
        for (const char* name : {"Music/Rock/2.mp3", "Music/Rock/1.mp3", "-dash.mp3", "notes.txt", "Deep/x.mp3"})
            QVERIFY(QFile(base.filePath(name)).open(QIODevice::WriteOnly));
        QVERIFY(QDir::setCurrent(base.path()));
        // The folder is replaced by its two files in name order, and Music/far/../x.mp3 resolves
        // through the link to Deep/x.mp3. After "--" a leading dash means nothing special:
        // -dash.mp3 is found as a file, and --help is reported as a file that does not exist.
        const TCommandLine line = ReadCommandLine(
            {"Music/Rock", "gone.mp3", "notes.txt", "Music/far/../x.mp3", "--", "-dash.mp3", "--help"});
        // Names that are left out give messages but do not make the command line invalid. Here
        // three of them fail and Valid stays true.
        QVERIFY(line.Valid);
        QCOMPARE(line.Files, (std::vector<std::string>{root + "/Music/Rock/1.mp3", root + "/Music/Rock/2.mp3",
                                                      root + "/Deep/x.mp3", root + "/-dash.mp3"}));
        QCOMPARE(line.Messages, (std::vector<std::string>{"quillo: gone.mp3: No such file or directory",
                                                         "quillo: notes.txt: not a *.mp? file",
                                                         "quillo: --help: No such file or directory"}));

        // Names reach the terminal as `ls -b` shows them; a name with a colon is a name.
        QVERIFY(QFile(base.filePath("C:x.mp3")).open(QIODevice::WriteOnly));
        // "C:" is not taken for a drive or a scheme, while "file:" is taken off. The first and
        // third arguments thus give the same path, and the duplicate is kept.
        const TCommandLine named = ReadCommandLine({"C:x.mp3", "a\x1b[2Jb.mp3", "file:" + root + "/C:x.mp3"});
        QCOMPARE(named.Files, (std::vector<std::string>{root + "/C:x.mp3", root + "/C:x.mp3"}));
        QCOMPARE(named.Messages, std::vector<std::string>{"quillo: a\\033[2Jb.mp3: No such file or directory"});

        // The file exists, but without "--" before it the leading dash makes it an option.
        const TCommandLine bad = ReadCommandLine({"-dash.mp3"});
        QVERIFY(!bad.Valid);
        QCOMPARE(bad.Messages, (std::vector<std::string>{"quillo: unknown option -dash.mp3 (see quillo --help)"}));
    }

    // Started in a folder that was deleted meanwhile: names relative to it are left out with a
    // message, the others play; nothing aborts.
    void deletedWorkingFolder()
    {
        // The process stands in the folder while it is removed. From then on the working folder
        // has no path that a relative name could be joined to.
        QVERIFY(QDir().mkpath(base.filePath("Gone")));
        QVERIFY(QDir::setCurrent(base.filePath("Gone")));
        QVERIFY(QDir().rmdir(base.filePath("Gone")));
        // ReadCommandLine reports files that do not exist, so r.mp3 has to be on disk. Its
        // absolute path does not depend on the lost folder.
        QVERIFY(QFile(base.filePath("r.mp3")).open(QIODevice::WriteOnly));
        const std::string r = base.filePath("r.mp3").toStdString();
        const TCommandLine line = ReadCommandLine({"x.mp3", r});
        QCOMPARE(line.Files, std::vector<std::string>{r});
        QCOMPARE(line.Messages, std::vector<std::string>{"quillo: x.mp3: the working folder no longer exists"});
        FormFixture f;
        // AddAndPlay gets the raw names, not the result of ReadCommandLine, so it has to handle
        // the lost folder by itself and print the same message.
        QCOMPARE(stderrOf([&] { f.form->AddAndPlay({"x.mp3", r}); }),
                 QStringList{"quillo: x.mp3: the working folder no longer exists"});
        QVERIFY(QDir::setCurrent(base.path()));
        QCOMPARE(f.playlist(), std::vector<std::string>{"M:\\r.mp3"});
        QCOMPARE(f.commands(), (Commands{"InputOpen M:\\r.mp3", "Play"}));
    }

    void separatesTheWindowSystemsOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("toolkit");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("valid");
        // True once an argument counts as a file name, even if it adds no file. With files empty,
        // this tells "nothing was named" from "nothing named could be used".
        QTest::addColumn<bool>("named");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("a platform with its value, then a file")
            << QStringList{"-platform", "offscreen", "song.mp3"} << QStringList{"-platform", "offscreen"}
            << QStringList{"song.mp3"} << true << true << QStringList{};
        // --display takes the next argument as its value, --style=fusion carries its own, and
        // -reverse takes none. All four arguments are passed on unchanged and in order, and none
        // is left over as a file.
        QTest::newRow("double dashes, a value after =, an option without a value")
            << QStringList{"--display", ":5", "--style=fusion", "-reverse"}
            << QStringList{"--display", ":5", "--style=fusion", "-reverse"} << QStringList{} << true << false
            << QStringList{};
        QTest::newRow("after -- an option's name is a file name")
            << QStringList{"--", "-platform"} << QStringList{} << QStringList{} << true << true
            << QStringList{"quillo: -platform: No such file or directory"};
        // The option is still collected although its value is missing. The command line becomes
        // invalid, but song.mp3 stays in the files.
        QTest::newRow("a value missing at the end")
            << QStringList{"song.mp3", "-platform"} << QStringList{"-platform"} << QStringList{"song.mp3"} << false
            << true << QStringList{"quillo: option -platform needs a value (see quillo --help)"};
        // fusion is consumed as the value of -style, so no file counts as named. The unknown
        // option is reported and not passed on.
        QTest::newRow("an unknown option among them")
            << QStringList{"-style", "fusion", "--bogus"} << QStringList{"-style", "fusion"} << QStringList{} << false
            << false << QStringList{"quillo: unknown option --bogus (see quillo --help)"};
        QTest::newRow("a name that adds nothing is still named")
            << QStringList{"gone.mp3"} << QStringList{} << QStringList{} << true << true
            << QStringList{"quillo: gone.mp3: No such file or directory"};
    }

    void separatesTheWindowSystemsOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, toolkit);
        QFETCH(QStringList, files);
        QFETCH(bool, valid);
        QFETCH(bool, named);
        QFETCH(QStringList, messages);
        // Without this file the rows that name song.mp3 would get a message instead of a file.
        QVERIFY(QFile(base.filePath("song.mp3")).open(QIODevice::WriteOnly));
        QVERIFY(QDir::setCurrent(base.path()));
        std::vector<std::string> in;
        for (const QString& a : args)
            in.push_back(a.toStdString());
        const TCommandLine line = ReadCommandLine(in);
        // The rows give file names relative to base, while ReadCommandLine returns absolute paths,
        // so files are compared with the folder put in front. Options and messages are compared
        // without a prefix.
        auto strings = [](const QStringList& list, const QString& prefix = QString()) {
            std::vector<std::string> out;
            for (const QString& s : list)
                out.push_back((prefix + s).toStdString());
            return out;
        };
        QCOMPARE(line.ToolkitArgs, strings(toolkit));
        QCOMPARE(line.Files, strings(files, base.path() + "/"));
        QCOMPARE(line.Valid, valid);
        QCOMPARE(line.Named, named);
        QCOMPARE(line.Messages, strings(messages));
    }

    void informationBeforeTheEndOfOptions()
    {
        // The request is found even after a file name. value_or turns a missing answer into an
        // empty text, so the check fails instead of reading an empty optional.
        QVERIFY(InformationRequest({"a.mp3", "--help"}).value_or("").starts_with("Usage: quillo"));
        QVERIFY(InformationRequest({"--version"}).value_or("").starts_with("quillo "));
        // After "--" the word --help is a file name and asks for nothing.
        QVERIFY(!InformationRequest({"--", "--help"}));
        QVERIFY(!InformationRequest({"a.mp3"}));
    }

private:
    QTemporaryDir base;
    QString previousDir;
};

QTEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
