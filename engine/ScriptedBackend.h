// A backend for tests of the window: it records every command as one text line and lets the
// test send any notification through the component's own queued path to the UI thread.
#pragma once

#include "PlayerBackend.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class ScriptedBackend : public PlayerBackend {
public:
    // version and startSucceeds let a test provoke the two start-up failures.
    explicit ScriptedBackend(EngineVersion version = ExpectedEngineVersion, bool startSucceeds = true);

    // Commands in the order received: "InputOpen <path>", "Play", "Pause", "Stop",
    // "InputSeek <offset> <range>", "InputClose", "OutputReset", "OutputClose", "Exit", "Priority <n>",
    // "Volume <v>" (v with two decimals).
    std::vector<std::string> Commands() const;
    void ClearCommands();

    // Called on the commanding thread after each command is recorded, so a test can answer it
    // (for instance with a state 0 after "Stop").
    std::function<void(const std::string& command)> OnCommand;

    // Queue notifications; handlers run later on the UI thread, in this order. Any thread may call.
    void Notify(PlayerNotification n);
    void NotifyPlayerState(int state) { Notify(::NotifyPlayerState{PlayerState(state)}); }
    void NotifyInputName(const std::string& name, const std::string& artist = {}, const std::string& album = {},
                         const std::string& title = {}, bool unplayable = false)
    {
        Notify(::NotifyInputName{name, artist, album, title, unplayable});
    }
    void NotifyInputPosition(uint32_t offset, uint32_t range) { Notify(::NotifyInputPosition{offset, range}); }
    void NotifyInputTimecode(uint8_t h, uint8_t m, uint8_t s, uint8_t f) { Notify(::NotifyInputTimecode{h, m, s, f}); }
    void NotifyInputDuration(uint32_t seconds, uint64_t microseconds = 0)
    {
        Notify(::NotifyInputDuration{seconds, microseconds});
    }
    void NotifyInputStreamInfo(uint8_t level, uint8_t layer, uint16_t bitrate, uint16_t frequency, uint8_t mode)
    {
        Notify(::NotifyInputStreamInfo{level, layer, bitrate, frequency, mode});
    }

    void NotifyOutputVolume(double volume, bool muted = false) { Notify(::NotifyOutputVolume{volume, muted}); }

    bool Started() const;

    EngineVersion InterfaceVersion() const override { return version_; }
    bool Start(NotificationSink sink) override;
    void InputOpen(const std::string& path) override { record("InputOpen " + path); }
    void Play() override { record("Play"); }
    void Pause() override { record("Pause"); }
    void Stop() override { record("Stop"); }
    void InputSeek(uint32_t offset, uint32_t range) override
    {
        record("InputSeek " + std::to_string(offset) + " " + std::to_string(range));
    }
    void InputClose() override { record("InputClose"); }
    void OutputReset() override { record("OutputReset"); }
    void OutputClose() override { record("OutputClose"); }
    void Exit() override { record("Exit"); }
    void SetPriority(int priority) override { record("Priority " + std::to_string(priority)); }
    void SetVolume(double volume) override;

private:
    void record(std::string command);

    const EngineVersion version_;
    const bool startSucceeds_;
    mutable std::mutex mutex_;
    // Guarded by mutex_:
    std::vector<std::string> commands_;
    NotificationSink sink_;
};
