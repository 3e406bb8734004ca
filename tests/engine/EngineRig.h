// Test harness for the real engine: a PlayerEngine on a virtual clock (or unpaced), whose
// notifications are collected as quillo-play prints them, and whose stderr lines are kept.
#pragma once

#include "engine/PlayerEngine.h"
#include "engine/output/SimulatedOutput.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

inline std::string dataFile(const char* name)
{
    return qEnvironmentVariable("QUILLO_TEST_DATA").toStdString() + "/" + name;
}

// A long song made of a fixture played `times` over (frames of one stream join up); false when it
// could not be written.
inline bool writeRepeated(const QString& path, const char* fixture, int times)
{
    QFile piece(QString::fromStdString(dataFile(fixture)));
    QFile out(path);
    if (!piece.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = piece.readAll();
    for (int i = 0; i < times; ++i)
        if (out.write(bytes) != bytes.size())
            return false;
    return true;
}

inline std::string describe(const PlayerNotification& n)
{
    struct V {
        std::string operator()(const NotifyPlayerState& v) const { return "state " + std::to_string(int(v.State)); }
        std::string operator()(const NotifyInputName& v) const { return (v.Unplayable ? "unplayable " : "name ") + v.Name; }
        std::string operator()(const NotifyInputPosition& v) const
        {
            return "position " + std::to_string(v.Offset) + " " + std::to_string(v.Range);
        }
        std::string operator()(const NotifyInputTimecode& v) const
        {
            return "timecode " + std::to_string(v.Hours) + " " + std::to_string(v.Minutes) + " " + std::to_string(v.Seconds)
                + " " + std::to_string(v.Fractions);
        }
        std::string operator()(const NotifyInputDuration& v) const { return "duration " + std::to_string(v.Duration); }
        std::string operator()(const NotifyInputStreamInfo& v) const
        {
            return "stream " + std::to_string(v.Level) + " " + std::to_string(v.Layer) + " " + std::to_string(v.Bitrate) + " "
                + std::to_string(v.Frequency) + " " + std::to_string(v.Mode);
        }
        std::string operator()(const NotifyOutputVolume& v) const
        {
            char text[32];
            std::snprintf(text, sizeof text, "volume %.3f%s", v.Volume, v.Muted ? " muted" : "");
            return text;
        }
    };
    return std::visit(V{}, n);
}

class EngineRig {
public:
    enum class Timing { Virtual, Unpaced };

    // wavPath empty: the audio goes nowhere.
    explicit EngineRig(Timing timing = Timing::Virtual, std::string wavPath = {})
    {
        engine::EngineOptions o;
        std::shared_ptr<engine::Clock> clock;
        if (timing == Timing::Virtual) {
            clock_ = std::make_shared<engine::VirtualClock>();
            o.Clock = clock_;
            clock = clock_;
        }
        o.MakeOutput = [clock, wavPath](engine::EngineLog) -> std::unique_ptr<engine::AudioOutput> {
            std::unique_ptr<engine::PcmSink> sink;
            if (wavPath.empty())
                sink = std::make_unique<engine::NullSink>();
            else
                sink = std::make_unique<engine::WavSink>(wavPath);
            return std::make_unique<engine::SimulatedOutput>(std::move(sink), clock);
        };
        o.Log = [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            logs_.push_back(line);
        };
        engine_ = std::make_unique<engine::PlayerEngine>(o);
        engine_->Start([this](PlayerNotification n) {
            std::lock_guard lock(mutex_);
            seen_.push_back(describe(n));
        });
    }

    // The engine goes first: its thread may still report a command's outcome (a last Stop) into
    // the lists below until it has ended.
    ~EngineRig() { engine_.reset(); }

    engine::PlayerEngine& operator*() { return *engine_; }
    engine::PlayerEngine* operator->() { return engine_.get(); }

    void advance(int ms) { engine_->AdvanceClock(std::chrono::milliseconds(ms)); }
    void idle() { engine_->WaitIdle(); }

    // Everything notified since the last take.
    std::vector<std::string> take()
    {
        engine_->WaitIdle();
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        out.swap(seen_);
        return out;
    }
    // Waits up to timeout for line among the notifications not taken yet, without waiting for the
    // engine to be idle (an engine that never is must not hold the test); false when it did not come.
    bool waitFor(const std::string& line, std::chrono::milliseconds timeout)
    {
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (std::find(seen_.begin(), seen_.end(), line) != seen_.end())
                    return true;
            }
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::vector<std::string> logs()
    {
        std::lock_guard lock(mutex_);
        return logs_;
    }
    void destroy() { engine_.reset(); }

private:
    std::shared_ptr<engine::VirtualClock> clock_;
    std::unique_ptr<engine::PlayerEngine> engine_;
    std::mutex mutex_;
    std::vector<std::string> seen_;
    std::vector<std::string> logs_;
};

inline std::vector<std::string> only(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0)
            out.push_back(l);
    return out;
}

// Interleaved 16-bit samples of a WAV file as the WAV output writes it (44-byte header).
struct WavData {
    int Channels = 0;
    long Rate = 0;
    std::vector<int16_t> Samples;
};

inline WavData readWav(const std::string& path)
{
    WavData w;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return w;
    unsigned char h[44];
    if (std::fread(h, 1, 44, f) == 44) {
        w.Channels = h[22] | h[23] << 8;
        w.Rate = long(h[24] | h[25] << 8 | h[26] << 16 | uint32_t(h[27]) << 24);
        const uint32_t bytes = h[40] | h[41] << 8 | h[42] << 16 | uint32_t(h[43]) << 24;
        w.Samples.resize(bytes / 2);
        w.Samples.resize(std::fread(w.Samples.data(), 2, w.Samples.size(), f));
    }
    std::fclose(f);
    return w;
}
