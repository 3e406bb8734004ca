// The private sound servers a test can start, by the names the test tables use.
#pragma once

#include "PipeWireServer.h"
#include "PulseServer.h"

#include <QTest>

#include <memory>

// "pulse": ALSA's pulse device to PulseAudio; "pulse-native": the native PulseAudio output;
// "pipewire": the native PipeWire output;
// "pipewire-alsa": ALSA's PipeWire plugin to PipeWire.
inline std::unique_ptr<SoundServer> MakeSoundServer(const QString& kind)
{
    if (kind == "pulse" || kind == "pulse-native")
        return std::make_unique<PulseServer>(kind == "pulse-native");
    return std::make_unique<PipeWireServer>(kind == "pipewire-alsa");
}

// A server of kind, started for the test that calls it; nullptr when it cannot start or, for
// "pipewire-alsa", when noPlugin says why the plugin is not there: the test is marked skipped
// with the reason and must return.
inline std::unique_ptr<SoundServer> StartSoundServer(const QString& kind, const QString& noPlugin = {})
{
    if (kind == "pipewire-alsa" && !noPlugin.isEmpty()) {
        QTest::qSkip(qPrintable(noPlugin), __FILE__, __LINE__);
        return nullptr;
    }
    std::unique_ptr<SoundServer> server = MakeSoundServer(kind);
    if (!server->Start()) {
        QTest::qSkip(qPrintable("no private " + kind + " server could start: " + server->Why()), __FILE__, __LINE__);
        return nullptr;
    }
    return server;
}
