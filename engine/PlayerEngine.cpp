#include "PlayerEngine.h"

#include "Decoder.h"
#include "InputPath.h"
#include "platform/Text.h"
#include "output/Countdown.h"
#include "output/OutputSelection.h"
#include "output/VolumeScale.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <variant>

namespace engine {

namespace {

constexpr std::chrono::milliseconds kVirtualStep{10};
constexpr std::chrono::milliseconds kShortestWait{1};
constexpr std::chrono::milliseconds kLongestWait{1000};
// How often a device lost while a track plays is tried again.
constexpr std::chrono::milliseconds kDeviceRetry{1000};
// Queued audio below which a playing engine tops the output up without waiting.
constexpr std::chrono::milliseconds kLowWater{100};
// The end of an input is announced once the output holds no more than this in its own buffers:
// the next input then follows without a gap, and the display moves on about when the sound does.
constexpr std::chrono::milliseconds kEndNotice{250};
// Frames a new kind of stream must last before it is reported.
constexpr int kStableFrames = 3;
// The frame scan walks this much of a file at a time, and at least one piece every so many
// frames while playing.
constexpr size_t kScanPiece = 256 * 1024;
constexpr int kFramesPerScanPiece = 8;

// The commands as queued for the engine thread.
namespace command {
struct Open { std::string Path; };
struct Play {};
struct Pause {};
struct Stop {};
// Range 0 is no seek.
struct Seek { uint32_t Offset; uint32_t Range; };
struct Close {};
struct OutputReset {};
struct OutputClose {};
struct Exit {};
struct Priority { int Value; };
struct Volume { double Value; };
} // namespace command

using Command = std::variant<command::Open, command::Play, command::Pause, command::Stop, command::Seek,
                             command::Close, command::OutputReset, command::OutputClose, command::Exit,
                             command::Priority, command::Volume>;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// clang 14 deduces an aggregate's template arguments only with a guide.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

bool isSeek(const Command& c)
{
    const auto* seek = std::get_if<command::Seek>(&c);
    return seek && seek->Range != 0;
}

} // namespace

class PlayerEngine::Core : public std::enable_shared_from_this<Core> {
public:
    explicit Core(EngineOptions options) : options_(std::move(options)) {}

    // Caller's thread.
    void start(NotificationSink sink)
    {
        sink_ = std::move(sink);
        started_ = true;
    }
    void post(Command c);
    // Queues Exit even after one was sent; true once the engine thread has wound down within wait.
    bool finish(std::chrono::milliseconds wait);
    // The engine thread is left behind: it sends and writes nothing any more.
    void abandon();
    void waitIdle();
    void advanceClock(std::chrono::nanoseconds d);
    // Any thread: the engine thread looks at its output again at once.
    void wakeUp();
    pid_t threadId() const { return threadId_.load(); }

    // Engine thread.
    void run();

private:
    // Where decoding stands: the piece decoded and not yet written, and whether the decoder
    // has handed out the input's last frame.
    struct Decoding {
        const int16_t* Pcm = nullptr;
        size_t Frames = 0;
        int64_t Position = 0;   // input sample position of Pcm
        bool Done = false;
    };
    // How frames written to the output map to the input's sample positions.
    struct Sync {
        bool Needed = true;     // the next frame written starts a new mapping
        int64_t Written = 0;    // the output's count of frames written at the mapping's start
        int64_t Position = 0;   // the input position of that frame
    };
    // All that belongs to the input in hand; a new input starts from a fresh one (resetInput).
    struct Input {
        std::string Path;
        std::unique_ptr<engine::Decoder> Decoder;
        std::string Failure;             // why the input cannot be played; empty when it can
        bool FailureReported = false;
        bool Played = false;             // a frame of this input reached the output
        Decoding Decoded;
        Sync Mapping;
        int64_t LastNotified = -1;       // input position of the last time notification, -1 none
        StreamInfo LastInfo;             // as last reported
        StreamInfo ChangedInfo;          // a different one seen in the last ChangedFrames frames
        int ChangedFrames = 0;
        int FramesSinceScan = 0;
        int64_t NextGrowthCheck = 0;     // input position at which the file is next looked at for growth
        int64_t ReportedLength = -1;     // the input's length as last told, -1 not yet
    };

    void apply(const Command& c);
    void resetInput();
    // Decoding goes on from sample (the decoder's nearest frame), with a new mapping; the
    // position decoding starts from.
    int64_t decodeFrom(int64_t sample);
    // The input cannot be played any further: its decoder goes, the failure is reported.
    void inputCannotPlay(const std::string& reason);
    void openInput(const std::string& path);
    void play();
    void pause();
    void stop();
    void seek(uint32_t offset, uint32_t range);
    void closeInput();
    void outputReset();
    void outputClose();
    void setPriority(int priority);
    void setVolume(double volume);
    // The output's own volume and mute, changed by the desktop, become the engine's and are
    // reported.
    void followOutputVolume();
    void shutdown();

    // One piece of work: decode or write a frame, finish a stop or a format change. False when
    // nothing can be done before time passes or a command comes.
    bool step();
    bool ensureOutput();
    // The output now plays format.
    void outputOpened(const AudioFormat& format);
    // An output standing in for a lost device is closed, so that opening it again tries the device.
    void retryDevice();
    // While a track plays through a stand-in: tries the lost device again once a second, and
    // moves what is not yet heard over to it once it opens.
    void tryDeviceAgain();
    int64_t nowNs() const;
    // The decoder has handed out the input's last frame.
    void inputEnded();
    // Reports the end of the input when little enough of it is left to hear; false until then.
    bool announceEnd();
    void inputFailed(const std::string& reason);
    // The output cannot take audio any more: the input counts as failed, the output is closed.
    void outputFailed(const std::string& reason);
    void finishStop();
    void dropQueued();
    // Walks bytes more of the input's frame scan; once done, reports stream and duration.
    void measureInput(size_t bytes);
    void notify(PlayerNotification n);
    // Position and time code when what the window shows of them changes (see nextTimeNotice).
    void notifyTime();
    void notifyPositionOf(int64_t sample);
    // Paused or resumed: the position heard now, at once.
    void notifyHeldTime();
    // The input position at which the next time notification is due after one at notified.
    int64_t nextTimeNotice(int64_t notified) const;
    // The input's sample position that is audible now.
    int64_t audiblePosition();
    std::optional<std::chrono::nanoseconds> waitTime();
    void log(const std::string& line);

    EngineOptions options_;
    std::atomic<pid_t> threadId_{0};
    std::atomic<bool> exitSent_{false};
    std::atomic<bool> commandsWaiting_{false};
    std::atomic<bool> outputNews_{false};   // the output called for attention

    std::mutex reportMutex_;   // sink_ and the log against abandon()
    NotificationSink sink_;
    bool abandoned_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idleChanged_;
    // Guarded by mutex_:
    std::deque<Command> queue_;
    bool started_ = false;
    bool woken_ = false;
    bool idle_ = false;
    bool finished_ = false;

    // Engine thread only:
    std::unique_ptr<AudioOutput> output_;
    bool outputOpen_ = false;
    AudioFormat outputFormat_;
    bool followFailed_ = false;     // the output could not follow the old format with this one
    int64_t written_ = 0;           // frames written to the output, over its whole life
    PlayerState state_ = PlayerState::Stopped;
    bool stopPending_ = false;      // a Stop at the end of input waits for the tail to play out
    int failuresInRow_ = 0;
    Input input_;
    std::unique_ptr<Decoder> retired_;   // the input before, until the new one plays
    double volume_ = 1.0;           // on the desktop mixers' scale (VolumeScale.h)
    bool muted_ = false;            // by the desktop; the volume stays as it was
    bool outputVolume_ = false;     // the output applies the volume itself; the decoder does not
    std::optional<int64_t> triedAt_;   // while standing in: when the device was last tried
};

PlayerEngine::PlayerEngine(EngineOptions options) : version_(options.Version), failStart_(options.FailStart)
{
    if (!options.Log)
        // A line names files: their control characters reach the terminal escaped, as ls -b shows them.
        options.Log = [](const std::string& line) {
            std::fprintf(stderr, "quillo: %s\n", platform::TerminalSafeLine(line).c_str());
        };
    if (!options.MakeOutput) {
        const char* env = std::getenv("QUILLO_AUDIO");
        const std::string setting = env ? env : "";
        std::optional<OutputChoice> choice = ParseOutputChoice(setting);
        if (!choice) {
            options.Log("QUILLO_AUDIO=" + setting + " names no output (pipewire, alsa[:DEVICE], null, wav:FILE); choosing as without it");
            choice = OutputChoice{};
        }
        options.MakeOutput = [c = *choice](EngineLog log) {
            return MakeOutput(c, false, std::move(log));
        };
    }
    core_ = std::make_shared<Core>(std::move(options));
}

PlayerEngine::~PlayerEngine()
{
    if (!thread_.joinable())
        return;
    if (core_->finish(kExitWait)) {
        thread_.join();
    } else {
        core_->abandon();
        thread_.detach();
    }
}

bool PlayerEngine::Start(NotificationSink sink)
{
    if (failStart_ || thread_.joinable())
        return false;
    core_->start(std::move(sink));
    try {
        thread_ = std::thread([core = core_] { core->run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void PlayerEngine::InputOpen(const std::string& path) { core_->post(command::Open{path}); }
void PlayerEngine::Play() { core_->post(command::Play{}); }
void PlayerEngine::Pause() { core_->post(command::Pause{}); }
void PlayerEngine::Stop() { core_->post(command::Stop{}); }
void PlayerEngine::InputSeek(uint32_t offset, uint32_t range) { core_->post(command::Seek{offset, range}); }
void PlayerEngine::InputClose() { core_->post(command::Close{}); }
void PlayerEngine::OutputReset() { core_->post(command::OutputReset{}); }
void PlayerEngine::OutputClose() { core_->post(command::OutputClose{}); }
void PlayerEngine::Exit() { core_->post(command::Exit{}); }
void PlayerEngine::SetPriority(int priority) { core_->post(command::Priority{priority}); }
void PlayerEngine::SetVolume(double volume) { core_->post(command::Volume{volume}); }
void PlayerEngine::WaitIdle() { core_->waitIdle(); }
void PlayerEngine::AdvanceClock(std::chrono::nanoseconds d) { core_->advanceClock(d); }
pid_t PlayerEngine::ThreadId() const { return core_->threadId(); }

void PlayerEngine::Core::post(Command c)
{
    if (exitSent_.load())
        return;
    if (std::holds_alternative<command::Exit>(c))
        exitSent_ = true;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(c));
        idle_ = false;
        commandsWaiting_ = true;
    }
    wake_.notify_one();
}

bool PlayerEngine::Core::finish(std::chrono::milliseconds wait)
{
    std::unique_lock lock(mutex_);
    queue_.push_back(command::Exit{});
    commandsWaiting_ = true;
    wake_.notify_one();
    return idleChanged_.wait_for(lock, wait, [this] { return finished_; });
}

void PlayerEngine::Core::abandon()
{
    std::lock_guard lock(reportMutex_);
    abandoned_ = true;
    sink_ = nullptr;
}

void PlayerEngine::Core::waitIdle()
{
    std::unique_lock lock(mutex_);
    idleChanged_.wait(lock, [this] { return finished_ || !started_ || (idle_ && queue_.empty() && !woken_); });
}

void PlayerEngine::Core::advanceClock(std::chrono::nanoseconds d)
{
    if (!options_.Clock)
        return;
    while (d.count() > 0) {
        waitIdle();
        const std::chrono::nanoseconds step = std::min<std::chrono::nanoseconds>(d, kVirtualStep);
        options_.Clock->Advance(step);
        wakeUp();
        d -= step;
    }
    waitIdle();
}

void PlayerEngine::Core::wakeUp()
{
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
        idle_ = false;
    }
    wake_.notify_one();
}

void PlayerEngine::Core::log(const std::string& line)
{
    std::lock_guard lock(reportMutex_);
    if (!abandoned_)
        options_.Log(line);
}

void PlayerEngine::Core::notify(PlayerNotification n)
{
    std::lock_guard lock(reportMutex_);
    if (sink_)
        sink_(std::move(n));
}

void PlayerEngine::Core::run()
{
    threadId_ = gettid();
    pthread_setname_np(pthread_self(), "quillo-engine");
    output_ = options_.MakeOutput([this](const std::string& line) { log(line); });
    // An output that loses its device says so at once, so that the notice and the stand-in
    // come without waiting for the next time notice.
    output_->SetAttention([weak = weak_from_this()] {
        if (const auto core = weak.lock()) {
            core->outputNews_ = true;
            core->wakeUp();
        }
    });

    for (;;) {
        std::deque<Command> batch;
        if (commandsWaiting_.load()) {
            std::lock_guard lock(mutex_);
            batch.swap(queue_);
            commandsWaiting_ = false;
        }
        for (size_t i = 0; i < batch.size(); ++i) {
            const Command& c = batch[i];
            if (std::holds_alternative<command::Exit>(c)) {
                shutdown();
                return;
            }
            // Of seeks in a row (other commands between them do not move the input), only the
            // newest counts: a drag of the slider sends a stream of them.
            if (isSeek(c)) {
                bool superseded = false;
                for (size_t j = i + 1; j < batch.size(); ++j) {
                    const Command& later = batch[j];
                    if (std::holds_alternative<command::Open>(later) || std::holds_alternative<command::Close>(later)
                        || std::holds_alternative<command::Stop>(later) || std::holds_alternative<command::Exit>(later))
                        break;
                    if (isSeek(later)) {
                        superseded = true;
                        break;
                    }
                }
                if (superseded)
                    continue;
            }
            apply(c);
        }
        output_->HandOverIfLost();
        tryDeviceAgain();
        const bool more = step();
        notifyTime();
        if (outputNews_.exchange(false))
            followOutputVolume();
        if (more)
            continue;
        std::unique_lock lock(mutex_);
        if (!queue_.empty())
            continue;
        if (woken_) {
            woken_ = false;
            continue;
        }
        lock.unlock();
        retired_.reset();
        const std::optional<std::chrono::nanoseconds> wait = waitTime();
        lock.lock();
        if (!queue_.empty() || woken_) {
            woken_ = false;
            continue;
        }
        idle_ = true;
        idleChanged_.notify_all();
        const auto ready = [this] { return !queue_.empty() || woken_; };
        if (wait)
            wake_.wait_for(lock, *wait, ready);
        else
            wake_.wait(lock, ready);
        idle_ = false;
        woken_ = false;
    }
}

void PlayerEngine::Core::apply(const Command& c)
{
    std::visit(Overloaded{
                   [this](const command::Open& o) { openInput(o.Path); },
                   [this](const command::Play&) { play(); },
                   [this](const command::Pause&) { pause(); },
                   [this](const command::Stop&) { stop(); },
                   [this](const command::Seek& o) { seek(o.Offset, o.Range); },
                   [this](const command::Close&) { closeInput(); },
                   [this](const command::OutputReset&) { outputReset(); },
                   [this](const command::OutputClose&) { outputClose(); },
                   [this](const command::Priority& o) { setPriority(o.Value); },
                   [this](const command::Volume& o) { setVolume(o.Value); },
                   [](const command::Exit&) {},
               },
               c);
}

void PlayerEngine::Core::resetInput()
{
    input_ = Input{};
}

int64_t PlayerEngine::Core::decodeFrom(int64_t sample)
{
    input_.Decoded = Decoding{};
    input_.Mapping.Needed = true;
    return input_.Decoder->Seek(sample);
}

void PlayerEngine::Core::inputCannotPlay(const std::string& reason)
{
    input_.Decoder.reset();
    input_.Decoded.Frames = 0;
    input_.Failure = reason;
    inputFailed(reason);
}

void PlayerEngine::Core::shutdown()
{
    if (outputOpen_)
        output_->Close();
    outputOpen_ = false;
    output_.reset();
    input_.Decoder.reset();
    retired_.reset();
    std::lock_guard lock(mutex_);
    finished_ = true;
    idleChanged_.notify_all();
}

void PlayerEngine::Core::dropQueued()
{
    if (outputOpen_)
        output_->Drop();
}

void PlayerEngine::Core::openInput(const std::string& path)
{
    if (stopPending_) {
        dropQueued();
        finishStop();
    }
    if (state_ == PlayerState::Playing || state_ == PlayerState::Paused)
        dropQueued();
    // A new input keeps playing when the old one was; from a pause it waits for Play.
    if (state_ == PlayerState::Paused)
        state_ = PlayerState::Stopped;
    retryDevice();
    // The old input is let go once the new one's first frame is out, or when the engine waits:
    // giving back a long file's index takes longer than opening the next one.
    retired_ = std::move(input_.Decoder);
    resetInput();
    input_.Path = path;

    std::string error;
    input_.Decoder = Decoder::Open(InputPathToPosix(path), error);
    Decoder* decoder = input_.Decoder.get();
    if (!decoder) {
        input_.Failure = error.empty() ? "cannot be read" : error;
        // The failure is reported when the input is played; the window names the input at once.
        if (state_ == PlayerState::Playing)
            state_ = PlayerState::Stopped;
        const std::string name = BaseName(InputPathToPosix(path));
        notify(NotifyInputName{name, {}, {}, name, true});
        return;
    }
    decoder->SetVolume(outputVolume_ ? 1.0 : AmplitudeOfVolume(volume_));
    // Stream information and duration follow once the frame scan has measured the input.
    notify(NotifyInputName{decoder->Name(), decoder->Artist(), decoder->Album(), decoder->Title()});
    output_->SetTitle(decoder->Name());
}

void PlayerEngine::Core::measureInput(size_t bytes)
{
    Decoder& decoder = *input_.Decoder;
    if (!decoder.MeasureStep(bytes))
        return;
    // Measured again after the file grew: told only when the length changed.
    if (input_.ReportedLength == decoder.Length())
        return;
    input_.ReportedLength = decoder.Length();
    const StreamInfo info = input_.LastInfo = decoder.Info();
    notify(NotifyInputStreamInfo{info.Level, info.Layer, info.Bitrate, info.Frequency, info.Mode});
    const int64_t length = decoder.Length();
    const long rate = decoder.Format().Rate;
    notify(NotifyInputDuration{uint32_t(length / rate), uint64_t(length) * 1000000 / uint64_t(rate)});
}

void PlayerEngine::Core::play()
{
    if (stopPending_) {
        dropQueued();
        finishStop();
    }
    if (!input_.Failure.empty()) {
        if (!input_.FailureReported)
            inputFailed(input_.Failure);
        return;
    }
    if (!input_.Decoder)
        return;
    retryDevice();
    const bool resumes = state_ == PlayerState::Paused && outputOpen_;
    if (resumes)
        output_->Pause(false);
    state_ = PlayerState::Playing;
    // The time runs on from the paused position from now: the window and the media controls
    // count on from this time code, not from the one before the pause.
    if (resumes)
        notifyHeldTime();
    notify(NotifyPlayerState{PlayerState::Playing});
    if (input_.Decoded.Done)
        inputEnded();
}

void PlayerEngine::Core::pause()
{
    if (state_ != PlayerState::Playing)
        return;
    if (outputOpen_)
        output_->Pause(true);
    state_ = PlayerState::Paused;
    // What is heard now, not the last whole second: the paused time is exact.
    notifyHeldTime();
    notify(NotifyPlayerState{PlayerState::Paused});
}

void PlayerEngine::Core::stop()
{
    if (stopPending_)
        return;
    // At the end of an input the queued tail still belongs to it: let it play out first.
    if (state_ == PlayerState::EndOfInput && outputOpen_ && output_->Delay() > 0) {
        stopPending_ = true;
        output_->Drain();
        return;
    }
    dropQueued();
    finishStop();
}

void PlayerEngine::Core::finishStop()
{
    stopPending_ = false;
    if (input_.Decoder)
        decodeFrom(0);
    input_.Mapping.Needed = true;
    input_.LastNotified = -1;
    state_ = PlayerState::Stopped;
    notify(NotifyPlayerState{PlayerState::Stopped});
}

void PlayerEngine::Core::seek(uint32_t offset, uint32_t range)
{
    if (range == 0 || !input_.Decoder)
        return;
    Decoder& decoder = *input_.Decoder;
    decoder.Follow();
    if (!decoder.Measured())
        measureInput(SIZE_MAX);   // the offset is a share of the exact length
    const int64_t length = decoder.Length();
    const int64_t target = std::min<int64_t>(length, int64_t(double(offset) * double(length) / double(range)));
    if (state_ == PlayerState::Playing || state_ == PlayerState::Paused)
        dropQueued();
    const int64_t at = decodeFrom(target);
    input_.LastNotified = at;
    notifyPositionOf(at);
}

void PlayerEngine::Core::closeInput()
{
    resetInput();
    if (state_ == PlayerState::Playing || state_ == PlayerState::Paused) {
        dropQueued();
        state_ = PlayerState::Stopped;
        notify(NotifyPlayerState{PlayerState::Stopped});
    } else if (state_ == PlayerState::EndOfInput && !stopPending_) {
        state_ = PlayerState::Stopped;
    }
}

void PlayerEngine::Core::outputReset()
{
    dropQueued();
    if (stopPending_)
        finishStop();
}

void PlayerEngine::Core::outputClose()
{
    if (stopPending_) {
        dropQueued();
        finishStop();
    }
    if (outputOpen_)
        output_->Close();
    outputOpen_ = false;
    input_.Mapping.Needed = true;
}

void PlayerEngine::Core::setPriority(int priority)
{
    // The engine's scale runs from 0 (lowest) to 4 (highest); 2 is the system's normal.
    const int wanted = (2 - std::clamp(priority, 0, 4)) * 5;
    // Raising it may need rights the process lacks: come as close as the system allows.
    const id_t thread = id_t(threadId_.load());
    for (int nice = wanted;; nice += wanted < 0 ? 1 : -1) {
        if (setpriority(PRIO_PROCESS, thread, nice) == 0 || nice == 0)
            break;
    }
}

void PlayerEngine::Core::setVolume(double volume)
{
    volume_ = ClampVolume(volume);
    if (volume_ > 0)
        muted_ = false;   // the output unmutes too
    const double amplitude = AmplitudeOfVolume(volume_);
    outputVolume_ = output_->SetVolume(amplitude);
    if (input_.Decoder)
        input_.Decoder->SetVolume(outputVolume_ ? 1.0 : amplitude);
}

void PlayerEngine::Core::followOutputVolume()
{
    const std::optional<double> amplitude = output_->Volume();
    if (!amplitude)
        return;
    const double volume = VolumeOfAmplitude(*amplitude);
    const bool muted = output_->Muted();
    // What a person set comes back a little off: PipeWire's controls are floats, PulseAudio's
    // volumes steps of 1/65536 of the mixers' scale.
    if (std::abs(volume - volume_) < 1e-4 && muted == muted_)
        return;
    volume_ = volume;
    muted_ = muted;
    notify(NotifyOutputVolume{volume_, muted_});
}

bool PlayerEngine::Core::ensureOutput()
{
    const AudioFormat format = input_.Decoder->Format();
    if (outputOpen_ && outputFormat_ == format)
        return true;
    if (outputOpen_) {
        // Another format: where the output can, it follows what is queued of the old one at
        // once; else that plays out first and the output opens anew.
        if (output_->Delay() > 0) {
            if (!followFailed_ && output_->OpenAfter(format)) {
                outputOpened(format);
                return true;
            }
            followFailed_ = true;
            output_->Drain();
            return false;
        }
        output_->Close();
        outputOpen_ = false;
    }
    std::string error;
    if (!output_->Open(format, error)) {
        inputCannotPlay(error);
        return false;
    }
    outputOpened(format);
    return true;
}

void PlayerEngine::Core::outputOpened(const AudioFormat& format)
{
    outputOpen_ = true;
    outputFormat_ = format;
    followFailed_ = false;
    input_.Mapping.Needed = true;
    // The output opened may be another device, which applies the volume itself or not; a
    // sound server's stream keeps the volume the desktop gave it.
    outputVolume_ = output_->AppliesVolume();
    input_.Decoder->SetVolume(outputVolume_ ? 1.0 : AmplitudeOfVolume(volume_));
}

void PlayerEngine::Core::retryDevice()
{
    if (!outputOpen_ || !output_->StandingIn())
        return;
    // A paused input goes on from what was heard, on the device opened afresh.
    if (state_ == PlayerState::Paused && input_.Decoder && !input_.Mapping.Needed)
        decodeFrom(audiblePosition());
    output_->Close();
    outputOpen_ = false;
    input_.Mapping.Needed = true;
}

void PlayerEngine::Core::tryDeviceAgain()
{
    if (state_ != PlayerState::Playing || !outputOpen_ || !input_.Decoder || !output_->StandingIn()) {
        triedAt_.reset();
        return;
    }
    const int64_t now = nowNs();
    if (!triedAt_) {
        triedAt_ = now;
        return;
    }
    if (now - *triedAt_ < std::chrono::nanoseconds(kDeviceRetry).count())
        return;
    triedAt_ = now;
    const int64_t heard = audiblePosition();
    if (!output_->TryDeviceAgain())
        return;
    triedAt_.reset();
    // What the stand-in held was never heard: the device goes on from what was.
    if (!input_.Mapping.Needed)
        decodeFrom(heard);
    outputVolume_ = output_->AppliesVolume();
    input_.Decoder->SetVolume(outputVolume_ ? 1.0 : AmplitudeOfVolume(volume_));
    followOutputVolume();
}

int64_t PlayerEngine::Core::nowNs() const
{
    if (options_.Clock)
        return options_.Clock->NowNs();
    return MonotonicClock().NowNs();
}

void PlayerEngine::Core::outputFailed(const std::string& reason)
{
    output_->Close();
    outputOpen_ = false;
    input_.Mapping.Needed = true;
    inputCannotPlay(reason);
}

bool PlayerEngine::Core::step()
{
    if (stopPending_) {
        if (output_->Delay() > 0)
            return false;
        notifyTime();   // the very end, before the stopped state
        finishStop();
        return true;
    }
    Input& in = input_;
    Decoding& decoded = in.Decoded;
    if (in.Decoder && !in.Decoder->Measured()) {
        // The scan goes on while the output holds enough, and between frames when it never
        // holds any (an unpaced output), so that the first frame goes out without waiting.
        const bool hungry = state_ == PlayerState::Playing && !decoded.Done
            && (!in.Played || (output_->Delay() < size_t(outputFormat_.Rate * kLowWater.count() / 1000)
                               && ++in.FramesSinceScan < kFramesPerScanPiece));
        if (!hungry) {
            in.FramesSinceScan = 0;
            measureInput(kScanPiece);
            return true;
        }
    }
    if (state_ != PlayerState::Playing || !in.Decoder)
        return false;
    Decoder& decoder = *in.Decoder;
    if (decoded.Frames == 0) {
        if (decoded.Done)
            return announceEnd();
        const int64_t before = decoder.Tell();
        const int16_t* pcm = nullptr;
        size_t frames = 0;
        if (decoder.Next(pcm, frames) == Decoder::Result::Done) {
            inputEnded();
            return true;
        }
        decoded.Pcm = pcm;
        decoded.Frames = frames;
        decoded.Position = before;
        // A file still being written (a download): once a second its length follows what it
        // holds, measured again in the pieces above.
        if (decoder.Measured() && before >= in.NextGrowthCheck) {
            in.NextGrowthCheck = before + decoder.Format().Rate;
            decoder.Follow();
        }
        // A change counts once it holds for a few frames: a false sync in damaged data
        // decodes as a frame or two of another kind.
        const StreamInfo info = decoder.Info();
        if (!decoder.Measured() || info == in.LastInfo) {
            in.ChangedFrames = 0;
        } else if (in.ChangedFrames > 0 && info == in.ChangedInfo) {
            if (++in.ChangedFrames >= kStableFrames) {
                in.LastInfo = info;
                in.ChangedFrames = 0;
                notify(NotifyInputStreamInfo{info.Level, info.Layer, info.Bitrate, info.Frequency, info.Mode});
            }
        } else {
            in.ChangedInfo = info;
            in.ChangedFrames = 1;
        }
    }
    if (!ensureOutput())
        return false;
    const size_t took = output_->Write(decoded.Pcm, decoded.Frames);
    if (took == 0) {
        const std::string failure = output_->Failure();
        if (!failure.empty())
            outputFailed(failure);
        return false;
    }
    if (in.Mapping.Needed)
        in.Mapping = Sync{false, written_, decoded.Position};
    written_ += int64_t(took);
    decoded.Pcm += took * size_t(outputFormat_.Channels);
    decoded.Frames -= took;
    decoded.Position += int64_t(took);
    if (!in.Played) {
        in.Played = true;
        failuresInRow_ = 0;
        retired_.reset();
    }
    return decoded.Frames == 0;
}

void PlayerEngine::Core::inputEnded()
{
    input_.Decoded.Done = true;
    if (!input_.Decoder->Measured())
        measureInput(SIZE_MAX);
    if (!input_.Played) {
        input_.Failure = "no MPEG audio frames";
        inputFailed(input_.Failure);
        return;
    }
    if (outputOpen_)
        output_->Drain();
}

bool PlayerEngine::Core::announceEnd()
{
    if (outputOpen_ && int64_t(output_->Buffered()) > outputFormat_.Rate * kEndNotice.count() / 1000)
        return false;
    state_ = PlayerState::EndOfInput;
    notify(NotifyPlayerState{PlayerState::EndOfInput});
    return true;
}

void PlayerEngine::Core::inputFailed(const std::string& reason)
{
    input_.FailureReported = true;
    log("cannot play " + input_.Path + ": " + reason);
    if (++failuresInRow_ >= kMaxFailuresInRow) {
        failuresInRow_ = 0;
        state_ = PlayerState::Stopped;
    } else {
        state_ = PlayerState::EndOfInput;
    }
    notify(NotifyPlayerState{state_});
}

void PlayerEngine::Core::notifyPositionOf(int64_t sample)
{
    if (!input_.Decoder)
        return;
    const int64_t length = input_.Decoder->Length();
    const long rate = input_.Decoder->Format().Rate;
    const uint32_t offset = length > 0 ? uint32_t(std::min<int64_t>(400, sample * 400 / length)) : 0;
    const int64_t hundredths = rate > 0 ? sample * 100 / rate : 0;
    notify(NotifyInputTimecode{uint8_t(hundredths / 360000), uint8_t(hundredths / 6000 % 60),
                               uint8_t(hundredths / 100 % 60), uint8_t(hundredths % 100)});
    notify(NotifyInputPosition{offset, 400});
}

int64_t PlayerEngine::Core::audiblePosition()
{
    const Sync& mapping = input_.Mapping;
    const int64_t audible = written_ - int64_t(output_->Delay());
    return mapping.Position + std::max<int64_t>(0, audible - mapping.Written);
}

void PlayerEngine::Core::notifyTime()
{
    const Sync& mapping = input_.Mapping;
    if (!input_.Decoder || !outputOpen_ || mapping.Needed)
        return;
    if (state_ != PlayerState::Playing && state_ != PlayerState::EndOfInput)
        return;
    const int64_t audible = written_ - int64_t(output_->Delay());
    if (audible < mapping.Written)
        return;   // the previous input's tail is still playing
    const int64_t position = mapping.Position + (audible - mapping.Written);
    const int64_t notified = input_.LastNotified;
    const bool atEnd = state_ == PlayerState::EndOfInput && audible == written_;
    // A device's own count of what it holds wavers a little: the time shown never goes back.
    if (notified >= 0 && position < nextTimeNotice(notified) && !(atEnd && position > notified))
        return;
    input_.LastNotified = position;
    notifyPositionOf(position);
}

void PlayerEngine::Core::notifyHeldTime()
{
    const Sync& mapping = input_.Mapping;
    if (!input_.Decoder || !outputOpen_ || mapping.Needed)
        return;
    const int64_t audible = written_ - int64_t(output_->Delay());
    if (audible < mapping.Written)
        return;   // the previous input's tail is still playing
    input_.LastNotified = std::max(input_.LastNotified, mapping.Position + (audible - mapping.Written));
    notifyPositionOf(input_.LastNotified);
}

int64_t PlayerEngine::Core::nextTimeNotice(int64_t notified) const
{
    // The next whole second or the next of kPositionSteps slider positions, whichever comes
    // first, but no sooner than a tenth of a second after the last notice: a time code only
    // when what the window shows of it changes. On a track whose positions last a second or
    // longer (a song), the slider moves with the whole seconds, less than a second late, so
    // that playing wakes the engine and the window once a second.
    const long rate = input_.Decoder->Format().Rate;
    const int64_t length = input_.Decoder->Length();
    int64_t next = (notified / rate + 1) * rate;
    if (length > 0 && notified < length && length < int64_t(kPositionSteps) * rate) {
        const int64_t step = notified * kPositionSteps / length + 1;
        next = std::min(next, (step * length + kPositionSteps - 1) / kPositionSteps);
    }
    return std::max(next, notified + rate / kTimeNotificationsPerSecond);
}

std::optional<std::chrono::nanoseconds> PlayerEngine::Core::waitTime()
{
    const bool playing = state_ == PlayerState::Playing;
    if (options_.Clock || !outputOpen_ || !(playing || state_ == PlayerState::EndOfInput || stopPending_))
        return std::nullopt;
    const long rate = outputFormat_.Rate;
    const int64_t delay = int64_t(output_->Delay());
    if (delay == 0 && !playing && !stopPending_)
        return std::nullopt;
    const Input& in = input_;
    const Sync& mapping = in.Mapping;
    // Wake when the next time notification is due, and when the output wants audio, is about
    // to play out the input's end, or has played out all it holds, whichever comes first.
    int64_t notice = rate / kTimeNotificationsPerSecond;
    const int64_t audible = written_ - delay;
    if (!mapping.Needed && in.Decoder) {
        if (audible < mapping.Written)
            notice = mapping.Written - audible;
        else if (in.LastNotified >= 0)
            notice = std::max<int64_t>(1, nextTimeNotice(in.LastNotified) - (mapping.Position + audible - mapping.Written));
    }
    int64_t output = 0;
    const bool formatChange = playing && in.Decoded.Frames > 0 && in.Decoder && in.Decoder->Format() != outputFormat_;
    if (formatChange)
        output = delay;   // the old format plays out before the output opens anew
    else if (playing && in.Decoded.Done)
        output = std::max<int64_t>(0, int64_t(output_->Buffered()) - rate * kEndNotice.count() / 1000);
    else if (playing)
        output = std::max<int64_t>(0, delay - rate * kLowWater.count() / 1000);
    else
        output = delay;
    std::chrono::nanoseconds outputWait = FramesToTime(output, rate);
    // A full output takes the decoded audio no sooner than it has room for it.
    if (playing && in.Decoded.Frames > 0)
        if (const auto full = output_->TimeUntilSpace(in.Decoded.Frames))
            outputWait = std::max(outputWait, *full);
    const std::chrono::nanoseconds wait = std::min(FramesToTime(notice, rate), outputWait);
    return std::clamp<std::chrono::nanoseconds>(wait, kShortestWait, kLongestWait);
}

} // namespace engine
