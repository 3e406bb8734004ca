// What decoding a 320 kbit/s stream costs a core, three ways in one process: libmpg123 in a bare
// loop with the engine's settings (the floor), the engine's Decoder, and the engine's thread
// playing the stream into an unpaced null output (its commands, notifications and output
// included). Each gives the CPU time it took per second of audio (ms_per_audio_s); the Decoder
// and the engine must hand out the same samples as the bare loop, or their benchmark fails.
#include "LongFile.h"
#include "engine/Decoder.h"
#include "engine/PlayerEngine.h"
#include "engine/output/SimulatedOutput.h"

#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>

namespace {

// What a decoding handed out: how many frames and a hash of every sample.
struct Pcm {
    uint64_t Frames = 0;
    uint64_t Hash = 1469598103934665603ULL;
    long Rate = 0;
    void add(const int16_t* pcm, size_t frames)
    {
        for (size_t i = 0; i < 2 * frames; ++i)
            Hash = (Hash ^ uint16_t(pcm[i])) * 1099511628211ULL;
        Frames += frames;
    }
    bool operator==(const Pcm&) const = default;
};

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Another thread's time on a core so far, from the kernel's scheduler statistics.
double threadCpuMs(pid_t thread)
{
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/schedstat");
    double ns = 0;
    in >> ns;
    return ns / 1e6;
}

// The CPU time per second of audio of each iteration; the fastest one is reported, as other
// programs on the machine only ever add to it.
class Cost {
public:
    void add(double cpuMs, uint64_t frames, long rate)
    {
        if (rate > 0 && frames > 0)
            fastest_ = std::min(fastest_, cpuMs / (double(frames) / double(rate)));
    }
    void report(benchmark::State& state) const { state.counters["ms_per_audio_s"] = fastest_; }

private:
    double fastest_ = std::numeric_limits<double>::infinity();
};

// libmpg123 as the engine's Decoder sets it up, reading the file itself; each frame goes to each.
template <class Each>
long decodeBare(const std::string& path, Each&& each)
{
    int err = 0;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0);
    mpg123_format_none(mh);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
        mpg123_format(mh, rates[i], MPG123_STEREO, MPG123_ENC_SIGNED_16);
    long rate = 0;
    if (mpg123_open(mh, path.c_str()) == MPG123_OK) {
        int channels = 0, encoding = 0;
        mpg123_getformat(mh, &rate, &channels, &encoding);
        off_t num = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        int r = MPG123_OK;
        while ((r = mpg123_decode_frame(mh, &num, &audio, &bytes)) != MPG123_DONE)
            if (r == MPG123_OK && bytes > 0)
                each(reinterpret_cast<const int16_t*>(audio), bytes / 4);
    }
    mpg123_delete(mh);
    return rate;
}

Pcm bareLoopPcm(const std::string& path)
{
    Pcm pcm;
    pcm.Rate = decodeBare(path, [&](const int16_t* p, size_t frames) { pcm.add(p, frames); });
    return pcm;
}

// The engine's Decoder over path, measured before the first frame (the playing engine measures
// in pieces between frames).
std::unique_ptr<engine::Decoder> measuredDecoder(const std::string& path)
{
    std::string error;
    auto decoder = engine::Decoder::Open(path, error);
    if (decoder)
        decoder->Measure();
    return decoder;
}

// Every frame the decoder hands out goes to each; returns the frames.
template <class Each>
uint64_t decodeAll(engine::Decoder& decoder, Each&& each)
{
    const int16_t* pcm = nullptr;
    size_t frames = 0;
    uint64_t total = 0;
    while (decoder.Next(pcm, frames) == engine::Decoder::Result::Frame) {
        each(pcm, frames);
        total += frames;
    }
    return total;
}

void BM_DecodeBareLoop(benchmark::State& state)
{
    const std::string& path = bench::LongCbr320();
    Cost cost;
    for (auto _ : state) {
        const double before = threadCpuMs();
        uint64_t frames = 0;
        const long rate = decodeBare(path, [&](const int16_t* p, size_t f) {
            benchmark::DoNotOptimize(p);
            frames += f;
        });
        cost.add(threadCpuMs() - before, frames, rate);
    }
    cost.report(state);
}
BENCHMARK(BM_DecodeBareLoop)->Unit(benchmark::kMillisecond)->Iterations(7);

void BM_DecodeDecoder(benchmark::State& state)
{
    const std::string& path = bench::LongCbr320();
    Pcm got;
    const auto first = measuredDecoder(path);
    if (!first) {
        state.SkipWithError("the Decoder cannot open the stream");
        return;
    }
    got.Rate = first->Format().Rate;
    decodeAll(*first, [&](const int16_t* p, size_t f) { got.add(p, f); });
    if (!(got == bareLoopPcm(path))) {
        state.SkipWithError("the Decoder's samples differ from the bare loop's");
        return;
    }
    Cost cost;
    for (auto _ : state) {
        state.PauseTiming();
        const auto decoder = measuredDecoder(path);
        state.ResumeTiming();
        const double before = threadCpuMs();
        const uint64_t frames = decodeAll(*decoder, [](const int16_t* p, size_t) { benchmark::DoNotOptimize(p); });
        cost.add(threadCpuMs() - before, frames, got.Rate);
    }
    cost.report(state);
}
BENCHMARK(BM_DecodeDecoder)->Unit(benchmark::kMillisecond)->Iterations(7);

// Keeps what the engine played, hashed, or nothing.
class HashSink : public engine::PcmSink {
public:
    explicit HashSink(Pcm* pcm) : pcm_(pcm) {}
    bool Open(const engine::AudioFormat& format, std::string&) override
    {
        if (pcm_)
            pcm_->Rate = format.Rate;
        return true;
    }
    bool Write(const int16_t* pcm, size_t frames) override
    {
        if (pcm_)
            pcm_->add(pcm, frames);
        return true;
    }
    void Close() override {}

private:
    Pcm* pcm_;
};

// The engine playing path to its end into an unpaced null output; pcm, if given, gets what it played.
class EngineRun {
public:
    explicit EngineRun(Pcm* pcm)
    {
        engine::EngineOptions o;
        o.MakeOutput = [pcm](engine::EngineLog) -> std::unique_ptr<engine::AudioOutput> {
            return std::make_unique<engine::SimulatedOutput>(std::make_unique<HashSink>(pcm), nullptr);
        };
        o.Log = [](const std::string&) {};
        player_ = std::make_unique<engine::PlayerEngine>(o);
        player_->Start([this](PlayerNotification n) {
            if (auto* s = std::get_if<NotifyPlayerState>(&n)) {
                std::lock_guard lock(m_);
                state_ = s->State;
                cv_.notify_all();
            }
        });
    }
    // The engine thread's CPU milliseconds for playing path to its end.
    double play(const std::string& path)
    {
        player_->WaitIdle();
        const double before = threadCpuMs(player_->ThreadId());
        player_->InputOpen(path);
        player_->Play();
        wait(PlayerState::EndOfInput);
        player_->WaitIdle();
        const double cpu = threadCpuMs(player_->ThreadId()) - before;
        player_->Stop();
        wait(PlayerState::Stopped);
        return cpu;
    }

private:
    void wait(PlayerState state)
    {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return state_ == state; });
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::optional<PlayerState> state_;
    std::unique_ptr<engine::PlayerEngine> player_;
};

void BM_DecodeEngineThread(benchmark::State& state)
{
    const std::string& path = bench::LongCbr320();
    const Pcm bare = bareLoopPcm(path);
    Pcm played;
    EngineRun(&played).play(path);
    if (!(played == bare)) {
        state.SkipWithError("the engine's samples differ from the bare loop's");
        return;
    }
    EngineRun run(nullptr);
    Cost cost;
    for (auto _ : state)
        cost.add(run.play(path), bare.Frames, bare.Rate);
    cost.report(state);
}
BENCHMARK(BM_DecodeEngineThread)->Unit(benchmark::kMillisecond)->Iterations(7);

} // namespace
