#include "PlayingPosition.h"

#include "engine/XaudioPlayer.h"

#include <algorithm>

namespace {

using Clock = std::chrono::steady_clock;

// Time codes come when the shown second or the slider's position changes, a second apart at
// most: the position is carried on no further than a little beyond that.
constexpr std::chrono::microseconds kCarryLimit(1100000);

} // namespace

void TPlayingPosition::Seeked(uint64_t position)
{
    seekTarget_ = position;
    seekAt_ = Clock::now();
}

void TPlayingPosition::Resumed()
{
    resumedAt_ = Clock::now();
}

uint64_t TPlayingPosition::Position(const TXaudioPlayer& player, bool playing, uint64_t length) const
{
    uint64_t position = seekTarget_;
    Clock::time_point at = seekAt_;
    if (player.InputTimeAt() > at) {
        position = player.InputTime() * 10000;
        at = player.InputTimeAt();
    }
    if (playing) {
        const auto since = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - std::max(at, resumedAt_));
        position += uint64_t(std::clamp(since, std::chrono::microseconds(0), kCarryLimit).count());
    }
    return length > 0 ? std::min(position, length) : position;
}
