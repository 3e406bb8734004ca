// Replays the kept inputs of one fuzz target: tests/data/fuzz-regressions/<target> (inputs that
// once crashed it) and its seeds. Each must run through without a crash or a sanitizer report.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Weak, so a target without this function still links; its address is then null, which
// initTestCase checks before the call.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

class TestFuzzReplay : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (LLVMFuzzerInitialize) {
            // The target gets an empty command line: no arguments and a null argv.
            int argc = 0;
            char** argv = nullptr;
            LLVMFuzzerInitialize(&argc, &argv);
        }
    }

    void replay_data()
    {
        QTest::addColumn<QString>("file");
        const QString data = qEnvironmentVariable("QUILLO_TEST_DATA");
        const QString target = QStringLiteral(QUILLO_FUZZ_TARGET);
        // Only the mountinfo target also replays the tables in the mountinfo folder; for the
        // others the third entry is empty and skipped.
        const QStringList dirs{data + "/fuzz-regressions/" + target, data + "/fuzz-seeds/" + target,
                               target == "mountinfo" ? data + "/mountinfo" : QString()};
        int rows = 0;
        for (const QString& dir : dirs) {
            if (dir.isEmpty())
                continue;
            // Lists the files directly in the folder, not those in subfolders. A folder that does
            // not exist adds no rows.
            QDirIterator it(dir, QDir::Files);
            while (it.hasNext()) {
                const QString file = it.next();
                QTest::newRow(qPrintable(QDir(data).relativeFilePath(file))) << file;
                ++rows;
            }
        }
        // A wrong data path or target name finds no files; this makes it a failure instead of a
        // run that replays nothing.
        QVERIFY2(rows > 0, "no inputs kept for this target");
    }

    void replay()
    {
        QFETCH(QString, file);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // An empty file is passed on as well, with size 0.
        QCOMPARE(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())), 0);
    }
};

QTEST_GUILESS_MAIN(TestFuzzReplay)
#include "tst_fuzz_replay.moc"
