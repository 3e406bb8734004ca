#include "ThreadPriority.h"

#include <dbus/dbus.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace engine {

namespace {

// The longest a real-time thread of the process may run without sleeping: SIGXCPU, then
// SIGKILL after that. What RealtimeKit grants at most by default; an audio round takes far less.
constexpr rlim_t kRealtimeRunUs = 200000;
// A nice level that RealtimeKit's default allows, and what sound servers ask for.
constexpr int kNiceLevel = -11;

constexpr const char* kSystemBus = "unix:path=/var/run/dbus/system_bus_socket";
constexpr const char* kRealtimeKit = "org.freedesktop.RealtimeKit1";
constexpr const char* kRealtimeKitPath = "/org/freedesktop/RealtimeKit1";

// Lowers the process's RLIMIT_RTTIME to at most us, soft and hard alike (lowering needs no
// privilege, and RealtimeKit grants nothing to a process without it).
void limitRealtimeRun(rlim_t us)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0)
        return;
    const auto lower = [us](rlim_t now) { return now == RLIM_INFINITY ? us : std::min(now, us); };
    const rlimit want{lower(limit.rlim_cur), lower(limit.rlim_max)};
    if (want.rlim_cur != limit.rlim_cur || want.rlim_max != limit.rlim_max)
        setrlimit(RLIMIT_RTTIME, &want);
}

// 0, or the error of setting the calling thread to SCHED_RR at priority (less where the
// process's RLIMIT_RTPRIO allows some but less). Children forked from it start unraised.
int setRoundRobin(int priority, int& got)
{
    rlimit allowed{};
    got = priority;
    if (getrlimit(RLIMIT_RTPRIO, &allowed) == 0 && allowed.rlim_cur != RLIM_INFINITY && allowed.rlim_cur > 0)
        got = std::min(priority, int(allowed.rlim_cur));
    sched_param param{};
    param.sched_priority = got;
    return pthread_setschedparam(pthread_self(), SCHED_RR | SCHED_RESET_ON_FORK, &param);
}

struct BusDeleter {
    void operator()(DBusConnection* c) const
    {
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
};
struct MessageDeleter {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Bus = std::unique_ptr<DBusConnection, BusDeleter>;
using Message = std::unique_ptr<DBusMessage, MessageDeleter>;

class Error {
public:
    Error() { dbus_error_init(&e_); }
    ~Error() { dbus_error_free(&e_); }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    DBusError* operator&() { return &e_; }
    std::string Text() const { return e_.message ? e_.message : e_.name ? e_.name : "no answer"; }
    void Reset()
    {
        dbus_error_free(&e_);
        dbus_error_init(&e_);
    }

private:
    DBusError e_;
};

// RealtimeKit on the system bus (DBUS_SYSTEM_BUS_ADDRESS where set), each call waiting at most
// the timeout: the connection is the thread's own, so no other thread's bus traffic is waited for.
class RealtimeKit {
public:
    explicit RealtimeKit(std::chrono::milliseconds timeout) : timeout_(int(timeout.count())) {}

    // False with why when the bus cannot be reached.
    bool Connect(std::string& why)
    {
        const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        Error error;
        bus_.reset(dbus_connection_open_private(address && *address ? address : kSystemBus, &error));
        if (!bus_) {
            why = "no system bus (" + error.Text() + ")";
            return false;
        }
        // The bus takes calls once it has said hello, which is asked here with the timeout
        // rather than the library's own of 25 s.
        Message hello(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello"));
        if (!hello || !call(hello.get(), error)) {
            why = "the system bus does not answer (" + error.Text() + ")";
            bus_.reset();
            return false;
        }
        return true;
    }

    // A numeric property of RealtimeKit's.
    std::optional<int64_t> Property(const char* name)
    {
        Message m(dbus_message_new_method_call(kRealtimeKit, kRealtimeKitPath, DBUS_INTERFACE_PROPERTIES, "Get"));
        const char* interface = kRealtimeKit;
        if (!m || !dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID))
            return std::nullopt;
        Error error;
        Message reply = call(m.get(), error);
        DBusMessageIter it, variant;
        if (!reply || !dbus_message_iter_init(reply.get(), &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_VARIANT)
            return std::nullopt;
        dbus_message_iter_recurse(&it, &variant);
        switch (dbus_message_iter_get_arg_type(&variant)) {
        case DBUS_TYPE_INT32: {
            dbus_int32_t v = 0;
            dbus_message_iter_get_basic(&variant, &v);
            return v;
        }
        case DBUS_TYPE_INT64: {
            dbus_int64_t v = 0;
            dbus_message_iter_get_basic(&variant, &v);
            return v;
        }
        default:
            return std::nullopt;
        }
    }

    // Asks for the calling thread: true when granted, else false with why.
    bool MakeRealtime(uint32_t priority, std::string& why)
    {
        return make("MakeThreadRealtime", DBUS_TYPE_UINT32, &priority, why);
    }
    bool MakeHighPriority(int32_t nice, std::string& why) { return make("MakeThreadHighPriority", DBUS_TYPE_INT32, &nice, why); }

private:
    Message call(DBusMessage* m, Error& error)
    {
        return Message(dbus_connection_send_with_reply_and_block(bus_.get(), m, timeout_, &error));
    }
    bool make(const char* method, int type, const void* value, std::string& why)
    {
        Message m(dbus_message_new_method_call(kRealtimeKit, kRealtimeKitPath, kRealtimeKit, method));
        const dbus_uint64_t thread = dbus_uint64_t(gettid());
        Error error;
        if (m && dbus_message_append_args(m.get(), DBUS_TYPE_UINT64, &thread, type, value, DBUS_TYPE_INVALID) && call(m.get(), error))
            return true;
        why = error.Text();
        return false;
    }

    int timeout_;
    Bus bus_;
};

} // namespace

PriorityRaise RaiseThreadPriority(int priority, std::chrono::milliseconds busTimeout)
{
    PriorityRaise raise;
    limitRealtimeRun(kRealtimeRunUs);
    int level = 0;
    const int err = setRoundRobin(priority, level);
    if (err == 0) {
        raise.How = PriorityRaise::How::RealTime;
        raise.Level = level;
        return raise;
    }
    const std::string refused = std::string("real-time scheduling not allowed (") + std::strerror(err) + ")";

    RealtimeKit kit(busTimeout);
    std::string why;
    if (!kit.Connect(why)) {
        raise.Why = refused + ", and " + why;
        return raise;
    }
    // It grants no more than its limits, and nothing to a process that could run longer.
    const auto rtTime = kit.Property("RTTimeUSecMax");
    if (rtTime && *rtTime > 0)
        limitRealtimeRun(std::min(kRealtimeRunUs, rlim_t(*rtTime)));
    const auto most = kit.Property("MaxRealtimePriority");
    level = std::max(1, std::min<int>(priority, most ? int(*most) : priority));
    if (kit.MakeRealtime(uint32_t(level), why)) {
        raise.How = PriorityRaise::How::RealTime;
        raise.Level = level;
        return raise;
    }
    const std::string realtimeWhy = why;
    const auto least = kit.Property("MinNiceLevel");
    const int nice = std::max(kNiceLevel, least ? int(*least) : kNiceLevel);
    if (kit.MakeHighPriority(nice, why)) {
        raise.How = PriorityRaise::How::Nice;
        raise.Level = nice;
        return raise;
    }
    raise.Why = refused + ", and RealtimeKit refused (" + realtimeWhy + ")";
    return raise;
}

} // namespace engine
