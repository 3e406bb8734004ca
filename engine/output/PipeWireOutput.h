// The PipeWire output: one playback stream to the PipeWire server, the sound server of today's
// desktops. The stream names the program (application name and icon, media role Music, the
// track's title), so the desktop's sound settings list it, and asks for the track's rate
// (node.rate), so that a desktop that allows that rate runs its graph at it.
//
// Write queues audio in a buffer of the output's own; the stream's process call, on PipeWire's
// data thread, takes from it each cycle of the server's graph, in the stream's own format (the
// stream's converter does the format work once, for the graph). The stream asks for a long
// cycle, so that the data thread wakes seldom. The engine's calls never wait for the server,
// except Open, for at most kOpenWait. A stream that is not asked for audio for kStallTime
// asks the server whether it still answers (a sync of its core): while it does, the stream
// waits for its sink, however long that takes to wake, and the time waits with it. The server
// lost (the core's error, a disconnect, no answer within kAnswerTime) loses the output:
// LostReason says why, and the attention call tells the engine at once. PipeWire's own
// messages are kept off stderr.
//
// A change of format opens a second stream beside the first while that one plays its tail
// (OpenAfter): the new stream starts its audio within the graph's cycle in which the old one
// runs out, and the old one goes once the server has played it.
#pragma once

#include "DeviceOutput.h"
#include "engine/Clock.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {

class PipeWireOutput : public DeviceOutput {
public:
    using Identity = StreamIdentity;

    static constexpr std::chrono::milliseconds kOpenWait{1000};
    // How long TryAgain waits for the server: the engine's thread takes its next command
    // within a tenth of a second. A server that answers later is taken at the next try.
    static constexpr std::chrono::milliseconds kRetryWait{40};
    // The server runs a cycle every few tens of milliseconds: a stream not asked for audio for
    // this long asks whether the server still answers, and again as long as it waits.
    static constexpr std::chrono::milliseconds kStallTime{750};
    // A server that does not answer within this is lost; one frozen for less comes back.
    static constexpr std::chrono::milliseconds kAnswerTime{1000};
    // The output's own buffer: the engine, waking once a second, fills it for the second to come.
    static constexpr std::chrono::milliseconds kBufferTime{1500};
    // The cycle the stream asks the server for; the server keeps it within its own bounds.
    static constexpr std::chrono::milliseconds kCycleTime{170};

    // clock: the time the stall and answer rules and the server's count of frames go by.
    PipeWireOutput(Identity identity, std::shared_ptr<Clock> clock);
    ~PipeWireOutput() override;

    // Fails at once while the server that did not answer an earlier Open still does not.
    bool Open(const AudioFormat& format, std::string& error) override;
    // Keeps its threads while no server is there, so that the next try starts at once.
    bool TryAgain(const AudioFormat& format, std::string& error) override;
    size_t Write(const int16_t* pcm, size_t frames) override;
    size_t Delay() override;
    size_t Buffered() override;
    void Pause(bool on) override;
    void Drop() override;
    // What is queued is the end: the server is fed silence behind it, so that it plays it all.
    void Drain() override;
    void Close() override;
    bool OpenAfter(const AudioFormat& format) override;
    std::optional<std::chrono::nanoseconds> TimeUntilSpace(size_t frames) override;
    void SetAttention(std::function<void()> call) override;
    void SetTitle(const std::string& title) override;
    // The stream's own channel volumes: the server scales the audio, and the desktop's sound
    // settings show the volume and may change it. Quillo sets it only when asked to; from then
    // on a new stream starts at the volume and mute the last one had, else the session manager
    // gives it the one it remembers.
    bool SetVolume(double volume) override;
    bool AppliesVolume() override { return true; }
    // As the stream's Props say: its master volume times its loudest channel, and its mute.
    std::optional<double> Volume() override;
    bool Muted() override;

    std::string LostReason() override;
    bool Played() override;
    bool Missing() const override { return missing_; }

private:
    class Loop;
    class Stream;

    // Makes the loop, connects; without a server, keeps no thread unless keep.
    bool open(const AudioFormat& format, std::string& error, std::chrono::milliseconds wait, bool keep);
    // With the loop made: connects a stream and waits for the server's answer for at most
    // wait. A stream that the server answered after an earlier wait ran out is taken as it is.
    bool connect(const AudioFormat& format, std::string& error, std::chrono::milliseconds wait);
    // With the thread loop's lock held: stream, which the server answered, plays from now on.
    bool adopt(std::unique_ptr<Stream> stream, std::string& error);
    // The stream a new format followed goes once the server has played it, or at once (now).
    void retireLeader(bool now);
    // Frames of the stream before, counted in the rate of the one that follows it.
    size_t leaderFrames(int64_t frames) const;

    Identity identity_;
    std::shared_ptr<Clock> clock_;
    std::function<void()> attention_;
    std::string title_;
    // The channel volumes and mute a new stream starts at, once Quillo has set the volume.
    struct Level {
        std::vector<float> Channels;
        bool Mute = false;
    };
    bool asked_ = false;
    std::optional<Level> carried_;
    std::unique_ptr<Loop> loop_;
    std::unique_ptr<Stream> stream_;
    // After OpenAfter: the stream of the format before, while it plays out.
    std::unique_ptr<Stream> leader_;
    // The stream of an Open that the server did not answer in time, kept to see whether it
    // answers later; while it does not, Open fails at once.
    std::unique_ptr<Stream> left_;
    bool missing_ = false;
};

} // namespace engine
