// The layers the build keeps: no include of the sources crosses one, scripts/check-layers catches
// each kind of crossing in a planted tree, and quillo-play loads no Qt library but QtCore.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The result of one run of the script. An exit code of -1 stands for a run that did not start,
// finish in time or end normally; it equals neither the 0 nor the 1 the tests expect, so such a
// run cannot pass for an answer.
struct Check {
    int exitCode = -1;
    QString output;
};

// Runs the script on one source tree and waits for it. Both output channels are merged, so a
// failing test can print whatever the script said, wherever it wrote it.
Check checkLayers(const QString& sourceDir)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(QUILLO_CHECK_LAYERS),
            {"--platform-qt", QUILLO_PLATFORM_QT, "--component", QUILLO_COMPONENT, sourceDir});
    // This also fails when the script cannot be started; the default Check then reports -1.
    if (!p.waitForFinished(60000))
        return {};
    // QProcess::exitCode() means something only after a normal exit, so a crash is mapped to -1
    // here.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

// Makes the missing parent folders first, since QFile does not create them. The file is flushed
// and closed when f goes out of scope, so the script, started later, finds it complete.
bool writeFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

} // namespace

// The checker is tested from both sides: the real sources must pass, and small planted trees, each
// with a single include under test, must be judged as their table row says. The last test looks at
// the built program instead, because a library can be linked in without any include showing it.
class TestLayers : public QObject {
    Q_OBJECT

private slots:
    void theSourcesKeepTheirLayers()
    {
        const Check c = checkLayers(QStringLiteral(QUILLO_SOURCE_DIR));
        QVERIFY2(c.exitCode == 0, qPrintable(c.output));
    }

    // Each row names the including file, the include as written with its quotes or brackets, and
    // whether it crosses a layer. Legal rows matter as much as the others: without them a checker
    // that rejects everything would pass.
    void crossingsAreCaught_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("include");
        QTest::addColumn<bool>("crosses");
        // The file a relative or project include names is planted too, so that it resolves.
        QTest::newRow("engine core -> toolkit") << "engine/PlayerEngine.cpp" << "\"toolkit/Component.h\"" << true;
        QTest::newRow("engine core -> Qt") << "engine/output/PcmSink.h" << "<QObject>" << true;
        QTest::newRow("engine core -> Qt module header") << "engine/Decoder.cpp" << "<QtCore/QString>" << true;
        QTest::newRow("engine core -> platform's Qt part") << "engine/InputPath.cpp" << "\"platform/Collation.h\"" << true;
        // Both files lie in the engine folder, yet XaudioPlayer belongs to the component. The
        // layer depends on the file and not just on its folder, and a name without a folder has to
        // be resolved first.
        QTest::newRow("engine core -> component, relative") << "engine/Decoder.cpp" << "\"XaudioPlayer.h\"" << true;
        QTest::newRow("engine core -> toolkit, angle brackets") << "engine/Decoder.cpp" << "<toolkit/Form.h>" << true;
        QTest::newRow("engine core -> platform") << "engine/InputPath.cpp" << "\"platform/PathMap.h\"" << false;
        QTest::newRow("engine output -> engine, relative") << "engine/output/AlsaOutput.cpp" << "\"../Clock.h\"" << false;
        QTest::newRow("engine core -> system header") << "engine/Decoder.cpp" << "<mpg123.h>" << false;
        // No existing source has this name. New files in a checked folder must fall under its
        // rules without being registered anywhere.
        QTest::newRow("new engine file -> toolkit") << "engine/NewStage.cpp" << "\"toolkit/Form.h\"" << true;
        QTest::newRow("component -> toolkit") << "engine/XaudioPlayer.cpp" << "\"toolkit/MessageBox.h\"" << false;
        QTest::newRow("component -> engine core") << "engine/XaudioPlayer.h" << "\"PlayerBackend.h\"" << false;
        QTest::newRow("component -> platform") << "engine/XaudioPlayer.cpp" << "\"platform/Text.h\"" << true;
        QTest::newRow("platform -> its Qt part") << "platform/PathMap.cpp" << "\"ShellInfo.h\"" << true;
        QTest::newRow("platform -> Qt") << "platform/Text.cpp" << "<QString>" << true;
        QTest::newRow("new platform file -> Qt") << "platform/NewService.cpp" << "<QFile>" << true;
        // The name climbs out of its folder, so it has to be resolved from platform/ to
        // toolkit/Form.h before its layer is known.
        QTest::newRow("platform -> toolkit through ..") << "platform/Drives.h" << "\"../toolkit/Form.h\"" << true;
        QTest::newRow("platform -> engine") << "platform/Drives.cpp" << "\"engine/Clock.h\"" << true;
        QTest::newRow("platform -> platform") << "platform/PathMap.cpp" << "\"platform/Drives.h\"" << false;
        QTest::newRow("platform's Qt part -> Qt") << "platform/ShellInfo.cpp" << "<QStyle>" << false;
        QTest::newRow("platform's Qt part -> platform") << "platform/Drop.cpp" << "\"platform/PathMap.h\"" << false;
        QTest::newRow("toolkit -> platform") << "toolkit/FileListBox.cpp" << "\"platform/FindFile.h\"" << false;
        QTest::newRow("toolkit -> platform's Qt part") << "toolkit/FileDropTarget.cpp" << "\"platform/Drop.h\"" << false;
        QTest::newRow("toolkit -> DirTree") << "toolkit/Form.cpp" << "\"DirTree/DirTree.h\"" << true;
        QTest::newRow("toolkit -> engine") << "toolkit/Form.cpp" << "\"engine/PlayerEngine.h\"" << true;
        QTest::newRow("DirTree -> app") << "DirTree/DirTree.cpp" << "\"app/Form1.h\"" << true;
        QTest::newRow("DirTree -> engine") << "DirTree/DirTree.cpp" << "\"engine/XaudioPlayer.h\"" << true;
        QTest::newRow("DirTree -> toolkit") << "DirTree/DirTree.h" << "\"toolkit/TreeView.h\"" << false;
        QTest::newRow("app -> DirTree") << "app/Form1.h" << "\"DirTree/DirTree.h\"" << false;
        QTest::newRow("app -> engine core") << "app/Form1.cpp" << "\"engine/PlayerBackend.h\"" << false;
        QTest::newRow("app -> tests") << "app/Sources.cpp" << "\"tests/TempFolder.h\"" << true;
        QTest::newRow("quillo-play -> component") << "tools/quillo-play.cpp" << "\"engine/XaudioPlayer.h\"" << true;
        QTest::newRow("quillo-play -> Qt") << "tools/quillo-play.cpp" << "<QCoreApplication>" << true;
        QTest::newRow("quillo-play -> engine core") << "tools/quillo-play.cpp" << "\"engine/PlayerEngine.h\"" << false;
        // The extra blanks end up between "#include" and the quote, where the script must tolerate
        // them.
        QTest::newRow("include with spaces") << "engine/Decoder.cpp" << "  \"toolkit/Form.h\"" << true;
    }

    void crossingsAreCaught()
    {
        QFETCH(QString, file);
        QFETCH(QString, include);
        QFETCH(bool, crosses);
        QTemporaryDir tree;
        QVERIFY(tree.isValid());
        const QString root = tree.path() + "/";
        // A legal neighbour in every checked folder, so that a clean tree is not an empty one.
        for (const char* legal : {"engine/Clock.h", "platform/Drives.h", "toolkit/Form.h", "app/Form1.h"})
            QVERIFY(writeFile(root + legal, "#pragma once\n#include <string>\n"));
        const QString bare = include.trimmed();
        // Drops the quotes or brackets: "<toolkit/Form.h>" becomes toolkit/Form.h, the form in
        // which the script reports it.
        const QString name = bare.mid(1, bare.size() - 2);
        if (bare.startsWith('"')) {
            // A name without a folder, or one that climbs, is found beside the including file.
            const bool beside = !name.contains('/') || name.startsWith("..");
            // For engine/output/AlsaOutput.cpp and "../Clock.h" the joined path is
            // engine/output/../Clock.h, which cleanPath() turns into engine/Clock.h. A name such
            // as "toolkit/Form.h" is taken from the root of the tree instead.
            QVERIFY(writeFile(QDir::cleanPath(root + (beside ? QFileInfo(file).path() + "/" + name : name)), "#pragma once\n"));
        } else if (name.contains('/') && !name.startsWith("Qt")) {
            // Only bracketed names with a project folder come here. Qt and system headers are not
            // planted, so the script has to judge those by name.
            QVERIFY(writeFile(root + name, "#pragma once\n"));
        }
        // The include under test must stay on the third line, since the expected message holds
        // ":3:". It is written last because the row's file may be one of the legal neighbours, as
        // app/Form1.h is.
        QVERIFY(writeFile(root + file, "#pragma once\n#include <cstdint>\n#include " + include.toUtf8() + "\n"));
        const Check c = checkLayers(tree.path());
        if (crosses) {
            // Exactly 1, so that a script that broke down does not count as having caught the
            // crossing.
            QCOMPARE(c.exitCode, 1);
            QVERIFY2(c.output.contains(file + ":3: includes " + name), qPrintable(c.output));
            // The count shows that the legal neighbours and <cstdint> were not reported as well.
            QVERIFY2(c.output.contains("1 include(s) cross a layer"), qPrintable(c.output));
        } else {
            QVERIFY2(c.exitCode == 0, qPrintable(c.output));
        }
    }

    void quilloPlayLoadsNoQtButQtCore()
    {
        QProcess ldd;
        // ldd lists indirect dependencies too, so a Qt library pulled in by another one would also
        // show.
        ldd.start("ldd", {QStringLiteral(QUILLO_PLAY)});
        QVERIFY(ldd.waitForFinished(30000));
        QCOMPARE(ldd.exitCode(), 0);
        const QString libraries = QString::fromUtf8(ldd.readAllStandardOutput());
        // Finding a library that must be there shows that the list is a real one; with an empty
        // list the loop below would pass without testing anything.
        QVERIFY(libraries.contains("libmpg123"));
        for (const QString& line : libraries.split('\n'))
            QVERIFY2(!line.contains("libQt") || line.trimmed().startsWith("libQt6Core.so"), qPrintable(line));
    }
};

// Nothing here needs a window, so the test runs on a plain core application and without a display.
QTEST_GUILESS_MAIN(TestLayers)
#include "tst_layers.moc"
