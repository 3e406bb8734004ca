#include "PulseOutput.h"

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

} // namespace

// The thread loop, the connection to the server and the playback stream, made by Open. The
// engine's thread writes into the queue; whoever holds the loop's lock (the loop thread when
// the server asks for audio, the engine's thread after a Write) moves it into the stream.
class PulseOutput::Connection {
public:
    Connection(AudioFormat format, std::function<void()> attention)
        : format(format), stride(size_t(format.Channels) * sizeof(int16_t)), attention_(std::move(attention))
    {
        queue.Reset(size_t(format.Rate * kBufferTime.count() / 1000), size_t(format.Channels));
    }
    ~Connection()
    {
        if (!loop)
            return;
        pa_threaded_mainloop_stop(loop);
        if (stream) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            pa_stream_set_underflow_callback(stream, nullptr, nullptr);
            pa_stream_set_started_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        pa_threaded_mainloop_free(loop);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects and waits for the stream; false with the reason when it cannot, missing when no
    // server is there at all.
    bool open(const Identity& identity, const std::string& title, const std::optional<Level>& start, std::string& error,
              bool& missing);

    // With the loop's lock held: moves what the stream has room for from the queue into it.
    void fill();
    // With the loop's lock held: frames the server holds and has not played.
    size_t serverHeld() const;
    void setTitle(const std::string& title);
    // With the loop's lock held.
    void askVolume(double volume);

    const AudioFormat format;
    const size_t stride;
    FrameQueue queue;                  // audio not yet in the stream
    std::atomic<bool> played{false};   // the server has taken audio
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    // Guarded by the loop's lock:
    std::string lost;
    bool paused = false;
    std::optional<Level> level;   // as the server last said it
    int64_t written = 0;          // frames written into the stream since it started or was flushed
    bool dry = false;             // the server ran out of what was written

private:
    static void onContextState(pa_context* context, void* data);
    static void onStreamState(pa_stream* stream, void* data);
    static void onWrite(pa_stream* stream, size_t bytes, void* data);
    static void onEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* data);
    static void onInfo(pa_context* context, const pa_sink_input_info* info, int eol, void* data);
    static void onUnderflow(pa_stream* stream, void* data);
    static void onStarted(pa_stream* stream, void* data);
    static void onVolumeSet(pa_context* context, int success, void* data);
    static void onTimeout(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* data);

    // With the loop's lock held: waits until ready() says yes or kOpenWait passes; false then.
    template <typename Ready> bool waitFor(Ready ready);
    void lose(const std::string& why);
    void askLevel();

    std::function<void()> attention_;
    bool ready_ = false;   // the stream has been ready: from now on a failure loses it
    bool timedOut_ = false;
    uint32_t index_ = PA_INVALID_INDEX;
    // Volumes asked for and not yet set: what the server says meanwhile is from before them.
    int settingVolume_ = 0;
};

template <typename Ready> bool PulseOutput::Connection::waitFor(Ready ready)
{
    timedOut_ = false;
    pa_time_event* timer = pa_context_rttime_new(context, pa_rtclock_now() + pa_usec_t(kOpenWait.count()) * 1000,
                                                 onTimeout, this);
    while (!ready() && !timedOut_)
        pa_threaded_mainloop_wait(loop);
    if (timer)
        pa_threaded_mainloop_get_api(loop)->time_free(timer);
    return !timedOut_ || ready();
}

bool PulseOutput::Connection::open(const Identity& identity, const std::string& title, const std::optional<Level>& start,
                                   std::string& error, bool& missing)
{
    missing = false;
    loop = pa_threaded_mainloop_new();
    if (!loop) {
        error = "PulseAudio: no thread loop";
        return false;
    }
    pa_proplist* app = pa_proplist_new();
    pa_proplist_sets(app, PA_PROP_APPLICATION_NAME, identity.Application.c_str());
    pa_proplist_sets(app, PA_PROP_APPLICATION_ICON_NAME, identity.Icon.c_str());
    context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), identity.Application.c_str(), app);
    pa_proplist_free(app);
    if (!context) {
        error = "PulseAudio: no context";
        return false;
    }
    pa_context_set_state_callback(context, onContextState, this);
    // A server named by the desktop or PULSE_SERVER, never one started for Quillo.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        missing = true;
        error = "PulseAudio: no server (" + reason(context) + ")";
        return false;
    }
    pa_threaded_mainloop_set_name(loop, "quillo-pulse");
    if (pa_threaded_mainloop_start(loop) < 0) {
        error = "PulseAudio: the thread loop did not start";
        return false;
    }
    Locked lock(loop);
    const auto contextSettled = [&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) || pa_context_get_state(context) == PA_CONTEXT_READY; };
    if (!waitFor(contextSettled)) {
        error = "PulseAudio: does not answer";
        return false;
    }
    if (pa_context_get_state(context) != PA_CONTEXT_READY) {
        const int code = pa_context_errno(context);
        missing = code == PA_ERR_CONNECTIONREFUSED || code == PA_ERR_INVALIDSERVER || code == PA_ERR_NOENTITY;
        error = missing ? "PulseAudio: no server (" + reason(context) + ")" : reason(context);
        return false;
    }

    const pa_sample_spec spec{PA_SAMPLE_S16LE, uint32_t(format.Rate), uint8_t(format.Channels)};
    pa_channel_map map{};
    pa_channel_map_init_extend(&map, unsigned(format.Channels), PA_CHANNEL_MAP_DEFAULT);
    const std::string line = oneLine(title);
    const std::string name = line.empty() ? identity.Application : line;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, name.c_str());
    pa_proplist_sets(props, PA_PROP_MEDIA_TITLE, line.c_str());
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, identity.Application.c_str());
    pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, identity.Icon.c_str());
    stream = pa_stream_new_with_proplist(context, name.c_str(), &spec, &map, props);
    pa_proplist_free(props);
    if (!stream) {
        error = reason(context);
        return false;
    }
    pa_stream_set_state_callback(stream, onStreamState, this);
    pa_stream_set_write_callback(stream, onWrite, this);
    pa_stream_set_underflow_callback(stream, onUnderflow, this);
    pa_stream_set_started_callback(stream, onStarted, this);
    const auto bytes = [&](std::chrono::milliseconds t) { return uint32_t(size_t(format.Rate * t.count() / 1000) * stride); };
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = bytes(kServerBuffer);
    attr.prebuf = bytes(kStartFill);
    attr.minreq = bytes(kRefill);
    attr.fragsize = uint32_t(-1);
    int flags = PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE;
    pa_cvolume volume{};
    if (start) {
        pa_cvolume_set(&volume, spec.channels, pa_sw_volume_from_linear(start->Volume));
        flags |= start->Mute ? PA_STREAM_START_MUTED : PA_STREAM_START_UNMUTED;
    }
    if (pa_stream_connect_playback(stream, nullptr, &attr, pa_stream_flags_t(flags), start ? &volume : nullptr, nullptr) < 0) {
        error = reason(context);
        return false;
    }
    const auto streamSettled = [&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) || pa_stream_get_state(stream) == PA_STREAM_READY; };
    if (!waitFor(streamSettled)) {
        error = "PulseAudio: does not answer";
        return false;
    }
    if (pa_stream_get_state(stream) != PA_STREAM_READY) {
        error = reason(context);
        return false;
    }
    ready_ = true;
    index_ = pa_stream_get_index(stream);
    // The desktop's changes to the stream's volume, read back as they come.
    pa_context_set_subscribe_callback(context, onEvent, this);
    if (pa_operation* o = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr))
        pa_operation_unref(o);
    askLevel();
    if (start)
        level = start;
    return true;
}

void PulseOutput::Connection::onContextState(pa_context* context, void* data)
{
    auto* self = static_cast<Connection*>(data);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && self->ready_)
        self->lose(reason(context));
    pa_threaded_mainloop_signal(self->loop, 0);
}

void PulseOutput::Connection::onStreamState(pa_stream* stream, void* data)
{
    auto* self = static_cast<Connection*>(data);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && self->ready_)
        self->lose(reason(self->context));
    pa_threaded_mainloop_signal(self->loop, 0);
}

void PulseOutput::Connection::onWrite(pa_stream*, size_t, void* data)
{
    static_cast<Connection*>(data)->fill();
}

void PulseOutput::Connection::onUnderflow(pa_stream* stream, void* data)
{
    static_cast<Connection*>(data)->dry = true;
    onStarted(stream, data);
}

// The time runs from the server's word of where the stream plays, which it gives seldom on its
// own: asked at once when the stream starts or stops, the time follows what is heard.
void PulseOutput::Connection::onStarted(pa_stream* stream, void*)
{
    if (pa_operation* o = pa_stream_update_timing_info(stream, nullptr, nullptr))
        pa_operation_unref(o);
}

void PulseOutput::Connection::onVolumeSet(pa_context*, int, void* data)
{
    auto* self = static_cast<Connection*>(data);
    if (--self->settingVolume_ == 0)
        self->askLevel();
}

void PulseOutput::Connection::onTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data)
{
    auto* self = static_cast<Connection*>(data);
    self->timedOut_ = true;
    pa_threaded_mainloop_signal(self->loop, 0);
}

void PulseOutput::Connection::onEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* data)
{
    auto* self = static_cast<Connection*>(data);
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT && kind == PA_SUBSCRIPTION_EVENT_CHANGE && index == self->index_
        && context == self->context)
        self->askLevel();
}

void PulseOutput::Connection::askLevel()
{
    if (pa_operation* o = pa_context_get_sink_input_info(context, index_, onInfo, this))
        pa_operation_unref(o);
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
    if (!stream || pa_stream_get_state(stream) != PA_STREAM_READY)
        return;
    size_t room = pa_stream_writable_size(stream);
    if (room == size_t(-1))
        return;
    while (room >= stride && queue.Available() > 0) {
        void* buffer = nullptr;
        size_t size = room;
        if (pa_stream_begin_write(stream, &buffer, &size) < 0 || !buffer)
            return;
        const size_t frames = queue.Pop(static_cast<int16_t*>(buffer), std::min(size, room) / stride);
        if (frames == 0) {
            pa_stream_cancel_write(stream);
            return;
        }
        if (pa_stream_write(stream, buffer, frames * stride, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
        written += int64_t(frames);
        dry = false;
        played.store(true, std::memory_order_relaxed);
        room -= frames * stride;
    }
}

size_t PulseOutput::Connection::serverHeld() const
{
    // Played out: what the sink itself still holds is below what the engine counts.
    if (dry)
        return 0;
    pa_usec_t latency = 0;
    int negative = 0;
    // Until the server has said where the stream stands, what was written is all it can hold.
    if (!stream || pa_stream_get_latency(stream, &latency, &negative) < 0)
        return size_t(written);
    if (negative)
        return 0;
    return size_t(latency * pa_usec_t(format.Rate) / PA_USEC_PER_SEC);
}

void PulseOutput::Connection::setTitle(const std::string& title)
{
    const std::string line = oneLine(title);
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, line.c_str());
    pa_proplist_sets(props, PA_PROP_MEDIA_TITLE, line.c_str());
    {
        Locked lock(loop);
        if (pa_operation* o = pa_stream_proplist_update(stream, PA_UPDATE_REPLACE, props, nullptr, nullptr))
            pa_operation_unref(o);
    }
    pa_proplist_free(props);
}

void PulseOutput::Connection::askVolume(double volume)
{
    pa_cvolume channels{};
    pa_cvolume_set(&channels, uint8_t(format.Channels), pa_sw_volume_from_linear(volume));
    if (pa_operation* o = pa_context_set_sink_input_volume(context, index_, &channels, onVolumeSet, this)) {
        pa_operation_unref(o);
        ++settingVolume_;
    }
    level = Level{volume, level && level->Mute};
}

PulseOutput::PulseOutput(Identity identity) : identity_(std::move(identity)) {}

PulseOutput::~PulseOutput()
{
    Close();
}

bool PulseOutput::Open(const AudioFormat& format, std::string& error)
{
    Close();
    auto connection = std::make_unique<Connection>(format, attention_);
    if (!connection->open(identity_, title_, carried_, error, missing_))
        return false;   // the connection's thread goes with it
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
    c.fill();
    return taken;
}

size_t PulseOutput::Delay()
{
    if (!connection_)
        return 0;
    Connection& c = *connection_;
    Locked lock(c.loop);
    return c.queue.Fill() + c.serverHeld();
}

size_t PulseOutput::Buffered()
{
    if (!connection_)
        return 0;
    return connection_->queue.Fill();
}

void PulseOutput::Pause(bool on)
{
    if (!connection_)
        return;
    Connection& c = *connection_;
    Locked lock(c.loop);
    if (c.paused == on)
        return;
    c.paused = on;
    if (pa_operation* o = pa_stream_cork(c.stream, on ? 1 : 0, nullptr, nullptr))
        pa_operation_unref(o);
    if (pa_operation* o = pa_stream_update_timing_info(c.stream, nullptr, nullptr))
        pa_operation_unref(o);
}

void PulseOutput::Drop()
{
    if (!connection_)
        return;
    Connection& c = *connection_;
    Locked lock(c.loop);
    c.queue.Drop();
    c.written = 0;
    c.dry = false;
    if (pa_operation* o = pa_stream_flush(c.stream, nullptr, nullptr))
        pa_operation_unref(o);
    if (c.paused) {
        c.paused = false;
        if (pa_operation* o = pa_stream_cork(c.stream, 0, nullptr, nullptr))
            pa_operation_unref(o);
    }
    if (pa_operation* o = pa_stream_update_timing_info(c.stream, nullptr, nullptr))
        pa_operation_unref(o);
}

void PulseOutput::Drain()
{
    if (!connection_)
        return;
    Connection& c = *connection_;
    Locked lock(c.loop);
    c.fill();
    // Less than the server waits for before it starts plays all the same.
    if (pa_operation* o = pa_stream_trigger(c.stream, nullptr, nullptr))
        pa_operation_unref(o);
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
    return std::chrono::nanoseconds(int64_t(wanted - space) * 1'000'000'000 / c.format.Rate);
}

void PulseOutput::SetAttention(std::function<void()> call)
{
    attention_ = std::move(call);
}

void PulseOutput::SetTitle(const std::string& title)
{
    title_ = title;
    if (connection_)
        connection_->setTitle(title);
}

bool PulseOutput::SetVolume(double volume)
{
    carried_ = Level{volume, carried_ && carried_->Mute};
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
