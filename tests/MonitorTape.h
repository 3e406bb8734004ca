// What a private sound server's sink plays, recorded from its monitor with the time each piece
// arrived, so that a test can tell when sound stopped and started on this process's steady clock.
// The recorder (SoundServer::MonitorCommand with a small latency, so the graph runs in short
// cycles) writes each cycle as it comes; a thread of the tape's own reads it at once, so the
// test's thread may block meanwhile. Frame i was heard at offset + i / rate, the offset being the
// earliest that any piece from there on arrived after its first frame: the pieces that waited
// least tell the time, and a recorder that lost audio on a busy machine (which moves the frames
// after it closer to their arrival) is followed from the piece after the loss.
#pragma once

#include "SoundServer.h"

#include <QProcessEnvironment>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

class MonitorTape {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kRate = 44100;
    // A sample at most this far from zero is quiet.
    static constexpr int kQuiet = 64;

    // A stretch of sound between two silences, on the steady clock.
    struct Sound {
        Clock::time_point From;
        Clock::time_point To;
        size_t Frames;   // as recorded, from the first frame of sound to the last
    };

    // Starts recording; Recording() says whether it could.
    MonitorTape(const SoundServer& server, const QStringList& command)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(server.Environment());
        std::vector<std::string> vars;
        for (const QString& name : env.keys())
            vars.push_back((name + "=" + env.value(name)).toStdString());
        std::vector<std::string> args;
        for (const QString& a : command)
            args.push_back(a.toStdString());
        std::vector<char*> argv, envp;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& v : vars)
            envp.push_back(v.data());
        envp.push_back(nullptr);

        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) {
            pid_ = 0;
            ::close(fds[0]);
            return;
        }
        fd_ = fds[0];
        reader_ = std::thread([this] { read(); });
    }
    ~MonitorTape() { Stop(); }
    MonitorTape(const MonitorTape&) = delete;
    MonitorTape& operator=(const MonitorTape&) = delete;

    bool Recording() const { return pid_ > 0; }

    // Frames recorded so far.
    size_t Frames()
    {
        std::lock_guard lock(m_);
        return samples_.size() / 2;
    }

    // Ends the recording; what it holds stays.
    void Stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = 0;
        }
        if (reader_.joinable())
            reader_.join();
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    // The stretches of sound (a sample beyond quiet) parted by silences of at least silence.
    std::vector<Sound> Sounds(std::chrono::milliseconds silence)
    {
        std::lock_guard lock(m_);
        offsets_.assign(pieces_.size(), Clock::time_point::max());
        for (size_t k = pieces_.size(); k-- > 0;)
            offsets_[k] = std::min(pieces_[k].Offset, k + 1 < pieces_.size() ? offsets_[k + 1] : Clock::time_point::max());
        std::vector<Sound> out;
        const size_t frames = samples_.size() / 2;
        const size_t gap = size_t(silence.count()) * kRate / 1000;
        std::optional<size_t> from;
        size_t last = 0;
        for (size_t i = 0; i < frames; ++i) {
            if (std::abs(samples_[2 * i]) <= kQuiet && std::abs(samples_[2 * i + 1]) <= kQuiet)
                continue;
            if (from && i - last > gap) {
                out.push_back({at(*from), at(last + 1), last + 1 - *from});
                from.reset();
            }
            if (!from)
                from = i;
            last = i;
        }
        if (from)
            out.push_back({at(*from), at(last + 1), last + 1 - *from});
        return out;
    }

private:
    void read()
    {
        std::vector<char> buffer(1 << 16);
        std::vector<char> pending;
        for (;;) {
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n <= 0)
                return;
            const Clock::time_point now = Clock::now();
            pending.insert(pending.end(), buffer.begin(), buffer.begin() + n);
            const size_t whole = pending.size() / 4 * 4;
            std::lock_guard lock(m_);
            const size_t before = samples_.size() / 2;
            for (size_t i = 0; i < whole; i += 2)
                samples_.push_back(int16_t(uint16_t(uint8_t(pending[i])) | uint16_t(uint8_t(pending[i + 1])) << 8));
            pending.erase(pending.begin(), pending.begin() + long(whole));
            pieces_.push_back({before, now - frameTime(before)});
        }
    }

    static Clock::duration frameTime(size_t frame)
    {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(int64_t(frame) * 1'000'000'000 / kRate));
    }
    // With m_ held, once Sounds has worked out the offsets.
    Clock::time_point at(size_t frame) const
    {
        const auto after = std::upper_bound(pieces_.begin(), pieces_.end(), frame,
                                            [](size_t f, const Piece& p) { return f < p.First; });
        const size_t k = after == pieces_.begin() ? 0 : size_t(after - pieces_.begin()) - 1;
        return (offsets_.empty() ? Clock::time_point() : offsets_[k]) + frameTime(frame);
    }

    pid_t pid_ = 0;
    int fd_ = -1;
    std::thread reader_;
    std::mutex m_;
    // Guarded by m_:
    std::vector<int16_t> samples_;   // interleaved stereo
    // Each piece read: its first frame, and its arrival less the time of the frames before it.
    struct Piece {
        size_t First;
        Clock::time_point Offset;
    };
    std::vector<Piece> pieces_;
    std::vector<Clock::time_point> offsets_;   // of each piece: the least of its own and the later ones
};
