// The ALSA output: a PCM device ("default" unless named). The engine's calls never touch the
// device: Write queues audio in a lock-free queue of the output's own, and a device thread moves
// it to the device in large pieces. The device thread waits in one poll() on the device's poll
// descriptors and a wakeup the engine's side sets, so that it and a sound server behind the
// device wake a few times a second; it never waits longer than the stall limit. Underrun and
// suspend are recovered on the device thread. Anything else, a device that takes no audio for
// the stall limit, one that keeps asking for recovery without moving for the limit (a plugin
// whose server is gone), or a call into it that does not return within the limit (a sound server
// that stopped answering), loses the device (the rule is DeviceStall's): LostReason says why,
// and only the device thread is left waiting. A loss the device thread sees itself is told at
// once through the attention call. ALSA's own messages are kept off stderr.
#pragma once

#include "DeviceOutput.h"
#include "DeviceStall.h"
#include "engine/Clock.h"

#include <memory>
#include <string>
#include <thread>

namespace engine {

class AlsaOutput : public DeviceOutput {
public:
    // The device's buffer, and the piece the device thread writes at once: three of them, the
    // fewest ALSA's pulse device takes. Pause, Drop and seeks never wait for what is queued.
    static constexpr unsigned kBufferUs = 2000000;
    static constexpr unsigned kPeriodUs = kBufferUs / 3;
    // The least stall limit; the limit is never less than two pieces either.
    static constexpr std::chrono::milliseconds kStallTime = DeviceStall::kLeast;

    // clock: the time the stall rule and the count of frames played go by.
    AlsaOutput(std::string device, std::shared_ptr<Clock> clock);
    ~AlsaOutput() override;

    // Waits at most kStallTime for the device to open; fails at once while the device thread of
    // an earlier open or close is still caught in a call.
    bool Open(const AudioFormat& format, std::string& error) override;
    size_t Write(const int16_t* pcm, size_t frames) override;
    size_t Delay() override;
    size_t Buffered() override;
    void Pause(bool on) override;
    void Drop() override;
    void Drain() override;
    // Waits at most kStallTime for the device to close, not at all for one that stopped answering.
    void Close() override;
    std::optional<std::chrono::nanoseconds> TimeUntilSpace(size_t frames) override;
    void SetAttention(std::function<void()> call) override { attention_ = std::move(call); }
    // The device has no volume of its own here: the device thread scales each piece as it
    // hands it to the device, so a change is heard after what the device holds, not after the
    // output's own buffer as well.
    bool SetVolume(double volume) override;
    bool AppliesVolume() override { return true; }

    std::string LostReason() override;
    bool Played() override;

private:
    class Device;

    std::string device_;
    std::shared_ptr<Clock> clock_;
    std::function<void()> attention_;
    float gain_ = 1.0F;
    std::shared_ptr<Device> dev_;
    std::thread thread_;
    // The device thread last left waiting in a call. While it waits, the device counts as not
    // answering: Open fails at once instead of leaving another thread behind.
    std::shared_ptr<Device> left_;
};

} // namespace engine
