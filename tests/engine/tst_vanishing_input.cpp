// An input whose file goes away while it plays, or between open and play: the engine ends it with
// a clear state and never stalls or crashes.
#include "EngineRig.h"

#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

#include <unistd.h>

using Lines = std::vector<std::string>;

namespace {
Lines states(const Lines& seen) { return only(seen, "state "); }
}

class TestVanishingInput : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    std::string copyOf(const char* name)
    {
        const std::string to = dir_.path().toStdString() + "/" + name;
        std::filesystem::copy_file(dataFile(name), to, std::filesystem::copy_options::overwrite_existing);
        return to;
    }

private slots:
    // The open file keeps its data after the name is removed: it plays to its end.
    void removedWhilePlayingPlaysToTheEnd()
    {
        const std::string path = copyOf("cbr128.mp3");   // 3.5 s
        EngineRig rig;
        rig->InputOpen(path);
        rig->Play();
        rig.advance(500);
        QCOMPARE(states(rig.take()), Lines{"state 1"});
        QVERIFY(::unlink(path.c_str()) == 0);
        rig.advance(4000);
        const Lines seen = rig.take();
        QCOMPARE(states(seen), Lines{"state 3"});
        QVERIFY(!only(seen, "timecode 0 0 3 ").empty());
        QVERIFY(rig.logs().empty());
    }

    // Cut to nothing while it plays (a medium pulled, a file overwritten): what was read plays,
    // then the input ends once; nothing is reported after the end.
    void truncatedWhilePlayingEnds()
    {
        const std::string path = copyOf("cbr128.mp3");
        EngineRig rig;
        rig->InputOpen(path);
        rig->Play();
        rig.advance(500);
        rig.take();
        QVERIFY(::truncate(path.c_str(), 0) == 0);
        rig.advance(5000);
        QCOMPARE(states(rig.take()), Lines{"state 3"});
        rig.advance(2000);
        QVERIFY(rig.take().empty());
    }

    // Removed between open and play: the input was opened with its name, so it plays whole, and
    // the engine goes on with the next one.
    void removedBeforePlayStillPlays()
    {
        const std::string path = copyOf("gapless_b.mp3");   // 1.13 s
        EngineRig rig;
        rig->InputOpen(path);
        rig.idle();
        QVERIFY(::unlink(path.c_str()) == 0);
        rig->Play();
        rig.advance(2000);
        Lines seen = rig.take();
        QCOMPARE(states(seen), (Lines{"state 1", "state 3"}));
        QVERIFY(!only(seen, "timecode 0 0 1 ").empty());
        rig->InputOpen(copyOf("gapless_a.mp3"));
        rig->Play();
        rig.advance(2000);
        seen = rig.take();
        QCOMPARE(only(seen, "name "), Lines{"name gapless_a.mp3"});
        QCOMPARE(states(seen).back(), "state 3");
        QVERIFY(rig.logs().empty());
    }
};

QTEST_GUILESS_MAIN(TestVanishingInput)
#include "tst_vanishing_input.moc"
