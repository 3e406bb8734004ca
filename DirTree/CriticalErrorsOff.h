// Suppresses the system's critical-error boxes for a scope and puts the previous error mode back
// when the scope ends, also by an exception.
#pragma once

#include "platform/ErrorMode.h"

#include <cstdint>

class CriticalErrorsOff {
public:
    CriticalErrorsOff() : previous_(platform::SetErrorMode(platform::SEM_FAILCRITICALERRORS)) {}
    ~CriticalErrorsOff() { platform::SetErrorMode(previous_); }
    CriticalErrorsOff(const CriticalErrorsOff&) = delete;
    CriticalErrorsOff& operator=(const CriticalErrorsOff&) = delete;

private:
    std::uint32_t previous_;
};
