/*
 * Routes each call either to the real device that opened or to a silent simulated output that
 * keeps time while no device plays. playing() picks between them from device_ and standingIn_, and
 * calls that act on the audio first run HandOverIfLost, so that a lost device is swapped out
 * before use. The swap puts the lost device's unplayed frames in carried_, which adds to the delay
 * and holds back new audio until it runs out.
 */
#include "FallbackOutput.h"

#include <algorithm>
#include <utility>

namespace engine {

// null_ is declared before clock_ in the class, so it gets its copy of clock before the last
// initialiser moves the pointer away.
FallbackOutput::FallbackOutput(std::vector<std::unique_ptr<DeviceOutput>> devices, std::function<void(const std::string&)> log,
                               std::shared_ptr<Clock> clock)
    : devices_(std::move(devices)), null_(std::make_unique<SimulatedOutput>(std::make_unique<NullSink>(), clock)),
      log_(std::move(log)), clock_(std::move(clock))
{
}

bool FallbackOutput::Open(const AudioFormat& format, std::string& error)
{
    format_ = format;
    null_->Close();
    carried_ = Countdown();
    carried_.SetRate(format.Rate);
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
        // A device that is there but fails ends the search, even with others left in the list;
        // only a missing one lets the next be tried.
        if (!device->Missing()) {
            retry_ = device.get();
            break;
        }
    }
    if (!retry_)
        retry_ = lost;
    // why holds the reason of the last device tried. The result is then the null output's own, so
    // Open can succeed with no device at all.
    standIn(why);
    return null_->Open(format, error);
}

size_t FallbackOutput::Write(const int16_t* pcm, size_t frames)
{
    HandOverIfLost();
    return standingIn_ && carriedLeft() > 0 ? 0 : playing().Write(pcm, frames);
}

size_t FallbackOutput::Delay()
{
    const size_t delay = playing().Delay();
    return standingIn_ ? delay + carriedLeft() : delay;
}

size_t FallbackOutput::Buffered()
{
    const size_t buffered = playing().Buffered();
    return standingIn_ ? buffered + carriedLeft() : buffered;
}

void FallbackOutput::Pause(bool on)
{
    HandOverIfLost();
    carried_.Hold(on, clock_->NowNs());
    playing().Pause(on);
}

void FallbackOutput::Drop()
{
    HandOverIfLost();
    carried_.Set(0, clock_->NowNs());
    playing().Drop();
}

void FallbackOutput::Drain()
{
    HandOverIfLost();
    playing().Drain();
}

void FallbackOutput::Close()
{
    for (const auto& device : devices_)
        device->Close();
    device_ = nullptr;
    null_->Close();
    carried_.Set(0, clock_->NowNs());
}

bool FallbackOutput::OpenAfter(const AudioFormat& format)
{
    HandOverIfLost();
    // While the null output plays, playing() is never equal to device_, even when device_ is null,
    // so the call on device_ is reached only with a real device.
    if (&playing() != device_ || !device_->OpenAfter(format))
        return false;
    format_ = format;
    return true;
}

std::optional<std::chrono::nanoseconds> FallbackOutput::TimeUntilSpace(size_t frames)
{
    const auto space = playing().TimeUntilSpace(frames);
    const size_t carried = standingIn_ ? carriedLeft() : 0;
    if (carried == 0 || !space)
        return space;
    if (carried_.Held())
        return std::nullopt;
    // With 480 carried frames at 48000 Hz the wait is at least 10 ms and a nanosecond, even if the
    // null output has room now, because Write takes nothing before then.
    return std::max(*space, FramesToTime(int64_t(carried), format_.Rate) + std::chrono::nanoseconds(1));
}

bool FallbackOutput::StandingIn()
{
    return standingIn_ || (device_ && !device_->LostReason().empty());
}

bool FallbackOutput::TryDeviceAgain()
{
    HandOverIfLost();
    if (!standingIn_ || !retry_)
        return false;
    std::string why;
    // A failed try changes nothing here: the null output plays on and retry_ stays for the next
    // attempt.
    if (!retry_->TryAgain(format_, why))
        return false;
    device_ = std::exchange(retry_, nullptr);
    standingIn_ = false;
    null_->Close();
    carried_.Set(0, clock_->NowNs());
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
    return playing().AppliesVolume();
}

std::optional<double> FallbackOutput::Volume()
{
    if (&playing() != device_)
        return std::nullopt;
    return device_->Volume();
}

bool FallbackOutput::Muted()
{
    return &playing() == device_ && device_->Muted();
}

// What the lost device still held goes on counting down before the null output takes audio.
void FallbackOutput::HandOverIfLost()
{
    if (standingIn_ || !device_)
        return;
    // This comes before the loss check, so that a device which played and then went away gets its
    // reason logged.
    if (told_ && device_->Played())
        told_ = false;
    const std::string lost = device_->LostReason();
    if (lost.empty())
        return;
    const int64_t now = clock_->NowNs();
    carried_.Hold(false, now);
    // Delay is read before Close, since a closed device may no longer know what it held:
    // PipeWireOutput reports 0 without a stream.
    carried_.Set(int64_t(device_->Delay()), now);
    device_->Close();
    retry_ = std::exchange(device_, nullptr);
    standIn(lost);
    std::string ignored;
    null_->Open(format_, ignored);
}

AudioOutput& FallbackOutput::playing()
{
    if (standingIn_ || !device_)
        return *null_;
    return *device_;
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
    return size_t(carried_.Left(clock_->NowNs()));
}

} // namespace engine
