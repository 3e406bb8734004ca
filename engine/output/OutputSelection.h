// Which output the engine plays through, from QUILLO_AUDIO or quillo-play's --output:
// "pipewire", "pulse", "alsa" or "alsa:DEVICE" (the default is ALSA's "default" device), "null",
// "wav:FILE"; an empty text chooses by itself: PipeWire when a PipeWire server answers, else
// PulseAudio when a PulseAudio server does, else ALSA's default device.
#pragma once

#include "AudioOutput.h"
#include "engine/Clock.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace engine {

struct OutputChoice {
    enum class Kind { Auto, PipeWire, Pulse, Alsa, Null, Wav } Kind = Kind::Auto;
    std::string Device = "default";   // ALSA device
    std::string Path;                 // WAV file
    // The program a sound server lists the stream under.
    std::string Application = "Quillo";
};

// nullopt when text is not one of the forms above.
std::optional<OutputChoice> ParseOutputChoice(const std::string& text);

// The output for choice. fast: null and WAV take audio as fast as it comes instead of pacing.
// PipeWire, PulseAudio and ALSA fall back to the null output when no device opens, saying so once through log.
// Every output goes by clock: the monotonic clock unless one is given.
std::unique_ptr<AudioOutput> MakeOutput(const OutputChoice& choice, bool fast, std::function<void(const std::string&)> log,
                                        std::shared_ptr<Clock> clock = nullptr);

} // namespace engine
