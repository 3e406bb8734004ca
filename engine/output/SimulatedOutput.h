// An output that behaves like a sound device without one: a buffer of fixed length that the
// clock empties at the sample rate into the sink, as a device plays it. With no clock it does
// not pace: everything written counts as audible at once. The null output, the WAV output and
// the virtual-clock output are this with different sinks and clocks. The volume scales the
// audio as it leaves the buffer, so a change is in the sink from the moment it is made.
#pragma once

#include "AudioOutput.h"
#include "Countdown.h"
#include "engine/Clock.h"
#include "FrameQueue.h"
#include "PcmSink.h"

#include <memory>
#include <vector>

namespace engine {

class SimulatedOutput : public AudioOutput {
public:
    // The buffer holds this much audio, like a device's.
    static constexpr std::chrono::milliseconds kBufferTime{250};

    SimulatedOutput(std::unique_ptr<PcmSink> sink, std::shared_ptr<Clock> clock);

    bool Open(const AudioFormat& format, std::string& error) override;
    size_t Write(const int16_t* pcm, size_t frames) override;
    size_t Delay() override;
    void Pause(bool on) override;
    void Drop() override;
    void Drain() override {}
    void Close() override;
    std::optional<std::chrono::nanoseconds> TimeUntilSpace(size_t frames) override;
    std::string Failure() const override { return sink_->Failure(); }
    bool SetVolume(double volume) override;
    bool AppliesVolume() override { return true; }

private:
    // Frames played by now go to the sink; returns now.
    int64_t settle();
    // The oldest frames of the buffer go to the sink, at the volume.
    void playOut(size_t frames);

    std::unique_ptr<PcmSink> sink_;
    std::shared_ptr<Clock> clock_;
    AudioFormat format_;
    bool open_ = false;
    size_t capacity_ = 0;
    Countdown left_;          // frames not yet audible: the last of them are in ring_
    FrameQueue ring_;         // frames not yet in the sink
    std::vector<int16_t> scaled_;
    float gain_ = 1.0F;
};

} // namespace engine
