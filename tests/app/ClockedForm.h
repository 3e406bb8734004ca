// The main window on the real engine, its output on a virtual clock that the test moves, so a
// playlist of one-second files plays in milliseconds. Message boxes are recorded and answered OK,
// open dialogs are cancelled; the engine's stderr lines, the ends and stops it reports (before
// the window handles them) and the times its output was opened are kept.
#pragma once

#include "app/Form1.h"
#include "engine/PlayerEngine.h"
#include "engine/output/SimulatedOutput.h"
#include "toolkit/Application.h"
#include "toolkit/Dialogs.h"
#include "toolkit/MessageBox.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ClockedForm {
public:
    // Virtual time per step: the output's buffer, so the engine always has room to decode ahead.
    static constexpr std::chrono::nanoseconds kStep = engine::SimulatedOutput::kBufferTime;

    ClockedForm() : clock_(std::make_shared<engine::VirtualClock>())
    {
        toolkit::Application().SetTitle("Quillo");
        toolkit::SetBoxResponder([this](const toolkit::TBoxRecord& b) { boxes.push_back(b.Text); });
        toolkit::SetDialogResponder(
            [](const toolkit::TDialogRequest&) { return std::optional<std::vector<std::string>>(); });
        engine::EngineOptions options;
        options.Clock = clock_;
        options.MakeOutput = [clock = clock_, opens = opens_](engine::EngineLog) -> std::unique_ptr<engine::AudioOutput> {
            return std::make_unique<CountedOutput>(clock, opens);
        };
        options.Log = [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            logs_.push_back(line);
        };
        auto backend = std::make_unique<engine::PlayerEngine>(options);
        engine = backend.get();
        form = std::make_unique<TForm1>(std::move(backend));
        QCoreApplication::processEvents();
        auto handler = form->XaudioPlayer->OnNotifyPlayerState;
        form->XaudioPlayer->OnNotifyPlayerState = [this, handler](toolkit::TObject* sender, int state) {
            ends += state == 3;
            stops += state == 0;
            handler(sender, state);
        };
    }

    ~ClockedForm()
    {
        form.reset();
        toolkit::SetBoxResponder(nullptr);
        toolkit::SetDialogResponder(nullptr);
    }

    ClockedForm(const ClockedForm&) = delete;
    ClockedForm& operator=(const ClockedForm&) = delete;

    // Moves the clock on by one step and lets the window handle what the engine sent meanwhile.
    void step()
    {
        engine->AdvanceClock(kStep);
        QCoreApplication::processEvents();
    }
    // Steps through d of virtual time.
    void run(std::chrono::nanoseconds d)
    {
        for (; d.count() > 0; d -= kStep)
            step();
    }

    // The engine's stderr lines since the last take.
    std::vector<std::string> takeLogs()
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        out.swap(logs_);
        return out;
    }

    std::string status() const { return form->StatusBar1->SimpleText(); }
    // How often the engine has opened its output.
    int opens() const { return *opens_; }

    engine::PlayerEngine* engine = nullptr;
    std::unique_ptr<TForm1> form;
    std::vector<std::string> boxes;
    int ends = 0;    // end-of-input notices (3)
    int stops = 0;   // stopped notices (0)

private:
    // The silent output on the test's clock, counting its opens.
    class CountedOutput : public engine::SimulatedOutput {
    public:
        CountedOutput(std::shared_ptr<engine::VirtualClock> clock, std::shared_ptr<std::atomic<int>> opens)
            : SimulatedOutput(std::make_unique<engine::NullSink>(), std::move(clock)), opens_(std::move(opens))
        {
        }
        bool Open(const engine::AudioFormat& format, std::string& error) override
        {
            ++*opens_;
            return SimulatedOutput::Open(format, error);
        }

    private:
        std::shared_ptr<std::atomic<int>> opens_;
    };

    std::shared_ptr<std::atomic<int>> opens_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<engine::VirtualClock> clock_;
    std::mutex mutex_;
    std::vector<std::string> logs_;
};
