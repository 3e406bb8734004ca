/*
 * Plays 16-bit interleaved samples through a non-blocking ALSA handle. Open stores the format and
 * opens the device; Write then hands over as many frames as fit, and TimeUntilSpace estimates the
 * wait for more room. Errors from both go to recover, which reuses the stored device name and
 * format if it must open the device again. A null pcm_ means closed or lost, and the playback
 * calls then do nothing or report zero.
 */
#include "AlsaOutput.h"

#include <alsa/asoundlib.h>

#include <cstdarg>
#include <mutex>
#include <thread>

namespace engine {

namespace {

constexpr int kReopenTries = 3;
constexpr int kResumeTries = 10;

void quietHandler(const char*, int, const char*, int, const char*, ...) {}

void silenceAlsa()
{
    static std::once_flag once;
    // The handler is global to the ALSA library, so setting it once covers every output.
    std::call_once(once, [] { snd_lib_error_set_handler(quietHandler); });
}

} // namespace

AlsaOutput::AlsaOutput(std::string device) : device_(std::move(device))
{
    silenceAlsa();
}

AlsaOutput::~AlsaOutput()
{
    Close();
}

bool AlsaOutput::openDevice(std::string& error)
{
    int err = snd_pcm_open(&pcm_, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) {
        pcm_ = nullptr;
        error = "ALSA device " + device_ + ": " + snd_strerror(err);
        return false;
    }
    // The 1 lets ALSA resample rates the hardware lacks. The latency of 250,000 us is 11,025
    // frames at 44,100 Hz.
    err = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                             unsigned(format_.Channels), unsigned(format_.Rate), 1, kLatencyUs);
    if (err < 0) {
        error = "ALSA device " + device_ + ": " + snd_strerror(err);
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
        return false;
    }
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    canPause_ = snd_pcm_hw_params_current(pcm_, hw) == 0 && snd_pcm_hw_params_can_pause(hw);
    paused_ = false;
    return true;
}

bool AlsaOutput::Open(const AudioFormat& format, std::string& error)
{
    Close();
    format_ = format;
    // Only a new Open clears the loss; a reopening inside recover never reaches this line.
    lost_ = false;
    return openDevice(error);
}

bool AlsaOutput::recover(int err)
{
    if (!pcm_)
        return false;
    if (err == -EPIPE)
        return snd_pcm_prepare(pcm_) == 0;
    if (err == -ESTRPIPE) {
        for (int i = 0; i < kResumeTries; ++i) {
            const int r = snd_pcm_resume(pcm_);
            if (r == 0)
                return true;
            if (r != -EAGAIN)
                break;
            // -EAGAIN means the resume is still under way; ten tries wait about 100 ms at most on
            // the calling thread.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return snd_pcm_prepare(pcm_) == 0;
    }
    if (err == -EINTR || err == -EAGAIN)
        return true;
    // The device went away (unplugged, server restarted): open it afresh a few times.
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
    for (int i = 0; i < kReopenTries; ++i) {
        std::string ignored;
        if (openDevice(ignored))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    lost_ = true;
    return false;
}

// Returns the frames accepted, possibly fewer than given; 0 also stands for paused, full or
// failed, so the caller keeps the rest.
size_t AlsaOutput::Write(const int16_t* pcm, size_t frames)
{
    if (!pcm_ || paused_)
        return 0;
    snd_pcm_sframes_t r = snd_pcm_writei(pcm_, pcm, snd_pcm_uframes_t(frames));
    if (r == -EAGAIN)
        return 0;
    if (r < 0) {
        if (!recover(int(r)))
            return 0;
        // The failed call took nothing, so the same samples are offered once more.
        r = snd_pcm_writei(pcm_, pcm, snd_pcm_uframes_t(frames));
        if (r < 0)
            return 0;
    }
    return size_t(r);
}

size_t AlsaOutput::Delay()
{
    if (!pcm_)
        return 0;
    snd_pcm_sframes_t delay = 0;
    const snd_pcm_state_t state = snd_pcm_state(pcm_);
    if (state == SND_PCM_STATE_XRUN || state == SND_PCM_STATE_SETUP)
        return 0;
    if (snd_pcm_delay(pcm_, &delay) < 0 || delay < 0)
        return 0;
    return size_t(delay);
}

void AlsaOutput::Pause(bool on)
{
    if (!pcm_ || on == paused_)
        return;
    if (canPause_ && snd_pcm_state(pcm_) == (on ? SND_PCM_STATE_RUNNING : SND_PCM_STATE_PAUSED)) {
        if (snd_pcm_pause(pcm_, on ? 1 : 0) < 0)
            recover(-EPIPE);
    } else if (on) {
        // A device that cannot pause drops what it holds; playback goes on from the decoder.
        Drop();
    }
    // Must follow Drop, which clears the flag.
    paused_ = on;
}

void AlsaOutput::Drop()
{
    if (!pcm_)
        return;
    snd_pcm_drop(pcm_);
    snd_pcm_prepare(pcm_);
    paused_ = false;
}

void AlsaOutput::Drain()
{
    // A stream shorter than the start threshold would stay prepared and silent unless started
    // here.
    if (pcm_ && snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED)
        snd_pcm_start(pcm_);
}

void AlsaOutput::Close()
{
    if (!pcm_)
        return;
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
}

std::optional<std::chrono::nanoseconds> AlsaOutput::TimeUntilSpace(size_t frames)
{
    if (!pcm_)
        return std::chrono::nanoseconds(0);
    // No value means that no wait will help: a paused device frees no space.
    if (paused_)
        return std::nullopt;
    snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
    if (avail < 0) {
        recover(int(avail));
        return std::chrono::nanoseconds(0);
    }
    if (size_t(avail) >= frames)
        return std::chrono::nanoseconds(0);
    // With 1,152 frames wanted, 672 free and 48,000 Hz, the missing 480 take 10 ms.
    return std::chrono::nanoseconds(int64_t(frames - size_t(avail)) * 1'000'000'000 / format_.Rate);
}

} // namespace engine
