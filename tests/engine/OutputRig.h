// An engine on a real output (a private sound server's), with what it reports and says kept, and
// an output wrapper that counts what the output takes.
#pragma once

#include "EngineRig.h"
#include "engine/output/OutputSelection.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Passes everything on and counts the frames the output takes, and the loudest sample.
class CountingOutput : public engine::AudioOutput {
public:
    explicit CountingOutput(std::unique_ptr<engine::AudioOutput> inner,
                            std::shared_ptr<std::atomic<int64_t>> taken = std::make_shared<std::atomic<int64_t>>(0))
        : inner_(std::move(inner)), taken_(std::move(taken))
    {
    }
    bool Open(const engine::AudioFormat& f, std::string& e) override
    {
        channels_ = f.Channels;
        return inner_->Open(f, e);
    }
    size_t Write(const int16_t* pcm, size_t frames) override
    {
        const size_t n = inner_->Write(pcm, frames);
        *taken_ += int64_t(n);
        int peak = peak_;
        for (size_t i = 0; i < n * size_t(channels_); ++i)
            peak = std::max(peak, std::abs(int(pcm[i])));
        peak_ = peak;
        return n;
    }
    size_t Delay() override { return inner_->Delay(); }
    size_t Buffered() override { return inner_->Buffered(); }
    void Pause(bool on) override { inner_->Pause(on); }
    void Drop() override { inner_->Drop(); }
    void Drain() override { inner_->Drain(); }
    void Close() override { inner_->Close(); }
    bool OpenAfter(const engine::AudioFormat& f) override
    {
        if (!inner_->OpenAfter(f))
            return false;
        channels_ = f.Channels;
        return true;
    }
    std::optional<std::chrono::nanoseconds> TimeUntilSpace(size_t f) override { return inner_->TimeUntilSpace(f); }
    std::string Failure() const override { return inner_->Failure(); }
    bool StandingIn() override { return inner_->StandingIn(); }
    void HandOverIfLost() override { inner_->HandOverIfLost(); }
    bool TryDeviceAgain() override { return inner_->TryDeviceAgain(); }
    void SetAttention(std::function<void()> call) override { inner_->SetAttention(std::move(call)); }
    void SetTitle(const std::string& title) override { inner_->SetTitle(title); }
    bool SetVolume(double volume) override { return inner_->SetVolume(volume); }
    bool AppliesVolume() override { return inner_->AppliesVolume(); }
    std::optional<double> Volume() override { return inner_->Volume(); }
    bool Muted() override { return inner_->Muted(); }

    // The loudest sample it took.
    int Peak() const { return peak_; }
    int64_t Taken() const { return *taken_; }

private:
    std::unique_ptr<engine::AudioOutput> inner_;
    std::shared_ptr<std::atomic<int64_t>> taken_;
    int channels_ = 0;
    std::atomic<int> peak_{0};
};

// An engine on the output chosen by choice ("pulse", "pipewire", "alsa:…", or "" to choose by
// itself), with what it says and reports kept. Counted: the output goes through a CountingOutput;
// else the engine has the output itself.
struct OutputRig {
    enum class Counted { No, Yes };

    explicit OutputRig(const std::string& choice, Counted counted = Counted::No)
    {
        engine::EngineOptions options;
        options.MakeOutput = [this, choice, counted](engine::EngineLog log) -> std::unique_ptr<engine::AudioOutput> {
            auto inner = engine::MakeOutput(*engine::ParseOutputChoice(choice), false, std::move(log));
            if (counted == Counted::No)
                return inner;
            auto out = std::make_unique<CountingOutput>(std::move(inner), taken);
            counting = out.get();
            return out;
        };
        options.Log = [this](const std::string& line) {
            std::lock_guard lock(m);
            logs.push_back(line);
        };
        player = std::make_unique<engine::PlayerEngine>(options);
        player->Start([this](PlayerNotification n) {
            std::lock_guard lock(m);
            seen.push_back(describe(n));
        });
    }
    std::vector<std::string> said()
    {
        std::lock_guard lock(m);
        return logs;
    }
    // Every line said, each followed by end.
    std::string saidText(const char* end)
    {
        std::string all;
        for (const std::string& line : said())
            all += line + end;
        return all;
    }
    size_t logged()
    {
        std::lock_guard lock(m);
        return logs.size();
    }
    std::vector<std::string> notices(const char* kind)
    {
        std::lock_guard lock(m);
        return only(seen, kind);
    }
    void forget()
    {
        std::lock_guard lock(m);
        seen.clear();
    }
    // Hundredths of a second of the last time code, -1 before any.
    int lastTime()
    {
        const std::vector<std::string> times = notices("timecode ");
        if (times.empty())
            return -1;
        int h = 0, mi = 0, sec = 0, f = 0;
        std::sscanf(times.back().c_str(), "timecode %d %d %d %d", &h, &mi, &sec, &f);
        return ((h * 60 + mi) * 60 + sec) * 100 + f;
    }
    std::string lastVolume()
    {
        const std::vector<std::string> volumes = notices("volume ");
        return volumes.empty() ? std::string() : volumes.back();
    }

    std::mutex m;
    std::vector<std::string> logs, seen;
    std::shared_ptr<std::atomic<int64_t>> taken = std::make_shared<std::atomic<int64_t>>(0);
    std::atomic<CountingOutput*> counting{nullptr};
    std::unique_ptr<engine::PlayerEngine> player;
};
