#include "EngineBackend.h"

namespace {

// Plays nothing yet: every Play ends at once in the stopped state.
class SilentBackend : public PlayerBackend {
public:
    EngineVersion InterfaceVersion() const override { return ExpectedEngineVersion; }
    bool Start(NotificationSink sink) override
    {
        sink_ = std::move(sink);
        return true;
    }
    void InputOpen(const std::string&) override {}
    void Play() override { sink_(NotifyPlayerState{StateStopped}); }
    void Pause() override {}
    void Stop() override { sink_(NotifyPlayerState{StateStopped}); }
    void InputSeek(uint32_t, uint32_t) override {}
    void InputClose() override {}
    void OutputReset() override {}
    void OutputClose() override {}
    void Exit() override {}
    void SetPriority(int) override {}

private:
    NotificationSink sink_;
};

} // namespace

std::unique_ptr<PlayerBackend> CreateEngineBackend()
{
    return std::make_unique<SilentBackend>();
}
