// Arbitrary bytes as an input file: opened, played to the end on a virtual clock, every
// notification taken.
#include "engine/PlayerEngine.h"
#include "engine/output/SimulatedOutput.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = [] {
        std::atexit([] { std::remove(("/tmp/quillo-fuzz-input-" + std::to_string(getpid()) + ".mp3").c_str()); });
        return "/tmp/quillo-fuzz-input-" + std::to_string(getpid()) + ".mp3";
    }();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    auto clock = std::make_shared<engine::VirtualClock>();
    engine::EngineOptions o;
    o.Clock = clock;
    o.MakeOutput = [clock](engine::EngineLog) -> std::unique_ptr<engine::AudioOutput> {
        return std::make_unique<engine::SimulatedOutput>(std::make_unique<engine::NullSink>(), clock);
    };
    o.Log = [](const std::string&) {};
    std::atomic<PlayerState> state{PlayerState::Playing};   // until the engine says otherwise
    std::atomic<long> seen{0};
    {
        engine::PlayerEngine player(o);
        player.Start([&](PlayerNotification n) {
            ++seen;
            if (const auto* s = std::get_if<NotifyPlayerState>(&n))
                state = s->State;
        });
        player.InputOpen(path);
        player.Play();
        player.WaitIdle();
        // Long enough for any input the fuzzer makes (at 8 kbit/s, 64 KB play about a minute).
        for (int second = 0; second < 600 && state != PlayerState::EndOfInput && state != PlayerState::Stopped; ++second) {
            player.AdvanceClock(std::chrono::milliseconds(1000));
            player.WaitIdle();
        }
        player.InputSeek(1, 2);
        player.Play();
        player.AdvanceClock(std::chrono::milliseconds(500));
        player.Stop();
        player.InputClose();
        player.WaitIdle();
    }
    return 0;
}
