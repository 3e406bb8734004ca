// When an ALSA device counts as lost, from what its device thread sees of it over time: it
// stood still with audio in it for the limit, or it kept needing recovery for the limit without
// moving (a plugin whose sound server is gone fails every call, each recovery on its own fine).
// Fed with clock readings, so the rule runs on any clock.
#pragma once

#include "Countdown.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace engine {

class DeviceStall {
public:
    // A sound server stands a stream still for over a second when another client arrives at a
    // low latency: a device is given up only after it has stood still longer than that.
    static constexpr std::chrono::milliseconds kLeast{1500};

    // The limit for a device that plays in pieces of period frames: a whole piece passes between
    // two moves, more when a sound server is late, so never less than two pieces.
    static int64_t LimitNs(size_t periodFrames, long rate)
    {
        return std::max<int64_t>(std::chrono::nanoseconds(kLeast).count(), 2 * FramesToNs(int64_t(periodFrames), rate));
    }

    explicit DeviceStall(int64_t limitNs = std::chrono::nanoseconds(kLeast).count()) : limit_(limitNs) {}

    int64_t Limit() const { return limit_; }

    // A look at the device at now: its play position, and whether it is to move (it runs with
    // audio in it). False once it has stood still for the limit.
    bool Looked(int64_t position, bool toMove, int64_t now)
    {
        if (!toMove) {
            mark_ = -1;
            return true;
        }
        if (position != mark_) {
            moved_ = moved_ || mark_ >= 0;
            mark_ = position;
            markAt_ = now;
            return true;
        }
        return now - markAt_ < limit_;
    }
    // The device was prepared afresh (a drop, a pause that drops, a recovery): its position
    // counts from nothing again.
    void Restart() { mark_ = -1; }

    // A call failed at now and the device needs recovery; ranDry: it failed because the device
    // played out all it held (an underrun). True when it is the first since the last round that
    // went well: the trouble counts from then, or, unless it ran dry, from when the device was
    // last seen moving if it was playing. A device in trouble again waits a moment first.
    bool Failed(int64_t now, bool ranDry)
    {
        if (inTrouble_)
            return false;
        inTrouble_ = true;
        troubleSince_ = mark_ >= 0 && !ranDry ? markAt_ : now;
        return true;
    }
    // In trouble for the limit at now: the device is lost.
    bool GivesUp(int64_t now) const { return inTrouble_ && now - troubleSince_ >= limit_; }
    // A round went without a recovery.
    void Fine() { inTrouble_ = false; }

    // Whether the device has moved since it opened.
    bool Moved() const { return moved_; }
    // When the device counts as lost unless it moves by then; nullopt while it is not to move.
    std::optional<int64_t> LostAt() const
    {
        if (mark_ < 0)
            return std::nullopt;
        return markAt_ + limit_;
    }
    // When to look at a device that is to move, looked at now, at the latest: a device stops
    // some time after it was last seen moving, so it is looked at twice within the limit, and
    // found lost at most half the limit late.
    std::optional<int64_t> LookBy(int64_t now) const
    {
        if (mark_ < 0)
            return std::nullopt;
        return std::min(markAt_ + limit_, now + limit_ / 2);
    }

private:
    int64_t limit_;
    int64_t mark_ = -1;       // the play position last seen moving, at markAt_; -1: not watched
    int64_t markAt_ = 0;
    bool inTrouble_ = false;   // the device needs recovery, since troubleSince_
    int64_t troubleSince_ = 0;
    bool moved_ = false;
};

} // namespace engine
