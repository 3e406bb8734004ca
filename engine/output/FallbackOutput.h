// Sound devices in order of preference, and the paced null output in their place while none
// opens or after the one playing went away. Each Open tries the devices in order: a device that
// is missing altogether hands over to the next; one that is there but fails or does not answer
// gives way to the null output. What a lost device still held goes on counting down, so the
// time runs on without a jump, and the null output takes audio only once that has played out,
// so that the time runs at its pace. The reason is said once through log, and again only after
// a device has played in between (a device that opens but never plays, as a plugin before a
// server that does not answer, says nothing new). While standing in, the device that was lost
// or failed may be tried again, and takes over once it opens.
#pragma once

#include "Countdown.h"
#include "DeviceOutput.h"
#include "engine/Clock.h"
#include "SimulatedOutput.h"

#include <functional>
#include <memory>
#include <vector>

namespace engine {

class FallbackOutput : public AudioOutput {
public:
    // clock paces the null output and what a lost device still held.
    FallbackOutput(std::vector<std::unique_ptr<DeviceOutput>> devices, std::function<void(const std::string&)> log,
                   std::shared_ptr<Clock> clock);

    bool Open(const AudioFormat& format, std::string& error) override;
    size_t Write(const int16_t* pcm, size_t frames) override;
    size_t Delay() override;
    size_t Buffered() override;
    void Pause(bool on) override;
    void Drop() override;
    void Drain() override;
    void Close() override;
    // Where the device that plays can.
    bool OpenAfter(const AudioFormat& format) override;
    std::optional<std::chrono::nanoseconds> TimeUntilSpace(size_t frames) override;
    // Also true for a device lost since the last verb that acts: the null output takes over
    // at the next one.
    bool StandingIn() override;
    void HandOverIfLost() override;
    // Tries the device lost while playing, or the one there that failed to open, without
    // saying anything while it still fails.
    bool TryDeviceAgain() override;
    void SetAttention(std::function<void()> call) override;
    void SetTitle(const std::string& title) override;
    // Every device and the null output keep the volume; true when the one that plays now
    // applies it.
    bool SetVolume(double volume) override;
    bool AppliesVolume() override;
    std::optional<double> Volume() override;
    bool Muted() override;

private:
    // The output that plays now, as of the last hand-over.
    AudioOutput& playing();
    void standIn(const std::string& why);
    // Frames of the lost device's audio that would still be playing.
    size_t carriedLeft() const;

    std::vector<std::unique_ptr<DeviceOutput>> devices_;
    DeviceOutput* device_ = nullptr;   // the device that opened, while it plays
    DeviceOutput* retry_ = nullptr;    // while standing in: the device to try again, until one opens
    std::unique_ptr<AudioOutput> null_;
    std::function<void(const std::string&)> log_;
    std::shared_ptr<Clock> clock_;
    AudioFormat format_;
    bool standingIn_ = false;
    bool told_ = false;
    Countdown carried_;   // what the lost device still held
};

} // namespace engine
