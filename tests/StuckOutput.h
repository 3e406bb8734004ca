// An output whose Write waits until the test opens its gate: the engine thread is caught in a
// call that does not return, as in a read from a network mount that stopped answering. The gate
// notes when a Write has begun and when the output is destroyed.
#pragma once

#include "engine/output/SimulatedOutput.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

struct OutputGate {
    std::mutex m;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    bool outputGone = false;

    bool waitEntered()
    {
        std::unique_lock lock(m);
        return changed.wait_for(lock, std::chrono::seconds(5), [this] { return entered; });
    }
    // Lets the Write go on; true once the output is destroyed.
    bool openAndWaitGone()
    {
        std::unique_lock lock(m);
        open = true;
        changed.notify_all();
        return changed.wait_for(lock, std::chrono::seconds(5), [this] { return outputGone; });
    }
};

class StuckOutput : public engine::SimulatedOutput {
public:
    explicit StuckOutput(std::shared_ptr<OutputGate> gate)
        : SimulatedOutput(std::make_unique<engine::NullSink>(), nullptr), gate_(std::move(gate))
    {
    }
    ~StuckOutput() override
    {
        std::lock_guard lock(gate_->m);
        gate_->outputGone = true;
        gate_->changed.notify_all();
    }
    size_t Write(const int16_t* pcm, size_t frames) override
    {
        std::unique_lock lock(gate_->m);
        gate_->entered = true;
        gate_->changed.notify_all();
        gate_->changed.wait(lock, [this] { return gate_->open; });
        lock.unlock();
        return SimulatedOutput::Write(pcm, frames);
    }

private:
    std::shared_ptr<OutputGate> gate_;
};
