// quillo-screenshot FIXTURES OUTPUT.png: renders the real window on the display Qt is given (the
// Makefile's `screenshot` target runs it under Xvfb) and writes what the screen shows as a PNG.
// The window starts in a small example music folder, made in a temporary folder from the short
// fixtures in FIXTURES and mapped as drive M:; its files go to the playlist as a person adds them
// (Select all, Add) and the first one plays through the null output.
#include "app/Form1.h"
#include "app/Pictures.h"
#include "platform/Drives.h"
#include "toolkit/Application.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

struct Track {
    const char* fixture;
    const char* name;
};

// The folder the window opens in, and the fixtures copied into it under song-like names.
constexpr const char* kAlbum = "Evening";
constexpr Track kTracks[] = {
    {"piece_cbr320.mp3", "01 Morning Light.mp3"}, {"cbr128.mp3", "02 Harbour Walk.mp3"},
    {"gapless_a.mp3", "03 Slow River.mp3"},       {"gapless_b.mp3", "04 Night Train.mp3"},
    {"piece_vbr.mp3", "05 Last Dance.mp3"},       {"layer2.mp2", "06 Old Radio.mp2"},
};
constexpr const char* kOtherFolders[] = {"Field Recordings", "Live/Blue Quarter", "Piano Etudes", "Podcasts"};
// How long the first track plays before the picture is taken, so the display shows its time.
constexpr int kPlayMs = 1500;

bool makeExample(const QString& root, const QString& fixtures)
{
    for (const char* folder : kOtherFolders)
        if (!QDir().mkpath(root + '/' + folder))
            return false;
    if (!QDir().mkpath(root + '/' + kAlbum))
        return false;
    for (const Track& t : kTracks)
        if (!QFile::copy(fixtures + '/' + t.fixture, root + '/' + kAlbum + '/' + t.name))
            return false;
    return QDir::setCurrent(root + '/' + kAlbum);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: quillo-screenshot FIXTURES OUTPUT.png\n");
        return 2;
    }
    // Both taken before the working folder moves to the example.
    const QString fixtures = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const QString output = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    QTemporaryDir example;
    if (!example.isValid() || !makeExample(example.path(), fixtures)) {
        std::fprintf(stderr, "quillo-screenshot: cannot make the example folder from %s\n", argv[1]);
        return 1;
    }
    qputenv("QUILLO_DRIVES", QString("C=/,M=%1:fixed:label=MUSIC").arg(example.path()).toUtf8());
    qputenv("QUILLO_AUDIO", "null");
    platform::ReloadDrives();

    toolkit::Application().SetTitle("Quillo");
    QApplication::setWindowIcon(MakeApplicationIcon());
    auto form = std::make_unique<TForm1>();
    Form1 = form.get();
    form->show();
    form->Selectall1Click(nullptr);
    form->Button1Click(nullptr);
    form->BitBtn5Click(nullptr);

    QEventLoop playing;
    QTimer::singleShot(kPlayMs, &playing, &QEventLoop::quit);
    playing.exec();

    const QPixmap shot = form->screen()->grabWindow(form->winId());
    form.reset();
    if (shot.isNull() || !shot.save(output, "PNG")) {
        std::fprintf(stderr, "quillo-screenshot: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("quillo-screenshot: %s, %d x %d\n", argv[2], shot.width(), shot.height());
    return 0;
}
