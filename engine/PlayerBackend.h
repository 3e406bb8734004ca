// What sits behind TXaudioPlayer: the real engine, or a scripted one in tests.
// Commands arrive on the UI thread and must return at once; notifications go out through the
// sink handed to Start, from any thread, in the order they are meant to be seen.
#pragma once

#include "PlayerNotification.h"

#include <cstdint>
#include <functional>
#include <string>

struct EngineVersion {
    int Major;
    int Minor;
    bool operator==(const EngineVersion&) const = default;
};

// The interface version the component is written against.
inline constexpr EngineVersion ExpectedEngineVersion{3, 2};

// Thread-safe: queues one notification for the UI thread.
using NotificationSink = std::function<void(PlayerNotification)>;

class PlayerBackend {
public:
    virtual ~PlayerBackend() = default;

    // The interface version this engine implements.
    virtual EngineVersion InterfaceVersion() const = 0;
    // Starts the engine; false when it cannot run. No command is sent after a failed start.
    virtual bool Start(NotificationSink sink) = 0;

    virtual void InputOpen(const std::string& path) = 0;
    virtual void Play() = 0;
    virtual void Pause() = 0;
    virtual void Stop() = 0;
    virtual void InputSeek(uint32_t offset, uint32_t range) = 0;
    virtual void InputClose() = 0;
    virtual void OutputReset() = 0;
    virtual void OutputClose() = 0;
    virtual void Exit() = 0;
    virtual void SetPriority(int priority) = 0;
    // The loudness of what plays, 0 (silent) to 1 (as decoded), on the desktop mixers' scale
    // (the amplitude is its cube); above 0 it ends a mute the desktop set.
    virtual void SetVolume(double volume) = 0;
};
