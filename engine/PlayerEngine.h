// The real engine: one thread that owns the decoder and the output.
//
// Threading: commands are queued under mutex_ by the caller's thread and return at once; the
// engine thread takes them in batches, in order (of several seeks in a row only the newest is
// applied), and between two decoded frames. Notifications go out through the sink from the
// engine thread only, so they stay in order. Everything below "engine thread only" is touched by
// that thread alone and needs no lock.
//
// States: 0 stopped, 1 playing, 2 paused, 3 end of input. End of input is reported when the
// decoder has handed its last frame to the output; the output stays open and keeps playing that
// tail, so the next input of the same format follows without a gap. A Stop in that state lets
// the tail play out before 0 is reported.
#pragma once

#include "AudioOutput.h"
#include "Clock.h"
#include "Decoder.h"
#include "PlayerBackend.h"

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace engine {

struct EngineOptions {
    // Makes the output, once, on the engine thread. Empty: the output QUILLO_AUDIO names when the engine is made.
    std::function<std::unique_ptr<AudioOutput>()> MakeOutput;
    // The virtual clock the output runs on, if any: AdvanceClock moves it.
    std::shared_ptr<VirtualClock> Clock;
    // Lines for stderr (an input that cannot be played, a missing sound device).
    std::function<void(const std::string&)> Log;
    // For tests of the start-up failures.
    EngineVersion Version = ExpectedEngineVersion;
    bool FailStart = false;
};

class PlayerEngine : public PlayerBackend {
public:
    // Inputs that cannot be played in a row, with nothing played between them, after which the
    // engine reports stopped instead of end of input.
    static constexpr int kMaxFailuresInRow = 10;
    // Time notifications per second of audio while playing.
    static constexpr int kTimeNotificationsPerSecond = 10;

    explicit PlayerEngine(EngineOptions options = {});
    ~PlayerEngine() override;

    EngineVersion InterfaceVersion() const override { return options_.Version; }
    bool Start(NotificationSink sink) override;
    void InputOpen(const std::string& path) override;
    void Play() override;
    void Pause() override;
    void Stop() override;
    void InputSeek(uint32_t offset, uint32_t range) override;
    void InputClose() override;
    void OutputReset() override;
    void OutputClose() override;
    void Exit() override;
    void SetPriority(int priority) override;

    // Waits until every command sent is handled and the engine waits for time to pass.
    void WaitIdle();
    // Virtual clock only: moves time on by d in small steps, letting the engine catch up on each.
    void AdvanceClock(std::chrono::nanoseconds d);
    // The engine thread's kernel id (0 before Start).
    pid_t ThreadId() const { return threadId_.load(); }

private:
    struct Command {
        enum class Kind { Open, Play, Pause, Stop, Seek, Close, OutputReset, OutputClose, Exit, Priority } Kind;
        std::string Path{};
        uint32_t Offset = 0;
        uint32_t Range = 0;
        int Value = 0;
    };

    void post(Command c);
    void run();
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
    void shutdown();

    // One piece of work: decode or write a frame, finish a stop or a format change. False when
    // nothing can be done before time passes or a command comes.
    bool step();
    bool ensureOutput();
    void inputEnded();
    void inputFailed(const std::string& reason);
    void finishStop();
    void dropQueued();
    // Walks bytes more of the input's frame scan; once done, reports stream and duration.
    void measureInput(size_t bytes);
    void notify(PlayerNotification n);
    // Position and time code when about a tenth of a second more has become audible.
    void notifyTime();
    void notifyPositionOf(int64_t sample);
    std::optional<std::chrono::nanoseconds> waitTime();
    void log(const std::string& line);

    EngineOptions options_;
    NotificationSink sink_;
    std::thread thread_;
    std::atomic<pid_t> threadId_{0};
    std::atomic<bool> exitSent_{false};
    std::atomic<bool> commandsWaiting_{false};

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idleChanged_;
    // Guarded by mutex_:
    std::deque<Command> queue_;
    bool woken_ = false;
    bool idle_ = false;
    bool finished_ = false;

    // Engine thread only:
    std::unique_ptr<AudioOutput> output_;
    bool outputOpen_ = false;
    AudioFormat outputFormat_;
    std::unique_ptr<Decoder> decoder_;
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
    const int16_t* pcm_ = nullptr;  // decoded, not yet written
    size_t pcmFrames_ = 0;
    int64_t pcmPosition_ = 0;       // input sample position of pcm_
    // The mapping from frames written to the output to the input's sample position.
    int64_t written_ = 0;           // frames written to the output, over its whole life
    bool needSync_ = true;          // the next frame written starts a new mapping
    int64_t syncWritten_ = 0;
    int64_t syncPosition_ = 0;
    int64_t lastNotified_ = -1;     // input position of the last time notification, -1 none
};

} // namespace engine
