#include "PlayerEngine.h"

#include "Decoder.h"
#include "InputPath.h"
#include "platform/Text.h"
#include "output/Countdown.h"
#include "output/OutputSelection.h"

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

} // namespace

class PlayerEngine::Core : public std::enable_shared_from_this<Core> {
public:
    explicit Core(EngineOptions options) : options_(std::move(options)) {}

    struct Command {
        enum class Kind { Open, Play, Pause, Stop, Seek, Close, OutputReset, OutputClose, Exit, Priority, Volume } Kind;
        std::string Path{};
        uint32_t Offset = 0;
        uint32_t Range = 0;
        int Value = 0;
        double Volume = 1.0;
    };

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
    void apply(const Command& c);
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
    // The output's own volume, changed by the desktop, becomes the engine's and is reported.
    void followOutputVolume();
    void shutdown();

    // One piece of work: decode or write a frame, finish a stop or a format change. False when
    // nothing can be done before time passes or a command comes.
    bool step();
    bool ensureOutput();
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
    std::unique_ptr<Decoder> decoder_;
    std::unique_ptr<Decoder> retired_;   // the input before, until the new one plays
    std::string inputPath_;
    std::string failure_;           // why the input cannot be played; empty when it can
    bool failureReported_ = false;
    bool inputPlayed_ = false;      // a frame of this input reached the output
    bool decoderDone_ = false;
    int failuresInRow_ = 0;
    int state_ = StateStopped;
    bool stopPending_ = false;
    StreamInfo lastInfo_;           // as last reported
    StreamInfo changedInfo_;        // a different one seen in the last changedFrames_ frames
    int changedFrames_ = 0;
    int framesSinceScan_ = 0;
    int64_t nextGrowthCheck_ = 0;   // input position at which the file is next looked at for growth
    int64_t reportedLength_ = -1;   // the input's length as last told, -1 not yet
    const int16_t* pcm_ = nullptr;  // decoded, not yet written
    size_t pcmFrames_ = 0;
    int64_t pcmPosition_ = 0;       // input sample position of pcm_
    // The mapping from frames written to the output to the input's sample position.
    int64_t written_ = 0;           // frames written to the output, over its whole life
    bool needSync_ = true;          // the next frame written starts a new mapping
    int64_t syncWritten_ = 0;
    int64_t syncPosition_ = 0;
    int64_t lastNotified_ = -1;     // input position of the last time notification, -1 none
    double volume_ = 1.0;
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

void PlayerEngine::InputOpen(const std::string& path) { core_->post({Core::Command::Kind::Open, path}); }
void PlayerEngine::Play() { core_->post({Core::Command::Kind::Play}); }
void PlayerEngine::Pause() { core_->post({Core::Command::Kind::Pause}); }
void PlayerEngine::Stop() { core_->post({Core::Command::Kind::Stop}); }
void PlayerEngine::InputSeek(uint32_t offset, uint32_t range) { core_->post({Core::Command::Kind::Seek, {}, offset, range}); }
void PlayerEngine::InputClose() { core_->post({Core::Command::Kind::Close}); }
void PlayerEngine::OutputReset() { core_->post({Core::Command::Kind::OutputReset}); }
void PlayerEngine::OutputClose() { core_->post({Core::Command::Kind::OutputClose}); }
void PlayerEngine::Exit() { core_->post({Core::Command::Kind::Exit}); }
void PlayerEngine::SetPriority(int priority) { core_->post({Core::Command::Kind::Priority, {}, 0, 0, priority}); }
void PlayerEngine::SetVolume(double volume) { core_->post({Core::Command::Kind::Volume, {}, 0, 0, 0, volume}); }
void PlayerEngine::WaitIdle() { core_->waitIdle(); }
void PlayerEngine::AdvanceClock(std::chrono::nanoseconds d) { core_->advanceClock(d); }
pid_t PlayerEngine::ThreadId() const { return core_->threadId(); }

void PlayerEngine::Core::post(Command c)
{
    if (exitSent_.load())
        return;
    if (c.Kind == Command::Kind::Exit)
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
    queue_.push_back({Command::Kind::Exit});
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
            if (c.Kind == Command::Kind::Exit) {
                shutdown();
                return;
            }
            // Of seeks in a row (other commands between them do not move the input), only the
            // newest counts: a drag of the slider sends a stream of them.
            if (c.Kind == Command::Kind::Seek && c.Range != 0) {
                bool superseded = false;
                for (size_t j = i + 1; j < batch.size(); ++j) {
                    const auto k = batch[j].Kind;
                    if (k == Command::Kind::Open || k == Command::Kind::Close || k == Command::Kind::Stop
                        || k == Command::Kind::Exit)
                        break;
                    if (k == Command::Kind::Seek && batch[j].Range != 0) {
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
    switch (c.Kind) {
    case Command::Kind::Open: openInput(c.Path); break;
    case Command::Kind::Play: play(); break;
    case Command::Kind::Pause: pause(); break;
    case Command::Kind::Stop: stop(); break;
    case Command::Kind::Seek: seek(c.Offset, c.Range); break;
    case Command::Kind::Close: closeInput(); break;
    case Command::Kind::OutputReset: outputReset(); break;
    case Command::Kind::OutputClose: outputClose(); break;
    case Command::Kind::Priority: setPriority(c.Value); break;
    case Command::Kind::Volume: setVolume(c.Volume); break;
    case Command::Kind::Exit: break;
    }
}

void PlayerEngine::Core::shutdown()
{
    if (outputOpen_)
        output_->Close();
    outputOpen_ = false;
    output_.reset();
    decoder_.reset();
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
    if (state_ == StatePlaying || state_ == StatePaused)
        dropQueued();
    // A new input keeps playing when the old one was; from a pause it waits for Play.
    if (state_ == StatePaused)
        state_ = StateStopped;
    retryDevice();
    // The old input is let go once the new one's first frame is out, or when the engine waits:
    // giving back a long file's index takes longer than opening the next one.
    retired_ = std::move(decoder_);
    pcmFrames_ = 0;
    inputPath_ = path;
    failure_.clear();
    failureReported_ = false;
    inputPlayed_ = false;
    decoderDone_ = false;
    needSync_ = true;
    lastNotified_ = -1;
    lastInfo_ = {};
    changedFrames_ = 0;
    nextGrowthCheck_ = 0;
    reportedLength_ = -1;

    std::string error;
    decoder_ = Decoder::Open(InputPathToPosix(path), error);
    if (!decoder_) {
        failure_ = error.empty() ? "cannot be read" : error;
        // The failure is reported when the input is played; the window names the input at once.
        if (state_ == StatePlaying)
            state_ = StateStopped;
        const std::string name = BaseName(InputPathToPosix(path));
        notify(NotifyInputName{name, {}, {}, name, true});
        return;
    }
    decoder_->SetVolume(outputVolume_ ? 1.0 : volume_);
    // Stream information and duration follow once the frame scan has measured the input.
    notify(NotifyInputName{decoder_->Name(), decoder_->Artist(), decoder_->Album(), decoder_->Title()});
    output_->SetTitle(decoder_->Name());
}

void PlayerEngine::Core::measureInput(size_t bytes)
{
    if (!decoder_->MeasureStep(bytes))
        return;
    // Measured again after the file grew: told only when the length changed.
    if (reportedLength_ == decoder_->Length())
        return;
    reportedLength_ = decoder_->Length();
    lastInfo_ = decoder_->Info();
    notify(NotifyInputStreamInfo{lastInfo_.Level, lastInfo_.Layer, lastInfo_.Bitrate, lastInfo_.Frequency, lastInfo_.Mode});
    const int64_t length = decoder_->Length();
    const long rate = decoder_->Format().Rate;
    notify(NotifyInputDuration{uint32_t(length / rate), uint64_t(length) * 1000000 / uint64_t(rate)});
}

void PlayerEngine::Core::play()
{
    if (stopPending_) {
        dropQueued();
        finishStop();
    }
    if (!failure_.empty()) {
        if (!failureReported_)
            inputFailed(failure_);
        return;
    }
    if (!decoder_)
        return;
    retryDevice();
    const bool resumes = state_ == StatePaused && outputOpen_;
    if (resumes)
        output_->Pause(false);
    state_ = StatePlaying;
    // The time runs on from the paused position from now: the window and the media controls
    // count on from this time code, not from the one before the pause.
    if (resumes)
        notifyHeldTime();
    notify(NotifyPlayerState{StatePlaying});
    if (decoderDone_)
        inputEnded();
}

void PlayerEngine::Core::pause()
{
    if (state_ != StatePlaying)
        return;
    if (outputOpen_)
        output_->Pause(true);
    state_ = StatePaused;
    // What is heard now, not the last whole second: the paused time is exact.
    notifyHeldTime();
    notify(NotifyPlayerState{StatePaused});
}

void PlayerEngine::Core::stop()
{
    if (stopPending_)
        return;
    // At the end of an input the queued tail still belongs to it: let it play out first.
    if (state_ == StateEndOfInput && outputOpen_ && output_->Delay() > 0) {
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
    pcmFrames_ = 0;
    if (decoder_) {
        decoder_->Seek(0);
        decoderDone_ = false;
    }
    needSync_ = true;
    lastNotified_ = -1;
    state_ = StateStopped;
    notify(NotifyPlayerState{StateStopped});
}

void PlayerEngine::Core::seek(uint32_t offset, uint32_t range)
{
    if (range == 0 || !decoder_)
        return;
    decoder_->Follow();
    if (!decoder_->Measured())
        measureInput(SIZE_MAX);   // the offset is a share of the exact length
    const int64_t length = decoder_->Length();
    const int64_t target = std::min<int64_t>(length, int64_t(double(offset) * double(length) / double(range)));
    if (state_ == StatePlaying || state_ == StatePaused)
        dropQueued();
    pcmFrames_ = 0;
    const int64_t at = decoder_->Seek(target);
    decoderDone_ = false;
    needSync_ = true;
    lastNotified_ = at;
    notifyPositionOf(at);
}

void PlayerEngine::Core::closeInput()
{
    decoder_.reset();
    pcmFrames_ = 0;
    failure_.clear();
    inputPath_.clear();
    if (state_ == StatePlaying || state_ == StatePaused) {
        dropQueued();
        state_ = StateStopped;
        notify(NotifyPlayerState{StateStopped});
    } else if (state_ == StateEndOfInput && !stopPending_) {
        state_ = StateStopped;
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
    needSync_ = true;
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
    volume_ = volume;
    outputVolume_ = output_->SetVolume(volume);
    if (decoder_)
        decoder_->SetVolume(outputVolume_ ? 1.0 : volume);
}

void PlayerEngine::Core::followOutputVolume()
{
    const std::optional<double> volume = output_->Volume();
    // The stream's controls are floats: what a person set comes back a little off.
    if (!volume || std::abs(*volume - volume_) < 1e-6)
        return;
    volume_ = *volume;
    notify(NotifyOutputVolume{volume_});
}

bool PlayerEngine::Core::ensureOutput()
{
    const AudioFormat format = decoder_->Format();
    if (outputOpen_ && outputFormat_ == format)
        return true;
    if (outputOpen_) {
        // Another format: what is queued of the old one plays out first.
        if (output_->Delay() > 0) {
            output_->Drain();
            return false;
        }
        output_->Close();
        outputOpen_ = false;
    }
    std::string error;
    if (!output_->Open(format, error)) {
        decoder_.reset();
        pcmFrames_ = 0;
        failure_ = error;
        inputFailed(error);
        return false;
    }
    outputOpen_ = true;
    outputFormat_ = format;
    needSync_ = true;
    // The output opened may be another device, which applies the volume itself or not; a
    // sound server's stream keeps the volume the desktop gave it.
    outputVolume_ = output_->AppliesVolume();
    decoder_->SetVolume(outputVolume_ ? 1.0 : volume_);
    return true;
}

void PlayerEngine::Core::retryDevice()
{
    if (!outputOpen_ || !output_->StandingIn())
        return;
    // A paused input goes on from what was heard, on the device opened afresh.
    if (state_ == StatePaused && decoder_ && !needSync_) {
        pcmFrames_ = 0;
        decoderDone_ = false;
        decoder_->Seek(audiblePosition());
    }
    output_->Close();
    outputOpen_ = false;
    needSync_ = true;
}

void PlayerEngine::Core::tryDeviceAgain()
{
    if (state_ != StatePlaying || !outputOpen_ || !decoder_ || !output_->StandingIn()) {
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
    if (!needSync_) {
        pcmFrames_ = 0;
        decoderDone_ = false;
        decoder_->Seek(heard);
        needSync_ = true;
    }
    outputVolume_ = output_->AppliesVolume();
    decoder_->SetVolume(outputVolume_ ? 1.0 : volume_);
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
    needSync_ = true;
    decoder_.reset();
    pcmFrames_ = 0;
    failure_ = reason;
    inputFailed(reason);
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
    if (decoder_ && !decoder_->Measured()) {
        // The scan goes on while the output holds enough, and between frames when it never
        // holds any (an unpaced output), so that the first frame goes out without waiting.
        const bool hungry = state_ == StatePlaying && !decoderDone_
            && (!inputPlayed_ || (output_->Delay() < size_t(outputFormat_.Rate * kLowWater.count() / 1000)
                                  && ++framesSinceScan_ < kFramesPerScanPiece));
        if (!hungry) {
            framesSinceScan_ = 0;
            measureInput(kScanPiece);
            return true;
        }
    }
    if (state_ != StatePlaying || !decoder_)
        return false;
    if (pcmFrames_ == 0) {
        if (decoderDone_)
            return announceEnd();
        const int64_t before = decoder_->Tell();
        const int16_t* pcm = nullptr;
        size_t frames = 0;
        if (decoder_->Next(pcm, frames) == Decoder::Result::Done) {
            inputEnded();
            return true;
        }
        pcm_ = pcm;
        pcmFrames_ = frames;
        pcmPosition_ = before;
        // A file still being written (a download): once a second its length follows what it
        // holds, measured again in the pieces above.
        if (decoder_->Measured() && before >= nextGrowthCheck_) {
            nextGrowthCheck_ = before + decoder_->Format().Rate;
            decoder_->Follow();
        }
        // A change counts once it holds for a few frames: a false sync in damaged data
        // decodes as a frame or two of another kind.
        const StreamInfo info = decoder_->Info();
        if (!decoder_->Measured() || info == lastInfo_) {
            changedFrames_ = 0;
        } else if (changedFrames_ > 0 && info == changedInfo_) {
            if (++changedFrames_ >= kStableFrames) {
                lastInfo_ = info;
                changedFrames_ = 0;
                notify(NotifyInputStreamInfo{info.Level, info.Layer, info.Bitrate, info.Frequency, info.Mode});
            }
        } else {
            changedInfo_ = info;
            changedFrames_ = 1;
        }
    }
    if (!ensureOutput())
        return false;
    const size_t took = output_->Write(pcm_, pcmFrames_);
    if (took == 0) {
        const std::string failure = output_->Failure();
        if (!failure.empty())
            outputFailed(failure);
        return false;
    }
    if (needSync_) {
        needSync_ = false;
        syncWritten_ = written_;
        syncPosition_ = pcmPosition_;
    }
    written_ += int64_t(took);
    pcm_ += took * size_t(outputFormat_.Channels);
    pcmFrames_ -= took;
    pcmPosition_ += int64_t(took);
    if (!inputPlayed_) {
        inputPlayed_ = true;
        failuresInRow_ = 0;
        retired_.reset();
    }
    return pcmFrames_ == 0;
}

void PlayerEngine::Core::inputEnded()
{
    decoderDone_ = true;
    if (!decoder_->Measured())
        measureInput(SIZE_MAX);
    if (!inputPlayed_) {
        failure_ = "no MPEG audio frames";
        inputFailed(failure_);
        return;
    }
    if (outputOpen_)
        output_->Drain();
}

bool PlayerEngine::Core::announceEnd()
{
    if (outputOpen_ && int64_t(output_->Buffered()) > outputFormat_.Rate * kEndNotice.count() / 1000)
        return false;
    state_ = StateEndOfInput;
    notify(NotifyPlayerState{StateEndOfInput});
    return true;
}

void PlayerEngine::Core::inputFailed(const std::string& reason)
{
    failureReported_ = true;
    log("cannot play " + inputPath_ + ": " + reason);
    if (++failuresInRow_ >= kMaxFailuresInRow) {
        failuresInRow_ = 0;
        state_ = StateStopped;
        notify(NotifyPlayerState{StateStopped});
    } else {
        state_ = StateEndOfInput;
        notify(NotifyPlayerState{StateEndOfInput});
    }
}

void PlayerEngine::Core::notifyPositionOf(int64_t sample)
{
    if (!decoder_)
        return;
    const int64_t length = decoder_->Length();
    const long rate = decoder_->Format().Rate;
    const uint32_t offset = length > 0 ? uint32_t(std::min<int64_t>(400, sample * 400 / length)) : 0;
    const int64_t hundredths = rate > 0 ? sample * 100 / rate : 0;
    notify(NotifyInputTimecode{uint8_t(hundredths / 360000), uint8_t(hundredths / 6000 % 60),
                               uint8_t(hundredths / 100 % 60), uint8_t(hundredths % 100)});
    notify(NotifyInputPosition{offset, 400});
}

int64_t PlayerEngine::Core::audiblePosition()
{
    const int64_t audible = written_ - int64_t(output_->Delay());
    return syncPosition_ + std::max<int64_t>(0, audible - syncWritten_);
}

void PlayerEngine::Core::notifyTime()
{
    if (!decoder_ || !outputOpen_ || needSync_)
        return;
    if (state_ != StatePlaying && state_ != StateEndOfInput)
        return;
    const int64_t audible = written_ - int64_t(output_->Delay());
    if (audible < syncWritten_)
        return;   // the previous input's tail is still playing
    const int64_t position = syncPosition_ + (audible - syncWritten_);
    const bool atEnd = state_ == StateEndOfInput && audible == written_;
    // A device's own count of what it holds wavers a little: the time shown never goes back.
    if (lastNotified_ >= 0 && position < nextTimeNotice(lastNotified_) && !(atEnd && position > lastNotified_))
        return;
    lastNotified_ = position;
    notifyPositionOf(position);
}

void PlayerEngine::Core::notifyHeldTime()
{
    if (!decoder_ || !outputOpen_ || needSync_)
        return;
    const int64_t audible = written_ - int64_t(output_->Delay());
    if (audible < syncWritten_)
        return;   // the previous input's tail is still playing
    lastNotified_ = std::max(lastNotified_, syncPosition_ + (audible - syncWritten_));
    notifyPositionOf(lastNotified_);
}

int64_t PlayerEngine::Core::nextTimeNotice(int64_t notified) const
{
    // The next whole second or the next of kPositionSteps slider positions, whichever comes
    // first, but no sooner than a tenth of a second after the last notice: a time code only
    // when what the window shows of it changes. On a track whose positions last a second or
    // longer (a song), the slider moves with the whole seconds, less than a second late, so
    // that playing wakes the engine and the window once a second.
    const long rate = decoder_->Format().Rate;
    const int64_t length = decoder_->Length();
    int64_t next = (notified / rate + 1) * rate;
    if (length > 0 && notified < length && length < int64_t(kPositionSteps) * rate) {
        const int64_t step = notified * kPositionSteps / length + 1;
        next = std::min(next, (step * length + kPositionSteps - 1) / kPositionSteps);
    }
    return std::max(next, notified + rate / kTimeNotificationsPerSecond);
}

std::optional<std::chrono::nanoseconds> PlayerEngine::Core::waitTime()
{
    if (options_.Clock || !outputOpen_ || !(state_ == StatePlaying || state_ == StateEndOfInput || stopPending_))
        return std::nullopt;
    const long rate = outputFormat_.Rate;
    const int64_t delay = int64_t(output_->Delay());
    if (delay == 0 && state_ != StatePlaying && !stopPending_)
        return std::nullopt;
    // Wake when the next time notification is due, and when the output wants audio, is about
    // to play out the input's end, or has played out all it holds, whichever comes first.
    int64_t notice = rate / kTimeNotificationsPerSecond;
    const int64_t audible = written_ - delay;
    if (!needSync_ && decoder_) {
        if (audible < syncWritten_)
            notice = syncWritten_ - audible;
        else if (lastNotified_ >= 0)
            notice = std::max<int64_t>(1, nextTimeNotice(lastNotified_) - (syncPosition_ + audible - syncWritten_));
    }
    int64_t output = 0;
    const bool formatChange = state_ == StatePlaying && pcmFrames_ > 0 && decoder_ && decoder_->Format() != outputFormat_;
    if (formatChange)
        output = delay;   // the old format plays out before the output opens anew
    else if (state_ == StatePlaying && decoderDone_)
        output = std::max<int64_t>(0, int64_t(output_->Buffered()) - rate * kEndNotice.count() / 1000);
    else if (state_ == StatePlaying)
        output = std::max<int64_t>(0, delay - rate * kLowWater.count() / 1000);
    else
        output = delay;
    std::chrono::nanoseconds outputWait = FramesToTime(output, rate);
    // A full output takes the decoded audio no sooner than it has room for it.
    if (state_ == StatePlaying && pcmFrames_ > 0)
        if (const auto full = output_->TimeUntilSpace(pcmFrames_))
            outputWait = std::max(outputWait, *full);
    const std::chrono::nanoseconds wait = std::min(FramesToTime(notice, rate), outputWait);
    return std::clamp<std::chrono::nanoseconds>(wait, kShortestWait, kLongestWait);
}

} // namespace engine
