// quillo-play: plays files in order on the player engine, without a window, and prints every
// notification as one line on stdout. Exit status 0 when every file played, 1 when any could
// not be played, 2 for a usage error.
#include "engine/output/OutputSelection.h"
#include "engine/PlayerEngine.h"
#include "platform/Text.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "usage: quillo-play [--output pipewire|pulse|alsa[:DEVICE]|null|wav:FILE] [--fast] [--seek OFFSET/RANGE] [--volume V] FILE...\n"
    "  --output  where the sound goes (default: QUILLO_AUDIO, else PipeWire when its server answers,\n"
    "            else PulseAudio when its server answers, else ALSA's default device)\n"
    "  --fast    null and WAV outputs only: decode as fast as possible instead of in real time\n"
    "  --seek    start each file at OFFSET/RANGE of its length\n"
    "  --volume  loudness from 0 (silent) to 1 (as decoded, the default), as the desktop's mixers\n"
    "            show it: 0.5 is an eighth of the amplitude\n";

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

// The notifications of the engine thread, handed to the main thread one at a time in the order
// sent, as the window's component hands them to the UI thread.
class NotificationQueue {
public:
    void Push(PlayerNotification n)
    {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(n));
        }
        ready_.notify_one();
    }

    PlayerNotification Pop()
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        PlayerNotification n = std::move(queue_.front());
        queue_.pop_front();
        return n;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<PlayerNotification> queue_;
};

// A start-up error as one line: the texts keep the message box's line breaks (\r).
void startupError(std::string text)
{
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::fprintf(stderr, "quillo-play: %s\n", text.c_str());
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

    std::atomic<bool> anyFailed{false};
    engine::EngineOptions options;
    options.Log = [&anyFailed](const std::string& text) {
        if (text.rfind("cannot play ", 0) == 0)
            anyFailed = true;
        // Escaped as ls -b shows names: a file's name never writes to the terminal.
        std::fprintf(stderr, "quillo-play: %s\n", platform::TerminalSafeLine(text).c_str());
    };
    options.MakeOutput = [c = *choice, fast](engine::EngineLog log) { return engine::MakeOutput(c, fast, std::move(log)); };
    // Before the engine: its thread may still send while the engine ends.
    NotificationQueue notifications;
    engine::PlayerEngine player(options);
    const EngineVersion found = player.InterfaceVersion();
    if (!(found == ExpectedEngineVersion))
        startupError("Xaudio DLL API Mismatch\rExpected " + std::to_string(ExpectedEngineVersion.Major) + ","
                     + std::to_string(ExpectedEngineVersion.Minor) + "\rGot " + std::to_string(found.Major) + ","
                     + std::to_string(found.Minor));
    if (!player.Start([&notifications](PlayerNotification n) { notifications.Push(std::move(n)); })) {
        startupError("Cannot Start Xaudio Player");
        return 1;
    }
    // Only a volume asked for: a stream on a sound server that shares it keeps the desktop's.
    if (volume != 1.0)
        player.SetVolume(volume);

    size_t current = 0;
    bool stopping = false, finished = false;
    // The seek goes before Play: sent after it, the engine may already have played the file's
    // start (all of it, unpaced) by the time the seek arrives.
    const auto startFile = [&] {
        player.InputOpen(files[current]);
        if (seekGiven)
            player.InputSeek(seekOffset, seekRange);
        player.Play();
    };
    const auto onState = [&](PlayerState state) {
        line("state " + std::to_string(int(state)));
        if (state == PlayerState::EndOfInput && !stopping) {
            if (++current < files.size()) {
                startFile();
            } else {
                stopping = true;
                player.Stop();
            }
        } else if (state == PlayerState::Stopped) {
            // The end of the list, or the engine gave up on a run of unplayable files.
            if (current + 1 < files.size())
                anyFailed = true;
            player.OutputClose();
            player.Exit();
            finished = true;
        }
    };
    struct Printer {
        const decltype(onState)& state;
        void operator()(const NotifyPlayerState& n) const { state(n.State); }
        void operator()(const NotifyInputName& n) const { line("name " + n.Name); }
        void operator()(const NotifyInputDuration& n) const { line("duration " + std::to_string(n.Duration)); }
        void operator()(const NotifyInputStreamInfo& n) const
        {
            line("stream " + std::to_string(n.Level) + " " + std::to_string(n.Layer) + " " + std::to_string(n.Bitrate)
                 + " " + std::to_string(n.Frequency) + " " + std::to_string(n.Mode));
        }
        void operator()(const NotifyInputPosition& n) const
        {
            line("position " + std::to_string(n.Offset) + " " + std::to_string(n.Range));
        }
        void operator()(const NotifyInputTimecode& n) const
        {
            line("timecode " + std::to_string(n.Hours) + " " + std::to_string(n.Minutes) + " "
                 + std::to_string(n.Seconds) + " " + std::to_string(n.Fractions));
        }
        void operator()(const NotifyOutputVolume&) const {}
    };

    startFile();
    while (!finished)
        std::visit(Printer{onState}, notifications.Pop());
    return anyFailed ? 1 : 0;
}
