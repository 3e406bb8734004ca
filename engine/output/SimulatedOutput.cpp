#include "SimulatedOutput.h"

#include "Gain.h"

#include <algorithm>

namespace engine {

SimulatedOutput::SimulatedOutput(std::unique_ptr<PcmSink> sink, std::shared_ptr<Clock> clock)
    : sink_(std::move(sink)), clock_(std::move(clock))
{
}

bool SimulatedOutput::Open(const AudioFormat& format, std::string& error)
{
    if (open_)
        Close();
    if (!sink_->Open(format, error))
        return false;
    format_ = format;
    capacity_ = size_t(TimeToFrames(kBufferTime, format.Rate));
    ring_.Reset(clock_ ? capacity_ : 0, size_t(format.Channels));
    scaled_.assign(capacity_ * size_t(format.Channels), 0);
    left_ = Countdown();
    left_.SetRate(format.Rate);
    open_ = true;
    return true;
}

int64_t SimulatedOutput::settle()
{
    if (!clock_)
        return 0;
    const int64_t now = clock_->NowNs();
    // What ran out while nothing was queued is not played: the device waits for more.
    playOut(ring_.Fill() - size_t(left_.Left(now)));
    return now;
}

void SimulatedOutput::playOut(size_t frames)
{
    const size_t channels = size_t(format_.Channels);
    while (frames > 0) {
        const size_t n = std::min(frames, capacity_);
        ring_.Peek(scaled_.data(), n);
        ApplyGain(scaled_.data(), scaled_.data(), n * channels, gain_);
        ring_.Consume(n);
        frames -= n;
        if (sink_->Failure().empty())
            sink_->Write(scaled_.data(), n);
    }
}

size_t SimulatedOutput::Write(const int16_t* pcm, size_t frames)
{
    if (!open_ || !sink_->Failure().empty())
        return 0;
    if (clock_) {
        const int64_t now = settle();
        const size_t n = ring_.Push(pcm, std::min(frames, capacity_ - size_t(left_.Left(now))));
        left_.Add(int64_t(n), now);
        return n;
    }
    // Audible at once: to the sink at once, in pieces the size of the buffer.
    const size_t channels = size_t(format_.Channels);
    for (size_t done = 0; done < frames;) {
        const size_t n = std::min(frames - done, std::max<size_t>(capacity_, 1));
        ApplyGain(pcm + done * channels, scaled_.data(), n * channels, gain_);
        if (!sink_->Write(scaled_.data(), n))
            return 0;
        done += n;
    }
    return frames;
}

bool SimulatedOutput::SetVolume(double volume)
{
    // What played before the change keeps the old volume.
    if (open_)
        settle();
    gain_ = float(volume > 0 ? std::min(volume, 1.0) : 0.0);
    return true;
}

size_t SimulatedOutput::Delay()
{
    return size_t(left_.Left(settle()));
}

void SimulatedOutput::Pause(bool on)
{
    left_.Hold(on, settle());
}

void SimulatedOutput::Drop()
{
    const int64_t now = settle();
    // This thread is the consumer too: it lets the dropped frames go at once, so their room is free.
    ring_.Drop();
    ring_.Consume(0);
    left_.Hold(false, now);
    left_.Set(0, now);
}

void SimulatedOutput::Close()
{
    if (!open_)
        return;
    // What it still holds counts as played out, as after a drain.
    settle();
    playOut(ring_.Fill());
    sink_->Close();
    open_ = false;
    left_ = Countdown();
}

std::optional<std::chrono::nanoseconds> SimulatedOutput::TimeUntilSpace(size_t frames)
{
    if (!clock_ || !open_)
        return std::chrono::nanoseconds(0);
    if (clock_->IsVirtual() || left_.Held())
        return std::nullopt;
    const int64_t now = settle();
    const int64_t most = int64_t(capacity_ - std::min(frames, capacity_));   // what may be left then
    if (left_.Left(now) <= most)
        return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(left_.ReachesAt(most) - now);
}

} // namespace engine
