#include "SimulatedOutput.h"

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
        queued_ = 0;   // ran dry: the device waits for more
        remainderNs_ = 0;
    } else {
        queued_ -= size_t(played);
        remainderNs_ = elapsed - played * 1'000'000'000 / format_.Rate;
    }
}

size_t SimulatedOutput::Write(const int16_t* pcm, size_t frames)
{
    if (!open_)
        return 0;
    if (clock_) {
        settle();
        frames = std::min(frames, capacity_ - queued_);
    }
    if (frames && !sink_->Write(pcm, frames))
        return 0;
    if (clock_)
        queued_ += frames;
    return frames;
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
    queued_ = 0;
    remainderNs_ = 0;
    paused_ = false;
}

void SimulatedOutput::Close()
{
    if (!open_)
        return;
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
