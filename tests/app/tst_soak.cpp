// A long session on the real window and the real engine, on a virtual clock: a playlist of 1,000
// one-second files, every fifth one broken (cut short, garbage, missing), played ten times over
// with Repeat down; then 1,000 device notices with expansions and selections between them. The
// window must keep playing, keep its memory, and still answer at the end.
//
// Memory is the heap the program holds (glibc's mallinfo2: bytes in use in every arena plus the
// mmapped blocks; the sanitizer allocator's count in a sanitizer build). A leak or a list that
// grows shows there byte for byte. The resident size is reported beside it but not judged: it
// keeps pages the allocator got back but did not return (a sanitizer's quarantine most of all),
// and pages of code touched for the first time late, so it measures the allocator as much as the
// program. Both figures are printed (ctest -L soak -V shows them).
#include "ClockedForm.h"

#include "platform/DeviceMonitor.h"
#include "platform/Drives.h"

#include <QTest>

#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <memory>

// Under a sanitizer its own allocator holds the heap, and glibc's counters see none of it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUILLO_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUILLO_SANITIZER_HEAP 1
#endif
#endif
#ifdef QUILLO_SANITIZER_HEAP
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace std::chrono_literals;

namespace {

constexpr int kEntries = 1000;
constexpr int kRounds = 10;
constexpr int kNotices = 1000;
constexpr long kMemorySlack = 1 << 20;

enum class Broken { None, Truncated, Garbage, Missing };

// Every fifth entry is broken, the three kinds in turn; never two broken ones in a row, so the
// engine's stop after ten failures in a row never comes into play.
Broken brokenKind(int i)
{
    if (i % 5 != 2)
        return Broken::None;
    return Broken(1 + (i / 5) % 3);
}

QString fileName(int i) { return QString("t%1.mp3").arg(i, 4, 10, QChar('0')); }

long heapInUse()
{
#ifdef QUILLO_SANITIZER_HEAP
    return long(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 m = mallinfo2();
    return long(m.uordblks + m.hblkhd);
#endif
}

long residentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6) * 1024;
    return -1;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

class TestSoak : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void playlistPlaysTenTimesOver();
    void deviceNoticesAmidExpansionsAndSelections();
    void stillAnswers();

private:
    QString soakDir() const { return base.filePath("s/Soak"); }
    void publishDrives(bool withR, int serial);

    QTemporaryDir base;
    QString previousDir;
    std::unique_ptr<ClockedForm> window;
};

void TestSoak::publishDrives(bool withR, int serial)
{
    QString table = QString("S=%1:fixed:serial=5").arg(base.filePath("s"));
    if (withR)
        table += QString(",R=%1:removable:label=STICK:serial=%2").arg(base.filePath("r")).arg(serial);
    qputenv("QUILLO_DRIVES", QFile::encodeName(table));
    platform::ReloadDrives();
}

void TestSoak::initTestCase()
{
    QVERIFY(base.isValid());
    previousDir = QDir::currentPath();
    QVERIFY(QDir().mkpath(soakDir()));
    for (const char* dir : {"r/Alpha/Inner", "r/Beta"})
        QVERIFY(QDir().mkpath(base.filePath(dir)));
    QVERIFY(writeFile(base.filePath("r/Alpha/a.mp3"), {}));

    const QString data = qEnvironmentVariable("QUILLO_TEST_DATA");
    const QByteArray good = readAll(data + "/one_second.mp3");
    const QByteArray garbage = readAll(data + "/random.mp3");
    QVERIFY2(!good.isEmpty() && !garbage.isEmpty(), "tests/data/one_second.mp3 or random.mp3 is missing");
    for (int i = 0; i < kEntries; ++i) {
        const Broken kind = brokenKind(i);
        const QByteArray bytes = kind == Broken::Truncated ? good.left(good.size() / 2)
                                 : kind == Broken::Garbage ? garbage
                                                           : good;
        QVERIFY(writeFile(soakDir() + '/' + fileName(i), bytes));
    }
    publishDrives(true, 1);
    QVERIFY(QDir::setCurrent(soakDir()));

    window = std::make_unique<ClockedForm>();
    QCOMPARE(window->form->DirTree1->SelectedDirectory(), std::string("S:\\SOAK\\"));
}

void TestSoak::cleanupTestCase()
{
    window.reset();
    QDir::setCurrent(previousDir);
    qunsetenv("QUILLO_DRIVES");
    platform::ReloadDrives();
}

void TestSoak::playlistPlaysTenTimesOver()
{
    TForm1* form = window->form.get();
    // The playlist is made as a user makes it: every file of the folder, added from the file
    // list; then the missing ones go from the disk.
    QCOMPARE(form->FileListBox1->Items().Count(), kEntries);
    form->Selectall1Click(nullptr);
    form->Button1Click(nullptr);
    QCOMPARE(form->ListView1->Items().Count(), kEntries);
    QCOMPARE(form->ListView1->Items().Caption(7), std::string("S:\\Soak\\t0007.mp3"));
    int unplayable = 0;
    for (int i = 0; i < kEntries; ++i) {
        if (brokenKind(i) == Broken::Missing)
            QVERIFY(QFile::remove(soakDir() + '/' + fileName(i)));
        unplayable += brokenKind(i) == Broken::Missing || brokenKind(i) == Broken::Garbage;
    }

    form->SpeedBtn2->SetDown(true);
    form->BitBtn5Click(nullptr);
    QCOMPARE(window->status(), std::string("PLAYING"));

    long heapAfterFirst = 0;
    long residentAfterFirst = 0;
    int rounds = 0;
    int last = form->CurrentTrack;
    size_t logged = 0;
    // Each entry needs at most 1 s of virtual time and a few steps for the change of input.
    const long stepLimit = long(kRounds) * kEntries * (1s / ClockedForm::kStep + 4);
    long steps = 0;
    while (rounds < kRounds && steps++ < stepLimit) {
        window->step();
        const int now = form->CurrentTrack;
        if (now < last) {
            ++rounds;
            logged += window->takeLogs().size();
            QCOMPARE(window->ends, rounds * kEntries);
            QCOMPARE(window->stops, 0);
            QCOMPARE(window->status(), std::string("PLAYING"));
            if (rounds == 1 || rounds == kRounds) {
                malloc_trim(0);
                const long heap = heapInUse();
                const long resident = residentBytes();
                qInfo("after round %d: heap in use %ld bytes, resident %ld bytes", rounds, heap, resident);
                if (rounds == 1) {
                    heapAfterFirst = heap;
                    residentAfterFirst = resident;
                } else {
                    qInfo("round %d against round 1: heap %+ld bytes, resident %+ld bytes", rounds,
                          heap - heapAfterFirst, resident - residentAfterFirst);
                    QVERIFY2(std::labs(heap - heapAfterFirst) <= kMemorySlack,
                             qPrintable(QString("heap grew by %1 bytes").arg(heap - heapAfterFirst)));
                }
            }
        }
        last = now;
    }
    QCOMPARE(rounds, kRounds);
    // A missing file and garbage each say once per round why they cannot be played; a file cut
    // short plays what it has.
    QCOMPARE(logged, size_t(kRounds * unplayable));
    QVERIFY(window->boxes.empty());

    form->BitBtn7Click(nullptr);
    window->step();
    QCOMPARE(window->status(), std::string("READY"));
}

void TestSoak::deviceNoticesAmidExpansionsAndSelections()
{
    TForm1* form = window->form.get();
    TDirTree& tree = *form->DirTree1;
    toolkit::TFileListBox& files = *form->FileListBox1;
    const auto drives = [&] {
        QStringList out;
        for (const TTreeNode* n = tree.Items()->GetFirstNode(); n; n = n->GetNextSibling())
            out << QString::fromStdString(TDirTree::NodePath(n));
        return out;
    };
    // What the device monitor does on a change of the mount table (its own latency, a few
    // hundred milliseconds of real time, would make 1,000 notices take minutes).
    const auto notice = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            QCoreApplication::postEvent(w, new platform::DeviceChangeEvent);
        QCoreApplication::processEvents();
    };
    bool withR = true;
    int serial = 1;
    for (int i = 0; i < kNotices; ++i) {
        // In turn: the stick goes, comes back, gets another medium, and nothing changes.
        switch (i % 4) {
        case 0: withR = false; break;
        case 1: withR = true; break;
        case 2: ++serial; break;
        case 3: break;
        }
        publishDrives(withR, serial);
        notice();
        QCOMPARE(drives(), withR ? (QStringList{"R:\\", "S:\\"}) : QStringList{"S:\\"});

        if (withR) {
            TTreeNode* stick = tree.Items()->GetFirstNode();
            stick->Expand();
            QVERIFY(stick->Expanded());
            tree.SetSelectedDirectory(i % 2 ? "R:\\ALPHA\\INNER" : "R:\\BETA");
            QCOMPARE(files.Directory(), std::string(i % 2 ? "R:\\ALPHA\\INNER" : "R:\\BETA"));
            tree.SetSelectedDirectory("R:\\ALPHA\\");
            QCOMPARE(files.Directory(), std::string("R:\\ALPHA"));
            QCOMPARE(files.Items().Count(), 1);
        } else {
            tree.SetSelectedDirectory("S:\\SOAK");
            QCOMPARE(QString::fromStdString(files.Directory()).toUpper(), QStringLiteral("S:\\SOAK"));
        }
    }
    QVERIFY2(window->boxes.empty(), window->boxes.empty() ? "" : window->boxes.front().c_str());
}

void TestSoak::stillAnswers()
{
    TForm1* form = window->form.get();
    bool called = false;
    QMetaObject::invokeMethod(form, [&] { called = true; }, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(called, 2000);

    // A play from the start of the playlist still goes through the engine and comes back.
    const int endsBefore = window->ends;
    form->SpeedBtn2->SetDown(false);
    form->BitBtn5Click(nullptr);
    window->run(500ms);
    QCOMPARE(window->status(), std::string("PLAYING"));
    QCOMPARE(form->TitleLabel->Caption(), std::string("t0000.mp3"));
    QVERIFY(form->TrackBar1->Position() > 0);
    QCOMPARE(window->ends, endsBefore);
    window->run(1s);
    QCOMPARE(window->ends, endsBefore + 1);
    QCOMPARE(form->CurrentTrack, 1);

    form->BitBtn7Click(nullptr);
    window->step();
    QCOMPARE(window->status(), std::string("READY"));
    QVERIFY(window->boxes.empty());
}

QTEST_MAIN(TestSoak)
#include "tst_soak.moc"
