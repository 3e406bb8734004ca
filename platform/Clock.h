// The time base of the platform's caches: the monotonic clock for how long what they keep is
// trusted, and the wall clock that file times are stamped on; or a virtual clock that moves only
// when a test advances it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include <time.h>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Nanoseconds on a clock that never goes back.
    virtual int64_t SteadyNs() const = 0;
    // Nanoseconds since the epoch, as st_mtim and st_ctim count.
    virtual int64_t WallNs() const = 0;
};

class SystemClock final : public Clock {
public:
    int64_t SteadyNs() const override { return now(CLOCK_MONOTONIC); }
    int64_t WallNs() const override { return now(CLOCK_REALTIME); }

private:
    static int64_t now(clockid_t id)
    {
        timespec t;
        clock_gettime(id, &t);
        return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    }
};

// Starts at one second, with its wall time at the real time of its making; Advance moves both
// times alike.
class VirtualClock final : public Clock {
public:
    VirtualClock() : wallAtStart_(SystemClock().WallNs()) {}
    int64_t SteadyNs() const override { return steady_.load(); }
    int64_t WallNs() const override { return wallAtStart_ + (steady_.load() - kStart); }
    void Advance(std::chrono::nanoseconds d) { steady_ += d.count(); }

private:
    static constexpr int64_t kStart = 1'000'000'000;
    const int64_t wallAtStart_;
    std::atomic<int64_t> steady_{kStart};
};

} // namespace platform
