#include "OutputSelection.h"

#include "AlsaOutput.h"
#include "SimulatedOutput.h"

#include <algorithm>

namespace engine {

namespace {

// ALSA, and the paced null output in its place while no device opens or after the device went
// away. What the lost device still held goes on counting down, so the time runs on without a
// jump, and the null output takes audio only once that has played out, so that the time runs
// at its pace. Each Open tries the device again. The reason is said once through log, and
// again only after the device has played in between.
class FallbackOutput : public AudioOutput {
public:
    FallbackOutput(std::unique_ptr<AlsaOutput> alsa, std::function<void(const std::string&)> log)
        : alsa_(std::move(alsa)), log_(std::move(log))
    {
    }

    bool Open(const AudioFormat& format, std::string& error) override
    {
        format_ = format;
        null_->Close();
        carried_ = 0;
        std::string why;
        if (alsa_->Open(format, why)) {
            standingIn_ = false;
            told_ = false;
            return true;
        }
        standIn(why);
        return null_->Open(format, error);
    }
    size_t Write(const int16_t* pcm, size_t frames) override
    {
        AudioOutput& out = current();
        return standingIn_ && carriedLeft() > 0 ? 0 : out.Write(pcm, frames);
    }
    size_t Delay() override
    {
        const size_t delay = current().Delay();
        return standingIn_ ? delay + carriedLeft() : delay;
    }
    size_t Buffered() override
    {
        const size_t buffered = current().Buffered();
        return standingIn_ ? buffered + carriedLeft() : buffered;
    }
    void Pause(bool on) override
    {
        AudioOutput& out = current();
        if (standingIn_) {
            carried_ = carriedLeft();
            carriedAt_ = clock_.NowNs();
            carryPaused_ = on;
        }
        out.Pause(on);
    }
    void Drop() override
    {
        carried_ = 0;
        current().Drop();
    }
    void Drain() override { current().Drain(); }
    void Close() override
    {
        alsa_->Close();
        null_->Close();
        carried_ = 0;
    }
    std::optional<std::chrono::nanoseconds> TimeUntilSpace(size_t frames) override
    {
        const auto space = current().TimeUntilSpace(frames);
        const size_t carried = standingIn_ ? carriedLeft() : 0;
        if (carried == 0 || !space)
            return space;
        if (carryPaused_)
            return std::nullopt;
        return std::max(*space, std::chrono::nanoseconds(int64_t(carried) * 1'000'000'000 / format_.Rate + 1));
    }
    bool StandingIn() override
    {
        current();
        return standingIn_;
    }

private:
    // The output that plays now; a device lost since the last call hands over to the null output.
    AudioOutput& current()
    {
        if (!standingIn_) {
            const std::string lost = alsa_->LostReason();
            if (lost.empty())
                return *alsa_;
            carried_ = int64_t(alsa_->Delay());
            carriedAt_ = clock_.NowNs();
            carryPaused_ = false;
            alsa_->Close();
            standIn(lost);
            std::string ignored;
            null_->Open(format_, ignored);
        }
        return *null_;
    }

    void standIn(const std::string& why)
    {
        standingIn_ = true;
        if (!told_)
            log_(why + "; playing silently through the null output");
        told_ = true;
    }

    // Frames of the lost device's audio that would still be playing.
    size_t carriedLeft() const
    {
        if (carried_ <= 0 || carryPaused_)
            return size_t(std::max<int64_t>(carried_, 0));
        const int64_t played = (clock_.NowNs() - carriedAt_) * format_.Rate / 1'000'000'000;
        return size_t(std::max<int64_t>(0, carried_ - played));
    }

    std::unique_ptr<AlsaOutput> alsa_;
    std::unique_ptr<AudioOutput> null_ =
        std::make_unique<SimulatedOutput>(std::make_unique<NullSink>(), std::make_shared<MonotonicClock>());
    std::function<void(const std::string&)> log_;
    MonotonicClock clock_;
    AudioFormat format_;
    bool standingIn_ = false;
    bool told_ = false;
    int64_t carried_ = 0;
    int64_t carriedAt_ = 0;
    bool carryPaused_ = false;
};

} // namespace

std::optional<OutputChoice> ParseOutputChoice(const std::string& text)
{
    OutputChoice c;
    if (text.empty() || text == "alsa")
        return c;
    if (text.rfind("alsa:", 0) == 0 && text.size() > 5) {
        c.Device = text.substr(5);
        return c;
    }
    if (text == "null") {
        c.Kind = OutputChoice::Kind::Null;
        return c;
    }
    if (text.rfind("wav:", 0) == 0 && text.size() > 4) {
        c.Kind = OutputChoice::Kind::Wav;
        c.Path = text.substr(4);
        return c;
    }
    return std::nullopt;
}

std::unique_ptr<AudioOutput> MakeOutput(const OutputChoice& choice, bool fast, std::function<void(const std::string&)> log)
{
    std::shared_ptr<Clock> clock;
    if (!fast)
        clock = std::make_shared<MonotonicClock>();
    switch (choice.Kind) {
    case OutputChoice::Kind::Alsa:
        return std::make_unique<FallbackOutput>(std::make_unique<AlsaOutput>(choice.Device), std::move(log));
    case OutputChoice::Kind::Null:
        return std::make_unique<SimulatedOutput>(std::make_unique<NullSink>(), clock);
    case OutputChoice::Kind::Wav:
        return std::make_unique<SimulatedOutput>(std::make_unique<WavSink>(choice.Path), clock);
    }
    return nullptr;
}

} // namespace engine
