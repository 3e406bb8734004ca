#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

// Interleaved 16-bit frames from one producer thread (the engine's) to one consumer thread (a
// real-time callback), with atomics only: neither side ever waits for the other, and neither
// allocates. The producer can also discard everything queued so far (Drop) without the
// consumer's help: the consumer skips it at its next Pop. Twice the capacity is kept, so that
// new frames have room at once after a drop, while the consumer may still be reading old ones.
// One thread may also be both sides, as in the simulated output's buffer.
class FrameQueue {
public:
    // Before either side runs: empties the queue and makes room for capacity frames.
    void Reset(size_t capacity, size_t channels)
    {
        capacity_ = capacity;
        channels_ = channels;
        slots_ = 2 * capacity;
        samples_.assign(slots_ * channels, 0);
        head_ = tail_ = dropTo_ = 0;
    }

    size_t Capacity() const { return capacity_; }

    // Producer: frames queued and not dropped.
    size_t Fill() const { return size_t(tail_.load(std::memory_order_relaxed) - readFrom()); }
    // Producer: frames queued and not dropped once the consumer has taken all before taken.
    size_t FillAfter(uint64_t taken) const
    {
        return size_t(tail_.load(std::memory_order_relaxed)
                      - std::max(taken, dropTo_.load(std::memory_order_relaxed)));
    }
    // Producer: frames Push can take now.
    size_t Room() const
    {
        const uint64_t tail = tail_.load(std::memory_order_relaxed);
        const uint64_t inUse = tail - head_.load(std::memory_order_acquire);
        return std::min(capacity_ - size_t(tail - readFrom()), slots_ - size_t(inUse));
    }
    // Producer: appends as many of the frames as there is room for; returns how many.
    size_t Push(const int16_t* pcm, size_t frames)
    {
        const size_t n = std::min(frames, Room());
        const uint64_t tail = tail_.load(std::memory_order_relaxed);
        copyIn(pcm, size_t(tail % slots_), n);
        tail_.store(tail + n, std::memory_order_release);
        return n;
    }
    // Producer: forgets everything queued so far.
    void Drop() { dropTo_.store(tail_.load(std::memory_order_relaxed), std::memory_order_release); }

    // Consumer: frames it can take now.
    size_t Available() const
    {
        return size_t(tail_.load(std::memory_order_acquire) - readFrom());
    }
    // Consumer: moves up to frames of the oldest frames to out; returns how many.
    size_t Pop(int16_t* out, size_t frames)
    {
        const uint64_t from = readFrom();
        const size_t n = std::min(frames, size_t(tail_.load(std::memory_order_acquire) - from));
        copyOut(size_t(from % slots_), out, n);
        head_.store(from + n, std::memory_order_release);
        return n;
    }
    // Consumer: copies up to frames of the oldest frames to out and leaves them queued, for a
    // consumer that learns only afterwards how many it took; returns how many.
    size_t Peek(int16_t* out, size_t frames) const
    {
        const uint64_t from = readFrom();
        const size_t n = std::min(frames, size_t(tail_.load(std::memory_order_acquire) - from));
        copyOut(size_t(from % slots_), out, n);
        return n;
    }
    // Consumer: as Peek, and where in the stream the frames start, for ConsumeFrom.
    struct Peeked {
        uint64_t From = 0;
        size_t Frames = 0;
    };
    Peeked PeekAt(int16_t* out, size_t frames) const
    {
        const uint64_t from = readFrom();
        const size_t n = std::min(frames, size_t(tail_.load(std::memory_order_acquire) - from));
        copyOut(size_t(from % slots_), out, n);
        return {from, n};
    }
    // Consumer: frames of those PeekAt saw from from are taken. Safe against a Drop in between,
    // which the producer may make at any time: what was dropped stays dropped, and no frame
    // queued after it is taken.
    void ConsumeFrom(uint64_t from, size_t frames) { head_.store(from + frames, std::memory_order_release); }
    // Consumer: the oldest frames, as Peek saw them, are taken. The consumer must know that no
    // Drop came since that Peek: the frames would be others.
    void Consume(size_t frames)
    {
        const uint64_t from = readFrom();
        head_.store(from + std::min(frames, size_t(tail_.load(std::memory_order_acquire) - from)),
                    std::memory_order_release);
    }

private:
    uint64_t readFrom() const
    {
        return std::max(head_.load(std::memory_order_acquire), dropTo_.load(std::memory_order_acquire));
    }
    void copyIn(const int16_t* pcm, size_t at, size_t frames)
    {
        const size_t first = std::min(frames, slots_ - at);
        std::copy_n(pcm, first * channels_, samples_.begin() + ptrdiff_t(at * channels_));
        std::copy_n(pcm + first * channels_, (frames - first) * channels_, samples_.begin());
    }
    void copyOut(size_t at, int16_t* out, size_t frames) const
    {
        const size_t first = std::min(frames, slots_ - at);
        std::copy_n(samples_.begin() + ptrdiff_t(at * channels_), first * channels_, out);
        std::copy_n(samples_.begin(), (frames - first) * channels_, out + first * channels_);
    }

    std::vector<int16_t> samples_;
    size_t capacity_ = 0;   // frames the producer may have queued
    size_t channels_ = 0;
    size_t slots_ = 0;      // frames the samples hold
    std::atomic<uint64_t> head_{0};     // frames the consumer has taken, ever
    std::atomic<uint64_t> tail_{0};     // frames the producer has queued, ever
    std::atomic<uint64_t> dropTo_{0};   // frames before this are dropped
};

} // namespace engine
