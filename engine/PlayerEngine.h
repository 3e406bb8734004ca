// The real engine: one thread that owns the decoder and the output.
//
// Threading: commands are queued under a mutex by the caller's thread and return at once; the
// engine thread takes them in batches, in order (of several seeks in a row only the newest is
// applied), and between two decoded frames. Notifications go out through the sink from the
// engine thread only, so they stay in order. The engine's state lives in a core that the engine
// thread holds as well, so an engine thread that does not end in time can be left behind.
//
// States (PlayerState): stopped, playing, paused, end of input. End of input is reported when the
// decoder has handed its last frame to the output and at most a quarter second of it is left to
// hear; the output stays open and keeps playing that tail, so the next input of the same format
// follows without a gap, and one of another format too where the output can open it to follow
// (AudioOutput::OpenAfter). A Stop in that state lets the tail play out before stopped is reported.
#pragma once

#include "output/AudioOutput.h"
#include "Clock.h"
#include "PlayerBackend.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace engine {

// Writes one line for stderr.
using EngineLog = std::function<void(const std::string&)>;

struct EngineOptions {
    // Makes the output, once, on the engine thread; log writes a line as Log does, until the
    // engine is gone. Empty: the output QUILLO_AUDIO names when the engine is made.
    std::function<std::unique_ptr<AudioOutput>(EngineLog log)> MakeOutput;
    // The virtual clock the output runs on, if any: AdvanceClock moves it.
    std::shared_ptr<VirtualClock> Clock;
    // Lines for stderr (an input that cannot be played, a missing sound device).
    EngineLog Log;
    // For tests of the start-up failures.
    EngineVersion Version = ExpectedEngineVersion;
    bool FailStart = false;
};

class PlayerEngine : public PlayerBackend {
public:
    // Inputs that cannot be played in a row, with nothing played between them, after which the
    // engine reports stopped instead of end of input.
    static constexpr int kMaxFailuresInRow = 10;
    // Time notifications per second of audio while playing, at most: one comes when the whole
    // second or the slider's position (one of kPositionSteps) changes.
    static constexpr int kTimeNotificationsPerSecond = 10;
    // The slider's thumb moves about a pixel every second of the 400 steps of a position (its
    // 209 pixels hold the thumb as well), so a position every second step moves it as smoothly
    // as one every step does, and a track of over 200 s needs no more than one a second.
    static constexpr int kPositionSteps = 200;

    explicit PlayerEngine(EngineOptions options = {});
    ~PlayerEngine() override;

    EngineVersion InterfaceVersion() const override { return version_; }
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
    void SetVolume(double volume) override;

    // Waits until every command sent is handled and the engine waits for time to pass.
    void WaitIdle();
    // Virtual clock only: moves time on by d in small steps, letting the engine catch up on each.
    void AdvanceClock(std::chrono::nanoseconds d);
    // The engine thread's kernel id (0 before Start).
    pid_t ThreadId() const;

    // How long destruction waits for the engine thread to end after Exit. An engine thread that
    // takes longer (a read from a network mount that stopped answering) is left to finish on
    // its own: from then on it sends no notification and writes no line.
    static constexpr std::chrono::milliseconds kExitWait{500};

private:
    class Core;

    EngineVersion version_;
    bool failStart_;
    std::shared_ptr<Core> core_;
    std::thread thread_;
};

} // namespace engine
