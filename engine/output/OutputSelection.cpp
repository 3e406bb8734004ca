/*
 * Turns a text setting into an OutputChoice, and that choice into a ready-made but unopened
 * output. Sound servers and ALSA are wrapped in a FallbackOutput, which goes through its device
 * list in order at Open; the null and WAV kinds are simulated outputs used directly, without a
 * fallback.
 */
#include "OutputSelection.h"

#include "AlsaOutput.h"
#include "FallbackOutput.h"
#include "PipeWireOutput.h"
#include "PulseOutput.h"
#include "SimulatedOutput.h"

namespace engine {

// Matching is exact and case-sensitive. The size checks refuse a bare prefix: "alsa:" gives
// nullopt, while "alsa:hw:1" gives the device "hw:1", as only the first five characters are cut
// off.
std::optional<OutputChoice> ParseOutputChoice(const std::string& text)
{
    OutputChoice c;
    if (text.empty())
        return c;
    if (text == "pipewire") {
        c.Kind = OutputChoice::Kind::PipeWire;
        return c;
    }
    if (text == "pulse") {
        c.Kind = OutputChoice::Kind::Pulse;
        return c;
    }
    if (text == "alsa") {
        c.Kind = OutputChoice::Kind::Alsa;
        return c;
    }
    if (text.rfind("alsa:", 0) == 0 && text.size() > 5) {
        c.Kind = OutputChoice::Kind::Alsa;
        c.Device = text.substr(5);
        return c;
    }
    if (text == "null") {
        c.Kind = OutputChoice::Kind::Null;
        return c;
    }
    if (text.rfind("wav:", 0) == 0 && text.size() > 4) {
        c.Kind = OutputChoice::Kind::Wav;
        c.Path = text.substr(4);
        return c;
    }
    return std::nullopt;
}

std::unique_ptr<AudioOutput> MakeOutput(const OutputChoice& choice, bool fast, std::function<void(const std::string&)> log,
                                        std::shared_ptr<Clock> clock)
{
    if (!clock)
        clock = std::make_shared<MonotonicClock>();
    // Unpaced: the simulated device has no clock at all.
    const std::shared_ptr<Clock> pace = fast ? nullptr : clock;
    std::vector<std::unique_ptr<DeviceOutput>> devices;
    // These build a device only when called, so a choice of one kind never constructs the others.
    // They use clock by reference, after the default has been filled in.
    const auto pipeWire = [&] { return std::make_unique<PipeWireOutput>(PipeWireOutput::Identity{choice.Application}, clock); };
    const auto pulse = [&] { return std::make_unique<PulseOutput>(PulseOutput::Identity{choice.Application}, clock); };
    const auto alsa = [&] { return std::make_unique<AlsaOutput>(choice.Device, clock, log); };
    switch (choice.Kind) {
    case OutputChoice::Kind::Auto:
        devices.push_back(pipeWire());
        devices.push_back(pulse());
        devices.push_back(alsa());
        // log is moved only now, after alsa() has passed it on. The fallback gets clock rather
        // than pace, so fast does not change how it stands in for a device.
        return std::make_unique<FallbackOutput>(std::move(devices), std::move(log), clock);
    case OutputChoice::Kind::PipeWire:
        devices.push_back(pipeWire());
        return std::make_unique<FallbackOutput>(std::move(devices), std::move(log), clock);
    case OutputChoice::Kind::Pulse:
        devices.push_back(pulse());
        return std::make_unique<FallbackOutput>(std::move(devices), std::move(log), clock);
    case OutputChoice::Kind::Alsa:
        devices.push_back(alsa());
        return std::make_unique<FallbackOutput>(std::move(devices), std::move(log), clock);
    case OutputChoice::Kind::Null:
        return std::make_unique<SimulatedOutput>(std::make_unique<NullSink>(), pace);
    case OutputChoice::Kind::Wav:
        return std::make_unique<SimulatedOutput>(std::make_unique<WavSink>(choice.Path), pace);
    }
    // Each listed kind returns inside the switch, so only a value outside the enum gets here.
    return nullptr;
}

} // namespace engine
