// Each probe runs on a detached thread that owns a shared slot; the caller waits on the slot's
// condition with the deadline and leaves when it passes. A stuck probe keeps its slot in the
// table, so no other thread is started for the same root; once a caller has waited the deadline
// out, the root counts as not answering for the lifetime of an answer, and later callers do not
// wait at all, until the probe finishes or that time is over.
#include "platform/NetworkProbe.h"

#include "platform/LastError.h"
#include "platform/RealPath.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/stat.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

struct Slot {
    bool done = false;
    bool answered = false;
    Clock::time_point finished;
    std::optional<Clock::time_point> overdue;   // when a caller's deadline passed without an answer
};

std::mutex gMutex;
std::condition_variable gDone;
// Guarded by gMutex.
std::map<std::string, std::shared_ptr<Slot>> gSlots;
std::function<bool(const std::string&)> gProbe;

bool statProbe(const std::string& root)
{
    struct stat st;
    return stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool RootAnswers(const std::string& root)
{
    std::unique_lock lock(gMutex);
    auto& slot = gSlots[root];
    const auto now = Clock::now();
    if (!slot || (slot->done && now - slot->finished > kNetworkAnswerLifetime)) {
        slot = std::make_shared<Slot>();
        auto probe = gProbe ? gProbe : statProbe;
        std::thread([slot = slot, probe, root] {
            const bool answered = probe(root);
            std::lock_guard lock(gMutex);
            slot->answered = answered;
            slot->done = true;
            slot->finished = Clock::now();
            gDone.notify_all();
        }).detach();
    }
    const auto mine = slot;
    if (!mine->done && mine->overdue && now - *mine->overdue < kNetworkAnswerLifetime)
        return false;
    if (!gDone.wait_until(lock, now + kNetworkDeadline, [&] { return mine->done; }))
        mine->overdue = Clock::now();
    return mine->done && mine->answered;
}

bool PathAnswers(std::string_view posix)
{
    uint32_t error = ERROR_SUCCESS;
    if (posix.empty() || posix.front() != '/')
        return true;
    const auto real = ResolvePath(posix, Resolve::Links, &error);
    return real || error != ERROR_BAD_NETPATH;
}

void SetNetworkProbeForTesting(std::function<bool(const std::string& root)> probe)
{
    std::lock_guard lock(gMutex);
    gProbe = std::move(probe);
    gSlots.clear();
}

void ForgetNetworkAnswers()
{
    std::lock_guard lock(gMutex);
    gSlots.clear();
}

} // namespace platform
