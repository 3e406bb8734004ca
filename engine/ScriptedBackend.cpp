/*
 * Keeps the received commands as text lines and passes notifications to the sink that Start
 * stored. One mutex guards both, and neither the sink nor OnCommand is called while it is held.
 */
#include "ScriptedBackend.h"

#include <cstdio>

ScriptedBackend::ScriptedBackend(EngineVersion version, bool startSucceeds)
    : version_(version), startSucceeds_(startSucceeds)
{
}

bool ScriptedBackend::Start(NotificationSink sink)
{
    if (!startSucceeds_)
        return false;
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
    return true;
}

bool ScriptedBackend::Started() const
{
    std::lock_guard lock(mutex_);
    return bool(sink_);
}

std::vector<std::string> ScriptedBackend::Commands() const
{
    std::lock_guard lock(mutex_);
    return commands_;
}

void ScriptedBackend::ClearCommands()
{
    std::lock_guard lock(mutex_);
    commands_.clear();
}

void ScriptedBackend::Notify(PlayerNotification n)
{
    // A copy lets the sink run unlocked, so it may call back into this object without a deadlock.
    // Before a successful Start the notification is dropped.
    NotificationSink sink;
    {
        std::lock_guard lock(mutex_);
        sink = sink_;
    }
    if (sink)
        sink(std::move(n));
}

void ScriptedBackend::record(std::string command)
{
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(command);
    }
    if (OnCommand)
        OnCommand(command);
}

void ScriptedBackend::SetVolume(double volume)
{
    char text[32];
    std::snprintf(text, sizeof text, "Volume %.2f", volume);
    record(text);
}
