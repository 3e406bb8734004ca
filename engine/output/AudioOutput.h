// The sound output the engine writes to. Every verb returns at once; the engine thread is the
// only caller. Audio is interleaved signed 16-bit PCM.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace engine {

struct AudioFormat {
    long Rate = 0;
    int Channels = 0;
    bool operator==(const AudioFormat&) const = default;
};

class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    // Opens for format; false with a reason in error when it cannot.
    virtual bool Open(const AudioFormat& format, std::string& error) = 0;
    // Queues up to frames frames; never blocks longer than one period; returns the frames taken.
    virtual size_t Write(const int16_t* pcm, size_t frames) = 0;
    // Frames written but not yet audible.
    virtual size_t Delay() = 0;
    // The part of Delay the output still has to play from its own buffers: less than Delay by
    // what a sound server holds beyond them. When it runs out the output runs dry.
    virtual size_t Buffered() { return Delay(); }
    // Halts (true) or resumes (false) playback; what is queued stays.
    virtual void Pause(bool on) = 0;
    // Discards what is queued; a paused output is no longer paused.
    virtual void Drop() = 0;
    // Starts playing out what is queued, even less than a period, without waiting; Delay falls to 0.
    virtual void Drain() = 0;
    // Closes the device at once; the next Open may take another format.
    virtual void Close() = 0;
    // Opens for another format while what is queued of the one open now still plays: what is
    // written from now on is heard right after it, without waiting for a device or stream to
    // start. False, with nothing changed, where the output cannot: then the old audio plays out
    // and the output is closed and opened anew.
    virtual bool OpenAfter(const AudioFormat& /*format*/) { return false; }
    // How long until Write can take frames more when nothing else happens; nullopt when time
    // moves only when someone else says so (a virtual clock) or never (paused).
    virtual std::optional<std::chrono::nanoseconds> TimeUntilSpace(size_t frames) = 0;
    // Why the output cannot take audio any more (a file that cannot be written); empty while it
    // can. Write takes nothing then, and Open fails with the same reason.
    virtual std::string Failure() const { return {}; }
    // True while the output plays through a stand-in because its device failed or went away;
    // closing it and opening it again tries the device anew. Asks only: changes nothing.
    virtual bool StandingIn() { return false; }
    // The step that acts on a loss: a device lost since the last call is closed, and the
    // stand-in plays in its place from now on, said once. The engine takes it once a round;
    // the verbs that act (Write, Pause, Drop, Drain, OpenAfter, TryDeviceAgain) take it themselves
    // first.
    virtual void HandOverIfLost() {}
    // While standing in for a device that was lost: tries that device again, waiting no longer
    // than a moment for it. True when it opened: from then on it plays what is written, and what
    // the stand-in held is gone (Delay falls to what the device holds).
    virtual bool TryDeviceAgain() { return false; }
    // A call the output makes, from any thread, when something changed that the engine should
    // see at once rather than at its next call: the device was lost. Set before the first Open.
    virtual void SetAttention(std::function<void()>) {}
    // The title of what plays, for a sound server that lists the programs playing.
    virtual void SetTitle(const std::string&) {}
    // Sets the volume (the amplitude, 0 to 1) a person asked for, of what it plays now and opens
    // later; above 0 it also ends a mute (a person asking for a loudness wants to hear it). True
    // when the output applies it itself (a sound server's stream volume), false when the samples
    // must carry it.
    virtual bool SetVolume(double /*amplitude*/) { return false; }
    // True when the output that plays now applies the volume itself, so that the samples go out
    // as decoded. Opening does not set the volume: a sound server's stream keeps the one the
    // desktop gave it.
    virtual bool AppliesVolume() { return false; }
    // The volume of what plays now as the output applies it (the amplitude, 0 to 1 or above
    // where a server amplifies; others, the desktop's mixer, may change it), kept while muted;
    // nullopt when it applies none or does not know it yet. A change is told through the
    // attention call.
    virtual std::optional<double> Volume() { return std::nullopt; }
    // Whether what plays now is muted (by the desktop's mixer), told like the volume.
    virtual bool Muted() { return false; }
};

} // namespace engine
