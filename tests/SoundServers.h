// The private sound servers a test can start, by the names the test tables use.
#pragma once

#include "PipeWireServer.h"
#include "PulseServer.h"

#include <memory>

// "pulse": ALSA's pulse device to PulseAudio; "pipewire": the native PipeWire output;
// "pipewire-alsa": ALSA's PipeWire plugin to PipeWire.
inline std::unique_ptr<SoundServer> MakeSoundServer(const QString& kind)
{
    if (kind == "pulse")
        return std::make_unique<PulseServer>();
    return std::make_unique<PipeWireServer>(kind == "pipewire-alsa");
}
