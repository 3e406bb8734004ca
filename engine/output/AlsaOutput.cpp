#include "AlsaOutput.h"

#include "Countdown.h"
#include "FrameQueue.h"
#include "Gain.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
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
// The output's own buffer holds two pieces for the device and this much more: the engine,
// waking once a second, fills it for every piece the device takes in between (a piece is a third
// of the device's buffer). A larger one would hand the device more at once, which a sound server
// may take in a burst and then stand still for longer than the stall time.
constexpr std::chrono::milliseconds kSlack{100};

// callSince outside a call.
constexpr int64_t kNoCall = INT64_MIN;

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
    Device(std::string name, AudioFormat format, std::shared_ptr<Clock> clock, std::function<void()> attention)
        : name(std::move(name)), format(format), clock(std::move(clock)), attention(std::move(attention)),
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

    // Engine's side, after queuing audio: wakes the device thread if it waits for that much.
    void wakeForAudio()
    {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        size_t want = wanted.load(std::memory_order_relaxed);
        if (want != 0 && queue.Fill() >= want && wanted.compare_exchange_strong(want, 0))
            wake();
    }

    // Whether a call into the device has not returned for the stall limit at now.
    bool stuck(int64_t now) const
    {
        const int64_t since = callSince.load();
        return since != kNoCall && now - since >= limitNs.load();
    }

    // With m held: why the device counts as lost, empty when it does not.
    std::string lostReason(int64_t now) const
    {
        if (!lost.empty())
            return lost;
        if (stuck(now))
            return "ALSA device " + name + ": does not answer";
        return {};
    }

    // With m held: the counts of frames in the device run while it plays.
    void holdCounts(int64_t now)
    {
        const bool runs = running && !asked.Paused;
        queued.Hold(!runs, now);
        buffered.Hold(!runs, now);
    }

    const std::string name;
    const AudioFormat format;
    const std::shared_ptr<Clock> clock;
    const std::function<void()> attention;   // told when the device is lost
    const int wakeFd;   // the engine's side asks the device thread to look again
    // The audio, and what the device thread and the engine's side share without the lock.
    FrameQueue queue;                        // audio not yet handed to the device
    std::atomic<size_t> wanted{0};           // the device thread waits until the queue holds this; 0: it does not
    std::atomic<float> gain{1.0F};           // the volume the device thread scales pieces by
    std::atomic<int64_t> callSince{kNoCall}; // when the device thread entered an ALSA call
    std::atomic<int64_t> limitNs{DeviceStall().Limit()};    // the stall limit: the least until the device is open
    std::atomic<bool> gone{false};           // the device is lost

    std::mutex m;
    std::condition_variable answered;   // the device opened, failed or was closed
    // Guarded by m. What the engine's side asks for:
    struct Asked {
        bool Stopping = false;
        bool Paused = false;
        bool Draining = false;
        uint64_t Drops = 0;
    } asked;
    // What the device thread publishes:
    enum class Phase { Opening, Open, Failed, Ended } phase = Phase::Opening;
    std::string lost;       // why the device failed or was lost
    size_t bufferFrames = 0;
    size_t periodFrames = 0;
    bool canPause = false;
    Countdown queued;       // frames in the device, audible or not
    Countdown buffered;     // of them, frames in the device's own buffer
    bool running = false;   // the device has started: what it holds plays out
    bool moved = false;     // its play position has moved since it opened

private:
    // What the device thread knows of the device, from round to round.
    struct Known {
        uint64_t drops = 0;     // Drop requests carried out
        bool paused = false;
        int64_t written = 0;    // frames written since the device was last prepared
        DeviceStall stall;
        std::vector<int16_t> piece;
        std::vector<pollfd> fds;   // the wakeup, then the device's poll descriptors
    };
    // What a round did, for publishing.
    struct Round {
        enum class Then { Wait, Again, Lost } then = Then::Again;
        std::string lost;           // Then::Lost: why
        size_t took = 0;            // frames the device took from the queue
        bool emptied = false;       // the device dropped what it held
        bool drained = false;       // the drain asked for is done
        bool measured = false;      // what the device holds was seen:
        bool plays = false;
        int64_t inBuffer = 0;
        int64_t delay = 0;
        size_t want = 0;            // Then::Wait for audio: this many frames in the queue
        bool forDevice = false;     // Then::Wait for the device to have room
        std::optional<int64_t> until;   // Then::Wait: at most until then (the clock's time)
    };

    template <class F> auto call(F&& f)
    {
        callSince = clock->NowNs();
        auto r = f();
        callSince = kNoCall;
        return r;
    }
    void loop(snd_pcm_t* pcm);
    // Takes what the engine's side asks for, under m.
    Asked take();
    // Carries it out on the device, without m.
    Round act(snd_pcm_t* pcm, const Asked& a, Known& d);
    Round applyDrop(snd_pcm_t* pcm, const Asked& a, Known& d);
    Round applyPause(snd_pcm_t* pcm, const Asked& a, Known& d);
    // A call failed with err: recovers the device, or gives it up.
    Round recoverFrom(snd_pcm_t* pcm, int err, Known& d);
    // Publishes what the round did, under m; false when a Drop came since a was taken, so that
    // nothing of the round counts and the device thread looks again at once.
    bool publish(const Asked& a, const Round& r, Known& d);
    // Waits in one poll() for the engine's side and, forDevice, for the device to have room;
    // no longer than until, nor than the stall limit.
    void wait(snd_pcm_t* pcm, Known& d, bool forDevice, std::optional<int64_t> until);
    std::string reason(int err) const { return "ALSA device " + name + ": " + snd_strerror(err); }
};

void AlsaOutput::Device::Run(std::shared_ptr<Device> self)
{
    Device& d = *self;
    pthread_setname_np(pthread_self(), "quillo-alsa");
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
        d.limitNs = DeviceStall::LimitNs(g.Period, d.format.Rate);
        d.queue.Reset(2 * g.Period + size_t(TimeToFrames(kSlack, d.format.Rate)), size_t(d.format.Channels));
        d.queued.SetRate(d.format.Rate);
        d.buffered.SetRate(d.format.Rate);
        d.holdCounts(d.clock->NowNs());
        d.phase = Phase::Open;
        d.answered.notify_all();
    }
    d.loop(pcm);
    bool lost = false;
    {
        std::lock_guard lock(d.m);
        lost = !d.lost.empty() && !d.asked.Stopping;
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
    Known d;
    d.stall = DeviceStall(limitNs.load());
    d.piece.resize(bufferFrames * size_t(format.Channels));
    d.fds.resize(1 + size_t(std::max(0, snd_pcm_poll_descriptors_count(pcm))));
    for (;;) {
        const Asked a = take();
        if (a.Stopping)
            return;
        const Round r = act(pcm, a, d);
        if (!publish(a, r, d) || r.then == Round::Then::Again)
            continue;
        if (r.then == Round::Then::Lost)
            return;
        wait(pcm, d, r.forDevice, r.until);
    }
}

AlsaOutput::Device::Asked AlsaOutput::Device::take()
{
    std::lock_guard lock(m);
    wanted.store(0, std::memory_order_relaxed);
    return asked;
}

AlsaOutput::Device::Round AlsaOutput::Device::act(snd_pcm_t* pcm, const Asked& a, Known& d)
{
    if (a.Drops != d.drops)
        return applyDrop(pcm, a, d);
    if (a.Paused != d.paused)
        return applyPause(pcm, a, d);
    Round r;
    if (d.paused) {
        r.then = Round::Then::Wait;
        return r;
    }

    const snd_pcm_sframes_t avail = call([&] { return snd_pcm_avail(pcm); });
    const snd_pcm_state_t state = snd_pcm_state(pcm);
    if (avail < 0)
        return recoverFrom(pcm, int(avail), d);
    const bool playing = state == SND_PCM_STATE_RUNNING;
    size_t room = std::min(size_t(avail), bufferFrames);
    const size_t inDevice = bufferFrames - room;
    if (!d.stall.Looked(d.written + int64_t(avail), playing && inDevice > 0, clock->NowNs())) {
        r.then = Round::Then::Lost;
        r.lost = "ALSA device " + name + ": takes no audio";
        return r;
    }

    // A whole piece at a time; less only to play out the end, or to keep a device that runs
    // low from running dry.
    const size_t channels = size_t(format.Channels);
    const size_t queuedNow = queue.Available();
    const size_t take = std::min(room, queuedNow);
    if (take > 0 && (take >= periodFrames || a.Draining || (playing && inDevice < periodFrames))) {
        const size_t n = queue.Peek(d.piece.data(), take);
        ApplyGain(d.piece.data(), d.piece.data(), n * channels, gain.load(std::memory_order_relaxed));
        const snd_pcm_sframes_t w = call([&] { return snd_pcm_writei(pcm, d.piece.data(), n); });
        if (w < 0 && w != -EAGAIN)
            return recoverFrom(pcm, int(w), d);
        r.took = w > 0 ? size_t(w) : 0;
        d.written += int64_t(r.took);
        // The device took less than it had room for: it is full after all.
        room = r.took == n ? room - r.took : 0;
    }
    if (a.Draining && queuedNow == r.took) {
        const bool holds = room < bufferFrames;
        const int err = call([&] {
            return holds && snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED ? snd_pcm_start(pcm) : 0;
        });
        if (err < 0)
            return recoverFrom(pcm, err, d);
        r.drained = true;
    }

    // What the device holds, for Delay.
    snd_pcm_sframes_t delay = 0;
    const bool known = call([&] { return snd_pcm_delay(pcm, &delay); }) == 0;
    r.measured = true;
    r.plays = snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING;
    r.inBuffer = int64_t(bufferFrames - room);
    r.delay = known ? int64_t(delay) : -1;
    d.stall.Fine();

    // The device has room for a piece: wait for the audio to fill one (any when it runs low).
    // Else wait for the device to have room. While it plays, look again in time to see it stall.
    const bool low = r.plays && bufferFrames - room < periodFrames;
    r.then = Round::Then::Wait;
    if (room >= periodFrames || low)
        r.want = low ? 1 : periodFrames;
    else
        r.forDevice = true;
    r.until = d.stall.LookBy(clock->NowNs());
    return r;
}

AlsaOutput::Device::Round AlsaOutput::Device::applyDrop(snd_pcm_t* pcm, const Asked& a, Known& d)
{
    Round r;
    const int err = call([&] {
        snd_pcm_drop(pcm);
        return snd_pcm_prepare(pcm);
    });
    if (err < 0) {
        r.then = Round::Then::Lost;
        r.lost = reason(err);
        return r;
    }
    d.drops = a.Drops;
    d.paused = false;
    d.written = 0;
    d.stall.Restart();
    return r;
}

AlsaOutput::Device::Round AlsaOutput::Device::applyPause(snd_pcm_t* pcm, const Asked& a, Known& d)
{
    Round r;
    const bool on = a.Paused;
    const bool keepsAudio = canPause;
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
    if (err < 0) {
        r.then = Round::Then::Lost;
        r.lost = reason(err);
        return r;
    }
    if (on && !keepsAudio) {
        d.written = 0;
        r.emptied = true;
    }
    d.paused = on;
    d.stall.Restart();
    return r;
}

AlsaOutput::Device::Round AlsaOutput::Device::recoverFrom(snd_pcm_t* pcm, int err, Known& d)
{
    Round r;
    if (!d.stall.Failed(clock->NowNs(), err == -EPIPE))
        wait(pcm, d, false, clock->NowNs() + std::chrono::nanoseconds(kRetryPause).count());
    if (d.stall.GivesUp(clock->NowNs())) {
        r.then = Round::Then::Lost;
        r.lost = reason(err);
        return r;
    }
    const int left = call([&] { return recover(pcm, err); });
    if (left < 0) {
        r.then = Round::Then::Lost;
        r.lost = reason(left);
        return r;
    }
    d.written = 0;
    d.stall.Restart();
    return r;
}

bool AlsaOutput::Device::publish(const Asked& a, const Round& r, Known& d)
{
    std::lock_guard lock(m);
    if (r.then == Round::Then::Lost) {
        if (lost.empty())
            lost = r.lost;
        gone = true;
        return true;
    }
    if (asked.Drops != a.Drops)
        return false;
    const int64_t now = clock->NowNs();
    queue.Consume(r.took);
    if (r.emptied) {
        queued.Set(0, now);
        buffered.Set(0, now);
    }
    if (r.took > 0) {
        queued.Add(int64_t(r.took), now);
        buffered.Add(int64_t(r.took), now);
    }
    if (r.drained)
        asked.Draining = false;
    if (r.measured) {
        // After an underrun the device is prepared again, but what a sound server holds beyond
        // its buffer still plays: the count goes on from before. A device that does not run
        // says nothing true of that (PipeWire's plugin keeps a whole cycle standing there).
        const int64_t measured = std::max(r.delay, r.inBuffer);
        queued.Set(r.plays ? measured : std::max(r.inBuffer, queued.Left(now)), now);
        buffered.Set(r.inBuffer, now);
        running = running || r.plays;
    }
    holdCounts(now);
    moved = d.stall.Moved();
    if (r.want == 0)
        return true;
    // Waits for audio unless it came meanwhile; the engine's side looks at wanted after queuing.
    wanted.store(r.want, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (queue.Available() >= r.want) {
        wanted.store(0, std::memory_order_relaxed);
        return false;
    }
    return true;
}

void AlsaOutput::Device::wait(snd_pcm_t* pcm, Known& d, bool forDevice, std::optional<int64_t> until)
{
    // No wait without an end: whatever the device does, it is looked at within the stall limit.
    const int64_t limit = limitNs.load();
    int64_t ns = until ? std::clamp<int64_t>(*until - clock->NowNs(), 0, limit) : limit;
    const int timeoutMs = int((ns + 999'999) / 1'000'000);
    d.fds[0] = {wakeFd, POLLIN, 0};
    int count = 1;
    if (forDevice && d.fds.size() > 1)
        count += std::max(0, snd_pcm_poll_descriptors(pcm, d.fds.data() + 1, unsigned(d.fds.size() - 1)));
    if (poll(d.fds.data(), nfds_t(count), timeoutMs) <= 0)
        return;
    if (d.fds[0].revents & POLLIN) {
        uint64_t n = 0;
        [[maybe_unused]] const ssize_t got = ::read(wakeFd, &n, sizeof n);
    }
    // The device's own events are taken, so that a plugin behind them sees them handled.
    if (count > 1) {
        unsigned short revents = 0;
        snd_pcm_poll_descriptors_revents(pcm, d.fds.data() + 1, unsigned(count - 1), &revents);
    }
}

AlsaOutput::AlsaOutput(std::string device, std::shared_ptr<Clock> clock)
    : device_(std::move(device)), clock_(std::move(clock))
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
    auto dev = std::make_shared<Device>(device_, format, clock_, attention_);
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
        dev->asked.Stopping = true;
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
    if (d.gone.load() || d.stuck(clock_->NowNs()))
        return 0;
    const size_t n = d.queue.Push(pcm, frames);
    d.wakeForAudio();
    return n;
}

size_t AlsaOutput::Delay()
{
    if (!dev_)
        return 0;
    Device& d = *dev_;
    std::lock_guard lock(d.m);
    return d.queue.Fill() + size_t(d.queued.Left(clock_->NowNs()));
}

size_t AlsaOutput::Buffered()
{
    if (!dev_)
        return 0;
    Device& d = *dev_;
    std::lock_guard lock(d.m);
    return d.queue.Fill() + size_t(d.buffered.Left(clock_->NowNs()));
}

void AlsaOutput::Pause(bool on)
{
    if (!dev_)
        return;
    Device& d = *dev_;
    std::lock_guard lock(d.m);
    if (d.asked.Paused == on)
        return;
    d.asked.Paused = on;
    d.holdCounts(clock_->NowNs());
    d.wake();
}

void AlsaOutput::Drop()
{
    if (!dev_)
        return;
    Device& d = *dev_;
    std::lock_guard lock(d.m);
    const int64_t now = clock_->NowNs();
    d.queue.Drop();
    ++d.asked.Drops;
    d.asked.Paused = false;
    d.asked.Draining = false;
    d.running = false;
    d.queued.Set(0, now);
    d.buffered.Set(0, now);
    d.holdCounts(now);
    d.wanted = 0;
    d.wake();
}

void AlsaOutput::Drain()
{
    if (!dev_)
        return;
    Device& d = *dev_;
    std::lock_guard lock(d.m);
    d.asked.Draining = true;
    d.wake();
}

void AlsaOutput::Close()
{
    if (!dev_)
        return;
    Device& d = *dev_;
    std::unique_lock lock(d.m);
    d.asked.Stopping = true;
    d.wake();
    // The device thread of a lost device is left to close it on its own: it may be caught in a
    // call that does not return.
    const bool lost = !d.lostReason(clock_->NowNs()).empty();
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
    if (d.asked.Paused)
        return std::nullopt;
    const int64_t now = clock_->NowNs();
    if (!d.lostReason(now).empty() || d.queue.Room() >= std::min(frames, d.queue.Capacity()))
        return std::chrono::nanoseconds(0);
    // The device thread takes a piece once the device has room for one.
    const int64_t room = int64_t(d.bufferFrames) - d.buffered.Left(now);
    return FramesToTime(std::max<int64_t>(0, int64_t(d.periodFrames) - room), d.format.Rate);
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
    return dev_->lostReason(clock_->NowNs());
}

} // namespace engine
