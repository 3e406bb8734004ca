// TXaudioPlayer: the player component the window owns. It forwards commands to its backend
// without waiting and hands the backend's notifications to the On... handlers on the UI thread.
//
// Threading: the backend may send notifications from any thread. Each one is posted as an event
// to a hidden QObject created on the thread that constructs the component (the UI thread), so the
// handlers run there, one at a time, in the order sent, also inside a modal box's event loop.
#pragma once

#include "PlayerBackend.h"
#include "toolkit/Component.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QObject;

class TXaudioPlayer : public toolkit::TComponent {
public:
    using TObject = toolkit::TObject;

    // Starts the engine: backend nullptr means the real one. A version other than 3.2 or a
    // failed start is shown through the start-up error reporter; the program goes on either way.
    explicit TXaudioPlayer(toolkit::TComponent* owner, std::unique_ptr<PlayerBackend> backend = nullptr);
    ~TXaudioPlayer() override;

    void InputOpen(const std::string& path);   // a drive path or a POSIX path
    void Play();
    void Pause();
    void Stop();
    void InputSeek(uint32_t offset, uint32_t range);
    void InputClose();
    void OutputReset();
    void OutputClose();
    void Exit();

    // The loudness of what plays, 0 to 1 on the desktop mixers' scale (the amplitude is its
    // cube; 1, as decoded, at start). A value outside that range is clamped; the engine applies
    // it to the audio still to come. Above 0 it ends a mute.
    void SetVolume(double volume);
    // As loud as Quillo goes at most, where the desktop amplifies the stream; kept while muted.
    double Volume() const { return std::min(volume_, 1.0); }
    // Whether the desktop muted the sound server's stream.
    bool Muted() const { return muted_; }
    // Called on the UI thread when the volume or the mute changed outside the player (the
    // desktop set the sound server's stream volume or mute); Volume() and Muted() are the new
    // ones by then.
    std::function<void()> OnVolumeChanged;

    // The engine thread's priority on the engine's scale; assigning hands the value to the engine.
    class TPriority {
    public:
        TPriority& operator=(int value);
        TPriority& operator=(const TPriority& other) { return *this = int(other); }
        operator int() const { return value_; }

    private:
        friend class TXaudioPlayer;
        explicit TPriority(TXaudioPlayer* owner) : owner_(owner) {}
        TXaudioPlayer* owner_;
        int value_ = 0;
    };
    TPriority Priority{this};

    // State: the number of a PlayerState.
    std::function<void(TObject* Sender, int State)> OnNotifyPlayerState;
    std::function<void(TObject* Sender, const std::string& Name)> OnNotifyInputName;
    std::function<void(TObject* Sender, uint32_t Offset, uint32_t Range)> OnNotifyInputPosition;
    std::function<void(TObject* Sender, uint8_t Hours, uint8_t Minutes, uint8_t Seconds, uint8_t Fractions)> OnNotifyInputTimecode;
    std::function<void(TObject* Sender, uint32_t Duration)> OnNotifyInputDuration;
    std::function<void(TObject* Sender, uint8_t Level, uint8_t Layer, uint16_t Bitrate, uint16_t Frequency, uint8_t Mode)> OnNotifyInputStreamInfo;

    // Beyond the handlers' values, for the desktop's media controls: the title (the file name
    // where the input has no title tag), artist and album tags of the input last named, and its
    // exact length in microseconds once measured (0 before). Set before the handler of that
    // notification runs.
    const std::string& InputTitle() const { return inputTitle_; }
    const std::string& InputArtist() const { return inputArtist_; }
    const std::string& InputAlbum() const { return inputAlbum_; }
    uint64_t InputLength() const { return inputLength_; }
    // Whether the input last named cannot be opened (its name is then the file's name).
    bool InputUnplayable() const { return inputUnplayable_; }
    // The time code last delivered, in hundredths of a second, and when it was delivered.
    uint64_t InputTime() const { return inputTime_; }
    std::chrono::steady_clock::time_point InputTimeAt() const { return inputTimeAt_; }

    // Whether the engine started; when not, every command is ignored.
    bool Started() const { return started_; }

    // How start-up failures are shown, for every component created afterwards (default: the
    // toolkit's error box; a headless program prints them instead). nullptr restores the default.
    static void SetStartupErrorReporter(std::function<void(const std::string& text)> reporter);

private:
    class NotifyWindow;
    friend class NotifyWindow;
    void deliver(const PlayerNotification& n);
    template <class F> void send(F&& command);

    std::unique_ptr<QObject> window_;
    std::unique_ptr<PlayerBackend> backend_;
    bool started_ = false;
    std::string inputTitle_;
    std::string inputArtist_;
    std::string inputAlbum_;
    uint64_t inputLength_ = 0;
    bool inputUnplayable_ = false;
    uint64_t inputTime_ = 0;
    double volume_ = 1.0;   // as the engine last had it, also above 1
    bool muted_ = false;
    std::chrono::steady_clock::time_point inputTimeAt_;
};
