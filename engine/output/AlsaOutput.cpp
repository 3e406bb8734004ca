#include "AlsaOutput.h"

#include "Countdown.h"
#include "FrameQueue.h"
#include "Gain.h"
#include "ThreadPriority.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <type_traits>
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

// A value the device thread alone writes and the engine's side reads whole, without a lock: a
// sequence count, odd while a write is under way; a reader that saw it change reads again.
template <class T> class Published {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    void Store(const T& value)
    {
        std::array<uint64_t, kWords> words{};
        std::memcpy(words.data(), &value, sizeof value);
        const uint32_t seq = seq_.load(std::memory_order_relaxed);
        seq_.store(seq + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (size_t i = 0; i < kWords; ++i)
            words_[i].store(words[i], std::memory_order_relaxed);
        seq_.store(seq + 2, std::memory_order_release);
    }
    T Load() const
    {
        std::array<uint64_t, kWords> words{};
        for (;;) {
            const uint32_t seq = seq_.load(std::memory_order_acquire);
            if (seq & 1) {
                std::this_thread::yield();
                continue;
            }
            for (size_t i = 0; i < kWords; ++i)
                words[i] = words_[i].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (seq_.load(std::memory_order_relaxed) == seq)
                break;
        }
        T value;
        std::memcpy(static_cast<void*>(&value), words.data(), sizeof value);
        return value;
    }

private:
    static constexpr size_t kWords = (sizeof(T) + 7) / 8;
    std::atomic<uint32_t> seq_{0};
    std::array<std::atomic<uint64_t>, kWords> words_{};
};

// How the device thread's priority turned out, for the engine's side to tell.
enum class Raised { Pending, RealTime, Nice, Normal };

} // namespace

// What the engine's side and the device thread share. The device thread holds it as well, so a
// device thread left waiting in a call that never returns outlives no part of it. Once the
// device is open, the two sides share only atomics: the device thread never waits for the
// engine's side, which matters once it runs at real-time priority and the engine's does not.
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

    // What the engine's side asks for. It alone writes it, in one word, and the device thread
    // takes the word whole at the start of each round.
    struct Asked {
        bool Stopping = false;
        bool Paused = false;
        bool Draining = false;
        uint32_t Drains = 0;   // Drain requests ever (the low 29 bits), so that one carried out is known
        uint32_t Drops = 0;    // Drop requests ever
    };
    // Engine's side: publishes asking to the device thread and wakes it.
    void ask()
    {
        const uint64_t word = uint64_t(asking.Stopping) | uint64_t(asking.Paused) << 1 | uint64_t(asking.Draining) << 2
                              | uint64_t(asking.Drains & kDrainsMask) << 3 | uint64_t(asking.Drops) << 32;
        asked.store(word, std::memory_order_release);
        wake();
    }
    Asked load() const
    {
        const uint64_t word = asked.load(std::memory_order_acquire);
        return {bool(word & 1), bool(word & 2), bool(word & 4), uint32_t(word >> 3) & kDrainsMask, uint32_t(word >> 32)};
    }

    // What the device holds, as the device thread last counted it.
    struct Counts {
        int64_t Queued = 0;     // frames in the device, audible or not, as of At
        int64_t Buffered = 0;   // of them, frames in the device's own buffer
        int64_t At = 0;
        uint64_t Taken = 0;     // frames the device had taken from the queue, ever
        uint32_t Drops = 0;     // the Drop requests carried out by then
        bool Paused = false;    // the device was paused
        bool Held = true;       // the counts stood still (paused, or not started)
        bool Running = false;   // the device had started: what it holds plays out
    };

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

    // Engine's side, once open: why the device counts as lost, empty when it does not.
    std::string lostReason(int64_t now) const
    {
        if (gone.load(std::memory_order_acquire))
            return lost;
        if (stuck(now))
            return "ALSA device " + name + ": does not answer";
        return {};
    }
    bool isLost(int64_t now) const { return gone.load(std::memory_order_acquire) || stuck(now); }

    // Engine's side: frames in the device (inBuffer: in its own buffer) at now, from c.
    int64_t inDevice(const Counts& c, bool inBuffer, int64_t now) const
    {
        if (c.Drops != asking.Drops)
            return 0;   // the device drops what it held
        const int64_t frames = inBuffer ? c.Buffered : c.Queued;
        if (c.Paused == asking.Paused)
            return c.Held ? frames : FramesLeft(frames, c.At, now, format.Rate);
        if (asking.Paused)   // the device is yet to pause: it stands still from the Pause on
            return c.Held ? frames : FramesLeft(frames, c.At, std::max(c.At, pausedAt), format.Rate);
        // The device is yet to play on: it counts down from the Play on.
        return c.Running ? FramesLeft(frames, std::max(c.At, pausedAt), now, format.Rate) : frames;
    }
    // Engine's side: frames queued or in the device at now, as of one count of the device thread's.
    size_t left(bool inBuffer, int64_t now) const
    {
        const Counts c = counts.Load();
        return queue.FillAfter(c.Taken) + size_t(inDevice(c, inBuffer, now));
    }

    const std::string name;
    const AudioFormat format;
    const std::shared_ptr<Clock> clock;
    const std::function<void()> attention;   // told when the device is lost
    const int wakeFd;   // the engine's side asks the device thread to look again
    // The audio, and what the device thread and the engine's side share without a lock.
    FrameQueue queue;                        // audio not yet handed to the device
    std::atomic<uint64_t> asked{0};          // Asked, packed
    Published<Counts> counts;
    std::atomic<size_t> wanted{0};           // the device thread waits until the queue holds this; 0: it does not
    std::atomic<float> gain{1.0F};           // the volume the device thread scales pieces by
    std::atomic<int64_t> callSince{kNoCall}; // when the device thread entered an ALSA call
    std::atomic<int64_t> limitNs{DeviceStall().Limit()};    // the stall limit: the least until the device is open
    std::atomic<bool> moved{false};          // its play position has moved since it opened
    std::atomic<bool> gone{false};           // the device is lost: lost says why
    std::atomic<Raised> raised{Raised::Pending};   // Normal: priorityWhy says why
    std::string lost;          // written by the device thread before gone, or before Phase::Failed
    std::string priorityWhy;   // written by the device thread before raised
    // The engine's side alone:
    Asked asking;
    int64_t pausedAt = 0;   // when Pause last changed

    std::mutex m;   // for opening and closing, never while the device plays
    std::condition_variable answered;   // the device opened, failed or was closed
    // Guarded by m, and written by the device thread before the device plays:
    enum class Phase { Opening, Open, Failed, Ended } phase = Phase::Opening;
    size_t bufferFrames = 0;
    size_t periodFrames = 0;
    bool canPause = false;

private:
    static constexpr uint32_t kDrainsMask = (1U << 29) - 1;

    // What the device thread knows of the device, from round to round.
    struct Known {
        uint32_t drops = 0;     // Drop requests carried out
        uint32_t drained = 0;   // Drain requests carried out
        bool paused = false;
        bool running = false;   // the device has started: what it holds plays out
        int64_t written = 0;    // frames written since the device was last prepared
        uint64_t taken = 0;     // frames taken from the queue, ever
        Countdown queued;       // frames in the device, audible or not
        Countdown buffered;     // of them, frames in the device's own buffer
        DeviceStall stall;
        std::vector<int16_t> piece;
        std::vector<pollfd> fds;   // the wakeup, then the device's poll descriptors
    };
    // What a round did, for publishing.
    struct Round {
        enum class Then { Wait, Again, Lost } then = Then::Again;
        int error = 0;              // Then::Lost: the error, or 0 for a device that takes no audio
        uint64_t from = 0;          // where in the queue the frames taken start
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
    // Plays until asked to stop (nullopt) or the device is lost (the error, 0 when it took no
    // audio). Its rounds take no lock and allocate nothing.
    std::optional<int> loop(snd_pcm_t* pcm);
    // Carries out what the engine's side asks for on the device.
    Round act(snd_pcm_t* pcm, const Asked& a, Known& d);
    // The device plays, with room frames free: hands it what is queued.
    Round feed(snd_pcm_t* pcm, const Asked& a, Known& d, size_t room, bool playing);
    // Notes what the device holds, and what to wait for next.
    void measure(snd_pcm_t* pcm, Known& d, size_t room, Round& r);
    Round applyDrop(snd_pcm_t* pcm, const Asked& a, Known& d);
    Round applyPause(snd_pcm_t* pcm, const Asked& a, Known& d);
    // A call failed with err: recovers the device, or gives it up.
    Round recoverFrom(snd_pcm_t* pcm, int err, Known& d);
    static Round lostWith(int err)
    {
        Round r;
        r.then = Round::Then::Lost;
        r.error = err;
        return r;
    }
    // Publishes what the round did; false when a Drop came since a was taken, so that nothing
    // of the round counts and the device thread looks again at once.
    bool publish(const Asked& a, const Round& r, Known& d);
    // Waits in one poll() for the engine's side and, forDevice, for the device to have room;
    // no longer than until, nor than the stall limit.
    void wait(snd_pcm_t* pcm, Known& d, bool forDevice, std::optional<int64_t> until);
    std::string reason(int err) const
    {
        return "ALSA device " + name + ": " + (err == 0 ? "takes no audio" : snd_strerror(err));
    }
};

void AlsaOutput::Device::Run(std::shared_ptr<Device> self)
{
    Device& d = *self;
    // Threads a plugin starts while the device opens (a sound server's data thread) take the
    // name the thread has then: not the device thread's own, so that top and perf tell them apart.
    pthread_setname_np(pthread_self(), "alsa-plugin");
    Geometry g;
    std::string error;
    snd_pcm_t* pcm = d.call([&] { return openPcm(d.name, d.format, g, error); });
    pthread_setname_np(pthread_self(), "quillo-alsa");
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
        d.counts.Store({0, 0, d.clock->NowNs(), 0, 0, false, true, false});
        d.phase = Phase::Open;
        d.answered.notify_all();
    }
    // Raised only now: the threads a plugin starts while the device opens stay as they are.
    const PriorityRaise raise = RaiseThreadPriority(kRealtimePriority, kBusTimeout);
    d.priorityWhy = raise.Why;
    d.raised.store(raise.How == PriorityRaise::How::RealTime ? Raised::RealTime
                   : raise.How == PriorityRaise::How::Nice   ? Raised::Nice
                                                             : Raised::Normal,
                   std::memory_order_release);

    if (const std::optional<int> err = d.loop(pcm)) {
        d.lost = d.reason(*err);
        d.gone.store(true, std::memory_order_release);
        if (!d.load().Stopping && d.attention)
            d.attention();
    }
    d.call([&] { return snd_pcm_close(pcm); });
    std::lock_guard lock(d.m);
    d.phase = Phase::Ended;
    d.answered.notify_all();
}

std::optional<int> AlsaOutput::Device::loop(snd_pcm_t* pcm)
{
    Known d;
    d.stall = DeviceStall(limitNs.load());
    d.queued.SetRate(format.Rate);
    d.buffered.SetRate(format.Rate);
    d.piece.resize(bufferFrames * size_t(format.Channels));
    d.fds.resize(1 + size_t(std::max(0, snd_pcm_poll_descriptors_count(pcm))));
    for (;;) {
        wanted.store(0, std::memory_order_relaxed);
        const Asked a = load();
        if (a.Stopping)
            return std::nullopt;
        const Round r = act(pcm, a, d);
        if (r.then == Round::Then::Lost)
            return r.error;
        if (!publish(a, r, d) || r.then == Round::Then::Again)
            continue;
        wait(pcm, d, r.forDevice, r.until);
    }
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
    const size_t room = std::min(size_t(avail), bufferFrames);
    if (!d.stall.Looked(d.written + int64_t(avail), playing && room < bufferFrames, clock->NowNs()))
        return lostWith(0);
    return feed(pcm, a, d, room, playing);
}

AlsaOutput::Device::Round AlsaOutput::Device::feed(snd_pcm_t* pcm, const Asked& a, Known& d, size_t room, bool playing)
{
    // A whole piece at a time; less only to play out the end, or to keep a device that runs
    // low from running dry.
    Round r;
    const bool draining = a.Draining && a.Drains != d.drained;
    const size_t inDevice = bufferFrames - room;
    const size_t channels = size_t(format.Channels);
    const size_t queuedNow = queue.Available();
    const size_t take = std::min(room, queuedNow);
    if (take > 0 && (take >= periodFrames || draining || (playing && inDevice < periodFrames))) {
        const FrameQueue::Peeked p = queue.PeekAt(d.piece.data(), take);
        ApplyGain(d.piece.data(), d.piece.data(), p.Frames * channels, gain.load(std::memory_order_relaxed));
        const snd_pcm_sframes_t w = call([&] { return snd_pcm_writei(pcm, d.piece.data(), p.Frames); });
        if (w < 0 && w != -EAGAIN)
            return recoverFrom(pcm, int(w), d);
        r.from = p.From;
        r.took = w > 0 ? size_t(w) : 0;
        d.written += int64_t(r.took);
        // The device took less than it had room for: it is full after all.
        room = r.took == p.Frames ? room - r.took : 0;
    }
    if (draining && queuedNow == r.took) {
        const bool holds = room < bufferFrames;
        const int err = call([&] {
            return holds && snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED ? snd_pcm_start(pcm) : 0;
        });
        if (err < 0)
            return recoverFrom(pcm, err, d);
        r.drained = true;
    }
    measure(pcm, d, room, r);
    return r;
}

void AlsaOutput::Device::measure(snd_pcm_t* pcm, Known& d, size_t room, Round& r)
{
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
}

AlsaOutput::Device::Round AlsaOutput::Device::applyDrop(snd_pcm_t* pcm, const Asked& a, Known& d)
{
    Round r;
    const int err = call([&] {
        snd_pcm_drop(pcm);
        return snd_pcm_prepare(pcm);
    });
    if (err < 0)
        return lostWith(err);
    // The dropped frames are let go at once, so that their room is the producer's again
    // however many drops follow before the device takes anything.
    queue.Consume(0);
    d.drops = a.Drops;
    d.drained = a.Drains;
    d.paused = false;
    d.running = false;
    d.written = 0;
    d.stall.Restart();
    r.emptied = true;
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
    if (err < 0)
        return lostWith(err);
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
    if (!d.stall.Failed(clock->NowNs(), err == -EPIPE))
        wait(pcm, d, false, clock->NowNs() + std::chrono::nanoseconds(kRetryPause).count());
    if (d.stall.GivesUp(clock->NowNs()))
        return lostWith(err);
    const int left = call([&] { return recover(pcm, err); });
    if (left < 0)
        return lostWith(left);
    d.written = 0;
    d.stall.Restart();
    return {};
}

bool AlsaOutput::Device::publish(const Asked& a, const Round& r, Known& d)
{
    if (r.took > 0) {
        queue.ConsumeFrom(r.from, r.took);
        d.taken = r.from + r.took;
    }
    if (load().Drops != a.Drops)
        return false;
    const int64_t now = clock->NowNs();
    if (r.emptied) {
        d.queued.Set(0, now);
        d.buffered.Set(0, now);
    }
    if (r.took > 0) {
        d.queued.Add(int64_t(r.took), now);
        d.buffered.Add(int64_t(r.took), now);
    }
    if (r.drained)
        d.drained = a.Drains;
    if (r.measured) {
        // After an underrun the device is prepared again, but what a sound server holds beyond
        // its buffer still plays: the count goes on from before. A device that does not run
        // says nothing true of that (PipeWire's plugin keeps a whole cycle standing there).
        const int64_t measured = std::max(r.delay, r.inBuffer);
        d.queued.Set(r.plays ? measured : std::max(r.inBuffer, d.queued.Left(now)), now);
        d.buffered.Set(r.inBuffer, now);
        d.running = d.running || r.plays;
    }
    // The counts run while the device plays.
    const bool runs = d.running && !d.paused;
    d.queued.Hold(!runs, now);
    d.buffered.Hold(!runs, now);
    counts.Store({d.queued.Left(now), d.buffered.Left(now), now, d.taken, d.drops, d.paused, !runs, d.running});
    moved.store(d.stall.Moved(), std::memory_order_relaxed);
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

AlsaOutput::AlsaOutput(std::string device, std::shared_ptr<Clock> clock, std::function<void(const std::string&)> log)
    : device_(std::move(device)), clock_(std::move(clock)), log_(std::move(log))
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
        dev->asking.Stopping = true;
        dev->ask();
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
    lock.unlock();
    dev_ = std::move(dev);
    priorityTold_ = false;
    return true;
}

void AlsaOutput::tellPriority()
{
    const Device& d = *dev_;
    if (priorityTold_ || d.raised.load(std::memory_order_acquire) == Raised::Pending)
        return;
    priorityTold_ = true;
    // Said once: it stays so for every device the program opens.
    static std::atomic<bool> toldNormal{false};
    if (d.raised.load(std::memory_order_relaxed) == Raised::Normal && log_ && !toldNormal.exchange(true))
        log_("ALSA device " + device_ + ": its thread plays at normal priority: " + d.priorityWhy);
}

size_t AlsaOutput::Write(const int16_t* pcm, size_t frames)
{
    if (!dev_)
        return 0;
    Device& d = *dev_;
    tellPriority();
    if (d.isLost(clock_->NowNs()))
        return 0;
    const size_t n = d.queue.Push(pcm, frames);
    d.wakeForAudio();
    return n;
}

size_t AlsaOutput::Delay()
{
    return dev_ ? dev_->left(false, clock_->NowNs()) : 0;
}

size_t AlsaOutput::Buffered()
{
    return dev_ ? dev_->left(true, clock_->NowNs()) : 0;
}

void AlsaOutput::Pause(bool on)
{
    if (!dev_ || dev_->asking.Paused == on)
        return;
    Device& d = *dev_;
    d.asking.Paused = on;
    d.pausedAt = clock_->NowNs();
    d.ask();
}

void AlsaOutput::Drop()
{
    if (!dev_)
        return;
    Device& d = *dev_;
    d.queue.Drop();
    ++d.asking.Drops;
    d.asking.Paused = false;
    d.asking.Draining = false;
    d.wanted = 0;
    d.ask();
}

void AlsaOutput::Drain()
{
    if (!dev_)
        return;
    Device& d = *dev_;
    d.asking.Draining = true;
    ++d.asking.Drains;
    d.ask();
}

void AlsaOutput::Close()
{
    if (!dev_)
        return;
    Device& d = *dev_;
    d.asking.Stopping = true;
    d.ask();
    // The device thread of a lost device is left to close it on its own: it may be caught in a
    // call that does not return.
    const bool lost = d.isLost(clock_->NowNs());
    std::unique_lock lock(d.m);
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
    if (d.asking.Paused)
        return std::nullopt;
    const int64_t now = clock_->NowNs();
    if (d.isLost(now) || d.queue.Room() >= std::min(frames, d.queue.Capacity()))
        return std::chrono::nanoseconds(0);
    // The device thread takes a piece once the device has room for one.
    const int64_t room = int64_t(d.bufferFrames) - d.inDevice(d.counts.Load(), true, now);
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
    return dev_ && dev_->moved.load(std::memory_order_relaxed);
}

std::string AlsaOutput::LostReason()
{
    return dev_ ? dev_->lostReason(clock_->NowNs()) : std::string();
}

} // namespace engine
