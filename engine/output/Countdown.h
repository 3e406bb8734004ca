// Frames and time at a sample rate, and the frames a device still has to play: counted once,
// as of a moment, and counting down at the rate from then on unless held.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace engine {

constexpr int64_t kNsPerSecond = 1'000'000'000;

// The whole frames that play in ns (0 or more) at rate; split so that days of audio do not overflow.
constexpr int64_t NsToFrames(int64_t ns, long rate)
{
    if (ns <= 0 || rate <= 0)
        return 0;
    return ns / kNsPerSecond * rate + ns % kNsPerSecond * rate / kNsPerSecond;
}

// How long frames take to play at rate.
constexpr std::chrono::nanoseconds FramesToTime(int64_t frames, long rate)
{
    if (rate <= 0)
        return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(frames / rate * kNsPerSecond + frames % rate * kNsPerSecond / rate);
}

constexpr int64_t FramesToNs(int64_t frames, long rate) { return FramesToTime(frames, rate).count(); }

// The whole frames that play in time at rate.
constexpr int64_t TimeToFrames(std::chrono::nanoseconds time, long rate) { return NsToFrames(time.count(), rate); }

// What is left at now of frames counted at since and played on at rate ever since.
constexpr int64_t FramesLeft(int64_t frames, int64_t since, int64_t now, long rate)
{
    return std::max<int64_t>(0, frames - NsToFrames(now - since, rate));
}

// Frames still to play: set as of a moment, counting down at the rate from then on unless held.
// Frames added to a count that has not run out count down with it, so no part of a frame is lost
// between readings.
class Countdown {
public:
    void SetRate(long rate) { rate_ = rate; }
    long Rate() const { return rate_; }

    // frames are left as of now.
    void Set(int64_t frames, int64_t now)
    {
        frames_ = std::max<int64_t>(0, frames);
        since_ = now;
    }
    // frames more are to play after what is left.
    void Add(int64_t frames, int64_t now)
    {
        if (Left(now) == 0)
            Set(frames, now);
        else
            frames_ += frames;
    }
    int64_t Left(int64_t now) const { return held_ ? frames_ : FramesLeft(frames_, since_, now, rate_); }
    // Stops the count (on) where it is at now, or lets it run on from now.
    void Hold(bool on, int64_t now)
    {
        if (on == held_)
            return;
        Set(Left(now), now);
        held_ = on;
    }
    bool Held() const { return held_; }
    // While it runs: the first moment at which no more than frames are left.
    int64_t ReachesAt(int64_t frames) const
    {
        const int64_t toPlay = frames_ - frames;
        if (toPlay <= 0 || rate_ <= 0)
            return since_;
        const int64_t ns = FramesToNs(toPlay, rate_);
        return since_ + (NsToFrames(ns, rate_) < toPlay ? ns + 1 : ns);
    }

private:
    long rate_ = 0;
    int64_t frames_ = 0;
    int64_t since_ = 0;
    bool held_ = false;
};

} // namespace engine
