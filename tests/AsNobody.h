// Work done as another user than the test's: tests run as root, who reads every folder, so a
// folder that may be entered but not listed (mode 0711) is tried in a forked child that acts as
// the user "nobody". The child hands its findings back as text.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

// The text work returns, run in a child acting as "nobody" (when the test runs as root; else as
// the test's own user), real and effective ids alike since access() checks the real ones;
// nothing when the child could not run or give up root's rights.
inline std::optional<std::string> asNobody(const std::function<std::string()>& work)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return std::nullopt;
    const pid_t child = fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        close(pipeFds[0]);
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(90);
        const std::string text = work();
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = write(pipeFds[1], text.data() + done, text.size() - done);
            if (n <= 0)
                _exit(91);
            done += size_t(n);
        }
        _exit(0);
    }
    close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    close(pipeFds[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

// The mode of a folder that its reader may enter but not list: 0711 read as "nobody" under root,
// 0111 for the test's own user otherwise.
inline unsigned enterOnlyMode() { return geteuid() == 0 ? 0711 : 0111; }
