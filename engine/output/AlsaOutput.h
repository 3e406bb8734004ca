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
// Once the device is open, the device thread raises itself to real-time priority where the
// system allows (ThreadPriority), and the engine's side and it share only atomics: its rounds
// never wait for a lock the engine's thread may hold, and allocate nothing. Where the system
// allows no raise, it plays on at normal priority and the log says so once.
#pragma once

#include "DeviceOutput.h"
#include "DeviceStall.h"
#include "engine/Clock.h"

#include <chrono>
#include <functional>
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

    // The device thread's real-time priority: modest, below a sound server's own threads.
    static constexpr int kRealtimePriority = 10;
    // The longest each call to RealtimeKit may take.
    static constexpr std::chrono::milliseconds kBusTimeout{500};

    // clock: the time the stall rule and the count of frames played go by; log: where a device
    // thread that cannot be raised is told of.
    AlsaOutput(std::string device, std::shared_ptr<Clock> clock, std::function<void(const std::string&)> log = {});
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

    // Tells the log how the device thread's priority turned out, once it is known.
    void tellPriority();

    std::string device_;
    std::shared_ptr<Clock> clock_;
    std::function<void(const std::string&)> log_;
    bool priorityTold_ = false;
    std::function<void()> attention_;
    float gain_ = 1.0F;
    std::shared_ptr<Device> dev_;
    std::thread thread_;
    // The device thread last left waiting in a call. While it waits, the device counts as not
    // answering: Open fails at once instead of leaving another thread behind.
    std::shared_ptr<Device> left_;
};

} // namespace engine
