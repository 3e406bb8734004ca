/*
 * Turns the text of an output setting into a choice, and a choice into the AudioOutput that plays
 * it. The ALSA choice comes wrapped so that a failed open or a lost device switches playback to a
 * silent output, while the caller keeps using the same object. Parsing opens no device or file,
 * and text it does not know gives no choice at all.
 */
#include "OutputSelection.h"

#include "AlsaOutput.h"
#include "SimulatedOutput.h"

namespace engine {

namespace {

// ALSA first; the paced null output from the first failure on, for the rest of the run.
class FallbackOutput : public AudioOutput {
public:
    FallbackOutput(std::unique_ptr<AlsaOutput> alsa, std::function<void(const std::string&)> log)
        : alsa_(std::move(alsa)), log_(std::move(log))
    {
    }

    bool Open(const AudioFormat& format, std::string& error) override
    {
        // Kept even when ALSA opens, because Write needs it to open the null output after a later
        // loss.
        format_ = format;
        if (alsa_) {
            std::string why;
            if (alsa_->Open(format, why))
                return true;
            // Empties alsa_, so control falls through to the null output, whose result the caller
            // gets.
            fallBack(why);
        }
        return null_->Open(format, error);
    }
    size_t Write(const int16_t* pcm, size_t frames) override
    {
        if (!alsa_)
            return null_->Write(pcm, frames);
        // The count ALSA took is returned even when the device is lost in this call; the next
        // Write goes to the null output.
        const size_t n = alsa_->Write(pcm, frames);
        if (alsa_->Lost()) {
            fallBack("the sound device went away");
            std::string ignored;
            null_->Open(format_, ignored);
        }
        return n;
    }
    size_t Delay() override { return current().Delay(); }
    void Pause(bool on) override { current().Pause(on); }
    void Drop() override { current().Drop(); }
    void Drain() override { current().Drain(); }
    void Close() override { current().Close(); }
    std::optional<std::chrono::nanoseconds> TimeUntilSpace(size_t frames) override
    {
        return current().TimeUntilSpace(frames);
    }

private:
    AudioOutput& current() { return alsa_ ? static_cast<AudioOutput&>(*alsa_) : *null_; }

    void fallBack(const std::string& why)
    {
        // An empty alsa_ is what marks the switch, and nothing sets it again. The reason is read
        // after this, so it must not refer to a string inside alsa_.
        alsa_.reset();
        log_(why + "; playing silently through the null output");
    }

    std::unique_ptr<AlsaOutput> alsa_;
    std::unique_ptr<AudioOutput> null_ =
        std::make_unique<SimulatedOutput>(std::make_unique<NullSink>(), std::make_shared<MonotonicClock>());
    std::function<void(const std::string&)> log_;
    AudioFormat format_;
};

} // namespace

std::optional<OutputChoice> ParseOutputChoice(const std::string& text)
{
    OutputChoice c;
    if (text.empty() || text == "alsa")
        return c;
    // "alsa:hw:0" gives the device "hw:0"; a bare "alsa:" has size 5 and ends as nullopt.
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
    // Stays null when fast is set; the ALSA case does not use it.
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
