// The time base of the simulated outputs: the monotonic clock, or a virtual clock that moves
// only when a test advances it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace engine {

class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t NowNs() const = 0;
    // True when time moves only through Advance: nobody may wait for it to pass by itself.
    virtual bool IsVirtual() const = 0;
};

class MonotonicClock : public Clock {
public:
    int64_t NowNs() const override
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    bool IsVirtual() const override { return false; }
};

class VirtualClock : public Clock {
public:
    int64_t NowNs() const override { return now_.load(); }
    bool IsVirtual() const override { return true; }
    void Advance(std::chrono::nanoseconds d) { now_ += d.count(); }

private:
    std::atomic<int64_t> now_{0};
};

} // namespace engine
