#include "PulseOutput.h"

#include "Countdown.h"
#include "FrameQueue.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>

namespace engine {

namespace {

// Holds the thread loop's lock for a scope.
class Locked {
public:
    explicit Locked(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Locked() { pa_threaded_mainloop_unlock(loop_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// A title as the mixer shows it: on one line.
std::string oneLine(const std::string& text)
{
    std::string line = text;
    for (char& c : line) {
        if ((unsigned char)c < 0x20 || c == 0x7f)
            c = ' ';
    }
    return line;
}

std::string reason(pa_context* context)
{
    return std::string("PulseAudio: ") + pa_strerror(pa_context_errno(context));
}

pa_usec_t usec(std::chrono::milliseconds t)
{
    return pa_usec_t(t.count()) * 1000;
}

void drop(pa_operation* o)
{
    if (o)
        pa_operation_unref(o);
}

} // namespace

// The thread loop, the connection to the server and the playback stream, made by Open. The
// engine's thread writes into the queue; whoever holds the loop's lock (the loop thread when
// the server asks for audio, the engine's thread after a Write) moves it into the stream.
// Everything below but the queue and played is guarded by the loop's lock.
class PulseOutput::Connection {
public:
    Connection(AudioFormat format, const Clock& clock, Identity identity, std::string title, std::optional<Level> start,
               std::function<void()> attention)
        : format(format), stride(size_t(format.Channels) * sizeof(int16_t)), clock_(clock), identity_(std::move(identity)),
          title_(std::move(title)), start_(start), attention_(std::move(attention))
    {
        queue.Reset(size_t(format.Rate * kBufferTime.count() / 1000), size_t(format.Channels));
        held_.SetRate(format.Rate);
        held_.Hold(true, clock_.NowNs());
    }
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Starts the loop and connects; false with the reason when it cannot at once.
    bool start(std::string& error, bool& missing);
    // With the loop's lock held: waits up to wait for the stream to be ready or to fail.
    void settle(std::chrono::milliseconds wait);
    // With the loop's lock held: still connecting; ready to play; else failed with failure().
    bool connecting() const { return phase_ == Phase::Connecting; }
    bool ready() const { return phase_ == Phase::Ready && lost.empty(); }
    std::string failure() const { return lost.empty() ? failure_ : lost; }
    bool missing() const { return missing_; }

    // With the loop's lock held: moves what the stream has room for from the queue into it.
    void fill();
    int64_t now() const { return clock_.NowNs(); }
    // With the loop's lock held: the server waits for its start fill, or holds less than it.
    bool hungry(int64_t now) const
    {
        return !started_ || serverHeld(now) < TimeToFrames(kStartFill, format.Rate);
    }
    // With the loop's lock held: frames the server holds and has not played, as of now.
    int64_t serverHeld(int64_t now) const { return held_.Left(now); }
    void setPaused(bool on);
    void flush();
    void drain();
    void setTitle(const std::string& title);
    void askVolume(double volume);

    const AudioFormat format;
    const size_t stride;
    FrameQueue queue;                  // audio not yet in the stream
    std::atomic<bool> played{false};   // the server has played audio
    pa_threaded_mainloop* loop = nullptr;
    std::string lost;
    bool paused = false;
    std::optional<Level> level;   // as the server last said it

private:
    enum class Phase { Connecting, Ready, Failed };

    static void onContextState(pa_context* context, void* data);
    static void onStreamState(pa_stream* stream, void* data);
    static void onWrite(pa_stream* stream, size_t bytes, void* data);
    static void onStarted(pa_stream* stream, void* data);
    static void onUnderflow(pa_stream* stream, void* data);
    static void onSuspended(pa_stream* stream, void* data);
    static void onTiming(pa_stream* stream, int success, void* data);
    static void onEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* data);
    static void onInfo(pa_context* context, const pa_sink_input_info* info, int eol, void* data);
    static void onVolumeSet(pa_context* context, int success, void* data);
    static void onTimeout(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* data);
    static void onWatchdog(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* data);

    void connectStream();
    void fail(const std::string& why, bool missing);
    void lose(const std::string& why);
    void askLevel();
    // Asks the server where the stream stands; its answer is the time's new base.
    void sync();
    // What makes the count run or stop changed: answers to questions asked before are out of date.
    void outdate();
    // The server said something: the watchdog waits the stall time from now.
    void alive();
    void arm(pa_usec_t at);
    // Whether what the server holds counts down: the stream has started and is neither corked
    // nor on a suspended sink.
    bool running() const { return started_ && !paused && !suspended_; }
    // After what makes the count run or stop changed: it runs or stands from now.
    void follow(int64_t now) { held_.Hold(!running(), now); }
    int64_t frames(int64_t bytes) const { return bytes / int64_t(stride); }
    int64_t framesOf(pa_usec_t t) const { return NsToFrames(int64_t(t) * 1000, format.Rate); }

    const Clock& clock_;
    Identity identity_;
    std::string title_;
    std::optional<Level> start_;
    std::function<void()> attention_;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_time_event* watchdog_ = nullptr;
    Phase phase_ = Phase::Connecting;
    std::string failure_;
    bool missing_ = false;
    bool timedOut_ = false;
    uint32_t index_ = PA_INVALID_INDEX;
    // Volumes asked for and not yet set: what the server says meanwhile is from before them.
    int settingVolume_ = 0;
    // What the server holds, counting down while running().
    Countdown held_;
    bool started_ = false;     // the server plays the stream since it connected or was flushed
    bool suspended_ = false;
    // Questions of where the stream stands asked and answered, and the last one asked before
    // the last cork, uncork, flush or start.
    uint64_t asked_ = 0;
    uint64_t answered_ = 0;
    uint64_t staleThrough_ = 0;
    int64_t syncedAt_ = 0;    // when the server last said where the stream stands
    int64_t aliveAt_ = 0;     // when the server last said anything
    int64_t askedAt_ = -1;    // when the watchdog asked the server, while it has not answered
    bool watching_ = false;   // the watchdog is set
};

PulseOutput::Connection::~Connection()
{
    if (!loop)
        return;
    pa_threaded_mainloop_stop(loop);
    if (watchdog_)
        pa_threaded_mainloop_get_api(loop)->time_free(watchdog_);
    if (stream_) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
        pa_stream_set_started_callback(stream_, nullptr, nullptr);
        pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    pa_threaded_mainloop_free(loop);
}

bool PulseOutput::Connection::start(std::string& error, bool& missing)
{
    missing = false;
    loop = pa_threaded_mainloop_new();
    if (!loop) {
        error = "PulseAudio: no thread loop";
        return false;
    }
    pa_proplist* app = pa_proplist_new();
    pa_proplist_sets(app, PA_PROP_APPLICATION_NAME, identity_.Application.c_str());
    pa_proplist_sets(app, PA_PROP_APPLICATION_ICON_NAME, identity_.Icon.c_str());
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), identity_.Application.c_str(), app);
    pa_proplist_free(app);
    if (!context_) {
        error = "PulseAudio: no context";
        return false;
    }
    pa_context_set_state_callback(context_, onContextState, this);
    // A server named by the desktop or PULSE_SERVER, never one started for Quillo.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        missing = true;
        error = "PulseAudio: no server (" + reason(context_) + ")";
        return false;
    }
    pa_threaded_mainloop_set_name(loop, "quillo-pulse");
    if (pa_threaded_mainloop_start(loop) < 0) {
        error = "PulseAudio: the thread loop did not start";
        return false;
    }
    return true;
}

void PulseOutput::Connection::settle(std::chrono::milliseconds wait)
{
    timedOut_ = false;
    pa_time_event* timer = pa_context_rttime_new(context_, pa_rtclock_now() + usec(wait), onTimeout, this);
    while (phase_ == Phase::Connecting && !timedOut_)
        pa_threaded_mainloop_wait(loop);
    if (timer)
        pa_threaded_mainloop_get_api(loop)->time_free(timer);
}

void PulseOutput::Connection::onTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data)
{
    auto* self = static_cast<Connection*>(data);
    self->timedOut_ = true;
    pa_threaded_mainloop_signal(self->loop, 0);
}

void PulseOutput::Connection::fail(const std::string& why, bool missing)
{
    if (phase_ != Phase::Connecting)
        return;
    phase_ = Phase::Failed;
    failure_ = why;
    missing_ = missing;
}

void PulseOutput::Connection::onContextState(pa_context* context, void* data)
{
    auto* self = static_cast<Connection*>(data);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY && self->phase_ == Phase::Connecting) {
        self->connectStream();
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
        const int code = pa_context_errno(context);
        const bool missing = code == PA_ERR_CONNECTIONREFUSED || code == PA_ERR_INVALIDSERVER || code == PA_ERR_NOENTITY;
        if (self->phase_ == Phase::Ready)
            self->lose(reason(context));
        else
            self->fail(missing ? "PulseAudio: no server (" + reason(context) + ")" : reason(context), missing);
    }
    pa_threaded_mainloop_signal(self->loop, 0);
}

// On the loop thread, once the server has let the context in.
void PulseOutput::Connection::connectStream()
{
    const pa_sample_spec sample{PA_SAMPLE_S16LE, uint32_t(format.Rate), uint8_t(format.Channels)};
    pa_channel_map map{};
    pa_channel_map_init_extend(&map, unsigned(format.Channels), PA_CHANNEL_MAP_DEFAULT);
    const std::string line = oneLine(title_);
    const std::string name = line.empty() ? identity_.Application : line;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, name.c_str());
    pa_proplist_sets(props, PA_PROP_MEDIA_TITLE, line.c_str());
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, identity_.Application.c_str());
    pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, identity_.Icon.c_str());
    stream_ = pa_stream_new_with_proplist(context_, name.c_str(), &sample, &map, props);
    pa_proplist_free(props);
    if (!stream_) {
        fail(reason(context_), false);
        return;
    }
    pa_stream_set_state_callback(stream_, onStreamState, this);
    pa_stream_set_write_callback(stream_, onWrite, this);
    pa_stream_set_underflow_callback(stream_, onUnderflow, this);
    pa_stream_set_started_callback(stream_, onStarted, this);
    pa_stream_set_suspended_callback(stream_, onSuspended, this);
    const auto bytes = [&](std::chrono::milliseconds t) { return uint32_t(size_t(format.Rate * t.count() / 1000) * stride); };
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = bytes(kServerBuffer);
    attr.prebuf = bytes(kStartFill);
    attr.minreq = bytes(kRefill);
    attr.fragsize = uint32_t(-1);
    int flags = PA_STREAM_NOFLAGS;
    pa_cvolume volume{};
    if (start_) {
        pa_cvolume_set(&volume, sample.channels, pa_sw_volume_from_linear(start_->Volume));
        flags |= start_->Mute ? PA_STREAM_START_MUTED : PA_STREAM_START_UNMUTED;
    }
    if (pa_stream_connect_playback(stream_, nullptr, &attr, pa_stream_flags_t(flags), start_ ? &volume : nullptr, nullptr) < 0)
        fail(reason(context_), false);
}

void PulseOutput::Connection::onStreamState(pa_stream* stream, void* data)
{
    auto* self = static_cast<Connection*>(data);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY && self->phase_ == Phase::Connecting) {
        self->phase_ = Phase::Ready;
        self->index_ = pa_stream_get_index(stream);
        self->suspended_ = pa_stream_is_suspended(stream) == 1;
        if (self->start_)
            self->level = self->start_;
        // The desktop's changes to the stream's volume, read back as they come.
        pa_context_set_subscribe_callback(self->context_, onEvent, self);
        drop(pa_context_subscribe(self->context_, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
        self->askLevel();
        self->watchdog_ = pa_context_rttime_new(self->context_, PA_USEC_INVALID, onWatchdog, self);
    } else if (!PA_STREAM_IS_GOOD(state)) {
        if (self->phase_ == Phase::Ready)
            self->lose(reason(self->context_));
        else
            self->fail(reason(self->context_), false);
    }
    pa_threaded_mainloop_signal(self->loop, 0);
}

void PulseOutput::Connection::onWrite(pa_stream*, size_t, void* data)
{
    auto* self = static_cast<Connection*>(data);
    self->alive();
    self->fill();
    if (self->running() && self->now() - self->syncedAt_ >= std::chrono::nanoseconds(kResync).count())
        self->sync();
}

void PulseOutput::Connection::onStarted(pa_stream*, void* data)
{
    auto* self = static_cast<Connection*>(data);
    self->alive();
    if (!self->started_) {
        self->started_ = true;
        self->follow(self->now());
    }
    self->sync();
}

// What was written has gone to the sink; what the sink still holds plays out.
void PulseOutput::Connection::onUnderflow(pa_stream*, void* data)
{
    auto* self = static_cast<Connection*>(data);
    self->alive();
    self->sync();
}

void PulseOutput::Connection::onSuspended(pa_stream* stream, void* data)
{
    auto* self = static_cast<Connection*>(data);
    self->suspended_ = pa_stream_is_suspended(stream) == 1;
    self->follow(self->now());
    self->outdate();
    self->sync();
}

void PulseOutput::Connection::sync()
{
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY)
        return;
    if (pa_operation* o = pa_stream_update_timing_info(stream_, onTiming, this)) {
        pa_operation_unref(o);
        ++asked_;
    }
}

void PulseOutput::Connection::outdate()
{
    staleThrough_ = asked_;
}

void PulseOutput::Connection::onTiming(pa_stream* stream, int success, void* data)
{
    auto* self = static_cast<Connection*>(data);
    // Answers come in the order asked: one asked before the last change is out of date.
    const bool current = ++self->answered_ > self->staleThrough_;
    if (!success)
        return;
    self->alive();
    const pa_timing_info* t = pa_stream_get_timing_info(stream);
    if (!t || t->write_index_corrupt || t->read_index_corrupt)
        return;
    const int64_t now = self->now();
    self->syncedAt_ = now;
    if (t->read_index > 0)
        self->played.store(true, std::memory_order_relaxed);
    if (!current)
        return;
    // What is written and not yet read, and what the sink renders ahead of what is heard,
    // which holds this stream's audio only while it plays. Run dry after it played, the
    // stream's audio is followed in the sink by the silence rendered since (since_underrun
    // counts it then): the audio left is what the sink holds less that silence. Before its
    // start (since_underrun below 0 when nothing played since) the sink holds none of it.
    int64_t held = std::max<int64_t>(0, self->frames(t->write_index - t->read_index));
    if (!self->paused && !self->suspended_) {
        pa_usec_t sink = t->sink_usec;
        if (!t->playing) {
            if (!self->started_ || t->since_underrun < 0) {
                sink = 0;
            } else {
                const pa_usec_t silence = pa_bytes_to_usec(uint64_t(t->since_underrun), pa_stream_get_sample_spec(stream));
                sink = sink > silence ? sink - silence : 0;
            }
        }
        held += self->framesOf(sink);
    }
    if (t->playing && !self->started_)
        self->started_ = true;
    self->held_.Set(held, now);
    self->follow(now);
}

void PulseOutput::Connection::alive()
{
    aliveAt_ = now();
    askedAt_ = -1;
    arm(pa_rtclock_now() + usec(kStallTime));
}

void PulseOutput::Connection::arm(pa_usec_t at)
{
    watching_ = at != PA_USEC_INVALID;
    if (watchdog_)
        pa_context_rttime_restart(context_, watchdog_, at);
}

void PulseOutput::Connection::onWatchdog(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data)
{
    auto* self = static_cast<Connection*>(data);
    const int64_t now = self->now();
    // Nothing to play, or corked: nothing to wait for.
    if (!self->lost.empty() || self->paused || (self->serverHeld(now) == 0 && self->queue.Available() == 0)) {
        self->askedAt_ = -1;
        self->arm(PA_USEC_INVALID);
        return;
    }
    if (self->askedAt_ >= 0) {
        if (now - self->askedAt_ >= std::chrono::nanoseconds(kAnswerTime).count())
            self->lose("PulseAudio: does not answer");
        else
            self->arm(pa_rtclock_now() + pa_usec_t(self->askedAt_ + std::chrono::nanoseconds(kAnswerTime).count() - now) / 1000);
        return;
    }
    // Not asked for audio for the stall time: a sink slow to wake, or a server that stopped.
    self->askedAt_ = now;
    self->sync();
    self->arm(pa_rtclock_now() + usec(kAnswerTime));
}

void PulseOutput::Connection::onVolumeSet(pa_context*, int, void* data)
{
    auto* self = static_cast<Connection*>(data);
    if (--self->settingVolume_ == 0)
        self->askLevel();
}

void PulseOutput::Connection::onEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* data)
{
    auto* self = static_cast<Connection*>(data);
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT && kind == PA_SUBSCRIPTION_EVENT_CHANGE && index == self->index_
        && context == self->context_)
        self->askLevel();
}

void PulseOutput::Connection::askLevel()
{
    drop(pa_context_get_sink_input_info(context_, index_, onInfo, this));
}

void PulseOutput::Connection::onInfo(pa_context*, const pa_sink_input_info* info, int eol, void* data)
{
    auto* self = static_cast<Connection*>(data);
    if (eol || !info || !info->has_volume || self->settingVolume_ > 0)
        return;
    const Level now{pa_sw_volume_to_linear(pa_cvolume_max(&info->volume)), info->mute != 0};
    const bool changed = !self->level || self->level->Volume != now.Volume || self->level->Mute != now.Mute;
    self->level = now;
    if (changed && self->attention_)
        self->attention_();
}

void PulseOutput::Connection::lose(const std::string& why)
{
    if (!lost.empty())
        return;
    lost = why;
    if (attention_)
        attention_();
}

// Short and without allocation of its own: it runs on the loop thread whenever the server asks.
void PulseOutput::Connection::fill()
{
    if (!ready() || pa_stream_get_state(stream_) != PA_STREAM_READY)
        return;
    size_t room = pa_stream_writable_size(stream_);
    if (room == size_t(-1))
        return;
    int64_t written = 0;
    while (room >= stride && queue.Available() > 0) {
        void* buffer = nullptr;
        size_t size = room;
        if (pa_stream_begin_write(stream_, &buffer, &size) < 0 || !buffer)
            break;
        const size_t frames = queue.Pop(static_cast<int16_t*>(buffer), std::min(size, room) / stride);
        if (frames == 0) {
            pa_stream_cancel_write(stream_);
            break;
        }
        if (pa_stream_write(stream_, buffer, frames * stride, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            break;
        written += int64_t(frames);
        room -= frames * stride;
    }
    if (written == 0)
        return;
    held_.Add(written, now());
    // Something to play: the watchdog watches from now, if it did not already.
    if (!watching_)
        arm(pa_rtclock_now() + usec(kStallTime));
}

void PulseOutput::Connection::setPaused(bool on)
{
    if (paused == on)
        return;
    paused = on;
    follow(now());
    outdate();
    drop(pa_stream_cork(stream_, on ? 1 : 0, nullptr, nullptr));
    sync();
    if (on)
        arm(PA_USEC_INVALID);
    else
        alive();
}

void PulseOutput::Connection::flush()
{
    queue.Drop();
    // The server waits for its start fill again.
    started_ = false;
    held_.Set(0, now());
    follow(now());
    outdate();
    drop(pa_stream_flush(stream_, nullptr, nullptr));
    if (paused) {
        paused = false;
        drop(pa_stream_cork(stream_, 0, nullptr, nullptr));
    }
    sync();
}

void PulseOutput::Connection::drain()
{
    fill();
    // Less than the server waits for before it starts plays all the same.
    drop(pa_stream_trigger(stream_, nullptr, nullptr));
    if (!started_) {
        started_ = true;
        follow(now());
        outdate();
        sync();
    }
}

void PulseOutput::Connection::setTitle(const std::string& title)
{
    title_ = title;
    if (!stream_)
        return;
    const std::string line = oneLine(title);
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, line.c_str());
    pa_proplist_sets(props, PA_PROP_MEDIA_TITLE, line.c_str());
    drop(pa_stream_proplist_update(stream_, PA_UPDATE_REPLACE, props, nullptr, nullptr));
    pa_proplist_free(props);
}

void PulseOutput::Connection::askVolume(double volume)
{
    if (!ready())
        return;
    pa_cvolume channels{};
    pa_cvolume_set(&channels, uint8_t(format.Channels), pa_sw_volume_from_linear(volume));
    if (pa_operation* o = pa_context_set_sink_input_volume(context_, index_, &channels, onVolumeSet, this)) {
        pa_operation_unref(o);
        ++settingVolume_;
    }
    const bool unmute = volume > 0 && level && level->Mute;
    if (unmute) {
        if (pa_operation* o = pa_context_set_sink_input_mute(context_, index_, 0, onVolumeSet, this)) {
            pa_operation_unref(o);
            ++settingVolume_;
        }
    }
    level = Level{volume, level && level->Mute && !unmute};
}

PulseOutput::PulseOutput(Identity identity, std::shared_ptr<Clock> clock)
    : identity_(std::move(identity)), clock_(std::move(clock))
{
}

PulseOutput::~PulseOutput()
{
    Close();
}

bool PulseOutput::Open(const AudioFormat& format, std::string& error)
{
    return open(format, error, kOpenWait);
}

bool PulseOutput::TryAgain(const AudioFormat& format, std::string& error)
{
    return open(format, error, kRetryWait);
}

bool PulseOutput::open(const AudioFormat& format, std::string& error, std::chrono::milliseconds wait)
{
    Close();
    missing_ = false;
    if (left_) {
        bool waiting = false, taken = false;
        {
            Locked lock(left_->loop);
            waiting = left_->connecting();
            taken = left_->ready() && left_->format == format;
            if (taken)
                left_->setTitle(title_);
        }
        if (waiting) {
            error = "PulseAudio: does not answer";
            return false;
        }
        // A server that answered since: its stream plays, when it is of this format.
        if (taken) {
            connection_ = std::move(left_);
            return true;
        }
        left_.reset();
    }
    auto connection = std::make_unique<Connection>(format, *clock_, identity_, title_, carried_, attention_);
    if (!connection->start(error, missing_))
        return false;   // the connection's thread goes with it
    {
        Locked lock(connection->loop);
        connection->settle(wait);
        if (connection->connecting()) {
            error = "PulseAudio: does not answer";
        } else if (!connection->ready()) {
            error = connection->failure();
            missing_ = connection->missing();
        }
    }
    if (!error.empty()) {
        if (error == "PulseAudio: does not answer")
            left_ = std::move(connection);
        return false;
    }
    connection_ = std::move(connection);
    return true;
}

size_t PulseOutput::Write(const int16_t* pcm, size_t frames)
{
    if (!connection_)
        return 0;
    Connection& c = *connection_;
    Locked lock(c.loop);
    if (!c.lost.empty())
        return 0;
    const size_t taken = c.queue.Push(pcm, frames);
    // The loop thread moves the audio on when the server asks; the engine's thread does only
    // while the server waits for its start or runs low, each time waking the loop thread.
    if (c.hungry(c.now()))
        c.fill();
    return taken;
}

size_t PulseOutput::Delay()
{
    if (!connection_)
        return 0;
    Connection& c = *connection_;
    Locked lock(c.loop);
    return c.queue.Fill() + size_t(c.serverHeld(c.now()));
}

// The server's seconds of audio are the output's own: the end of a track is announced shortly
// before they run out, not before they start to play, so that Pause and Stop still reach it.
size_t PulseOutput::Buffered()
{
    return Delay();
}

void PulseOutput::Pause(bool on)
{
    if (!connection_)
        return;
    Locked lock(connection_->loop);
    connection_->setPaused(on);
}

void PulseOutput::Drop()
{
    if (!connection_)
        return;
    Locked lock(connection_->loop);
    connection_->flush();
}

void PulseOutput::Drain()
{
    if (!connection_)
        return;
    Locked lock(connection_->loop);
    connection_->drain();
}

void PulseOutput::Close()
{
    if (!connection_)
        return;
    {
        Locked lock(connection_->loop);
        if (connection_->level)
            carried_ = connection_->level;
    }
    connection_.reset();
}

std::optional<std::chrono::nanoseconds> PulseOutput::TimeUntilSpace(size_t frames)
{
    if (!connection_)
        return std::chrono::nanoseconds(0);
    Connection& c = *connection_;
    Locked lock(c.loop);
    if (c.paused)
        return std::nullopt;
    const size_t space = c.queue.Room();
    const size_t wanted = std::min(frames, c.queue.Capacity());
    if (space >= wanted || !c.lost.empty())
        return std::chrono::nanoseconds(0);
    return FramesToTime(int64_t(wanted - space), c.format.Rate);
}

void PulseOutput::SetAttention(std::function<void()> call)
{
    attention_ = std::move(call);
}

void PulseOutput::SetTitle(const std::string& title)
{
    title_ = title;
    if (connection_) {
        Locked lock(connection_->loop);
        connection_->setTitle(title);
    }
}

bool PulseOutput::SetVolume(double volume)
{
    carried_ = Level{volume, carried_ && carried_->Mute && !(volume > 0)};
    if (connection_) {
        Locked lock(connection_->loop);
        connection_->askVolume(volume);
    }
    return true;
}

std::optional<double> PulseOutput::Volume()
{
    if (!connection_)
        return std::nullopt;
    Locked lock(connection_->loop);
    if (!connection_->level)
        return std::nullopt;
    return connection_->level->Volume;
}

bool PulseOutput::Muted()
{
    if (!connection_)
        return false;
    Locked lock(connection_->loop);
    return connection_->level && connection_->level->Mute;
}

std::string PulseOutput::LostReason()
{
    if (!connection_)
        return {};
    Locked lock(connection_->loop);
    return connection_->lost;
}

bool PulseOutput::Played()
{
    return connection_ && connection_->played.load(std::memory_order_relaxed);
}

} // namespace engine
