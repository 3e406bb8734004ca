// The process error mode. Linux shows no critical-error boxes, so the mode is only kept,
// which lets callers keep their save-and-restore pairs.
#pragma once

#include <cstdint>

namespace platform {

constexpr uint32_t SEM_FAILCRITICALERRORS = 0x0001;

// Sets the process error mode and returns the previous one. Thread-safe.
uint32_t SetErrorMode(uint32_t mode);

} // namespace platform
