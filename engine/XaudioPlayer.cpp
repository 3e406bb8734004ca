/*
 * Bridges the backend's notifications and the component's handlers. Commands pass through send,
 * which hands them to the backend only if it started. Notifications travel the other way: the
 * callback given to Start wraps each one in an event, Qt's queue carries it to the hidden window's
 * thread, and deliver updates the cached state before calling the matching handler. Volume and
 * mute change from both directions, so each side compares with the cached values first.
 */
#include "XaudioPlayer.h"

#include "EngineBackend.h"
#include "output/VolumeScale.h"
#include "toolkit/MessageBox.h"

#include <QCoreApplication>

#include <QEvent>
#include <QObject>

namespace {

std::function<void(const std::string&)>& startupErrorReporter()
{
    // Built on first use, so it is ready even if a reporter is set during static initialisation.
    static std::function<void(const std::string&)> reporter;
    return reporter;
}

void reportStartupError(const std::string& text)
{
    if (startupErrorReporter())
        startupErrorReporter()(text);
    else
        toolkit::ShowErrorBox(text);
}

const QEvent::Type NotificationEventType = QEvent::Type(QEvent::registerEventType());

class NotificationEvent : public QEvent {
public:
    // The event owns its notification, because the sender's copy may be gone by the time the queue
    // is processed.
    explicit NotificationEvent(PlayerNotification n) : QEvent(NotificationEventType), notification(std::move(n)) {}
    PlayerNotification notification;
};

} // namespace

// The hidden window: lives on the UI thread and turns posted notifications into handler calls.
class TXaudioPlayer::NotifyWindow : public QObject {
public:
    explicit NotifyWindow(TXaudioPlayer* player) : player_(player) {}

    bool event(QEvent* e) override
    {
        // The exact type check is what makes the cast below valid. Qt deletes the event after this
        // returns, so handlers must copy what they want to keep.
        if (e->type() != NotificationEventType)
            return QObject::event(e);
        player_->deliver(static_cast<NotificationEvent*>(e)->notification);
        return true;
    }

private:
    TXaudioPlayer* player_;
};

TXaudioPlayer::TXaudioPlayer(toolkit::TComponent* owner, std::unique_ptr<PlayerBackend> backend)
    : toolkit::TComponent(owner), window_(std::make_unique<NotifyWindow>(this)),
      backend_(backend ? std::move(backend) : CreateEngineBackend())
{
    const EngineVersion found = backend_->InterfaceVersion();
    // A mismatch is only reported; the start is still attempted.
    if (!(found == ExpectedEngineVersion))
        reportStartupError("Xaudio DLL API Mismatch\rExpected " + std::to_string(ExpectedEngineVersion.Major) + ","
                           + std::to_string(ExpectedEngineVersion.Minor) + "\rGot " + std::to_string(found.Major)
                           + "," + std::to_string(found.Minor));
    QObject* target = window_.get();
    started_ = backend_->Start([target](PlayerNotification n) {
        // postEvent may be called from any thread and takes ownership of the event. The raw target
        // pointer requires the window to outlive the backend.
        QCoreApplication::postEvent(target, new NotificationEvent(std::move(n)));
    });
    if (!started_)
        reportStartupError("Cannot Start Xaudio Player");
}

TXaudioPlayer::~TXaudioPlayer()
{
    // The backend goes first: once it is gone nothing posts to the hidden window any more.
    backend_.reset();
    // Destroying the window also discards events still queued for it, so none reaches a
    // half-destroyed player.
    window_.reset();
}

void TXaudioPlayer::SetStartupErrorReporter(std::function<void(const std::string&)> reporter)
{
    startupErrorReporter() = std::move(reporter);
}

template <class F> void TXaudioPlayer::send(F&& command)
{
    // The command runs before send returns, so lambdas may capture their arguments by reference.
    if (started_)
        command(*backend_);
}

void TXaudioPlayer::InputOpen(const std::string& path) { send([&](PlayerBackend& b) { b.InputOpen(path); }); }
void TXaudioPlayer::Play() { send([](PlayerBackend& b) { b.Play(); }); }
void TXaudioPlayer::Pause() { send([](PlayerBackend& b) { b.Pause(); }); }
void TXaudioPlayer::Stop() { send([](PlayerBackend& b) { b.Stop(); }); }
void TXaudioPlayer::InputSeek(uint32_t offset, uint32_t range) { send([&](PlayerBackend& b) { b.InputSeek(offset, range); }); }
void TXaudioPlayer::InputClose() { send([](PlayerBackend& b) { b.InputClose(); }); }
void TXaudioPlayer::OutputReset() { send([](PlayerBackend& b) { b.OutputReset(); }); }
void TXaudioPlayer::OutputClose() { send([](PlayerBackend& b) { b.OutputClose(); }); }
void TXaudioPlayer::Exit() { send([](PlayerBackend& b) { b.Exit(); }); }

void TXaudioPlayer::SetVolume(double volume)
{
    // NaN counts as silence: it fails every comparison, so clamp would let it through.
    volume = engine::ClampVolume(volume);
    // A person asking for a loudness wants to hear it: the same volume again ends a mute.
    const bool unmutes = muted_ && volume > 0;
    // Compares with the uncapped volume: if the desktop set 1.4, asking for 1 still reaches the
    // engine, although Volume() already reads 1.
    if (volume == volume_ && !unmutes)
        return;
    // Stored even when the engine did not start, and before sending, so a notification repeating
    // these values is ignored in deliver.
    volume_ = volume;
    if (unmutes)
        muted_ = false;
    send([volume](PlayerBackend& b) { b.SetVolume(volume); });
}

TXaudioPlayer::TPriority& TXaudioPlayer::TPriority::operator=(int value)
{
    // Kept without a range check, and sent even if unchanged.
    value_ = value;
    owner_->send([value](PlayerBackend& b) { b.SetPriority(value); });
    return *this;
}

void TXaudioPlayer::deliver(const PlayerNotification& n)
{
    TObject* sender = this;
    struct Visitor {
        TXaudioPlayer* p;
        TObject* s;
        void operator()(const NotifyPlayerState& v) const { if (p->OnNotifyPlayerState) p->OnNotifyPlayerState(s, int(v.State)); }
        void operator()(const NotifyInputName& v) const
        {
            p->inputTitle_ = v.Title;
            p->inputArtist_ = v.Artist;
            p->inputAlbum_ = v.Album;
            // The old input's length must not outlive its name; the duration notification has to
            // come after this one.
            p->inputLength_ = 0;
            p->inputUnplayable_ = v.Unplayable;
            if (p->OnNotifyInputName)
                p->OnNotifyInputName(s, v.Name);
        }
        void operator()(const NotifyInputPosition& v) const { if (p->OnNotifyInputPosition) p->OnNotifyInputPosition(s, v.Offset, v.Range); }
        void operator()(const NotifyInputTimecode& v) const
        {
            // Widened first, so the sum is done in 64 bits: 1 h 2 min 3 s and 4 hundredths give
            // 372304.
            p->inputTime_ = ((uint64_t(v.Hours) * 60 + v.Minutes) * 60 + v.Seconds) * 100 + v.Fractions;
            p->inputTimeAt_ = std::chrono::steady_clock::now();
            if (p->OnNotifyInputTimecode)
                p->OnNotifyInputTimecode(s, v.Hours, v.Minutes, v.Seconds, v.Fractions);
        }
        void operator()(const NotifyInputDuration& v) const
        {
            // The exact length is cached, while the handler gets the separate Duration value.
            p->inputLength_ = v.Microseconds;
            if (p->OnNotifyInputDuration)
                p->OnNotifyInputDuration(s, v.Duration);
        }
        void operator()(const NotifyInputStreamInfo& v) const
        {
            if (p->OnNotifyInputStreamInfo)
                p->OnNotifyInputStreamInfo(s, v.Level, v.Layer, v.Bitrate, v.Frequency, v.Mode);
        }
        void operator()(const NotifyOutputVolume& v) const
        {
            // NaN and negative values become 0; a NaN kept here would differ from itself and
            // defeat the check below.
            const double volume = v.Volume > 0 ? v.Volume : 0.0;
            if (volume == p->volume_ && v.Muted == p->muted_)
                return;
            p->volume_ = volume;
            p->muted_ = v.Muted;
            if (p->OnVolumeChanged)
                p->OnVolumeChanged();
        }
    };
    std::visit(Visitor{this, sender}, n);
}
