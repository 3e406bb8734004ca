// The PulseAudio output: one playback stream to a PulseAudio server, the sound server of desktops
// without PipeWire. The stream names the program as the PipeWire output's does (application
// name and icon, media role music, the track's title), so the desktop's mixer lists it.
//
// Write queues audio in a buffer of the output's own; whenever the server asks for audio (on
// libpulse's thread loop) and after each Write, what is queued moves into the stream. The stream
// holds a long buffer and is asked to refill it seldom, so that both the server and Quillo wake
// only a few times a second; the stream's volume is applied by the server as it mixes, so a
// change is heard at once however much is buffered. Pause corks the stream, Drop flushes it.
// The server lost (the context's or the stream's failure) loses the output: LostReason says
// why, and the attention call tells the engine at once.
#pragma once

#include "DeviceOutput.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace engine {

class PulseOutput : public DeviceOutput {
public:
    struct Identity {
        std::string Application = "Quillo";
        std::string Icon = "org.quillo.Quillo";
    };

    static constexpr std::chrono::milliseconds kOpenWait{1000};
    // What the server holds for the stream, and how much room it waits for before asking for
    // more: it asks about twice a second.
    static constexpr std::chrono::milliseconds kServerBuffer{2000};
    static constexpr std::chrono::milliseconds kRefill{500};
    // What the server waits for before it starts the stream, at first and after running dry.
    static constexpr std::chrono::milliseconds kStartFill{200};
    // The output's own buffer, which the engine fills when it wakes.
    static constexpr std::chrono::milliseconds kBufferTime{1500};

    explicit PulseOutput(Identity identity);
    ~PulseOutput() override;

    bool Open(const AudioFormat& format, std::string& error) override;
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
    // The stream's loudest channel, linear.
    std::optional<double> Volume() override;

    std::string LostReason() override;
    bool Played() override;
    bool Missing() const override { return missing_; }

private:
    class Connection;

    Identity identity_;
    std::function<void()> attention_;
    std::string title_;
    // The volume (linear) and mute a new stream starts at.
    struct Level {
        double Volume = 1.0;
        bool Mute = false;
    };
    std::optional<Level> carried_;
    std::unique_ptr<Connection> connection_;
    bool missing_ = false;
};

} // namespace engine
