// An output to a real sound device or sound server, which can be missing, fail, or go away while
// it plays. The fallback output drives these and stands the null output in for a lost one.
#pragma once

#include "AudioOutput.h"

#include <string>

namespace engine {

// How a sound server's stream names the program, in the desktop's mixer and its lists.
struct StreamIdentity {
    std::string Application = "Quillo";
    std::string Icon = "org.quillo.Quillo";
};

class DeviceOutput : public AudioOutput {
public:
    // Why the device was lost since Open ("ALSA device pulse: Input/output error"); empty while
    // it plays.
    virtual std::string LostReason() = 0;
    // After a failed Open: true when there was no such device or server at all, so that another
    // one may be tried in its place; false when it is there but failed or does not answer.
    virtual bool Missing() const { return false; }
    // Opens as Open does, but waits for the device no longer than a moment, so that a caller
    // may try it again and again while something else plays. False for a device that cannot be
    // tried without waiting: it is tried at the next Open.
    virtual bool TryAgain(const AudioFormat& /*format*/, std::string& /*error*/) { return false; }
    // Whether the device has played audio since Open: it took some and moved on.
    virtual bool Played() = 0;
};

} // namespace engine
