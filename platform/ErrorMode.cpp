/*
 * Swaps the mode in one atomic step, so concurrent callers each get their own predecessor.
 */
#include "platform/ErrorMode.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<uint32_t> gErrorMode{0};
}

uint32_t SetErrorMode(uint32_t mode) { return gErrorMode.exchange(mode); }

} // namespace platform
