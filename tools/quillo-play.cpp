// quillo-play: plays files in order on the player engine, without a window, and prints every
// notification as one line on stdout. Exit status 0 when every file played, 1 when any could
// not be played, 2 for a usage error.
#include "engine/output/OutputSelection.h"
#include "engine/PlayerEngine.h"
#include "engine/XaudioPlayer.h"
#include "platform/Text.h"

#include <QCoreApplication>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "usage: quillo-play [--output pipewire|pulse|alsa[:DEVICE]|null|wav:FILE] [--fast] [--seek OFFSET/RANGE] [--volume V] FILE...\n"
    "  --output  where the sound goes (default: QUILLO_AUDIO, else PipeWire when its server answers,\n"
    "            else PulseAudio when its server answers, else ALSA's default device)\n"
    "  --fast    null and WAV outputs only: decode as fast as possible instead of in real time\n"
    "  --seek    move each file to OFFSET/RANGE of its length once it starts\n"
    "  --volume  loudness from 0 (silent) to 1 (as decoded, the default)\n";

int usageError(const std::string& why)
{
    std::fprintf(stderr, "quillo-play: %s\n%s", why.c_str(), kUsage);
    return 2;
}

void line(const std::string& text)
{
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

bool parseSeek(const std::string& s, uint32_t& offset, uint32_t& range)
{
    const size_t slash = s.find('/');
    if (slash == std::string::npos)
        return false;
    char* end = nullptr;
    const std::string a = s.substr(0, slash), b = s.substr(slash + 1);
    if (a.empty() || b.empty() || a[0] == '-' || b[0] == '-')
        return false;
    const unsigned long long o = std::strtoull(a.c_str(), &end, 10);
    if (*end)
        return false;
    const unsigned long long r = std::strtoull(b.c_str(), &end, 10);
    if (*end || o > UINT32_MAX || r > UINT32_MAX)
        return false;
    offset = uint32_t(o);
    range = uint32_t(r);
    return true;
}

bool parseVolume(const std::string& s, double& volume)
{
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || *end || !(v >= 0.0 && v <= 1.0))
        return false;
    volume = v;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string outputSpec;
    bool outputGiven = false, fast = false, seekGiven = false;
    uint32_t seekOffset = 0, seekRange = 0;
    double volume = 1.0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--output" && i + 1 < argc) {
            outputSpec = argv[++i];
            outputGiven = true;
        } else if (arg == "--fast") {
            fast = true;
        } else if (arg == "--seek" && i + 1 < argc) {
            if (!parseSeek(argv[++i], seekOffset, seekRange))
                return usageError("--seek wants OFFSET/RANGE");
            seekGiven = true;
        } else if (arg == "--volume" && i + 1 < argc) {
            if (!parseVolume(argv[++i], volume))
                return usageError("--volume wants a number from 0 to 1");
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--") {
            files.insert(files.end(), argv + i + 1, argv + argc);
            break;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option " + arg);
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty())
        return usageError("no files given");
    if (!outputGiven)
        if (const char* env = std::getenv("QUILLO_AUDIO"))
            outputSpec = env;
    std::optional<engine::OutputChoice> choice = engine::ParseOutputChoice(outputSpec);
    if (!choice)
        return usageError("unknown output " + outputSpec);
    if (fast && choice->Kind != engine::OutputChoice::Kind::Null && choice->Kind != engine::OutputChoice::Kind::Wav)
        return usageError("--fast works with the null and WAV outputs only");
    choice->Application = "quillo-play";

    QCoreApplication app(argc, argv);
    std::atomic<bool> anyFailed{false};
    engine::EngineOptions options;
    options.Log = [&anyFailed](const std::string& text) {
        if (text.rfind("cannot play ", 0) == 0)
            anyFailed = true;
        // Escaped as ls -b shows names: a file's name never writes to the terminal.
        std::fprintf(stderr, "quillo-play: %s\n", platform::TerminalSafeLine(text).c_str());
    };
    options.MakeOutput = [c = *choice, fast](engine::EngineLog log) { return engine::MakeOutput(c, fast, std::move(log)); };
    TXaudioPlayer::SetStartupErrorReporter([&anyFailed](const std::string& text) {
        anyFailed = true;
        std::string shown = text;
        for (char& ch : shown)
            if (ch == '\r')
                ch = ' ';
        std::fprintf(stderr, "quillo-play: %s\n", shown.c_str());
    });
    TXaudioPlayer player(nullptr, std::make_unique<engine::PlayerEngine>(options));
    if (!player.Started())
        return 1;
    player.SetVolume(volume);

    size_t current = 0;
    bool stopping = false;
    const auto startFile = [&] {
        player.InputOpen(files[current]);
        player.Play();
        if (seekGiven)
            player.InputSeek(seekOffset, seekRange);
    };
    const auto finish = [&] {
        player.OutputClose();
        player.Exit();
        app.quit();
    };
    player.OnNotifyPlayerState = [&](TXaudioPlayer::TObject*, int state) {
        line("state " + std::to_string(state));
        if (state == StateEndOfInput && !stopping) {
            if (++current < files.size()) {
                startFile();
            } else {
                stopping = true;
                player.Stop();
            }
        } else if (state == StateStopped) {
            // The end of the list, or the engine gave up on a run of unplayable files.
            if (current + 1 < files.size())
                anyFailed = true;
            finish();
        }
    };
    player.OnNotifyInputName = [](TXaudioPlayer::TObject*, const std::string& name) { line("name " + name); };
    player.OnNotifyInputDuration = [](TXaudioPlayer::TObject*, uint32_t d) { line("duration " + std::to_string(d)); };
    player.OnNotifyInputStreamInfo = [](TXaudioPlayer::TObject*, uint8_t level, uint8_t layer, uint16_t bitrate,
                                        uint16_t frequency, uint8_t mode) {
        line("stream " + std::to_string(level) + " " + std::to_string(layer) + " " + std::to_string(bitrate) + " "
             + std::to_string(frequency) + " " + std::to_string(mode));
    };
    player.OnNotifyInputPosition = [](TXaudioPlayer::TObject*, uint32_t offset, uint32_t range) {
        line("position " + std::to_string(offset) + " " + std::to_string(range));
    };
    player.OnNotifyInputTimecode = [](TXaudioPlayer::TObject*, uint8_t h, uint8_t m, uint8_t s, uint8_t f) {
        line("timecode " + std::to_string(h) + " " + std::to_string(m) + " " + std::to_string(s) + " " + std::to_string(f));
    };

    startFile();
    app.exec();
    return anyFailed ? 1 : 0;
}
