// What `cmake --install` and `make deb` deliver: the programs and the desktop's files in their
// places under a DESTDIR, accepted by the desktop's own validators, and a Debian package whose
// contents and control fields are right and whose program runs from the unpacked files.
#include <QImage>
#include <QProcess>
#include <QtTest>

namespace {

struct Result {
    int code = -1;
    QString out;
};

Result run(const QString& program, const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
           int timeoutMs = 120000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    Result r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.out = program + " did not end";
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAll()).trimmed();
    return r;
}

bool have(const char* program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

const int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

} // namespace

class TestInstall : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(stage.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DESTDIR", stage.path());
        const Result r = run(CMAKE_COMMAND, {"--install", QUILLO_BUILD_DIR, "--prefix", "/usr"}, env);
        QVERIFY2(r.code == 0, qPrintable(r.out));
    }

    void installsTheExpectedFiles()
    {
        QStringList expected = {"usr/bin/quillo", "usr/bin/quillo-play", "usr/share/applications/org.quillo.Quillo.desktop",
                                "usr/share/metainfo/org.quillo.Quillo.metainfo.xml",
                                "usr/share/icons/hicolor/scalable/apps/org.quillo.Quillo.svg"};
        for (int size : kIconSizes)
            expected << QString("usr/share/icons/hicolor/%1x%1/apps/org.quillo.Quillo.png").arg(size);
        for (const QString& file : expected)
            QVERIFY2(QFileInfo::exists(stage.filePath(file)), qPrintable(file));
        QVERIFY(QFileInfo(stage.filePath("usr/bin/quillo")).isExecutable());
        for (int size : kIconSizes) {
            const QImage icon(stage.filePath(QString("usr/share/icons/hicolor/%1x%1/apps/org.quillo.Quillo.png").arg(size)));
            QCOMPARE(icon.size(), QSize(size, size));
            // Drawn, not blank: the tile's teal at the middle of the left edge.
            QCOMPARE(icon.pixelColor(size / 6, size / 2).name(), QString("#008080"));
        }
        // Nothing of the tests or benchmarks.
        const QStringList bins = QDir(stage.filePath("usr/bin")).entryList(QDir::Files);
        QCOMPARE(bins, (QStringList{"quillo", "quillo-play"}));
    }

    void desktopEntryIsValid()
    {
        if (!have("desktop-file-validate"))
            QSKIP("desktop-file-validate is not installed (scripts/install-deps installs it)");
        const QString entry = stage.filePath("usr/share/applications/org.quillo.Quillo.desktop");
        const Result r = run("desktop-file-validate", {entry});
        QVERIFY2(r.code == 0 && r.out.isEmpty(), qPrintable(r.out));
        QSettings desktop(entry, QSettings::IniFormat);
        desktop.beginGroup("Desktop Entry");
        QCOMPARE(desktop.value("Exec").toString(), QString("quillo %F"));
        QCOMPARE(desktop.value("Icon").toString(), QString("org.quillo.Quillo"));
    }

    void metainfoIsValid()
    {
        if (!have("appstreamcli"))
            QSKIP("appstreamcli is not installed (scripts/install-deps installs appstream)");
        const Result r = run("appstreamcli", {"validate", "--no-net", stage.filePath("usr/share/metainfo/org.quillo.Quillo.metainfo.xml")});
        QVERIFY2(r.code == 0, qPrintable(r.out));
    }

    void debianPackage()
    {
        if (!have("dpkg-deb") || !have("dpkg-shlibdeps"))
            QSKIP("dpkg-dev is not installed (scripts/install-deps installs it)");
        QTemporaryDir out;
        const Result made = run(CPACK_COMMAND, {"-G", "DEB", "--config", QString(QUILLO_BUILD_DIR) + "/CPackConfig.cmake",
                                                "-B", out.path()}, QProcessEnvironment::systemEnvironment(), 280000);
        QVERIFY2(made.code == 0, qPrintable(made.out));
        const QStringList debs = QDir(out.path()).entryList({"quillo_*.deb"}, QDir::Files);
        QCOMPARE(debs.size(), 1);
        const QString deb = out.filePath(debs.first());
        QCOMPARE(debs.first(), QString("quillo_%1_%2.deb").arg(QUILLO_VERSION, run("dpkg", {"--print-architecture"}).out));

        auto field = [&](const char* name) { return run("dpkg-deb", {"-f", deb, name}).out; };
        QCOMPARE(field("Package"), QString("quillo"));
        QCOMPARE(field("Version"), QString(QUILLO_VERSION));
        QCOMPARE(field("Section"), QString("sound"));
        QVERIFY(!field("Maintainer").isEmpty());
        // Taken from the linked libraries.
        const QString depends = field("Depends");
        for (const char* lib : {"libc6", "libqt6core6", "libqt6widgets6", "libqt6dbus6", "libmpg123-0", "libasound2"})
            QVERIFY2(depends.contains(lib), qPrintable(depends));

        const QString contents = run("dpkg-deb", {"-c", deb}).out;
        for (const char* file : {"./usr/bin/quillo", "./usr/bin/quillo-play", "./usr/share/applications/org.quillo.Quillo.desktop",
                                 "./usr/share/metainfo/org.quillo.Quillo.metainfo.xml",
                                 "./usr/share/icons/hicolor/256x256/apps/org.quillo.Quillo.png",
                                 "./usr/share/icons/hicolor/scalable/apps/org.quillo.Quillo.svg"})
            QVERIFY2(contents.contains(QString(file) + "\n") || contents.endsWith(file), file);

        QTemporaryDir unpacked;
        QCOMPARE(run("dpkg-deb", {"-x", deb, unpacked.path()}).code, 0);
        QProcessEnvironment bare = QProcessEnvironment::systemEnvironment();
        bare.remove("DISPLAY");
        const Result version = run(unpacked.filePath("usr/bin/quillo"), {"--version"}, bare);
        QCOMPARE(version.code, 0);
        QCOMPARE(version.out, QString("quillo %1").arg(QUILLO_VERSION));
    }

private:
    QTemporaryDir stage;
};

QTEST_MAIN(TestInstall)
#include "tst_install.moc"
