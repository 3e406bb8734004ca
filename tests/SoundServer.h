// A private sound server that a test starts, plays through, loses mid-track (ended, killed or
// frozen) and starts again: PulseAudio (tests/PulseServer.h) or PipeWire
// (tests/PipeWireServer.h); tests/SoundServers.h makes them by the names the test tables use.
#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <memory>

// Sets variables in this process; puts their previous values back when it ends.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const QProcessEnvironment& env)
        : before_(QProcessEnvironment::systemEnvironment()), names_(env.keys())
    {
        for (const QString& name : names_)
            qputenv(name.toUtf8().constData(), env.value(name).toUtf8());
    }
    ~ScopedEnvironment()
    {
        for (const QString& name : names_)
            if (before_.contains(name))
                qputenv(name.toUtf8().constData(), before_.value(name).toUtf8());
            else
                qunsetenv(name.toUtf8().constData());
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const QProcessEnvironment before_;
    const QStringList names_;
};

class SoundServer {
public:
    virtual ~SoundServer() = default;

    // Starts it (again, in the same folder, after Stop); false with Why() when it cannot start.
    virtual bool Start() = 0;
    // Ends it at once, as a sound server that goes away does.
    virtual void Stop() = 0;
    // Stops or resumes the server process (a server that stops answering).
    virtual void Freeze(bool on) = 0;
    virtual QString Why() const = 0;
    // The playback streams it holds now, -1 when it does not answer.
    virtual int Streams() const = 0;
    // What a client's environment needs to reach it.
    virtual QProcessEnvironment Environment() const = 0;
    // The engine's output that plays through it (QUILLO_AUDIO, quillo-play's --output).
    virtual QString Output() const = 0;

    // Sets Environment() in this process until the returned guard ends.
    std::unique_ptr<ScopedEnvironment> ReachedFromHere() const { return std::make_unique<ScopedEnvironment>(Environment()); }
};
