#include "PipeWireOutput.h"

#include "Countdown.h"
#include "FrameQueue.h"
#include "ServerWatch.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/props.h>
#include <pthread.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace engine {

namespace {

void initPipeWire()
{
    static std::once_flag once;
    std::call_once(once, [] {
        pw_init(nullptr, nullptr);
        // The library's own warnings (a server gone, a stream without a sink) are said once, as
        // the output's reason; PIPEWIRE_DEBUG still shows them to someone who asks.
        if (!std::getenv("PIPEWIRE_DEBUG"))
            pw_log_set_level(SPA_LOG_LEVEL_NONE);
    });
}

// Holds the thread loop's lock for a scope.
class Locked {
public:
    explicit Locked(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
    ~Locked() { pw_thread_loop_unlock(loop_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    pw_thread_loop* loop_;
};

} // namespace

// The thread that runs the connection's events, and the context the connections are made in.
// Neither talks to the server, so they stay from one Open to the next.
class PipeWireOutput::Loop {
public:
    Loop()
    {
        initPipeWire();
        loop = pw_thread_loop_new("quillo-pipewire", nullptr);
        if (!loop)
            return;
        // The configuration of clients that play in real time: its module gives the data thread
        // real-time priority where the system allows it (rlimits, RTKit), as pw-play's has, so
        // that busy cores do not hold the audio back.
        context = pw_context_new(pw_thread_loop_get_loop(loop),
                                 pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
        if (!context || pw_thread_loop_start(loop) < 0) {
            if (context)
                pw_context_destroy(context);
            context = nullptr;
        }
    }
    ~Loop()
    {
        if (!loop)
            return;
        if (context) {
            pw_thread_loop_stop(loop);
            pw_context_destroy(context);
        }
        pw_thread_loop_destroy(loop);
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    bool ready() const { return context != nullptr; }

    // The data thread carries the name of the thread that started it: once it runs, it is
    // named for what it does, so that top, pw-top and perf tell it from the engine's.
    void nameDataThread()
    {
        if (dataNamed_)
            return;
        if (spa_thread* thread = pw_data_loop_get_thread(pw_context_get_data_loop(context))) {
            pthread_setname_np(pthread_t(thread), "quillo-pw-data");
            dataNamed_ = true;
        }
    }

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;

private:
    bool dataNamed_ = false;
};

// How a stream of a new format takes over from the one before within a cycle of the graph: the
// old stream tells the new one, each cycle, what it took and what it has left. Both streams'
// process calls run on the one data thread, one after the other; the engine's thread sets the
// fields up before it tells either stream.
struct Handoff {
    long Rate = 0;                       // the old stream's rate
    int64_t Cycle = 0;                   // the start of the graph's cycle in which the old stream last took audio
    size_t Taken = 0;                    // what it took then
    size_t Converting = 0;               // what its resampler held back then, to come out after it
    std::atomic<size_t> Left{0};         // what it has still to hand to the server
    std::atomic<bool> Started{false};    // the new stream plays its own audio
};

// One connection to the server with its playback stream, made by Open. The engine's thread
// writes into the buffer; the data thread takes from it; the loop thread hears the server.
class PipeWireOutput::Stream {
public:
    Stream(Loop& loop, AudioFormat format, const Clock& clock, std::function<void()> attention)
        : format(format), stride(size_t(format.Channels) * sizeof(int16_t)),
          loop_(loop), clock_(clock), attention_(std::move(attention))
    {
        queue.Reset(size_t(TimeToFrames(kBufferTime, format.Rate)), size_t(format.Channels));
    }
    // With the thread loop's lock held.
    ~Stream()
    {
        if (settings_) {
            spa_hook_remove(&settingsListener_);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(settings_));
        }
        if (registry_) {
            spa_hook_remove(&registryListener_);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        }
        if (watchdog_)
            pw_loop_destroy_source(pw_thread_loop_get_loop(loop_.loop), watchdog_);
        if (timerFd_ >= 0)
            ::close(timerFd_);
        if (stream_) {
            spa_hook_remove(&streamListener_);
            pw_stream_destroy(stream_);
        }
        if (core_) {
            spa_hook_remove(&coreListener_);
            pw_core_disconnect(core_);
        }
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // With the thread loop's lock held: connects the stream. False with the reason when it
    // cannot; missing when there is no server to connect to.
    bool connect(const Identity& identity, const std::string& title, std::string& error, bool& missing);
    // Once the server has answered: from now on the server is to ask for audio.
    void watch()
    {
        std::lock_guard lock(m);
        const int64_t now = clock_.NowNs();
        lastProcess = now;
        base_ = {0, now};
        armWatchdog(true);
    }
    // With the thread loop's lock held: whether the server has answered the connection, or
    // has gone away since.
    bool settled()
    {
        std::lock_guard lock(m);
        return answered_ || !lost.empty();
    }

    void setPaused(bool on);
    void drop();
    void setTitle(const std::string& title);
    // With the thread loop's lock held: the level the stream is to have, now or, before it first
    // streams, once it does.
    void setLevel(const Level& level);
    // With the thread loop's lock held: the volume as a person asks for it; above 0 it unmutes.
    void askVolume(double volume);
    // With the thread loop's lock held: the level the stream has, as its Props say, or as it is
    // to have; nullopt when neither is known.
    std::optional<Level> level() const;
    // With the thread loop's lock held: the volume as its Props say.
    std::optional<double> volume() const;
    // With the thread loop's lock held: the mute as its Props say.
    bool muted() const { return mute_; }
    // With the thread loop's lock held: whether the graph may run at rate instead of the one it
    // runs at now, as the server's settings allow.
    bool graphMaySwitchTo(long rate) const
    {
        const long now = graphRate.load(std::memory_order_relaxed);
        return rate != now && std::find(allowedRates_.begin(), allowedRates_.end(), rate) != allowedRates_.end();
    }

    // With m held: why the stream counts as lost, empty when it does not.
    std::string lostReason() const { return lost; }
    // Engine thread: frames handed to the server and not yet heard.
    int64_t serverHeld(int64_t now) const;
    // Engine thread: the same, but at the end of what is to play not 0 before the server has let
    // go of all of it, as long as it runs its cycles.
    int64_t unheard(int64_t now) const;

    const AudioFormat format;
    const size_t stride;     // bytes per frame
    // The data thread takes no lock: it shares these with the others through atomics only.
    FrameQueue queue;                         // audio not yet handed to the server
    std::atomic<int64_t> lastProcess{0};      // when the server last asked for audio (or the stream started)
    std::atomic<bool> played{false};          // the server has taken audio from the stream
    std::atomic<uint64_t> drops{0};           // Drop calls, so that the data thread's count of them is known
    std::atomic<bool> draining{false};        // what is queued is all there is to play, until more is written
    std::atomic<bool> drained{false};         // and the server has let go of all of it (a cycle of silence followed)
    std::atomic<int64_t> asked{0};            // the frames the server last asked for in a cycle
    // A stream that follows this one (OpenAfter) owns after; this one tells it through leads.
    Handoff after;
    std::atomic<bool> following{false};       // this stream waits for the one before to run out
    std::atomic<Handoff*> leads{nullptr};
    std::atomic<long> graphRate{0};           // the rate the graph runs at, as the data thread last saw it

    std::mutex m;   // between the engine's thread and the loop thread
    // Guarded by m:
    bool paused = false;
    std::string lost;

private:
    static void onCoreError(void* data, uint32_t id, int seq, int res, const char* message);
    static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state, const char* error);
    static void onProcess(void* data);
    static void onControlInfo(void* data, uint32_t id, const pw_stream_control* control);
    static void onWatchdog(void* data, int fd, uint32_t mask);
    static void onCoreDone(void* data, uint32_t id, int seq);
    static void onGlobal(void* data, uint32_t id, uint32_t permissions, const char* type, uint32_t version,
                         const spa_dict* props);
    static int onSetting(void* data, uint32_t subject, const char* key, const char* type, const char* value);

    void process();
    // Data thread, while following: the frames of this cycle (most) that the stream before still
    // fills, to be silence ahead of this one's own audio; most while it fills them all.
    size_t leadIn(size_t most);
    // Data thread: what the server holds, as of at, counted after drops Drop calls.
    void publish(int64_t held, int64_t at, uint64_t drops);
    void applyLevel(const Level& level);
    // With m held, on the loop thread: the stream is lost for why.
    void lose(const std::string& why);
    // With m held: the watchdog looks for a stall kStallTime after the server last asked for
    // audio (on), or not at all.
    void armWatchdog(bool on);
    // With m held: the watchdog goes off at at (the clock's time).
    void armAt(int64_t at);

    Loop& loop_;
    const Clock& clock_;
    std::function<void()> attention_;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook coreListener_{};
    spa_hook streamListener_{};
    pw_core_events coreEvents_{};
    pw_stream_events streamEvents_{};
    int timerFd_ = -1;
    spa_source* watchdog_ = nullptr;
    // Guarded by m: whether the server still answers, and the question last asked of it.
    ServerWatch watch_{kStallTime, kAnswerTime};
    int pingSeq_ = -1;
    // What the data thread last saw the server hold, written by it alone: a sequence count,
    // odd while it writes, lets a reader take all three as one.
    std::atomic<uint32_t> heldSeq_{0};
    std::atomic<int64_t> held_{0};
    std::atomic<int64_t> heldAt_{0};
    std::atomic<uint64_t> heldDrops_{0};
    // The data thread's own copy of it.
    int64_t dataHeld_ = 0;
    int64_t dataHeldAt_ = 0;
    uint64_t dataDrops_ = 0;
    // Data thread: the silence handed since the stream's last frame.
    size_t dataSilence_ = 0;
    // Engine thread: what the server held at a pause, a resume or a drop, as of then.
    struct Held {
        int64_t Frames = 0;
        int64_t At = 0;
    } base_;
    bool enginePaused_ = false;
    // Guarded by the thread loop's lock:
    bool answered_ = false;
    bool streamed_ = false;          // the stream has streamed: its converter takes controls
    std::optional<Level> wanted_;    // to be set once it streams
    // The server's settings, for the rates the graph may run at.
    pw_registry* registry_ = nullptr;
    spa_hook registryListener_{};
    pw_registry_events registryEvents_{};
    pw_metadata* settings_ = nullptr;
    spa_hook settingsListener_{};
    pw_metadata_events settingsEvents_{};
    std::vector<long> allowedRates_;
    // The stream's Props as the server last said them.
    float master_ = 1.0F;
    std::vector<float> channels_;
    bool mute_ = false;
};

bool PipeWireOutput::Stream::connect(const Identity& identity, const std::string& title, std::string& error, bool& missing)
{
    missing = false;
    timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timerFd_ < 0) {
        error = std::string("PipeWire: ") + std::strerror(errno);
        return false;
    }
    watchdog_ = pw_loop_add_io(pw_thread_loop_get_loop(loop_.loop), timerFd_, SPA_IO_IN, false, onWatchdog, this);

    core_ = pw_context_connect(loop_.context,
                              pw_properties_new(PW_KEY_APP_NAME, identity.Application.c_str(), PW_KEY_APP_ICON_NAME,
                                                identity.Icon.c_str(), nullptr),
                              0);
    if (!core_) {
        missing = true;
        error = std::string("PipeWire: no server (") + std::strerror(errno) + ")";
        return false;
    }
    coreEvents_.version = PW_VERSION_CORE_EVENTS;
    coreEvents_.error = onCoreError;
    coreEvents_.done = onCoreDone;
    pw_core_add_listener(core_, &coreListener_, &coreEvents_, this);
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    if (registry_) {
        registryEvents_.version = PW_VERSION_REGISTRY_EVENTS;
        registryEvents_.global = onGlobal;
        pw_registry_add_listener(registry_, &registryListener_, &registryEvents_, this);
    }

    const std::string name = title.empty() ? identity.Application : title;
    const std::string latency =
        std::to_string(TimeToFrames(kCycleTime, format.Rate)) + "/" + std::to_string(format.Rate);
    // The track's own rate: a desktop that allows it runs the graph at it, and nothing resamples.
    const std::string rate = "1/" + std::to_string(format.Rate);
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Music", PW_KEY_APP_NAME,
        identity.Application.c_str(), PW_KEY_APP_ICON_NAME, identity.Icon.c_str(), PW_KEY_MEDIA_NAME, name.c_str(),
        PW_KEY_MEDIA_TITLE, title.c_str(), PW_KEY_NODE_LATENCY, latency.c_str(), PW_KEY_NODE_RATE, rate.c_str(), nullptr);
    stream_ = pw_stream_new(core_, name.c_str(), props);
    if (!stream_) {
        error = std::string("PipeWire: ") + std::strerror(errno);
        return false;
    }
    streamEvents_.version = PW_VERSION_STREAM_EVENTS;
    streamEvents_.state_changed = onStateChanged;
    streamEvents_.process = onProcess;
    streamEvents_.control_info = onControlInfo;
    pw_stream_add_listener(stream_, &streamListener_, &streamEvents_, this);

    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_S16_LE;
    info.rate = uint32_t(format.Rate);
    info.channels = uint32_t(format.Channels);
    if (format.Channels == 1) {
        info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    } else if (format.Channels == 2) {
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
    } else {
        info.flags = SPA_AUDIO_FLAG_UNPOSITIONED;
    }
    uint8_t buffer[1024];
    spa_pod_builder b{};
    spa_pod_builder_init(&b, buffer, sizeof buffer);
    const spa_pod* params[] = {spa_format_audio_raw_build(&b, SPA_PARAM_EnumFormat, &info)};
    const int res = pw_stream_connect(
        stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS), params, 1);
    if (res < 0) {
        error = std::string("PipeWire: ") + std::strerror(-res);
        return false;
    }
    return true;
}

// On the loop thread: an object of the server; the one of interest is its settings.
void PipeWireOutput::Stream::onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props)
{
    auto* self = static_cast<Stream*>(data);
    const char* name = props ? spa_dict_lookup(props, PW_KEY_METADATA_NAME) : nullptr;
    if (self->settings_ || std::strcmp(type, PW_TYPE_INTERFACE_Metadata) != 0 || !name || std::strcmp(name, "settings") != 0)
        return;
    self->settings_ = static_cast<pw_metadata*>(pw_registry_bind(self->registry_, id, type, PW_VERSION_METADATA, 0));
    if (!self->settings_)
        return;
    self->settingsEvents_.version = PW_VERSION_METADATA_EVENTS;
    self->settingsEvents_.property = onSetting;
    pw_metadata_add_listener(self->settings_, &self->settingsListener_, &self->settingsEvents_, self);
}

// On the loop thread: clock.allowed-rates reads "[ 44100, 48000 ]".
int PipeWireOutput::Stream::onSetting(void* data, uint32_t subject, const char* key, const char*, const char* value)
{
    auto* self = static_cast<Stream*>(data);
    if (subject != PW_ID_CORE || !key || std::strcmp(key, "clock.allowed-rates") != 0)
        return 0;
    self->allowedRates_.clear();
    for (const char* p = value ? value : ""; *p;) {
        char* end = nullptr;
        const long rate = std::strtol(p, &end, 10);
        if (end != p && rate > 0)
            self->allowedRates_.push_back(rate);
        p = end != p ? end : p + 1;
    }
    return 0;
}

void PipeWireOutput::Stream::onCoreError(void* data, uint32_t id, int, int res, const char* message)
{
    auto* self = static_cast<Stream*>(data);
    if (id != PW_ID_CORE)
        return;
    {
        std::lock_guard lock(self->m);
        self->lose(std::string("PipeWire: ")
                   + (res == -EPIPE ? "the server went away" : message && *message ? message : std::strerror(-res)));
    }
    pw_thread_loop_signal(self->loop_.loop, false);
}

void PipeWireOutput::Stream::onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error)
{
    auto* self = static_cast<Stream*>(data);
    if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) {
        self->answered_ = true;
        // The stream's converter takes its controls once it streams: a level set before is lost.
        if (state == PW_STREAM_STATE_STREAMING && !self->streamed_) {
            self->streamed_ = true;
            if (self->wanted_)
                self->applyLevel(*self->wanted_);
            self->wanted_.reset();
        }
    } else if (state == PW_STREAM_STATE_ERROR || (state == PW_STREAM_STATE_UNCONNECTED && self->answered_)) {
        std::lock_guard lock(self->m);
        self->lose(std::string("PipeWire: ") + (error && *error ? error : "the stream was disconnected"));
    }
    pw_thread_loop_signal(self->loop_.loop, false);
}

void PipeWireOutput::Stream::onProcess(void* data)
{
    static_cast<Stream*>(data)->process();
}

// On the loop thread: the stream's Props changed, by Quillo or by the desktop.
void PipeWireOutput::Stream::onControlInfo(void* data, uint32_t id, const pw_stream_control* control)
{
    auto* self = static_cast<Stream*>(data);
    if (!control || control->n_values == 0 || !control->values)
        return;
    const std::optional<double> before = self->volume();
    const bool muted = self->mute_;
    switch (id) {
    case SPA_PROP_volume: self->master_ = control->values[0]; break;
    case SPA_PROP_mute: self->mute_ = control->values[0] >= 0.5F; break;
    case SPA_PROP_channelVolumes: self->channels_.assign(control->values, control->values + control->n_values); break;
    default: return;
    }
    if ((self->volume() != before || self->mute_ != muted) && self->attention_)
        self->attention_();
}

void PipeWireOutput::Stream::onWatchdog(void* data, int fd, uint32_t)
{
    auto* self = static_cast<Stream*>(data);
    uint64_t expirations = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd, &expirations, sizeof expirations);
    std::lock_guard lock(self->m);
    if (!self->lost.empty() || self->paused)
        return;
    const ServerWatch::Next next = self->watch_.Look(self->clock_.NowNs(), self->lastProcess.load(std::memory_order_relaxed));
    switch (next.What) {
    case ServerWatch::Verdict::Lost: self->lose("PipeWire: does not answer"); return;
    // Not asked for audio for the stall time: a sink slow to wake, or a server that stopped.
    case ServerWatch::Verdict::Ask: self->pingSeq_ = pw_core_sync(self->core_, PW_ID_CORE, 0); break;
    case ServerWatch::Verdict::Wait: break;
    }
    self->armAt(next.At);
}

// On the loop thread: the server answered a question, the last one perhaps.
void PipeWireOutput::Stream::onCoreDone(void* data, uint32_t id, int seq)
{
    auto* self = static_cast<Stream*>(data);
    if (id != PW_ID_CORE)
        return;
    std::lock_guard lock(self->m);
    if (seq == self->pingSeq_)
        self->watch_.Answered();
}

void PipeWireOutput::Stream::lose(const std::string& why)
{
    if (!lost.empty())
        return;
    lost = why;
    if (attention_)
        attention_();
}

void PipeWireOutput::Stream::armWatchdog(bool on)
{
    pingSeq_ = -1;
    if (on) {
        armAt(watch_.Start(lastProcess.load(std::memory_order_relaxed)));
        return;
    }
    const itimerspec never{};
    timerfd_settime(timerFd_, 0, &never, nullptr);
}

void PipeWireOutput::Stream::armAt(int64_t at)
{
    // The timer runs on the monotonic clock: it is set for the time from now on the output's.
    const int64_t in = std::max<int64_t>(1, at - clock_.NowNs());
    itimerspec when{};
    when.it_value.tv_sec = in / kNsPerSecond;
    when.it_value.tv_nsec = in % kNsPerSecond;
    timerfd_settime(timerFd_, 0, &when, nullptr);
}

// The data thread, once a cycle of the server's graph. No lock, no allocation, no system call
// but the stream's own: it must never wait for a thread of normal priority.
void PipeWireOutput::Stream::process()
{
    const int64_t now = clock_.NowNs();
    // The watchdog, on the loop thread, looks at this when it goes off, and sets itself anew.
    lastProcess.store(now, std::memory_order_relaxed);
    const uint64_t dropped = drops.load(std::memory_order_acquire);
    if (dropped != dataDrops_) {
        dataDrops_ = dropped;
        dataHeld_ = 0;   // flushed with the drop
    }
    Handoff* const next = leads.load(std::memory_order_acquire);
    // At the end of what is to play (a drain, or a stream that another follows) the server is
    // fed silence behind it: it plays a short buffer only once the rest of its cycle comes, and
    // lets the last frames it holds go only with the cycle after them.
    const bool ending = next || draining.load(std::memory_order_acquire);
    bool flushing = false;
    if (queue.Available() == 0) {
        if (next)
            next->Left.store(0, std::memory_order_relaxed);
        dataHeld_ = FramesLeft(dataHeld_, dataHeldAt_, now, format.Rate);
        dataHeldAt_ = now;
        publish(dataHeld_, now, dropped);
        if (!ending)
            return;   // the stream plays silence until there is audio
        if (dataSilence_ >= size_t(asked.load(std::memory_order_relaxed))) {
            drained.store(true, std::memory_order_release);
            return;
        }
        flushing = true;
    }
    pw_buffer* b = pw_stream_dequeue_buffer(stream_);
    if (!b)
        return;
    spa_data& d = b->buffer->datas[0];
    size_t frames = 0;
    if (d.data) {
        size_t most = size_t(d.maxsize) / stride;
        if (b->requested > 0)
            most = std::min(most, size_t(b->requested));
        const size_t lead = following.load(std::memory_order_acquire) ? leadIn(most) : 0;
        auto* out = static_cast<int16_t*>(d.data);
        std::fill_n(out, lead * size_t(format.Channels), int16_t(0));
        frames = flushing ? 0 : queue.Pop(out + lead * size_t(format.Channels), most - lead);
        if (frames > 0)
            played.store(true, std::memory_order_relaxed);
        // The last short buffer is filled out with silence: the server does not play a short
        // buffer at its cycle's start, and a stream that follows lines up with where this one ends.
        size_t filled = lead + frames;
        if (frames > 0)
            dataSilence_ = 0;
        if (ending && filled < most) {
            std::fill_n(out + filled * size_t(format.Channels), (most - filled) * size_t(format.Channels), int16_t(0));
            dataSilence_ += most - filled;
            filled = most;
        }
        asked.store(int64_t(most), std::memory_order_relaxed);
        d.chunk->size = uint32_t(filled * stride);
        b->size = filled;
    } else {
        d.chunk->size = 0;
        b->size = 0;
    }
    d.chunk->offset = 0;
    d.chunk->stride = int32_t(stride);
    // What the server holds ahead of this buffer: what is queued, what the converter holds, and
    // the way to the device (in the graph's rate).
    pw_time t{};
    int64_t ahead = 0;
    if (pw_stream_get_time_n(stream_, &t, sizeof t) == 0 && t.rate.denom > 0) {
        ahead = int64_t(t.queued + t.buffered) + t.delay * format.Rate * int64_t(t.rate.num) / int64_t(t.rate.denom);
        if (t.rate.num == 1)
            graphRate.store(long(t.rate.denom), std::memory_order_relaxed);
    }
    if (flushing) {
        pw_stream_queue_buffer(stream_, b);
        return;   // what the server holds counts down as it was
    }
    if (next) {
        next->Cycle = t.now;
        next->Taken = frames;
        next->Converting = size_t(t.buffered);
        next->Left.store(queue.Available(), std::memory_order_relaxed);
    }
    // The silence ahead of a following stream's audio is not counted: it is not the engine's.
    dataHeld_ = std::max<int64_t>(0, ahead) + int64_t(frames);
    dataHeldAt_ = now;
    publish(dataHeld_, now, dropped);
    pw_stream_queue_buffer(stream_, b);
}

size_t PipeWireOutput::Stream::leadIn(size_t most)
{
    pw_time t{};
    if (pw_stream_get_time_n(stream_, &t, sizeof t) != 0)
        return most;
    const auto here = [&](size_t frames) { return size_t(int64_t(frames) * format.Rate / after.Rate); };
    const size_t left = after.Left.load(std::memory_order_relaxed);
    // Once the stream before has had its turn in this cycle, what it took fills the cycle's
    // start; before its turn, it takes what it has left, up to a whole cycle. What either
    // stream's resampler holds back comes out that much later.
    const size_t before = here((after.Cycle == t.now ? after.Taken : left) + after.Converting);
    const size_t own = size_t(t.buffered);
    const size_t lead = after.Cycle == t.now && left > 0 ? most : std::min(most, before > own ? before - own : 0);
    if (lead < most) {
        following.store(false, std::memory_order_relaxed);
        after.Started.store(true, std::memory_order_release);
    }
    return lead;
}

void PipeWireOutput::Stream::publish(int64_t held, int64_t at, uint64_t dropped)
{
    const uint32_t seq = heldSeq_.load(std::memory_order_relaxed);
    heldSeq_.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    held_.store(held, std::memory_order_relaxed);
    heldAt_.store(at, std::memory_order_relaxed);
    heldDrops_.store(dropped, std::memory_order_relaxed);
    heldSeq_.store(seq + 2, std::memory_order_release);
}

int64_t PipeWireOutput::Stream::serverHeld(int64_t now) const
{
    if (enginePaused_)
        return base_.Frames;
    Held seen;
    uint64_t seenDrops = 0;
    for (;;) {
        const uint32_t before = heldSeq_.load(std::memory_order_acquire);
        seen = {held_.load(std::memory_order_relaxed), heldAt_.load(std::memory_order_relaxed)};
        seenDrops = heldDrops_.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1) == 0 && heldSeq_.load(std::memory_order_relaxed) == before)
            break;
    }
    // The data thread's word counts once it is newer than the engine's own, and not from before
    // a drop.
    const Held& h = seenDrops == drops.load(std::memory_order_relaxed) && seen.At > base_.At ? seen : base_;
    return FramesLeft(h.Frames, h.At, now, format.Rate);
}

int64_t PipeWireOutput::Stream::unheard(int64_t now) const
{
    const int64_t held = serverHeld(now);
    const bool ending = draining.load(std::memory_order_acquire) || leads.load(std::memory_order_relaxed);
    if (!ending || enginePaused_ || drained.load(std::memory_order_acquire) || queue.Fill() > 0)
        return held;
    // A server that stops asking for audio is counted as before: the stall rules see to it.
    const int64_t last = lastProcess.load(std::memory_order_relaxed);
    if (now - last >= std::chrono::nanoseconds(kStallTime).count())
        return held;
    // Until the cycle that lets the last frames go, which is due a cycle after the last one.
    return std::max({held, FramesLeft(asked.load(std::memory_order_relaxed), last, now, format.Rate), int64_t(1)});
}

void PipeWireOutput::Stream::setPaused(bool on)
{
    {
        std::lock_guard lock(m);
        if (paused == on)
            return;
        const int64_t now = clock_.NowNs();
        base_ = {serverHeld(now), now};
        enginePaused_ = on;
        lastProcess.store(now, std::memory_order_relaxed);
        paused = on;
        armWatchdog(!on);
    }
    Locked lock(loop_.loop);
    pw_stream_set_active(stream_, !on);
}

void PipeWireOutput::Stream::drop()
{
    {
        Locked lock(loop_.loop);
        pw_stream_flush(stream_, false);
    }
    setPaused(false);
    draining.store(false, std::memory_order_release);
    drained.store(false, std::memory_order_release);
    queue.Drop();
    drops.fetch_add(1, std::memory_order_release);
    base_ = {0, clock_.NowNs()};
}

void PipeWireOutput::Stream::setLevel(const Level& level)
{
    if (streamed_)
        applyLevel(level);
    else
        wanted_ = level;
}

void PipeWireOutput::Stream::askVolume(double volume)
{
    Level next = level().value_or(Level{});
    // The master volume stays as the desktop left it; the channels make up the rest.
    const double master = !channels_.empty() && master_ > 0 ? master_ : 1.0;
    next.Channels.assign(size_t(format.Channels), float(volume / master));
    if (volume > 0)
        next.Mute = false;
    setLevel(next);
}

std::optional<PipeWireOutput::Level> PipeWireOutput::Stream::level() const
{
    if (channels_.empty())
        return wanted_;
    Level level{channels_, mute_};
    for (float& v : level.Channels)
        v *= master_;
    return level;
}

std::optional<double> PipeWireOutput::Stream::volume() const
{
    if (channels_.empty())
        return std::nullopt;
    return double(master_) * double(*std::max_element(channels_.begin(), channels_.end()));
}

void PipeWireOutput::Stream::applyLevel(const Level& level)
{
    // Another number of channels (a new format) takes the loudest of the old ones for each.
    std::vector<float> volumes = level.Channels;
    if (volumes.size() != size_t(format.Channels)) {
        const float loudest = volumes.empty() ? 1.0F : *std::max_element(volumes.begin(), volumes.end());
        volumes.assign(size_t(format.Channels), loudest);
    }
    float mute = level.Mute ? 1.0F : 0.0F;
    pw_stream_set_control(stream_, SPA_PROP_channelVolumes, uint32_t(volumes.size()), volumes.data(), SPA_PROP_mute, 1,
                          &mute, 0);
}

void PipeWireOutput::Stream::setTitle(const std::string& title)
{
    pw_properties* props =
        pw_properties_new(PW_KEY_MEDIA_NAME, title.c_str(), PW_KEY_MEDIA_TITLE, title.c_str(), nullptr);
    {
        Locked lock(loop_.loop);
        pw_stream_update_properties(stream_, &props->dict);
    }
    pw_properties_free(props);
}

PipeWireOutput::PipeWireOutput(Identity identity, std::shared_ptr<Clock> clock)
    : identity_(std::move(identity)), clock_(std::move(clock))
{
}

PipeWireOutput::~PipeWireOutput()
{
    Close();
    if (left_) {
        Locked lock(loop_->loop);
        left_.reset();
    }
}

bool PipeWireOutput::Open(const AudioFormat& format, std::string& error)
{
    return open(format, error, kOpenWait, false);
}

bool PipeWireOutput::TryAgain(const AudioFormat& format, std::string& error)
{
    return open(format, error, kRetryWait, true);
}

bool PipeWireOutput::open(const AudioFormat& format, std::string& error, std::chrono::milliseconds wait, bool keep)
{
    Close();
    missing_ = false;
    if (!loop_)
        loop_ = std::make_unique<Loop>();
    if (!loop_->ready()) {
        error = std::string("PipeWire: ") + std::strerror(errno);
        loop_.reset();
        return false;
    }
    if (connect(format, error, wait))
        return true;
    // No server at all: another output plays, and this one keeps no thread behind.
    if (missing_ && !left_ && !keep)
        loop_.reset();
    return false;
}

bool PipeWireOutput::connect(const AudioFormat& format, std::string& error, std::chrono::milliseconds wait)
{
    Locked lock(loop_->loop);
    if (left_) {
        if (!left_->settled()) {
            error = "PipeWire: does not answer";
            return false;
        }
        std::unique_ptr<Stream> left = std::move(left_);
        bool lost = false;
        {
            std::lock_guard g(left->m);
            lost = !left->lost.empty();
        }
        if (!lost && left->format == format) {
            left->setTitle(title_);
            return adopt(std::move(left), error);
        }
    }
    auto stream = std::make_unique<Stream>(*loop_, format, *clock_, attention_);
    if (!stream->connect(identity_, title_, error, missing_))
        return false;
    timespec deadline{};
    pw_thread_loop_get_time(loop_->loop, &deadline, std::chrono::nanoseconds(wait).count());
    while (!stream->settled()) {
        if (pw_thread_loop_timed_wait_full(loop_->loop, &deadline) == -ETIMEDOUT) {
            error = "PipeWire: does not answer";
            left_ = std::move(stream);
            return false;
        }
    }
    return adopt(std::move(stream), error);
}

bool PipeWireOutput::adopt(std::unique_ptr<Stream> stream, std::string& error)
{
    {
        std::lock_guard g(stream->m);
        if (!stream->lost.empty()) {
            error = stream->lost;
            return false;
        }
    }
    stream_ = std::move(stream);
    stream_->watch();
    loop_->nameDataThread();
    if (carried_)
        stream_->setLevel(*carried_);
    return true;
}

bool PipeWireOutput::OpenAfter(const AudioFormat& format)
{
    if (!stream_ || leader_ || left_)
        return false;
    {
        std::lock_guard g(stream_->m);
        if (!stream_->lostReason().empty() || stream_->paused)
            return false;
    }
    Locked lock(loop_->loop);
    // A desktop that lets the graph run at the new rate gets it: the old stream plays out first,
    // so that the graph is free to change.
    if (stream_->graphMaySwitchTo(format.Rate))
        return false;
    auto next = std::make_unique<Stream>(*loop_, format, *clock_, attention_);
    std::string error;
    bool missing = false;
    if (!next->connect(identity_, title_, error, missing))
        return false;
    timespec deadline{};
    pw_thread_loop_get_time(loop_->loop, &deadline, std::chrono::nanoseconds(kOpenWait).count());
    while (!next->settled())
        if (pw_thread_loop_timed_wait_full(loop_->loop, &deadline) == -ETIMEDOUT)
            return false;
    {
        std::lock_guard g(next->m);
        if (!next->lost.empty())
            return false;
    }
    // The new stream waits for what the old one has queued; nothing is queued there any more.
    next->after.Rate = stream_->format.Rate;
    next->after.Left.store(stream_->queue.Fill(), std::memory_order_relaxed);
    next->following.store(true, std::memory_order_release);
    stream_->leads.store(&next->after, std::memory_order_release);
    if (asked_)
        carried_ = stream_->level();
    leader_ = std::move(stream_);
    return adopt(std::move(next), error);
}

void PipeWireOutput::retireLeader(bool now)
{
    if (!leader_)
        return;
    if (!now && !(stream_->after.Started.load(std::memory_order_acquire) && leader_->unheard(clock_->NowNs()) == 0))
        return;
    {
        Locked lock(loop_->loop);
        leader_.reset();
    }
    // A stream still waiting for it starts at once.
    stream_->after.Left.store(0, std::memory_order_relaxed);
}

size_t PipeWireOutput::Write(const int16_t* pcm, size_t frames)
{
    if (!stream_)
        return 0;
    retireLeader(false);
    Stream& s = *stream_;
    {
        std::lock_guard lock(s.m);
        if (!s.lostReason().empty())
            return 0;
    }
    loop_->nameDataThread();
    s.draining.store(false, std::memory_order_release);
    s.drained.store(false, std::memory_order_release);
    return s.queue.Push(pcm, frames);
}

size_t PipeWireOutput::Delay()
{
    if (!stream_)
        return 0;
    Stream& s = *stream_;
    const int64_t now = clock_->NowNs();
    size_t delay = s.queue.Fill() + size_t(s.unheard(now));
    if (leader_)
        delay += leaderFrames(int64_t(leader_->queue.Fill()) + leader_->serverHeld(now));
    return delay;
}

size_t PipeWireOutput::Buffered()
{
    if (!stream_)
        return 0;
    return stream_->queue.Fill() + (leader_ ? leaderFrames(int64_t(leader_->queue.Fill())) : 0);
}

size_t PipeWireOutput::leaderFrames(int64_t frames) const
{
    return size_t(frames * stream_->format.Rate / leader_->format.Rate);
}

void PipeWireOutput::Pause(bool on)
{
    if (leader_)
        leader_->setPaused(on);
    if (stream_)
        stream_->setPaused(on);
}

void PipeWireOutput::Drop()
{
    retireLeader(true);
    if (stream_)
        stream_->drop();
}

void PipeWireOutput::Drain()
{
    if (!stream_)
        return;
    stream_->drained.store(false, std::memory_order_release);
    stream_->draining.store(true, std::memory_order_release);
}

void PipeWireOutput::Close()
{
    retireLeader(true);
    if (!stream_)
        return;
    Locked lock(loop_->loop);
    if (asked_)
        carried_ = stream_->level();
    stream_.reset();
}

std::optional<std::chrono::nanoseconds> PipeWireOutput::TimeUntilSpace(size_t frames)
{
    if (!stream_)
        return std::chrono::nanoseconds(0);
    Stream& s = *stream_;
    std::lock_guard lock(s.m);
    if (s.paused)
        return std::nullopt;
    const size_t space = s.queue.Room();
    const size_t wanted = std::min(frames, s.queue.Capacity());
    if (space >= wanted || !s.lostReason().empty())
        return std::chrono::nanoseconds(0);
    return FramesToTime(int64_t(wanted - space), s.format.Rate);
}

void PipeWireOutput::SetAttention(std::function<void()> call)
{
    attention_ = std::move(call);
}

bool PipeWireOutput::SetVolume(double volume)
{
    asked_ = true;
    if (stream_) {
        Locked lock(loop_->loop);
        stream_->askVolume(volume);
    } else {
        carried_ = Level{{float(volume)}, carried_ && carried_->Mute && !(volume > 0)};
    }
    return true;
}

std::optional<double> PipeWireOutput::Volume()
{
    if (!stream_)
        return std::nullopt;
    Locked lock(loop_->loop);
    return stream_->volume();
}

bool PipeWireOutput::Muted()
{
    if (!stream_)
        return false;
    Locked lock(loop_->loop);
    return stream_->muted();
}

void PipeWireOutput::SetTitle(const std::string& title)
{
    title_ = title;
    if (stream_)
        stream_->setTitle(title);
}

bool PipeWireOutput::Played()
{
    if (!stream_)
        return false;
    return stream_->played.load(std::memory_order_relaxed);
}

std::string PipeWireOutput::LostReason()
{
    if (!stream_)
        return {};
    std::lock_guard lock(stream_->m);
    return stream_->lostReason();
}

} // namespace engine
