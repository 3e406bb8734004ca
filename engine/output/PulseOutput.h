// The PulseAudio output: one playback stream to a PulseAudio server, the sound server of desktops
// without PipeWire. The stream names the program as the PipeWire output's does (application
// name and icon, media role music, the track's title), so the desktop's mixer lists it.
//
// Write queues audio in a buffer of the output's own; whenever the server asks for audio (on
// libpulse's thread loop) and after each Write, what is queued moves into the stream. The stream
// holds a long buffer and is asked to refill it seldom, so that both the server and Quillo wake
// about once in two seconds; the stream's volume is applied by the server as it mixes, so a
// change is heard at once however much is buffered. Pause corks the stream, Drop flushes it.
//
// What the server holds counts down from the server's last word on it (asked for at a start, a
// cork, a flush, a run dry and every few seconds while it plays), and stands still while the
// stream is corked or waits for its start. The server lost (the context's or the stream's
// failure, or no answer within kAnswerTime to a question asked once it said nothing for
// kStallTime) loses the output: LostReason says why, and the attention call tells the engine.
#pragma once

#include "DeviceOutput.h"
#include "engine/Clock.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace engine {

class PulseOutput : public DeviceOutput {
public:
    using Identity = StreamIdentity;

    static constexpr std::chrono::milliseconds kOpenWait{1000};
    // How long TryAgain waits for the server: the engine's thread takes its next command within
    // a tenth of a second. A server that answers later is taken at the next try.
    static constexpr std::chrono::milliseconds kRetryWait{40};
    // What the server holds for the stream, and how much room it waits for before asking for
    // more. The server lets the sink render the buffer less twice the refill ahead: 2 s, as much
    // as sinks take (a null sink's block, ALSA's usual buffer). The server wakes the loop thread
    // once for each block the sink renders, so it wakes about every 2 s, as it does paplay.
    // The stream's volume, a cork and a flush rewind what the sink rendered: they are heard at once.
    static constexpr std::chrono::milliseconds kServerBuffer{4000};
    static constexpr std::chrono::milliseconds kRefill{1000};
    // What the server waits for before it starts the stream, at first and after running dry:
    // more than a sink that renders ahead takes at once, so that it does not run dry at the start.
    static constexpr std::chrono::milliseconds kStartFill{2000};
    // The output's own buffer, which the engine fills when it wakes: more than the server asks
    // for at a time (a block and what played meanwhile), so that the loop thread answers each
    // request on its own.
    static constexpr std::chrono::milliseconds kBufferTime{3000};
    // While the stream plays, the server speaks about every 2 s (a block the sink rendered):
    // after kStallTime without a word from it the server is asked where the stream stands, and
    // a server that does not answer within kAnswerTime is lost.
    static constexpr std::chrono::milliseconds kStallTime{2500};
    static constexpr std::chrono::milliseconds kAnswerTime{1000};
    // How old the server's word on what it holds grows while the stream plays.
    static constexpr std::chrono::milliseconds kResync{5000};

    // clock: the time the count of what the server holds and the watchdog go by.
    PulseOutput(Identity identity, std::shared_ptr<Clock> clock);
    ~PulseOutput() override;

    // Fails at once while the server that did not answer an earlier Open still does not.
    bool Open(const AudioFormat& format, std::string& error) override;
    bool TryAgain(const AudioFormat& format, std::string& error) override;
    size_t Write(const int16_t* pcm, size_t frames) override;
    size_t Delay() override;
    size_t Buffered() override;
    void Pause(bool on) override;
    void Drop() override;
    void Drain() override;
    void Close() override;
    std::optional<std::chrono::nanoseconds> TimeUntilSpace(size_t frames) override;
    void SetAttention(std::function<void()> call) override;
    void SetTitle(const std::string& title) override;
    // The stream's (sink input's) volume: the server scales the audio, and the desktop's mixer
    // shows and changes it. Quillo sets it only when asked to; a new stream starts at the volume
    // and mute the last one had.
    bool SetVolume(double volume) override;
    bool AppliesVolume() override { return true; }
    // The stream's loudest channel (the amplitude), and its mute.
    std::optional<double> Volume() override;
    bool Muted() override;

    std::string LostReason() override;
    bool Played() override;
    bool Missing() const override { return missing_; }

    // The volume (the amplitude) and mute a new stream starts at.
    struct Level {
        double Volume = 1.0;
        bool Mute = false;
    };

private:
    class Connection;

    bool open(const AudioFormat& format, std::string& error, std::chrono::milliseconds wait);

    Identity identity_;
    std::shared_ptr<Clock> clock_;
    std::function<void()> attention_;
    std::string title_;
    std::optional<Level> carried_;
    std::unique_ptr<Connection> connection_;
    // The connection of an Open that the server did not answer in time, kept to see whether it
    // answers later; while it does not, Open fails at once.
    std::unique_ptr<Connection> left_;
    bool missing_ = false;
};

} // namespace engine
