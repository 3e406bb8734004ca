#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

// Interleaved 16-bit frames on their way to a device: a ring of fixed capacity that the engine's
// thread fills and the device's thread empties. It holds no lock of its own; its owner guards it.
class FrameRing {
public:
    // Empties the ring and makes room for capacity frames of channels samples each.
    void Reset(size_t capacity, size_t channels)
    {
        capacity_ = capacity;
        channels_ = channels;
        samples_.assign(capacity * channels, 0);
        head_ = fill_ = 0;
    }

    size_t Capacity() const { return capacity_; }
    size_t Fill() const { return fill_; }
    size_t Room() const { return capacity_ - fill_; }

    // Appends as many of the frames as there is room for; returns how many.
    size_t Push(const int16_t* pcm, size_t frames)
    {
        const size_t n = std::min(frames, Room());
        if (n == 0)
            return 0;
        const size_t tail = (head_ + fill_) % capacity_;
        const size_t first = std::min(n, capacity_ - tail);
        std::copy_n(pcm, first * channels_, samples_.begin() + ptrdiff_t(tail * channels_));
        std::copy_n(pcm + first * channels_, (n - first) * channels_, samples_.begin());
        fill_ += n;
        return n;
    }

    // Copies the oldest frames (at most Fill()) to out, leaving them in the ring.
    void Peek(int16_t* out, size_t frames) const
    {
        frames = std::min(frames, fill_);
        const size_t first = std::min(frames, capacity_ - head_);
        std::copy_n(samples_.begin() + ptrdiff_t(head_ * channels_), first * channels_, out);
        std::copy_n(samples_.begin(), (frames - first) * channels_, out + first * channels_);
    }

    // Forgets the oldest frames (at most Fill()).
    void Consume(size_t frames)
    {
        frames = std::min(frames, fill_);
        if (frames == 0)
            return;
        head_ = (head_ + frames) % capacity_;
        fill_ -= frames;
    }

    void Clear() { head_ = fill_ = 0; }

private:
    std::vector<int16_t> samples_;
    size_t capacity_ = 0;   // frames
    size_t channels_ = 0;
    size_t head_ = 0;       // the oldest frame
    size_t fill_ = 0;       // frames held
};

}  // namespace engine
