// A PipeWire sink that wakes slowly, as a Bluetooth headset does: it drives its own cycles,
// and each time the server starts it, it lets the first one wait for a while. The server's own
// sinks cannot be slowed so.
//
//   slow_sink NAME DELAY_MS   prints "started" when its first cycle runs after a start, and
//                             "sound" at the first cycle after it that carries sound.
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kChannels = 2;
constexpr uint32_t kCycleFrames = 1024;

struct Sink {
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_source* timer = nullptr;
    long delayMs = 0;
    bool heard = false;
    bool started = false;
};

void arm(Sink& s, long firstNs, long periodNs)
{
    timespec value{firstNs / 1'000'000'000, firstNs % 1'000'000'000};
    timespec interval{periodNs / 1'000'000'000, periodNs % 1'000'000'000};
    pw_loop_update_timer(pw_main_loop_get_loop(s.loop), s.timer, &value, &interval, false);
}

void onTimer(void* data, uint64_t)
{
    auto& s = *static_cast<Sink*>(data);
    if (!s.started) {
        s.started = true;
        std::printf("started\n");
        std::fflush(stdout);
    }
    pw_stream_trigger_process(s.stream);
}

void onState(void* data, pw_stream_state, pw_stream_state state, const char*)
{
    auto& s = *static_cast<Sink*>(data);
    if (state == PW_STREAM_STATE_STREAMING) {
        // Woken: the first cycle only after the delay, then one a cycle's time.
        s.started = false;
        arm(s, s.delayMs * 1'000'000L, long(kCycleFrames) * 1'000'000'000L / kRate);
    } else {
        arm(s, 0, 0);
    }
}

void onProcess(void* data)
{
    auto& s = *static_cast<Sink*>(data);
    pw_buffer* b = pw_stream_dequeue_buffer(s.stream);
    if (!b)
        return;
    const spa_data& d = b->buffer->datas[0];
    if (d.data && d.chunk) {
        const auto* pcm = static_cast<const int16_t*>(SPA_PTROFF(d.data, d.chunk->offset, void));
        const size_t n = d.chunk->size / sizeof(int16_t);
        int peak = 0;
        for (size_t i = 0; i < n; ++i)
            peak = std::max(peak, std::abs(int(pcm[i])));
        if (peak > 1000 && !s.heard) {
            s.heard = true;
            std::printf("sound\n");
            std::fflush(stdout);
        }
    }
    pw_stream_queue_buffer(s.stream, b);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: slow_sink NAME DELAY_MS\n");
        return 2;
    }
    pw_init(&argc, &argv);
    Sink s;
    s.delayMs = std::atol(argv[2]);
    s.loop = pw_main_loop_new(nullptr);
    s.timer = pw_loop_add_timer(pw_main_loop_get_loop(s.loop), onTimer, &s);
    const std::string latency = std::to_string(kCycleFrames) + "/" + std::to_string(kRate);
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CLASS, "Audio/Sink",
                                             PW_KEY_NODE_NAME, argv[1], PW_KEY_NODE_LATENCY, latency.c_str(), nullptr);
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onState;
    events.process = onProcess;
    s.stream = pw_stream_new_simple(pw_main_loop_get_loop(s.loop), argv[1], props, &events, &s);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_S16_LE;
    info.rate = kRate;
    info.channels = kChannels;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    uint8_t buffer[1024];
    spa_pod_builder b{};
    spa_pod_builder_init(&b, buffer, sizeof buffer);
    const spa_pod* params[] = {spa_format_audio_raw_build(&b, SPA_PARAM_EnumFormat, &info)};
    if (pw_stream_connect(s.stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                          pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1) < 0) {
        std::fprintf(stderr, "slow_sink: cannot connect\n");
        return 1;
    }
    pw_main_loop_run(s.loop);
    pw_stream_destroy(s.stream);
    pw_main_loop_destroy(s.loop);
    pw_deinit();
    return 0;
}
