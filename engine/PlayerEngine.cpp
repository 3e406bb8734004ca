#include "PlayerEngine.h"

#include "InputPath.h"
#include "OutputSelection.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace engine {

namespace {

constexpr std::chrono::milliseconds kVirtualStep{10};
constexpr std::chrono::milliseconds kShortestWait{1};
constexpr std::chrono::milliseconds kLongestWait{100};
// Queued audio below which a playing engine tops the output up without waiting.
constexpr std::chrono::milliseconds kLowWater{100};
// Frames a new kind of stream must last before it is reported.
constexpr int kStableFrames = 3;
// The frame scan walks this much of a file at a time, and at least one piece every so many
// frames while playing.
constexpr size_t kScanPiece = 256 * 1024;
constexpr int kFramesPerScanPiece = 8;

std::chrono::nanoseconds framesToTime(int64_t frames, long rate)
{
    return std::chrono::nanoseconds(rate > 0 ? frames * 1'000'000'000 / rate : 0);
}

} // namespace

PlayerEngine::PlayerEngine(EngineOptions options) : options_(std::move(options))
{
    if (!options_.Log)
        options_.Log = [](const std::string& line) { std::fprintf(stderr, "quillo: %s\n", line.c_str()); };
    if (!options_.MakeOutput) {
        const char* env = std::getenv("QUILLO_AUDIO");
        const std::string setting = env ? env : "";
        std::optional<OutputChoice> choice = ParseOutputChoice(setting);
        if (!choice) {
            log("QUILLO_AUDIO=" + setting + " names no output (alsa[:DEVICE], null, wav:FILE); using ALSA");
            choice = OutputChoice{};
        }
        options_.MakeOutput = [c = *choice, log = options_.Log] { return MakeOutput(c, false, log); };
    }
}

PlayerEngine::~PlayerEngine()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({Command::Kind::Exit});
        commandsWaiting_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

bool PlayerEngine::Start(NotificationSink sink)
{
    if (options_.FailStart || thread_.joinable())
        return false;
    sink_ = std::move(sink);
    try {
        thread_ = std::thread(&PlayerEngine::run, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void PlayerEngine::post(Command c)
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

void PlayerEngine::InputOpen(const std::string& path) { post({Command::Kind::Open, path}); }
void PlayerEngine::Play() { post({Command::Kind::Play}); }
void PlayerEngine::Pause() { post({Command::Kind::Pause}); }
void PlayerEngine::Stop() { post({Command::Kind::Stop}); }
void PlayerEngine::InputSeek(uint32_t offset, uint32_t range) { post({Command::Kind::Seek, {}, offset, range}); }
void PlayerEngine::InputClose() { post({Command::Kind::Close}); }
void PlayerEngine::OutputReset() { post({Command::Kind::OutputReset}); }
void PlayerEngine::OutputClose() { post({Command::Kind::OutputClose}); }
void PlayerEngine::Exit() { post({Command::Kind::Exit}); }
void PlayerEngine::SetPriority(int priority) { post({Command::Kind::Priority, {}, 0, 0, priority}); }

void PlayerEngine::WaitIdle()
{
    std::unique_lock lock(mutex_);
    idleChanged_.wait(lock, [this] { return finished_ || !thread_.joinable() || (idle_ && queue_.empty() && !woken_); });
}

void PlayerEngine::AdvanceClock(std::chrono::nanoseconds d)
{
    if (!options_.Clock)
        return;
    while (d.count() > 0) {
        WaitIdle();
        const std::chrono::nanoseconds step = std::min<std::chrono::nanoseconds>(d, kVirtualStep);
        options_.Clock->Advance(step);
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
            idle_ = false;
        }
        wake_.notify_one();
        d -= step;
    }
    WaitIdle();
}

void PlayerEngine::log(const std::string& line)
{
    options_.Log(line);
}

void PlayerEngine::notify(PlayerNotification n)
{
    if (sink_)
        sink_(std::move(n));
}

void PlayerEngine::run()
{
    threadId_ = gettid();
    output_ = options_.MakeOutput();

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
        const bool more = step();
        notifyTime();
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

void PlayerEngine::apply(const Command& c)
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
    case Command::Kind::Exit: break;
    }
}

void PlayerEngine::shutdown()
{
    if (outputOpen_)
        output_->Close();
    outputOpen_ = false;
    output_.reset();
    decoder_.reset();
    std::lock_guard lock(mutex_);
    finished_ = true;
    idleChanged_.notify_all();
}

void PlayerEngine::dropQueued()
{
    if (outputOpen_)
        output_->Drop();
}

void PlayerEngine::openInput(const std::string& path)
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
    decoder_.reset();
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

    std::string error;
    decoder_ = Decoder::Open(InputPathToPosix(path), error);
    if (!decoder_) {
        failure_ = error.empty() ? "cannot be read" : error;
        // The failure is reported when the input is played.
        if (state_ == StatePlaying)
            state_ = StateStopped;
        return;
    }
    // Stream information and duration follow once the frame scan has measured the input.
    notify(NotifyInputName{decoder_->Name(), decoder_->Artist(), decoder_->Album()});
}

void PlayerEngine::measureInput(size_t bytes)
{
    if (!decoder_->MeasureStep(bytes))
        return;
    lastInfo_ = decoder_->Info();
    notify(NotifyInputStreamInfo{lastInfo_.Level, lastInfo_.Layer, lastInfo_.Bitrate, lastInfo_.Frequency, lastInfo_.Mode});
    const int64_t length = decoder_->Length();
    const long rate = decoder_->Format().Rate;
    notify(NotifyInputDuration{uint32_t(length / rate), uint64_t(length) * 1000000 / uint64_t(rate)});
}

void PlayerEngine::play()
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
    if (state_ == StatePaused && outputOpen_)
        output_->Pause(false);
    state_ = StatePlaying;
    notify(NotifyPlayerState{StatePlaying});
    if (decoderDone_)
        inputEnded();
}

void PlayerEngine::pause()
{
    if (state_ != StatePlaying)
        return;
    if (outputOpen_)
        output_->Pause(true);
    state_ = StatePaused;
    notify(NotifyPlayerState{StatePaused});
}

void PlayerEngine::stop()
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

void PlayerEngine::finishStop()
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

void PlayerEngine::seek(uint32_t offset, uint32_t range)
{
    if (range == 0 || !decoder_)
        return;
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

void PlayerEngine::closeInput()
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

void PlayerEngine::outputReset()
{
    dropQueued();
    if (stopPending_)
        finishStop();
}

void PlayerEngine::outputClose()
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

void PlayerEngine::setPriority(int priority)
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

bool PlayerEngine::ensureOutput()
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
    return true;
}

bool PlayerEngine::step()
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
            return false;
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
    if (took == 0)
        return false;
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
    }
    return pcmFrames_ == 0;
}

void PlayerEngine::inputEnded()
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
    state_ = StateEndOfInput;
    notify(NotifyPlayerState{StateEndOfInput});
}

void PlayerEngine::inputFailed(const std::string& reason)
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

void PlayerEngine::notifyPositionOf(int64_t sample)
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

void PlayerEngine::notifyTime()
{
    if (!decoder_ || !outputOpen_ || needSync_)
        return;
    if (state_ != StatePlaying && state_ != StateEndOfInput)
        return;
    const int64_t audible = written_ - int64_t(output_->Delay());
    if (audible < syncWritten_)
        return;   // the previous input's tail is still playing
    const int64_t position = syncPosition_ + (audible - syncWritten_);
    const int64_t interval = decoder_->Format().Rate / kTimeNotificationsPerSecond;
    const bool atEnd = state_ == StateEndOfInput && audible == written_;
    if (lastNotified_ >= 0 && position >= lastNotified_ && position - lastNotified_ < interval
        && !(atEnd && position != lastNotified_))
        return;
    lastNotified_ = position;
    notifyPositionOf(position);
}

std::optional<std::chrono::nanoseconds> PlayerEngine::waitTime()
{
    if (options_.Clock || !outputOpen_ || !(state_ == StatePlaying || state_ == StateEndOfInput || stopPending_))
        return std::nullopt;
    const long rate = outputFormat_.Rate;
    const int64_t delay = int64_t(output_->Delay());
    if (delay == 0 && state_ != StatePlaying)
        return std::nullopt;
    // Wake when the next time notification is due: the output is topped up then as well, so a
    // playing engine wakes about ten times a second.
    const int64_t interval = rate / kTimeNotificationsPerSecond;
    int64_t frames = interval;
    const int64_t audible = written_ - delay;
    if (!needSync_) {
        if (audible < syncWritten_)
            frames = syncWritten_ - audible;
        else if (lastNotified_ >= 0)
            frames = std::max<int64_t>(1, lastNotified_ + interval - (syncPosition_ + audible - syncWritten_));
    }
    if (state_ == StatePlaying && !decoderDone_)
        frames = std::min(frames, std::max<int64_t>(0, delay - rate * kLowWater.count() / 1000));
    else
        frames = std::min(frames, delay);
    std::chrono::nanoseconds wait = framesToTime(frames, rate);
    if (state_ == StatePlaying && pcmFrames_ > 0)
        if (const auto full = output_->TimeUntilSpace(pcmFrames_))
            wait = std::max(wait, *full);
    return std::clamp<std::chrono::nanoseconds>(wait, kShortestWait, kLongestWait);
}

} // namespace engine
