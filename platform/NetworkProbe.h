// Whether a network drive or mount answers. The root is asked on a helper thread with a deadline;
// one that does not answer in time counts as not available, and its stuck call finishes on its own
// thread without holding the caller. Answers are kept for a few seconds.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

constexpr std::chrono::milliseconds kNetworkDeadline{1000};
constexpr std::chrono::milliseconds kNetworkAnswerLifetime{5000};

// True when root answers a stat within the deadline. Never waits longer than the deadline; a root
// whose probe let a caller's deadline pass counts as not answering, without a wait, until the
// probe finishes or kNetworkAnswerLifetime has passed. Thread-safe.
bool RootAnswers(const std::string& root);

// True when the absolute POSIX path lies on no network file system, or every network root on its
// way (a network mount or automount point below any drive, or a network drive's root) answers as
// RootAnswers does; links on the way are followed to their targets first (platform/RealPath.h),
// each only once the root that holds it answered. A relative path counts as answering.
bool PathAnswers(std::string_view posix);

// Replaces the probe (a stat of the root) by probe, for tests; nullptr puts the stat back.
// Also forgets every kept answer.
void SetNetworkProbeForTesting(std::function<bool(const std::string& root)> probe);

// Forgets every kept answer.
void ForgetNetworkAnswers();

} // namespace platform
