#include "AlsaOutput.h"

#include "FrameRing.h"
#include "Gain.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

namespace engine {

namespace {

constexpr int kResumeTries = 10;
// A device that asks for recovery again waits this long first: a plugin whose server is gone
// may fail every call at once, and each call may cost it memory.
constexpr std::chrono::milliseconds kRetryPause{50};
// How much later than the device should have room the device thread looks: a sound server's
// request for more audio may come a little after the time.
constexpr std::chrono::nanoseconds kRoomMargin = std::chrono::milliseconds(30);
// The output's own buffer holds two pieces for the device and this much more: the engine,
// waking once a second, fills it for every piece the device takes in between (a piece is a third
// of the device's buffer). A larger one would hand the device more at once, which a sound server
// may take in a burst and then stand still for longer than the stall time.
constexpr std::chrono::milliseconds kSlack{100};

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void quietHandler(const char*, int, const char*, int, const char*, ...) {}

void silenceAlsa()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(quietHandler); });
}

struct Geometry {
    size_t Buffer = 0;   // frames
    size_t Period = 0;
    bool CanPause = false;
};

int configure(snd_pcm_t* pcm, const AudioFormat& f, Geometry& g)
{
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    int err = 0;
    if ((err = snd_pcm_hw_params_any(pcm, hw)) < 0
        || (err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0
        || (err = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE)) < 0
        || (err = snd_pcm_hw_params_set_channels(pcm, hw, unsigned(f.Channels))) < 0
        || (err = snd_pcm_hw_params_set_rate(pcm, hw, unsigned(f.Rate), 0)) < 0)
        return err;
    // A device that cannot hold that much keeps the nearest it can.
    unsigned bufferUs = AlsaOutput::kBufferUs, periodUs = AlsaOutput::kPeriodUs;
    int dir = 0;
    snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferUs, &dir);
    snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodUs, &dir);
    if ((err = snd_pcm_hw_params(pcm, hw)) < 0)
        return err;
    snd_pcm_uframes_t buffer = 0, period = 0;
    snd_pcm_hw_params_get_buffer_size(hw, &buffer);
    snd_pcm_hw_params_get_period_size(hw, &period, &dir);
    if (period == 0 || buffer < period)
        return -EINVAL;
    g = {size_t(buffer), size_t(period), snd_pcm_hw_params_can_pause(hw) == 1};

    // The device starts once a piece is in, and is worth waking for when a piece fits.
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    if ((err = snd_pcm_sw_params_current(pcm, sw)) < 0 || (err = snd_pcm_sw_params_set_start_threshold(pcm, sw, period)) < 0
        || (err = snd_pcm_sw_params_set_avail_min(pcm, sw, period)) < 0 || (err = snd_pcm_sw_params(pcm, sw)) < 0)
        return err;
    return 0;
}

snd_pcm_t* openPcm(const std::string& name, const AudioFormat& f, Geometry& g, std::string& error)
{
    snd_pcm_t* pcm = nullptr;
    int err = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err >= 0 && (err = configure(pcm, f, g)) < 0)
        snd_pcm_close(pcm);
    if (err < 0) {
        error = "ALSA device " + name + ": " + snd_strerror(err);
        return nullptr;
    }
    return pcm;
}

// Brings the device back after an underrun or a suspend: 0, or the error that stays.
int recover(snd_pcm_t* pcm, int err)
{
    if (err == -EINTR || err == -EAGAIN)
        return 0;
    if (err == -EPIPE)
        return snd_pcm_prepare(pcm);
    if (err != -ESTRPIPE)
        return err;
    for (int i = 0; i < kResumeTries; ++i) {
        const int r = snd_pcm_resume(pcm);
        if (r == 0)
            return 0;
        if (r != -EAGAIN)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return snd_pcm_prepare(pcm);
}

} // namespace

// What the engine's side and the device thread share. The device thread holds it as well, so a
// device thread left waiting in a call that never returns outlives no part of it.
class AlsaOutput::Device {
public:
    Device(std::string name, AudioFormat format, std::function<void()> attention)
        : name(std::move(name)), format(format), attention(std::move(attention)),
          wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
    }
    ~Device()
    {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // The device thread.
    static void Run(std::shared_ptr<Device> self);

    void wake() const
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    }

    // With m held: why the device counts as lost, empty when it does not.
    std::string lostReason(int64_t now) const
    {
        if (!lost.empty())
            return lost;
        const int64_t since = callSince.load();
        if (since != 0 && now - since >= stallNs())
            return "ALSA device " + name + ": does not answer";
        return {};
    }

    // With m held: frames of count (queued or buffered) as of queuedAt, played on since.
    int64_t playedOn(int64_t count, int64_t now) const
    {
        if (!running || paused)
            return count;
        return std::max<int64_t>(0, count - (now - queuedAt) * format.Rate / 1'000'000'000);
    }

    int64_t stallNs() const
    {
        // A device plays on in pieces: a whole piece passes between two moves, more when the
        // sound server is late.
        const int64_t period = format.Rate > 0 ? int64_t(periodFrames) * 1'000'000'000 / format.Rate : 0;
        return std::max<int64_t>(std::chrono::nanoseconds(kStallTime).count(), period * 2);
    }

    const std::string name;
    const AudioFormat format;
    const std::function<void()> attention;   // told when the device is lost
    const int wakeFd;   // the engine's side asks the device thread to look again
    std::atomic<int64_t> callSince{0};   // when the device thread entered an ALSA call, 0 outside
    std::atomic<float> gain{1.0F};       // the volume the device thread scales pieces by

    std::mutex m;
    std::condition_variable answered;   // the device opened, failed or was closed
    // Guarded by m:
    enum class Phase { Opening, Open, Failed, Ended } phase = Phase::Opening;
    std::string lost;       // why the device failed or was lost
    size_t bufferFrames = 0;
    size_t periodFrames = 0;
    bool canPause = false;
    FrameRing ring;         // audio not yet handed to the device
    bool paused = false;
    bool draining = false;
    bool stopping = false;
    uint64_t drops = 0;
    size_t wanted = 0;      // the device thread waits until fill reaches this; 0 when it does not
    int64_t queued = 0;     // frames in the device, audible or not, as of queuedAt
    int64_t buffered = 0;   // of them, frames in the device's own buffer
    int64_t queuedAt = 0;
    bool running = false;   // the device has started: what it holds plays out
    bool moved = false;     // its play position has moved since it opened

private:
    template <class F> auto call(F&& f)
    {
        callSince = nowNs();
        auto r = f();
        callSince = 0;
        return r;
    }
    void loop(snd_pcm_t* pcm);
    // Waits timeoutMs (-1: as long as may be), at most the stall time, or until the engine's
    // side wakes it.
    void sleep(int timeoutMs);
    // With m held: notes why the device is lost.
    void lose(int err) { lost = "ALSA device " + name + ": " + snd_strerror(err); }
};

void AlsaOutput::Device::Run(std::shared_ptr<Device> self)
{
    Device& d = *self;
    pthread_setname_np(pthread_self(), "quillo-sound");
    Geometry g;
    std::string error;
    snd_pcm_t* pcm = d.call([&] { return openPcm(d.name, d.format, g, error); });
    {
        std::lock_guard lock(d.m);
        if (!pcm) {
            d.lost = error;
            d.phase = Phase::Failed;
            d.answered.notify_all();
            return;
        }
        d.bufferFrames = g.Buffer;
        d.periodFrames = g.Period;
        d.canPause = g.CanPause;
        d.ring.Reset(2 * g.Period + size_t(d.format.Rate * kSlack.count() / 1000), size_t(d.format.Channels));
        d.phase = Phase::Open;
        d.answered.notify_all();
    }
    d.loop(pcm);
    bool lost = false;
    {
        std::lock_guard lock(d.m);
        lost = !d.lost.empty() && !d.stopping;
    }
    if (lost && d.attention)
        d.attention();
    d.call([&] { return snd_pcm_close(pcm); });
    std::lock_guard lock(d.m);
    d.phase = Phase::Ended;
    d.answered.notify_all();
}

void AlsaOutput::Device::loop(snd_pcm_t* pcm)
{
    const size_t channels = size_t(format.Channels);
    std::vector<int16_t> piece;
    uint64_t dropsDone = 0;
    bool devicePaused = false;
    int64_t written = 0;   // frames written since the device was last prepared
    int64_t mark = -1;     // the device's play position, last seen moving at markAt
    int64_t markAt = 0;
    // Since when the device has been in trouble: from the first recovery since a round of the
    // loop last went without one, or from the last time it was seen moving if it was playing
    // then; 0 while all goes well. A device that keeps failing for the stall time is lost, even
    // when each recovery on its own succeeds.
    int64_t troubleSince = 0;

    std::unique_lock lock(m);
    // Called without m, returns with it: false when err loses the device.
    const auto recovered = [&](int err) {
        if (troubleSince == 0)
            troubleSince = mark >= 0 ? markAt : nowNs();
        else
            sleep(int(std::chrono::milliseconds(kRetryPause).count()));
        if (nowNs() - troubleSince >= stallNs()) {
            lock.lock();
            lose(err);
            return false;
        }
        const int left = call([&] { return recover(pcm, err); });
        lock.lock();
        if (left < 0)
            lose(left);
        written = 0;
        mark = -1;
        return left == 0;
    };
    for (;;) {
        if (stopping || !lost.empty())
            return;
        if (drops != dropsDone) {
            dropsDone = drops;
            lock.unlock();
            const int err = call([&] {
                snd_pcm_drop(pcm);
                return snd_pcm_prepare(pcm);
            });
            lock.lock();
            if (err < 0) {
                lose(err);
                return;
            }
            devicePaused = false;
            written = 0;
            mark = -1;
            continue;
        }
        if (paused != devicePaused) {
            const bool on = paused;
            const bool keepsAudio = canPause;
            lock.unlock();
            const int err = call([&] {
                const snd_pcm_state_t state = snd_pcm_state(pcm);
                if (on && !keepsAudio) {
                    // A device that cannot pause drops what it holds.
                    snd_pcm_drop(pcm);
                    return snd_pcm_prepare(pcm);
                }
                if (on && state == SND_PCM_STATE_RUNNING)
                    return snd_pcm_pause(pcm, 1);
                if (!on && state == SND_PCM_STATE_PAUSED)
                    return snd_pcm_pause(pcm, 0);
                return 0;
            });
            lock.lock();
            if (err < 0) {
                lose(err);
                return;
            }
            if (on && !keepsAudio) {
                written = 0;
                queued = buffered = 0;
            }
            devicePaused = on;
            queuedAt = nowNs();
            mark = -1;
            continue;
        }
        if (devicePaused) {
            lock.unlock();
            sleep(-1);
            lock.lock();
            continue;
        }

        lock.unlock();
        const snd_pcm_sframes_t avail = call([&] { return snd_pcm_avail(pcm); });
        const snd_pcm_state_t state = snd_pcm_state(pcm);
        if (avail < 0) {
            if (!recovered(int(avail)))
                return;
            continue;
        }
        lock.lock();
        if (drops != dropsDone || paused != devicePaused || stopping)
            continue;

        const int64_t now = nowNs();
        const bool playing = state == SND_PCM_STATE_RUNNING;
        size_t room = std::min(size_t(avail), bufferFrames);
        const size_t inDevice = bufferFrames - room;
        if (playing && inDevice > 0) {
            const int64_t position = written + int64_t(avail);
            if (position != mark) {
                moved = moved || mark >= 0;
                mark = position;
                markAt = now;
            } else if (now - markAt >= stallNs()) {
                lost = "ALSA device " + name + ": takes no audio";
                return;
            }
        } else {
            mark = -1;
        }

        // A whole piece at a time; less only to play out the end, or to keep a device that runs
        // low from running dry.
        const size_t take = std::min(room, ring.Fill());
        if (take > 0 && (take >= periodFrames || draining || (playing && inDevice < periodFrames))) {
            piece.resize(take * channels);
            ring.Peek(piece.data(), take);
            lock.unlock();
            ApplyGain(piece.data(), piece.data(), take * channels, gain.load(std::memory_order_relaxed));
            const snd_pcm_sframes_t r = call([&] { return snd_pcm_writei(pcm, piece.data(), take); });
            if (r < 0 && r != -EAGAIN) {
                if (!recovered(int(r)))
                    return;
                continue;
            }
            lock.lock();
            if (drops != dropsDone || paused != devicePaused || stopping)
                continue;
            const size_t took = r > 0 ? size_t(r) : 0;
            written += int64_t(took);
            const int64_t at = nowNs();
            queued = playedOn(queued, at) + int64_t(took);
            buffered = playedOn(buffered, at) + int64_t(took);
            queuedAt = at;
            ring.Consume(took);
            // The device took less than it had room for: it is full after all.
            room = took == take ? room - took : 0;
        }
        if (draining && ring.Fill() == 0) {
            draining = false;
            const bool holds = room < bufferFrames;
            lock.unlock();
            const int err = call([&] {
                return holds && snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED ? snd_pcm_start(pcm) : 0;
            });
            if (err < 0) {
                if (!recovered(err))
                    return;
                continue;
            }
            lock.lock();
        }

        // What the device holds, for Delay.
        lock.unlock();
        snd_pcm_sframes_t delay = 0;
        const bool known = call([&] { return snd_pcm_delay(pcm, &delay); }) == 0;
        const bool plays = snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING;
        lock.lock();
        if (drops != dropsDone || paused != devicePaused || stopping)
            continue;
        // After an underrun the device is prepared again, but what a sound server holds beyond
        // its buffer still plays: the count goes on from before. A device that does not run
        // says nothing true of that (PipeWire's plugin keeps a whole cycle standing there).
        const int64_t at = nowNs();
        const int64_t inBuffer = int64_t(bufferFrames - room);
        const int64_t measured = known ? std::max<int64_t>(delay, inBuffer) : inBuffer;
        queued = plays ? measured : std::max(inBuffer, playedOn(queued, at));
        troubleSince = 0;
        buffered = inBuffer;
        queuedAt = at;
        running = running || plays;
        const bool low = plays && bufferFrames - room < periodFrames;

        // Sleep until the device has room for a piece, and a little longer, so that a sound
        // server's request for more has come by then. When it has room: until the engine's side
        // has audio to fill one (any when the device runs low). While the device plays, look
        // again in time to see it stall.
        int timeout = -1;
        if (room >= periodFrames || low) {
            wanted = low ? 1 : periodFrames;
            if (plays)
                timeout = int(stallNs() / 2'000'000);
        } else {
            const int64_t untilRoom = int64_t(periodFrames - room) * 1'000'000'000 / format.Rate;
            timeout = int((untilRoom + kRoomMargin.count()) / 1'000'000) + 1;
        }
        // A device that stopped moving is lost as soon as it has stood still for the stall time.
        if (mark >= 0) {
            const int untilStall = int(std::max<int64_t>(0, markAt + stallNs() - at) / 1'000'000) + 1;
            timeout = timeout < 0 ? untilStall : std::min(timeout, untilStall);
        }
        lock.unlock();
        sleep(timeout);
        lock.lock();
        wanted = 0;
    }
}

void AlsaOutput::Device::sleep(int timeoutMs)
{
    // No wait without an end: whatever the device does, it is looked at within the stall time.
    const int most = int(stallNs() / 1'000'000);
    if (timeoutMs < 0 || timeoutMs > most)
        timeoutMs = most;
    pollfd woken{wakeFd, POLLIN, 0};
    if (poll(&woken, 1, timeoutMs) > 0) {
        uint64_t n = 0;
        [[maybe_unused]] const ssize_t got = ::read(wakeFd, &n, sizeof n);
    }
}

AlsaOutput::AlsaOutput(std::string device) : device_(std::move(device))
{
    silenceAlsa();
}

AlsaOutput::~AlsaOutput()
{
    Close();
}

bool AlsaOutput::Open(const AudioFormat& format, std::string& error)
{
    Close();
    if (left_) {
        std::lock_guard lock(left_->m);
        if (left_->phase != Device::Phase::Ended && left_->phase != Device::Phase::Failed) {
            error = "ALSA device " + device_ + ": does not answer";
            return false;
        }
    }
    left_.reset();
    auto dev = std::make_shared<Device>(device_, format, attention_);
    dev->gain = gain_;
    if (dev->wakeFd < 0) {
        error = "ALSA device " + device_ + ": " + std::strerror(errno);
        return false;
    }
    try {
        thread_ = std::thread(&Device::Run, dev);
    } catch (const std::system_error& e) {
        error = "ALSA device " + device_ + ": " + e.what();
        return false;
    }
    std::unique_lock lock(dev->m);
    if (!dev->answered.wait_for(lock, kStallTime, [&] { return dev->phase != Device::Phase::Opening; })) {
        // It finishes opening on its own, and closes the device again.
        dev->stopping = true;
        lock.unlock();
        thread_.detach();
        left_ = std::move(dev);
        error = "ALSA device " + device_ + ": does not answer";
        return false;
    }
    if (dev->phase == Device::Phase::Failed) {
        error = dev->lost;
        lock.unlock();
        thread_.join();
        return false;
    }
    dev_ = std::move(dev);
    return true;
}

size_t AlsaOutput::Write(const int16_t* pcm, size_t frames)
{
    if (!dev_)
        return 0;
    Device& d = *dev_;
    std::lock_guard lock(d.m);
    if (!d.lostReason(nowNs()).empty())
        return 0;
    const size_t n = d.ring.Push(pcm, frames);
    if (d.wanted != 0 && d.ring.Fill() >= d.wanted) {
        d.wanted = 0;
        d.wake();
    }
    return n;
}

size_t AlsaOutput::Delay()
{
    if (!dev_)
        return 0;
    Device& d = *dev_;
    std::lock_guard lock(d.m);
    return d.ring.Fill() + size_t(d.playedOn(d.queued, nowNs()));
}

size_t AlsaOutput::Buffered()
{
    if (!dev_)
        return 0;
    Device& d = *dev_;
    std::lock_guard lock(d.m);
    return d.ring.Fill() + size_t(d.playedOn(d.buffered, nowNs()));
}

void AlsaOutput::Pause(bool on)
{
    if (!dev_)
        return;
    Device& d = *dev_;
    std::lock_guard lock(d.m);
    if (d.paused == on)
        return;
    const int64_t now = nowNs();
    d.queued = d.playedOn(d.queued, now);
    d.buffered = d.playedOn(d.buffered, now);
    d.queuedAt = now;
    d.paused = on;
    d.wake();
}

void AlsaOutput::Drop()
{
    if (!dev_)
        return;
    Device& d = *dev_;
    std::lock_guard lock(d.m);
    d.ring.Clear();
    ++d.drops;
    d.queued = 0;
    d.queuedAt = nowNs();
    d.running = false;
    d.paused = false;
    d.draining = false;
    d.wanted = 0;
    d.buffered = 0;
    d.wake();
}

void AlsaOutput::Drain()
{
    if (!dev_)
        return;
    Device& d = *dev_;
    std::lock_guard lock(d.m);
    d.draining = true;
    d.wake();
}

void AlsaOutput::Close()
{
    if (!dev_)
        return;
    Device& d = *dev_;
    std::unique_lock lock(d.m);
    d.stopping = true;
    d.wake();
    // The device thread of a lost device is left to close it on its own: it may be caught in a
    // call that does not return.
    const bool lost = !d.lostReason(nowNs()).empty();
    const bool ended = !lost && d.answered.wait_for(lock, kStallTime, [&] { return d.phase == Device::Phase::Ended; });
    lock.unlock();
    if (ended) {
        thread_.join();
        dev_.reset();
    } else {
        thread_.detach();
        left_ = std::move(dev_);
    }
}

std::optional<std::chrono::nanoseconds> AlsaOutput::TimeUntilSpace(size_t frames)
{
    if (!dev_)
        return std::chrono::nanoseconds(0);
    Device& d = *dev_;
    std::lock_guard lock(d.m);
    if (d.paused)
        return std::nullopt;
    const int64_t now = nowNs();
    if (!d.lostReason(now).empty() || d.ring.Room() >= std::min(frames, d.ring.Capacity()))
        return std::chrono::nanoseconds(0);
    // The device thread takes a piece once the device has room for one.
    const int64_t room = int64_t(d.bufferFrames) - d.playedOn(d.buffered, now);
    const int64_t need = int64_t(d.periodFrames) - room;
    return std::chrono::nanoseconds(std::max<int64_t>(0, need) * 1'000'000'000 / d.format.Rate);
}

bool AlsaOutput::SetVolume(double volume)
{
    gain_ = float(volume > 0 ? std::min(volume, 1.0) : 0.0);
    if (dev_)
        dev_->gain = gain_;
    return true;
}

bool AlsaOutput::Played()
{
    if (!dev_)
        return false;
    std::lock_guard lock(dev_->m);
    return dev_->moved;
}

std::string AlsaOutput::LostReason()
{
    if (!dev_)
        return {};
    std::lock_guard lock(dev_->m);
    return dev_->lostReason(nowNs());
}

} // namespace engine
