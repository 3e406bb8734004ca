// Engine speed: seek latency, and the time from InputOpen + Play to the first frame written.
#include "LongFile.h"
#include "engine/PlayerEngine.h"
#include "engine/output/SimulatedOutput.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// An output that notes when the first frame after Arm (or after a Drop) is written.
class StampingOutput : public engine::AudioOutput {
public:
    // The two atomics belong to whoever makes the output and must outlive it; they are the channel
    // between the code that writes audio and the benchmark that waits for the stamp.
    StampingOutput(std::unique_ptr<engine::AudioOutput> inner, std::atomic<int64_t>& stamp, std::atomic<bool>& armed)
        : inner_(std::move(inner)), stamp_(stamp), armed_(armed)
    {
    }
    bool Open(const engine::AudioFormat& f, std::string& e) override { return inner_->Open(f, e); }
    size_t Write(const int16_t* pcm, size_t frames) override
    {
        const size_t n = inner_->Write(pcm, frames);
        // A write that takes no frames leaves the flag set. The exchange clears it in the same
        // step, so later writes cannot move a stamp already given.
        if (n && armed_.exchange(false))
            stamp_ = Clock::now().time_since_epoch().count();
        return n;
    }
    size_t Delay() override { return inner_->Delay(); }
    void Pause(bool on) override { inner_->Pause(on); }
    void Drop() override
    {
        inner_->Drop();
        // Set after the inner drop, so the next stamp belongs to audio written after the old audio
        // was thrown away.
        armed_ = true;
    }
    void Drain() override { inner_->Drain(); }
    void Close() override { inner_->Close(); }
    std::optional<std::chrono::nanoseconds> TimeUntilSpace(size_t f) override { return inner_->TimeUntilSpace(f); }

private:
    std::unique_ptr<engine::AudioOutput> inner_;
    std::atomic<int64_t>& stamp_;
    std::atomic<bool>& armed_;
};

// The engine over a null output paced by the real clock.
struct BenchEngine {
    BenchEngine()
    {
        engine::EngineOptions o;
        o.MakeOutput = [this](engine::EngineLog) -> std::unique_ptr<engine::AudioOutput> {
            return std::make_unique<StampingOutput>(
                std::make_unique<engine::SimulatedOutput>(std::make_unique<engine::NullSink>(),
                                                          std::make_shared<engine::MonotonicClock>()),
                stamp, armed);
        };
        o.Log = [](const std::string&) {};
        player = std::make_unique<engine::PlayerEngine>(o);
        player->Start([this](PlayerNotification n) {
            if (auto* s = std::get_if<NotifyPlayerState>(&n)) {
                std::lock_guard lock(m);
                lastState = s->State;
                ++states;
                cv.notify_all();
            }
        });
    }
    // Looks at the latest state only: it returns at once if that state already holds, and blocks
    // without a time limit otherwise.
    void waitState(PlayerState state)
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return lastState == state; });
    }
    // Zero means no stamp yet, so callers clear the stamp before the command they measure.
    // Yielding in a loop avoids adding a sleep's wake-up delay to the latency.
    int64_t waitStamp()
    {
        while (stamp.load() == 0)
            std::this_thread::yield();
        return stamp.load();
    }

    // Declared before the player and so destroyed after it, as the output and the notification
    // callback use these members.
    std::atomic<int64_t> stamp{0};
    std::atomic<bool> armed{false};
    std::mutex m;
    std::condition_variable cv;
    std::optional<PlayerState> lastState;
    int states = 0;
    std::unique_ptr<engine::PlayerEngine> player;
};

// Nothing here sets the armed flag: the measurement relies on a seek dropping the output's old
// audio, which arms the stamp for the next write.
void BM_SeekLatency(benchmark::State& state)
{
    BenchEngine b;
    b.player->InputOpen(bench::LongVbr());
    b.player->Play();
    b.waitState(PlayerState::Playing);
    // The fixed seed gives the same series of seek targets in every run.
    std::mt19937 random(42);
    std::vector<double> latencies;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            // The pause comes before the start time is taken, so it lengthens the benchmark's own
            // time but no latency.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            b.stamp = 0;
            const auto sent = Clock::now();
            b.player->InputSeek(uint32_t(random() % 400), 400);
            const int64_t written = b.waitStamp();
            // Both values count the same steady clock from its epoch; a difference of 2,500,000 ns
            // gives 2.5 ms.
            latencies.push_back(double(written - sent.time_since_epoch().count()) / 1e6);
        }
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    // With 100 latencies this is index 90, the 91st smallest.
    state.counters["p90_ms"] = latencies[latencies.size() * 9 / 10];
    state.counters["max_ms"] = latencies.back();
    b.player->Exit();
}
BENCHMARK(BM_SeekLatency)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PlayToFirstFrame(benchmark::State& state)
{
    // The long file is made on first use, here before the timed loop, so making it is not
    // measured.
    const std::string path = state.range(0) ? bench::LongCbr320() : std::string(QUILLO_TEST_DATA) + "/cbr128.mp3";
    BenchEngine b;
    std::vector<double> latencies;
    for (auto _ : state) {
        b.stamp = 0;
        // Armed before the commands go out, or the first write could pass without a stamp and the
        // wait would not end.
        b.armed = true;
        const auto sent = Clock::now();
        b.player->InputOpen(path);
        b.player->Play();
        const int64_t written = b.waitStamp();
        latencies.push_back(double(written - sent.time_since_epoch().count()) / 1e6);
        state.PauseTiming();
        b.player->Stop();
        b.waitState(PlayerState::Stopped);
        state.ResumeTiming();
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["max_ms"] = latencies.back();
}
BENCHMARK(BM_PlayToFirstFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
