// What `cmake --install` and `make deb` deliver: the programs, the desktop's files, the manual
// pages and the licence in their places under a DESTDIR, accepted by the desktop's own validators
// and by man, and a Debian package whose contents and control fields are right, which lintian
// passes without an error or a warning, whose programs are hardened, and whose program runs from
// the unpacked files.
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

namespace {

// What a finished command leaves behind. A code of -1 stands for a command that never started, ran
// out of time or crashed, so a comparison with 0 covers those cases as well as an ordinary failing
// exit.
struct Result {
    int code = -1;
    QString out;
};

// Runs a command to its end and blocks meanwhile, for two minutes unless the caller allows more.
// The given environment replaces the inherited one entirely, so callers that change a variable
// start from a copy of the system's.
Result run(const QString& program, const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
           int timeoutMs = 120000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    // Both streams go into one text, so a failed check can print the tool's complaints whichever
    // stream they went to, and a check for empty output covers both.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    Result r;
    // False also when the program could not be started, not only after the timeout. The second
    // wait lets the killed child end before its QProcess is destroyed.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.out = program + " did not end";
        return r;
    }
    // After a crash the exit code means nothing, so it is replaced by -1.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // Trimming lets one-line answers such as a package field be compared exactly. It also takes
    // the newline off the last line of a listing, which searches for whole lines must allow for.
    r.out = QString::fromUtf8(p.readAll()).trimmed();
    return r;
}

bool have(const char* program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

const int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

} // namespace

// The slots run in the order they are declared, and two of them feed later ones: initTestCase
// fills the staging directory that the file, desktop, metainfo and manual tests read, and
// debianPackage sets the path that lintianFindsNoFault needs.
class TestInstall : public QObject {
    Q_OBJECT

private slots:
    // If this fails, QtTest runs none of the test functions, so they can rely on a complete staged
    // installation.
    void initTestCase()
    {
        QVERIFY(stage.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // CMake puts DESTDIR in front of the prefix: a file bound for /usr/bin lands in usr/bin
        // below the temporary directory, and the system's own /usr stays untouched.
        env.insert("DESTDIR", stage.path());
        const Result r = run(CMAKE_COMMAND, {"--install", QUILLO_BUILD_DIR, "--prefix", "/usr"}, env);
        QVERIFY2(r.code == 0, qPrintable(r.out));
    }

    void installsTheExpectedFiles()
    {
        QStringList expected = {"usr/bin/quillo", "usr/bin/quillo-play", "usr/share/applications/org.quillo.Quillo.desktop",
                                "usr/share/metainfo/org.quillo.Quillo.metainfo.xml",
                                "usr/share/icons/hicolor/scalable/apps/org.quillo.Quillo.svg",
                                "usr/share/man/man1/quillo.1.gz", "usr/share/man/man1/quillo-play.1.gz",
                                "usr/share/doc/quillo/copyright", "usr/share/doc/quillo/changelog.gz"};
        // Both %1 take the same number, so 48 gives the directory 48x48.
        for (int size : kIconSizes)
            expected << QString("usr/share/icons/hicolor/%1x%1/apps/org.quillo.Quillo.png").arg(size);
        for (const QString& file : expected)
            QVERIFY2(QFileInfo::exists(stage.filePath(file)), qPrintable(file));
        QVERIFY(QFileInfo(stage.filePath("usr/bin/quillo")).isExecutable());
        for (int size : kIconSizes) {
            const QImage icon(stage.filePath(QString("usr/share/icons/hicolor/%1x%1/apps/org.quillo.Quillo.png").arg(size)));
            // A missing or unreadable image has size 0x0 and fails here, before a pixel is read
            // from it.
            QCOMPARE(icon.size(), QSize(size, size));
            // Drawn, not blank: the tile's teal at the middle of the left edge.
            QCOMPARE(icon.pixelColor(size / 6, size / 2).name(), QString("#008080"));
        }
        // Nothing of the tests or benchmarks.
        const QStringList bins = QDir(stage.filePath("usr/bin")).entryList(QDir::Files);
        // The whole list is compared, so an additional program fails too. entryList sorts by name,
        // which keeps the order fixed.
        QCOMPARE(bins, (QStringList{"quillo", "quillo-play"}));
    }

    void desktopEntryIsValid()
    {
        if (!have("desktop-file-validate"))
            QSKIP("desktop-file-validate is not installed (scripts/install-deps installs it)");
        const QString entry = stage.filePath("usr/share/applications/org.quillo.Quillo.desktop");
        const Result r = run("desktop-file-validate", {entry});
        // The output has to be empty as well, because the validator can print remarks and still
        // exit with 0.
        QVERIFY2(r.code == 0 && r.out.isEmpty(), qPrintable(r.out));
        QSettings desktop(entry, QSettings::IniFormat);
        desktop.beginGroup("Desktop Entry");
        QCOMPARE(desktop.value("Exec").toString(), QString("quillo %F"));
        QCOMPARE(desktop.value("Icon").toString(), QString("org.quillo.Quillo"));
        // The class of the window's WM_CLASS, so that docks tie the window to the entry.
        QCOMPARE(desktop.value("StartupWMClass").toString(), QString("quillo"));
    }

    void metainfoIsValid()
    {
        if (!have("appstreamcli"))
            QSKIP("appstreamcli is not installed (scripts/install-deps installs appstream)");
        const QString metainfo = stage.filePath("usr/share/metainfo/org.quillo.Quillo.metainfo.xml");
        // Without network access the result does not depend on whether the addresses in the file
        // can be reached.
        const Result r = run("appstreamcli", {"validate", "--no-net", metainfo});
        QVERIFY2(r.code == 0, qPrintable(r.out));
        QFile file(metainfo);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray xml = file.readAll();
        QVERIFY(xml.contains("<project_license>MIT</project_license>"));
        // Nothing that points to a host the project does not have.
        QVERIFY2(!xml.contains("example."), xml.constData());
    }

    void manualPagesRender_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("name");
        QTest::newRow("quillo") << "quillo.1.gz" << "quillo - desktop player for MPEG audio files";
        QTest::newRow("quillo-play") << "quillo-play.1.gz" << "quillo-play - play MPEG audio files without a window";
    }

    void manualPagesRender()
    {
        QFETCH(QString, page);
        QFETCH(QString, name);
        if (!have("man"))
            QSKIP("man is not installed (scripts/install-deps installs man-db)");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A fixed width and locale make the text searched below predictable: the longer of the two
        // name lines has 52 characters, so it fits in 80 columns with its indent and is not
        // wrapped.
        env.insert("MANWIDTH", "80");
        env.insert("LC_ALL", "C.UTF-8");
        const QString path = stage.filePath("usr/share/man/man1/" + page);
        // As lintian reads a page: groff's warnings are faults.
        QProcess check;
        // Not started through run(), which merges the streams: with -Z the formatter's
        // intermediate output goes to standard output and is ignored here, while standard error
        // must stay empty.
        check.setProcessEnvironment(env);
        check.start("man", {"--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", path});
        QVERIFY(check.waitForFinished(60000));
        QCOMPARE(check.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(check.readAllStandardError()), QString());
        const Result shown = run("man", {"-l", path}, env);
        QCOMPARE(shown.code, 0);
        QVERIFY2(shown.out.contains(name), qPrintable(shown.out));
        // The newlines on both sides demand a heading alone on its line and starting in the first
        // column, so the same word inside a paragraph does not count.
        for (const char* section : {"SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS"})
            QVERIFY2(shown.out.contains(QString("\n") + section + "\n"), section);
    }

    void debianPackage()
    {
        if (!have("dpkg-deb") || !have("dpkg-shlibdeps"))
            QSKIP("dpkg-dev is not installed (scripts/install-deps installs it)");
        // Packs the existing build tree, with -B sending the result to a temporary directory. The
        // limit of 280 s stays under the five minutes QtTest grants a test function by default.
        const Result made = run(CPACK_COMMAND, {"-G", "DEB", "--config", QString(QUILLO_BUILD_DIR) + "/CPackConfig.cmake",
                                                "-B", packaged.path()}, QProcessEnvironment::systemEnvironment(), 280000);
        QVERIFY2(made.code == 0, qPrintable(made.out));
        const QStringList debs = QDir(packaged.path()).entryList({"quillo_*.deb"}, QDir::Files);
        QCOMPARE(debs.size(), 1);
        // Set before the package's details are checked, so lintian still examines a package that
        // fails one of the comparisons below.
        deb = packaged.filePath(debs.first());
        // The architecture is asked of dpkg, so the name fits the building machine: version 1.0 on
        // amd64 would give quillo_1.0_amd64.deb.
        QCOMPARE(debs.first(), QString("quillo_%1_%2.deb").arg(QUILLO_VERSION, run("dpkg", {"--print-architecture"}).out));

        auto field = [&](const char* name) { return run("dpkg-deb", {"-f", deb, name}).out; };
        QCOMPARE(field("Package"), QString("quillo"));
        QCOMPARE(field("Version"), QString(QUILLO_VERSION));
        QCOMPARE(field("Section"), QString("sound"));
        QCOMPARE(field("Maintainer"), QString(QUILLO_MAINTAINER));
        QCOMPARE(field("Recommends"), QString("qt6-wayland"));
        // Taken from the linked libraries.
        const QString depends = field("Depends");
        // Searched as parts of the text, so version bounds and longer names such as libasound2t64
        // match too.
        for (const char* lib : {"libc6", "libqt6core6", "libqt6widgets6", "libqt6dbus6", "libmpg123-0", "libasound2"})
            QVERIFY2(depends.contains(lib), qPrintable(depends));

        // Each line of the listing ends with a path. Looking for the path plus a newline keeps
        // ./usr/bin/quillo from being satisfied by ./usr/bin/quillo-play; endsWith serves the last
        // line, whose newline run() has trimmed.
        const QString contents = run("dpkg-deb", {"-c", deb}).out;
        for (const char* file : {"./usr/bin/quillo", "./usr/bin/quillo-play", "./usr/share/applications/org.quillo.Quillo.desktop",
                                 "./usr/share/metainfo/org.quillo.Quillo.metainfo.xml",
                                 "./usr/share/icons/hicolor/256x256/apps/org.quillo.Quillo.png",
                                 "./usr/share/icons/hicolor/scalable/apps/org.quillo.Quillo.svg",
                                 "./usr/share/man/man1/quillo.1.gz", "./usr/share/doc/quillo/copyright",
                                 "./usr/share/doc/quillo/changelog.gz"})
            QVERIFY2(contents.contains(QString(file) + "\n") || contents.endsWith(file), file);

        QTemporaryDir unpacked;
        QCOMPARE(run("dpkg-deb", {"-x", deb, unpacked.path()}).code, 0);
        QProcessEnvironment bare = QProcessEnvironment::systemEnvironment();
        // With no X display named, --version has to answer without needing one.
        bare.remove("DISPLAY");
        const Result version = run(unpacked.filePath("usr/bin/quillo"), {"--version"}, bare);
        QCOMPARE(version.code, 0);
        QCOMPARE(version.out, QString("quillo %1").arg(QUILLO_VERSION));

        // Built with Debian's hardening flags: the stack protector, and every symbol bound at
        // start so that the relocations can be made read-only (BIND_NOW). Sanitizer builds
        // leave them out, and so does a machine without dpkg-buildflags.
        if (!QUILLO_HARDENED)
            return;
        for (const char* program : {"usr/bin/quillo", "usr/bin/quillo-play"}) {
            const QString binary = unpacked.filePath(program);
            const Result symbols = run("readelf", {"--wide", "--dyn-syms", binary});
            // Code built with the stack protector calls this function when a check fails, so it
            // shows among the dynamic symbols.
            QVERIFY2(symbols.code == 0 && symbols.out.contains("__stack_chk_fail"), program);
            const Result dynamic = run("readelf", {"--wide", "--dynamic", binary});
            // The linker may record immediate binding in either entry: as BIND_NOW under (FLAGS)
            // or as NOW under (FLAGS_1). The dot does not cross a newline, so tag and flag must
            // share a line.
            QVERIFY2(dynamic.code == 0 && dynamic.out.contains(QRegularExpression("\\(FLAGS(_1)?\\).*\\b(BIND_NOW|NOW)\\b")),
                     qPrintable(dynamic.out));
            const Result segments = run("readelf", {"--wide", "--segments", binary});
            // This segment marks the part that the loader makes read-only once relocation is done.
            QVERIFY2(segments.code == 0 && segments.out.contains("GNU_RELRO"), program);
        }
    }

    void lintianFindsNoFault()
    {
        // Also empty when this test is run alone by name, since debianPackage has then not run.
        if (deb.isEmpty())
            QSKIP("no package: debianPackage did not make one");
        if (!have("lintian"))
            QSKIP("lintian is not installed (scripts/install-deps installs it)");
        // No error and no warning; pedantic and informational notes are listed but pass.
        const Result lint = run("lintian", {"--pedantic", "--tag-display-limit", "0", deb},
                                QProcessEnvironment::systemEnvironment(), 280000);
        // Lintian starts each finding with its severity letter, so lines beginning with "I: " or
        // "P: " are not collected.
        const QStringList faults = lint.out.split('\n').filter(QRegularExpression("^[EW]: "));
        QVERIFY2(faults.isEmpty(), qPrintable(lint.out));
        // Catches a lintian that failed or timed out without printing a finding, which the filter
        // above would let through.
        QVERIFY2(lint.code == 0, qPrintable(lint.out));
    }

private:
    QTemporaryDir stage;
    // Apart from the staged files, so that the search for the package sees only what cpack wrote.
    QTemporaryDir packaged;
    QString deb;   // the package debianPackage made
};

QTEST_MAIN(TestInstall)
#include "tst_install.moc"
