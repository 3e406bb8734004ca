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
    capacity_ = size_t(format.Rate * kBufferTime.count() / 1000);
    ring_.Reset(clock_ ? capacity_ : 0, size_t(format.Channels));
    scaled_.assign(capacity_ * size_t(format.Channels), 0);
    queued_ = 0;
    paused_ = false;
    settledNs_ = clock_ ? clock_->NowNs() : 0;
    remainderNs_ = 0;
    open_ = true;
    return true;
}

void SimulatedOutput::settle()
{
    if (!clock_)
        return;
    const int64_t now = clock_->NowNs();
    const int64_t elapsed = now - settledNs_ + remainderNs_;
    settledNs_ = now;
    if (paused_ || queued_ == 0) {
        remainderNs_ = 0;
        return;
    }
    const int64_t played = elapsed * format_.Rate / 1'000'000'000;
    if (played >= int64_t(queued_)) {
        playOut(queued_);
        queued_ = 0;   // ran dry: the device waits for more
        remainderNs_ = 0;
    } else {
        playOut(size_t(played));
        queued_ -= size_t(played);
        remainderNs_ = elapsed - played * 1'000'000'000 / format_.Rate;
    }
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
        settle();
        const size_t n = ring_.Push(pcm, std::min(frames, capacity_ - queued_));
        queued_ += n;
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
    settle();
    return queued_;
}

void SimulatedOutput::Pause(bool on)
{
    settle();
    paused_ = on;
}

void SimulatedOutput::Drop()
{
    settle();
    ring_.Clear();
    queued_ = 0;
    remainderNs_ = 0;
    paused_ = false;
}

void SimulatedOutput::Close()
{
    if (!open_)
        return;
    // What it still holds counts as played out, as after a drain.
    settle();
    playOut(queued_);
    sink_->Close();
    open_ = false;
    queued_ = 0;
}

std::optional<std::chrono::nanoseconds> SimulatedOutput::TimeUntilSpace(size_t frames)
{
    if (!clock_ || !open_)
        return std::chrono::nanoseconds(0);
    if (clock_->IsVirtual() || paused_)
        return std::nullopt;
    settle();
    const size_t space = capacity_ - queued_;
    if (space >= frames)
        return std::chrono::nanoseconds(0);
    const int64_t need = int64_t(std::min(frames, capacity_) - space);
    return std::chrono::nanoseconds(need * 1'000'000'000 / format_.Rate - remainderNs_ + 1);
}

} // namespace engine
