// Which output the engine plays through, from QUILLO_AUDIO or quillo-play's --output:
// "alsa" or "alsa:DEVICE" (the default is ALSA's "default" device), "null", "wav:FILE".
#pragma once

#include "AudioOutput.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace engine {

struct OutputChoice {
    enum class Kind { Alsa, Null, Wav } Kind = Kind::Alsa;
    std::string Device = "default";   // ALSA device
    std::string Path;                 // WAV file
};

// nullopt when text is not one of the forms above; an empty text is ALSA's default device.
std::optional<OutputChoice> ParseOutputChoice(const std::string& text);

// The output for choice. fast: null and WAV take audio as fast as it comes instead of pacing.
// ALSA falls back to the null output when no device opens, saying so once through log.
std::unique_ptr<AudioOutput> MakeOutput(const OutputChoice& choice, bool fast, std::function<void(const std::string&)> log);

} // namespace engine
