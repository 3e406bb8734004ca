// Files, folders and file URIs from outside the window: what each adds, what is left out and why,
// and the file URIs of paths whose names are not valid UTF-8.
#include "app/Sources.h"
#include "platform/Drives.h"
#include "platform/NetworkProbe.h"
#include "tests/AsNobody.h"

#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

using Files = std::vector<std::string>;

// Each test hands names to the source functions and compares the exact list of paths and the exact
// error text that come back. initTestCase builds one folder tree that all tests share through dir,
// root and latin1. Tests that need more files add them beside Music, not in it, because expands
// compares the full listing of Music. The working folder and the QUILLO_ variables belong to the
// whole process, so a test that changes them puts them back, either before it compares results or
// through a scope guard.
class TestSources : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        root = dir.path().toStdString();
        for (const char* name : {"Music/b.mp3", "Music/A.MP3", "Music/c.mp2", "Music/notes.txt", "Music/.hidden.mp3",
                                 "Music/Sub/inner.mp3", "single.mp3", "with space #1.mp3"})
            touch(name);
        QVERIFY(QDir().mkpath(dir.filePath("Empty")));
        // A folder and a FIFO whose names match *.mp? show that the name alone is not enough.
        // Neither may turn up in the listing of Music.
        QVERIFY(QDir().mkpath(dir.filePath("Music/folder.mp3")));
        QCOMPARE(::mkfifo((root + "/Music/pipe.mp3").c_str(), 0644), 0);
        QCOMPARE(::mkfifo((root + "/fifo.mp3").c_str(), 0644), 0);
        // The link's target lies outside Music, so the listing must give the link's own name,
        // Music/link.mp3, and not single.mp3.
        QCOMPARE(::symlink((root + "/single.mp3").c_str(), (root + "/Music/link.mp3").c_str()), 0);
        QCOMPARE(::symlink((root + "/Music/Sub").c_str(), (root + "/up").c_str()), 0);
        // A name that is not valid UTF-8: Latin-1 "é".
        latin1 = root + "/caf\xE9.mp3";
        // Written directly and not through touch, which passes names through QString and would
        // lose the byte E9.
        std::ofstream(latin1) << "x";
    }

    // QTemporaryDir cannot remove a name that is not valid UTF-8.
    void cleanupTestCase() { std::filesystem::remove_all(root); }

    void expands_data()
    {
        QTest::addColumn<QString>("source");   // "~" stands for the test folder
        QTest::addColumn<QStringList>("files");  // relative to the test folder
        QTest::addColumn<QString>("error");
        QTest::newRow("plain file") << "~/single.mp3" << QStringList{"single.mp3"} << "";
        QTest::newRow("a plain file not named *.mp?") << "~/Music/notes.txt" << QStringList{} << "not a *.mp? file";
        QTest::newRow("dot segments") << "~/Music/../single.mp3" << QStringList{"single.mp3"} << "";
        // up leads to Music/Sub: its ".." is Music, as the kernel opens it.
        QTest::newRow("dot-dot after a link") << "~/up/../c.mp2" << QStringList{"Music/c.mp2"} << "";
        // From Music/Sub two steps up end at the test folder itself, which holds no c.mp2.
        QTest::newRow("dot-dot after a link, nothing there") << "~/up/../../c.mp2" << QStringList{}
                                                             << "No such file or directory";
        QTest::newRow("folder: its *.mp? plain files by name ignoring case, links followed")
            << "~/Music" << QStringList{"Music/A.MP3", "Music/b.mp3", "Music/c.mp2", "Music/link.mp3"} << "";
        QTest::newRow("folder with a trailing slash") << "~/Music/" << QStringList{"Music/A.MP3", "Music/b.mp3",
                                                                                    "Music/c.mp2", "Music/link.mp3"}
                                                      << "";
        // A folder that can be read but yields nothing is an error with a text of its own, so an
        // empty list comes with a reason.
        QTest::newRow("folder without audio files") << "~/Empty" << QStringList{} << "no *.mp? files in this folder";
        QTest::newRow("missing") << "~/nothing.mp3" << QStringList{} << "No such file or directory";
        QTest::newRow("FIFO") << "~/fifo.mp3" << QStringList{} << "not a plain file";
        QTest::newRow("file URI, percent-encoded") << "file://~/with%20space%20%231.mp3"
                                                  << QStringList{"with space #1.mp3"} << "";
        QTest::newRow("file URI of localhost") << "file://localhost~/single.mp3" << QStringList{"single.mp3"} << "";
        QTest::newRow("file URI of a folder") << "file://~/Music/Sub" << QStringList{"Music/Sub/inner.mp3"} << "";
        QTest::newRow("file URI of another host") << "file://server~/single.mp3" << QStringList{}
                                                  << "not a local file";
        QTest::newRow("another scheme") << "https://example.org/a.mp3" << QStringList{} << "not a local file";
        QTest::newRow("empty") << "" << QStringList{} << "No such file or directory";
    }

    void expands()
    {
        QFETCH(QString, source);
        QFETCH(QStringList, files);
        QFETCH(QString, error);
        // Every "~" is replaced, also inside a URI, and only in this row's fetched copy of the
        // source.
        const TSourceFiles got = ExpandSource(source.replace("~", dir.path()).toStdString());
        Files expected;
        for (const QString& f : files)
            expected.push_back(root + "/" + f.toStdString());
        // The vectors are compared element by element, so this checks the order of the files as
        // well as which ones are there.
        QCOMPARE(got.Files, expected);
        QCOMPARE(QString::fromStdString(got.Error), error);
    }

    // A drop hands over drive paths, which map through their drive; a name that only starts with
    // a letter and a colon is a POSIX name there too, as the engine opens it.
    void dropNames_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<QString>("file");   // relative to the test folder; empty: none
        // T: stands for the Music folder, and the result carries the spelling on the disk: B.MP3
        // is found as b.mp3.
        QTest::newRow("drive path") << "T:\\B.MP3" << true << "Music/b.mp3";
        QTest::newRow("drive path, lower case") << "t:\\sub\\inner.mp3" << true << "Music/Sub/inner.mp3";
        // No backslash follows the colon, so this is a relative name, looked up in the working
        // folder and not on drive T:.
        QTest::newRow("file named with a letter and a colon") << "T:b.mp3" << true << "T:b.mp3";
        QTest::newRow("folder named with a letter and a colon") << "T:/x.mp3" << true << "T:/x.mp3";
        // In a POSIX name a backslash is an ordinary character, so this asks for a file called
        // T:\B.MP3 in the working folder, and there is none.
        QTest::newRow("drive path given as a POSIX name") << "T:\\B.MP3" << false << "";
    }

    void dropNames()
    {
        QFETCH(QString, source);
        QFETCH(bool, dropped);
        QFETCH(QString, file);
        touch("T:b.mp3");
        touch("T:/x.mp3");
        qputenv("QUILLO_DRIVES", QByteArray::fromStdString("T=" + root + "/Music"));
        // The drive table has to be read again after each change of QUILLO_DRIVES, both here and
        // when the variable is removed below.
        platform::ReloadDrives();
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        const TSourceFiles got = ExpandSource(source.toStdString(), dropped ? TNames::DrivePaths : TNames::Posix);
        // Put back before the comparison: a failing QCOMPARE returns from the function at once and
        // would leave the next row with this folder and drive table.
        QDir::setCurrent(previous);
        qunsetenv("QUILLO_DRIVES");
        platform::ReloadDrives();
        QCOMPARE(got.Files, file.isEmpty() ? Files{} : Files{root + "/" + file.toStdString()});
    }

    void relativeToTheWorkingFolder()
    {
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.filePath("Music")));
        // A relative source comes back as an absolute path, so it stays valid after the working
        // folder changes.
        const TSourceFiles got = ExpandSource("Sub");
        QDir::setCurrent(previous);
        QCOMPARE(got.Files, Files{root + "/Music/Sub/inner.mp3"});
    }

    void deletedWorkingFolder()
    {
        const QString previous = QDir::currentPath();
        QVERIFY(QDir().mkpath(dir.filePath("Gone")));
        QVERIFY(QDir::setCurrent(dir.filePath("Gone")));
        // Linux lets a process remove the folder it stands in. From then on the folder has no
        // path, so a relative name cannot be made absolute, while an absolute one does not need
        // it.
        QVERIFY(QDir().rmdir(dir.filePath("Gone")));
        const TSourceFiles relative = ExpandSource("single.mp3");
        const TSourceFiles absolute = ExpandSource(root + "/single.mp3");
        std::string error;
        const auto full = AbsoluteSourcePath("x.mp3", error);
        QDir::setCurrent(previous);
        QVERIFY(relative.Files.empty());
        QCOMPARE(QString::fromStdString(relative.Error), "the working folder no longer exists");
        QCOMPARE(absolute.Files, Files{root + "/single.mp3"});
        QVERIFY(!full);
        QCOMPARE(QString::fromStdString(error), "the working folder no longer exists");
    }

    // Tests run as root, who reads every folder: a child acting as "nobody" tries it.
    void unreadableFolder()
    {
        QVERIFY(QDir().mkpath(dir.filePath("Locked")));
        touch("Locked/x.mp3");
        // QTemporaryDir gives access to its owner only. Without this, "nobody" would already be
        // refused at the test folder, and the test would not be about Locked.
        QCOMPARE(::chmod(root.c_str(), 0755), 0);
        QCOMPARE(::chmod((root + "/Locked").c_str(), 0), 0);
        // The child's answer comes back as one string, so the count and the error are joined with
        // a bar: "0 files|Permission denied".
        const auto got = asNobody([&] {
            const TSourceFiles source = ExpandSource(root + "/Locked");
            return std::to_string(source.Files.size()) + " files|" + source.Error;
        });
        ::chmod((root + "/Locked").c_str(), 0755);
        QVERIFY(got);
        QCOMPARE(QString::fromStdString(*got), QString("0 files|Permission denied"));
    }

    void bytesSurviveTheUri()
    {
        const std::string uri = FileUriOf(latin1);
        // The byte E9 is escaped as it is. Taken as Latin-1 and turned into UTF-8 first, it would
        // become %C3%A9 and name a different file.
        QVERIFY2(uri.ends_with("/caf%E9.mp3"), uri.c_str());
        QCOMPARE(PathOfFileUri(uri).value_or(""), latin1);
        QCOMPARE(ExpandSource(uri).Files, Files{latin1});
        // Slashes stay as separators, while "#", "?" and "%" are escaped because they have a
        // meaning of their own in a URI.
        QCOMPARE(FileUriOf("/a b/#?%.mp3"), std::string("file:///a%20b/%23%3F%25.mp3"));
    }

    void refusesWhatIsNoLocalPath_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::newRow("relative") << "file:music/a.mp3";
        QTest::newRow("host without path") << "file://localhost";
        // Decoded, the NUL would end the C string, and the system would open "/a" instead of the
        // name given.
        QTest::newRow("encoded NUL") << "file:///a%00b.mp3";
        QTest::newRow("http") << "http:///a.mp3";
    }

    void refusesWhatIsNoLocalPath()
    {
        QFETCH(QString, uri);
        QVERIFY(!PathOfFileUri(uri.toStdString()));
    }

    void aNetworkMountThatDoesNotAnswerHoldsNobody_data()
    {
        QTest::addColumn<QString>("folder");   // the name through which the mount is reached
        QTest::newRow("the mount") << "net";
        // The link's own path is not under the mount point, so the mount is recognised only if the
        // link is followed.
        QTest::newRow("a link to the mount") << "to-net";
    }

    void aNetworkMountThatDoesNotAnswerHoldsNobody()
    {
        QFETCH(QString, folder);
        // A folder of the test folder is an NFS mount whose server does not answer until
        // released: the file on it is refused after the deadline, then added once it answers.
        touch("net/on-server.mp3");
        const std::string mount = root + "/net";
        // Made by the first row, kept for the next.
        QVERIFY(::symlink(mount.c_str(), (root + "/to-net").c_str()) == 0 || errno == EEXIST);
        const std::string reached = root + "/" + folder.toStdString();
        // One line in the format of /proc/self/mountinfo: the type after the dash, nfs, is what
        // makes the net folder a network mount.
        std::ofstream(root + "/mountinfo") << "90 1 0:40 / " << mount << " rw,relatime - nfs server:/export rw\n";
        qputenv("QUILLO_MOUNTINFO", QByteArray::fromStdString(root + "/mountinfo"));
        platform::ReloadDrives();
        struct Server {
            std::mutex m;
            std::condition_variable released;
            bool open = false;
        };
        // Shared, so the stuck probe's thread may outlive this test safely.
        auto server = std::make_shared<Server>();
        // The probe blocks until open is set, as a call to a dead server would, and then reports
        // that the server answers.
        platform::SetNetworkProbeForTesting([server](const std::string&) {
            std::unique_lock lock(server->m);
            server->released.wait(lock, [&] { return server->open; });
            return true;
        });
        // A guard and not plain calls at the end, because any failing check below leaves the
        // function early.
        const auto restore = qScopeGuard([] {
            platform::SetNetworkProbeForTesting(nullptr);
            qunsetenv("QUILLO_MOUNTINFO");
            platform::ReloadDrives();
        });

        QElapsedTimer clock;
        clock.start();
        const TSourceFiles stuck = ExpandSource(reached + "/on-server.mp3");
        // The probe is still blocked here, so coming back within two seconds shows that the caller
        // did not wait for it.
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(stuck.Files.empty());
        QCOMPARE(QString::fromStdString(stuck.Error), "the network drive does not answer");
        QVERIFY(ExpandSource(reached).Files.empty());
        // The path leaves the mount and enters it again. For both rows ".." leads to the test
        // folder, so the file is still on the mount and is refused the same way.
        QCOMPARE(QString::fromStdString(ExpandSource(reached + "/../" + folder.toStdString() + "/on-server.mp3").Error),
                 "the network drive does not answer");

        {
            // The flag changes under the lock, so a probe that has just found it false cannot miss
            // the wake-up before it sleeps.
            std::lock_guard lock(server->m);
            server->open = true;
        }
        server->released.notify_all();
        platform::ForgetNetworkAnswers();
        // Tried repeatedly, because the released probe finishes on its own thread. The path keeps
        // the name it was reached by, so the second row expects to-net and not net.
        QTRY_COMPARE(ExpandSource(reached).Files, Files{reached + "/on-server.mp3"});
    }

private:
    void touch(const char* name)
    {
        const QString path = dir.filePath(name);
        // Makes the parent folders too, so "Music/Sub/inner.mp3" needs no step of its own for
        // Music/Sub.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        // One byte that is no audio is enough, since expansion goes by the name and the kind of
        // file, not by its content.
        std::ofstream(path.toStdString()) << "x";
    }

    QTemporaryDir dir;
    std::string root;
    std::string latin1;
};

QTEST_MAIN(TestSources)
#include "tst_sources.moc"
