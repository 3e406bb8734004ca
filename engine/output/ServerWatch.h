// When a PipeWire stream's server counts as lost, from what its watchdog sees over time. A
// stream the server has not asked for audio for the stall time is not lost: its sink may be
// slow to wake. It asks the server a question (a sync of its core); while the server answers
// within the answer time, the stream waits, and asks again a stall time after each answer. Only
// a question left unanswered for the answer time loses the server. Fed with clock readings, so
// the rule runs on any clock.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace engine {

class ServerWatch {
public:
    ServerWatch(std::chrono::nanoseconds stall, std::chrono::nanoseconds answer)
        : stall_(stall.count()), answer_(answer.count())
    {
    }

    enum class Verdict {
        Wait,   // all is well: look again at Next.At
        Ask,    // ask the server now, and look again at Next.At
        Lost,   // the server did not answer
    };
    struct Next {
        Verdict What;
        int64_t At;
    };

    // The stream (re)starts at now: the server is to ask for audio, and no question is out.
    // Returns when to look first.
    int64_t Start(int64_t now)
    {
        asking_ = answered_ = false;
        return now + stall_;
    }
    // The watchdog looks at now; the server last asked for audio at lastAsked.
    Next Look(int64_t now, int64_t lastAsked)
    {
        if (asking_ && !answered_) {
            if (now - askedAt_ >= answer_)
                return {Verdict::Lost, now};
            return {Verdict::Wait, askedAt_ + answer_};
        }
        // The last sign of life: the server asked for audio, or answered the last question.
        const int64_t alive = asking_ ? std::max(lastAsked, askedAt_) : lastAsked;
        if (now - alive < stall_)
            return {Verdict::Wait, alive + stall_};
        asking_ = true;
        answered_ = false;
        askedAt_ = now;
        return {Verdict::Ask, now + answer_};
    }
    // The server answered the question out.
    void Answered()
    {
        if (asking_)
            answered_ = true;
    }
    bool Asking() const { return asking_ && !answered_; }

private:
    int64_t stall_;
    int64_t answer_;
    bool asking_ = false;     // a question was asked at askedAt_
    bool answered_ = false;
    int64_t askedAt_ = 0;
};

} // namespace engine
