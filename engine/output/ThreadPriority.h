// Raising the calling thread's scheduling for audio, as desktop audio programs do: round-robin
// real-time scheduling at a modest priority where the process may set it itself (RLIMIT_RTPRIO
// or CAP_SYS_NICE); else the same from RealtimeKit on the system bus, which grants it to the
// desktop's users, or at least a higher nice level from it; else the thread stays as it is.
// The kernel first gets a short RLIMIT_RTTIME, so that a real-time thread that spins without
// sleeping is stopped instead of holding a core.
#pragma once

#include <chrono>
#include <string>

namespace engine {

struct PriorityRaise {
    enum class How { RealTime, Nice, Normal } How = How::Normal;
    int Level = 0;     // RealTime: the SCHED_RR priority; Nice: the nice level
    std::string Why;   // Normal: why not
};

// priority: the real-time priority asked for (less where the process is allowed less);
// busTimeout: how long each call to RealtimeKit may take.
PriorityRaise RaiseThreadPriority(int priority, std::chrono::milliseconds busTimeout);

} // namespace engine
