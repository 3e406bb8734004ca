// Where the input plays, in microseconds, for the slider's steps, its spoken value and the
// desktop's media controls alike: the engine's last time code, carried on by the time since while
// playing (at most as far as the next time code is due, and never from before the last Play); a
// seek's target until a later time code arrives; never past the length. Nothing runs on a timer:
// it is computed when asked.
#pragma once

#include <chrono>
#include <cstdint>

class TXaudioPlayer;

class TPlayingPosition {
public:
    // A new input was opened: it starts at 0.
    void Opened() { Seeked(0); }
    // A seek to position was sent.
    void Seeked(uint64_t position);
    uint64_t SeekTarget() const { return seekTarget_; }
    // Play was sent after a pause: the position carries on from now, not from the pause's time
    // code, until the engine's time code of the start arrives.
    void Resumed();

    // Of the input player plays; length 0: not measured yet, no limit.
    uint64_t Position(const TXaudioPlayer& player, bool playing, uint64_t length) const;

private:
    uint64_t seekTarget_ = 0;
    std::chrono::steady_clock::time_point seekAt_;
    std::chrono::steady_clock::time_point resumedAt_;
};
