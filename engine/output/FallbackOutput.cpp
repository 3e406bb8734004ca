#include "FallbackOutput.h"

#include <algorithm>
#include <utility>

namespace engine {

FallbackOutput::FallbackOutput(std::vector<std::unique_ptr<DeviceOutput>> devices, std::function<void(const std::string&)> log)
    : devices_(std::move(devices)),
      null_(std::make_unique<SimulatedOutput>(std::make_unique<NullSink>(), std::make_shared<MonotonicClock>())),
      log_(std::move(log))
{
}

bool FallbackOutput::Open(const AudioFormat& format, std::string& error)
{
    format_ = format;
    null_->Close();
    carried_ = 0;
    device_ = nullptr;
    // A device lost earlier that is not there yet stays the one to try.
    DeviceOutput* const lost = std::exchange(retry_, nullptr);
    std::string why;
    for (const auto& device : devices_) {
        why.clear();
        if (device->Open(format, why)) {
            device_ = device.get();
            standingIn_ = false;
            return true;
        }
        if (!device->Missing()) {
            retry_ = device.get();
            break;
        }
    }
    if (!retry_)
        retry_ = lost;
    standIn(why);
    return null_->Open(format, error);
}

size_t FallbackOutput::Write(const int16_t* pcm, size_t frames)
{
    AudioOutput& out = current();
    return standingIn_ && carriedLeft() > 0 ? 0 : out.Write(pcm, frames);
}

size_t FallbackOutput::Delay()
{
    const size_t delay = current().Delay();
    return standingIn_ ? delay + carriedLeft() : delay;
}

size_t FallbackOutput::Buffered()
{
    const size_t buffered = current().Buffered();
    return standingIn_ ? buffered + carriedLeft() : buffered;
}

void FallbackOutput::Pause(bool on)
{
    AudioOutput& out = current();
    if (standingIn_) {
        carried_ = carriedLeft();
        carriedAt_ = clock_.NowNs();
        carryPaused_ = on;
    }
    out.Pause(on);
}

void FallbackOutput::Drop()
{
    carried_ = 0;
    current().Drop();
}

void FallbackOutput::Drain()
{
    current().Drain();
}

void FallbackOutput::Close()
{
    for (const auto& device : devices_)
        device->Close();
    device_ = nullptr;
    null_->Close();
    carried_ = 0;
}

bool FallbackOutput::OpenAfter(const AudioFormat& format)
{
    if (&current() != device_ || !device_->OpenAfter(format))
        return false;
    format_ = format;
    return true;
}

std::optional<std::chrono::nanoseconds> FallbackOutput::TimeUntilSpace(size_t frames)
{
    const auto space = current().TimeUntilSpace(frames);
    const size_t carried = standingIn_ ? carriedLeft() : 0;
    if (carried == 0 || !space)
        return space;
    if (carryPaused_)
        return std::nullopt;
    return std::max(*space, std::chrono::nanoseconds(int64_t(carried) * 1'000'000'000 / format_.Rate + 1));
}

bool FallbackOutput::StandingIn()
{
    current();
    return standingIn_;
}

bool FallbackOutput::TryDeviceAgain()
{
    current();
    if (!standingIn_ || !retry_)
        return false;
    std::string why;
    if (!retry_->TryAgain(format_, why))
        return false;
    device_ = std::exchange(retry_, nullptr);
    standingIn_ = false;
    null_->Close();
    carried_ = 0;
    return true;
}

void FallbackOutput::SetAttention(std::function<void()> call)
{
    for (const auto& device : devices_)
        device->SetAttention(call);
}

void FallbackOutput::SetTitle(const std::string& title)
{
    for (const auto& device : devices_)
        device->SetTitle(title);
}

bool FallbackOutput::SetVolume(double volume)
{
    for (const auto& device : devices_)
        device->SetVolume(volume);
    null_->SetVolume(volume);
    return AppliesVolume();
}

bool FallbackOutput::AppliesVolume()
{
    return current().AppliesVolume();
}

std::optional<double> FallbackOutput::Volume()
{
    if (&current() != device_)
        return std::nullopt;
    return device_->Volume();
}

AudioOutput& FallbackOutput::current()
{
    if (!standingIn_ && device_) {
        if (told_ && device_->Played())
            told_ = false;
        const std::string lost = device_->LostReason();
        if (lost.empty())
            return *device_;
        carried_ = int64_t(device_->Delay());
        carriedAt_ = clock_.NowNs();
        carryPaused_ = false;
        device_->Close();
        retry_ = std::exchange(device_, nullptr);
        standIn(lost);
        std::string ignored;
        null_->Open(format_, ignored);
    }
    return *null_;
}

void FallbackOutput::standIn(const std::string& why)
{
    standingIn_ = true;
    if (!told_)
        log_(why + "; playing silently through the null output");
    told_ = true;
}

size_t FallbackOutput::carriedLeft() const
{
    if (carried_ <= 0 || carryPaused_)
        return size_t(std::max<int64_t>(carried_, 0));
    const int64_t played = (clock_.NowNs() - carriedAt_) * format_.Rate / 1'000'000'000;
    return size_t(std::max<int64_t>(0, carried_ - played));
}

} // namespace engine
