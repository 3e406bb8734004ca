// Plays on ALSA's null device through the ALSA output, opening it twice, and tells a test how
// its device thread was scheduled, what the output logged and whether the audio went on:
//   thread POLICY PRIORITY NICE   for each open, once the device thread is raised or said not to be
//   log LINE                      for each line the output logged
//   wrote FRAMES took FRAMES lost REASON   at the end: frames offered and taken, and why the
//                                 device was lost (nothing: it was not)
#include "engine/output/AlsaOutput.h"

#include <sys/resource.h>
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Scheduling {
    int Policy = -1;
    int Priority = 0;
    int Nice = 0;
};

// The device thread's scheduling, from its /proc entry (fields 41, 40 and 19 of stat).
Scheduling deviceThread()
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "quillo-alsa")
            continue;
        std::ifstream statFile(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::vector<std::string> f{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
        // f[0] is field 3.
        if (f.size() < 39)
            return {};
        return {std::stoi(f[38]), std::stoi(f[37]), std::stoi(f[16])};
    }
    return {};
}

} // namespace

int main()
{
    std::vector<std::string> logs;
    engine::AlsaOutput out("null", std::make_shared<engine::MonotonicClock>(), [&](const std::string& line) { logs.push_back(line); });
    const engine::AudioFormat format{48000, 2};
    const std::vector<int16_t> pcm(2 * 4800);
    size_t wrote = 0, took = 0;
    std::string lost;
    for (int open = 0; open < 2; ++open) {
        std::string error;
        if (!out.Open(format, error)) {
            std::printf("error %s\n", error.c_str());
            return 1;
        }
        // Until the thread is raised or the output said it is not; a raise takes a moment.
        const size_t logged = logs.size();
        Scheduling s;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        do {
            wrote += 4800;
            took += out.Write(pcm.data(), 4800);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            s = deviceThread();
        } while (s.Policy == SCHED_OTHER && s.Nice == 0 && logs.size() == logged && std::chrono::steady_clock::now() < until);
        std::printf("thread %d %d %d\n", s.Policy, s.Priority, s.Nice);
        for (int i = 0; i < 20; ++i) {
            wrote += 4800;
            took += out.Write(pcm.data(), 4800);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        out.Drain();
        lost += out.LostReason();
        out.Close();
    }
    for (const std::string& line : logs)
        std::printf("log %s\n", line.c_str());
    std::printf("wrote %zu took %zu lost %s\n", wrote, took, lost.c_str());
    return 0;
}
