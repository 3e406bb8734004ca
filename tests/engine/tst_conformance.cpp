// Every stream of the shared MPEG conformance folder plays through the engine to its end, keeps
// its speed, and where a reference decoding exists, matches it at a PSNR of at least 96 dB after
// aligning the start. Where libmpg123 itself misses the reference by as much, the stream is
// recorded with the library's figure instead of failing.
#include "EngineRig.h"

#include <mpg123.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

namespace {

constexpr double kRequiredPsnr = 96.0;
constexpr int kMaxShift = 6000;     // samples the reference may lead or lag by
constexpr int kAlignWindow = 2048;

QString vectorsDir()
{
    return qEnvironmentVariable("QUILLO_SHARED_DIR") + "/mpeg-vectors";
}

// The library's own decoding with the engine's decoder settings but the stream's own channel
// count per frame, as the references are laid out.
struct LibraryDecoding {
    std::vector<int16_t> Samples;        // interleaved, channel count as the stream goes
    std::vector<std::pair<int, size_t>> Segments;   // channels, frames
    bool RateChanges = false;
    long Rate = 0;
};

// oneFrame: without the look-ahead that makes the library trust a frame only once the next one
// follows it, as the engine reads a stream of a single frame.
LibraryDecoding decodeWithLibrary(const std::string& path, bool oneFrame)
{
    LibraryDecoding d;
    int err = 0;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET | (oneFrame ? MPG123_NO_READAHEAD : 0), 0);
    mpg123_param(mh, MPG123_RESYNC_LIMIT, -1, 0);
    mpg123_format_none(mh);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open(mh, path.c_str()) == MPG123_OK) {
        int channels = 0, errors = 0;
        for (;;) {
            off_t num = 0;
            unsigned char* audio = nullptr;
            size_t bytes = 0;
            const int r = mpg123_decode_frame(mh, &num, &audio, &bytes);
            if (r == MPG123_DONE || (r != MPG123_OK && r != MPG123_NEW_FORMAT && ++errors > 8))
                break;
            long rate = 0;
            int encoding = 0;
            mpg123_getformat(mh, &rate, &channels, &encoding);
            if (d.Rate && rate != d.Rate)
                d.RateChanges = true;
            if (!d.Rate)
                d.Rate = rate;
            if (r != MPG123_OK || bytes == 0)
                continue;
            const size_t frames = bytes / 2 / size_t(channels);
            if (d.Segments.empty() || d.Segments.back().first != channels)
                d.Segments.push_back({channels, 0});
            d.Segments.back().second += frames;
            const auto* pcm = reinterpret_cast<const int16_t*>(audio);
            d.Samples.insert(d.Samples.end(), pcm, pcm + bytes / 2);
        }
    }
    mpg123_delete(mh);
    return d;
}

// The engine's stereo output laid out as the library's segments: mono stretches keep one channel.
std::vector<int16_t> toSegments(const std::vector<int16_t>& stereo, const LibraryDecoding& lib)
{
    std::vector<int16_t> out;
    size_t frame = 0;
    for (const auto& [channels, frames] : lib.Segments) {
        for (size_t i = 0; i < frames && 2 * (frame + 1) <= stereo.size(); ++i, ++frame) {
            out.push_back(stereo[2 * frame]);
            if (channels == 2)
                out.push_back(stereo[2 * frame + 1]);
        }
    }
    return out;
}

std::vector<int16_t> readPcm(const QString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> s(bytes.size() / 2);
    if (!s.empty())
        std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

double meanSquare(const std::vector<int16_t>& a, const std::vector<int16_t>& ref, long shift, size_t from, size_t count)
{
    double sum = 0;
    size_t n = 0;
    for (size_t i = from; i < from + count && i < a.size(); ++i) {
        const long j = long(i) + shift;
        if (j < 0 || size_t(j) >= ref.size())
            continue;
        const double d = double(a[i]) - double(ref[size_t(j)]);
        sum += d * d;
        ++n;
    }
    return n ? sum / double(n) : 1e18;
}

// The shift of ref against a (a[i] lines up with ref[i + shift]) that matches best.
long bestShift(const std::vector<int16_t>& a, const std::vector<int16_t>& ref)
{
    size_t from = 0;
    while (from < a.size() && std::abs(a[from]) < 64)
        ++from;
    long best = 0;
    double bestMse = meanSquare(a, ref, 0, from, kAlignWindow);
    for (long s = -kMaxShift; s <= kMaxShift; ++s) {
        const double mse = meanSquare(a, ref, s, from, kAlignWindow);
        if (mse < bestMse) {
            bestMse = mse;
            best = s;
        }
    }
    return best;
}

double psnr(const std::vector<int16_t>& a, const std::vector<int16_t>& ref, long shift, size_t limit)
{
    const double mse = meanSquare(a, ref, shift, 0, std::min(a.size(), limit));
    return mse <= 0 ? 200.0 : 10 * std::log10(32767.0 * 32767.0 / mse);
}

} // namespace

class TestConformance : public QObject {
    Q_OBJECT

private slots:
    void streamPlaysAndMatches_data()
    {
        QTest::addColumn<QString>("stream");
        const QDir dir(vectorsDir());
        if (!dir.exists()) {
            QTest::newRow("absent") << QString();
            return;
        }
        for (const QString& sub : {QString("."), QString("fuzz"), QString("performance")}) {
            const QDir d(dir.filePath(sub));
            for (const QFileInfo& f : d.entryInfoList(QDir::Files, QDir::Name))
                if (f.suffix() != "pcm" && f.suffix() != "md")
                    QTest::newRow(QDir(dir).relativeFilePath(f.filePath()).toUtf8().constData()) << f.filePath();
        }
    }

    void streamPlaysAndMatches()
    {
        QFETCH(QString, stream);
        if (stream.isEmpty())
            QSKIP(qPrintable("conformance streams not checked: " + vectorsDir() + " is absent"));
        QTemporaryDir tmp;
        const std::string wav = tmp.filePath("out.wav").toStdString();
        {
            EngineRig rig(EngineRig::Timing::Unpaced, wav);
            rig->InputOpen(stream.toStdString());
            rig->Play();
            // A hang shows as no end within the deadline; the rig is not waited on meanwhile.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            std::vector<std::string> states;
            for (;;) {
                rig->WaitIdle();
                states = only(rig.take(), "state ");
                if (!states.empty() && (states.back() == "state 3" || states.back() == "state 0"))
                    break;
                QVERIFY2(std::chrono::steady_clock::now() < deadline, "no end of input");
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            rig->Stop();
            rig.take();
        }
        const WavData out = readWav(wav);
        // Where the library trusts no frame of a stream that the engine played as a single frame,
        // that frame is compared with the library's reading of it without the look-ahead.
        LibraryDecoding lib = decodeWithLibrary(stream.toStdString(), false);
        if (lib.Segments.empty() && !out.Samples.empty())
            lib = decodeWithLibrary(stream.toStdString(), true);
        const size_t libFrames = [&] {
            size_t n = 0;
            for (const auto& s : lib.Segments)
                n += s.second;
            return n;
        }();
        if (lib.RateChanges) {
            // The engine keeps the first rate and resamples the rest: same length in time.
            QVERIFY(out.Rate == lib.Rate);
            QVERIFY(out.Samples.size() / 2 > libFrames / 2);
            return;
        }
        // The same number of frames: a stream keeps its speed, also across mono/stereo switches.
        QCOMPARE(out.Samples.size() / 2, libFrames);

        QString pcmPath = stream;
        pcmPath.replace(QRegularExpression("\\.[^./]+$"), ".pcm");
        const std::vector<int16_t> ref = QFile::exists(pcmPath) ? readPcm(pcmPath) : std::vector<int16_t>();
        if (ref.empty() || lib.Samples.empty())
            return;
        const std::vector<int16_t> engine = toSegments(out.Samples, lib);
        const long shift = bestShift(lib.Samples, ref);
        // References may be padded past the end of the audio: compare over the common length.
        const size_t common = std::min(lib.Samples.size(), ref.size());
        const double library = psnr(lib.Samples, ref, shift, common);
        const double ours = psnr(engine, ref, shift, common);
        if (library < kRequiredPsnr) {
            qInfo("%s: libmpg123 reaches %.1f dB against the reference (engine %.1f dB, shift %ld)",
                  qPrintable(QFileInfo(stream).fileName()), library, ours, shift);
            QVERIFY(ours >= library - 1.0);
            return;
        }
        QVERIFY2(ours >= kRequiredPsnr, qPrintable(QString("%1 dB").arg(ours)));
    }
};

QTEST_MAIN(TestConformance)
#include "tst_conformance.moc"
