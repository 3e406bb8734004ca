// The ALSA output: a PCM device ("default" unless named) driven without blocking. ALSA's own
// messages are kept off stderr. Underrun, suspend and a vanished device are recovered in
// recover(), with bounded retries; when the device is gone for good, Lost() turns true.
#pragma once

#include "AudioOutput.h"

#include <string>

typedef struct _snd_pcm snd_pcm_t;

namespace engine {

class AlsaOutput : public AudioOutput {
public:
    // Audio the device holds: enough to ride over the gap between two inputs.
    static constexpr unsigned kLatencyUs = 250000;

    explicit AlsaOutput(std::string device);
    ~AlsaOutput() override;

    bool Open(const AudioFormat& format, std::string& error) override;
    size_t Write(const int16_t* pcm, size_t frames) override;
    size_t Delay() override;
    void Pause(bool on) override;
    void Drop() override;
    void Drain() override;
    void Close() override;
    std::optional<std::chrono::nanoseconds> TimeUntilSpace(size_t frames) override;

    bool Lost() const { return lost_; }

private:
    bool openDevice(std::string& error);
    // Brings the device back after err; false when it cannot be brought back.
    bool recover(int err);

    std::string device_;
    snd_pcm_t* pcm_ = nullptr;
    AudioFormat format_;
    bool canPause_ = false;
    bool paused_ = false;
    bool lost_ = false;
};

} // namespace engine
