/*
 * Lets outside callers work the main window through its own button handlers, and reads the state
 * back from its status bar, buttons and list. Of playback only the current track is held here:
 * inputOpened() starts it with a new serial, inputDetails() fills in tags and length, and the
 * STOPPED status clears it. Listeners learn of changes through Changed and read the values afresh;
 * seeks are told through Seeked. Files given to TakeFiles() are queued and resolved in short timer
 * slices.
 */
#include "RemoteControl.h"

#include "Form1.h"
#include "Sources.h"
#include "WindowSystem.h"

#include "engine/InputPath.h"

#include <QAbstractButton>
#include <QAbstractItemModel>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

namespace {

using Clock = std::chrono::steady_clock;

// One slice of taken files: the window goes on after this much of resolving names.
constexpr std::chrono::milliseconds kSliceTime(8);

// A remote verb never opens a box, not even the error box: what goes wrong is said on stderr.
template <class F>
void remoteCall(F&& f)
{
    // The exception ends here instead of passing into the event loop or QtDBus, and the verb goes
    // on to emit Changed.
    try {
        f();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillo: %s\n", e.what());
    }
}

} // namespace

TRemoteControl::TRemoteControl(TForm1* form) : QObject(nullptr), form_(form)
{
    form_->OnInputOpened = [this](const std::string& path) { inputOpened(path); };
    form_->OnInputDetails = [this] { inputDetails(); };
    form_->OnSliderSeek = [this] { sliderSeek(); };
    form_->XaudioPlayer->OnVolumeChanged = [this] { emit Changed(); };
    // The window's own handler is kept, called first on each change, and put back by the
    // destructor.
    windowStatusChange_ = form_->StatusBar1->OnChange;
    form_->StatusBar1->OnChange = [this](toolkit::TObject* sender) {
        if (windowStatusChange_)
            windowStatusChange_(sender);
        // Only the Stop button says STOPPED: it closes the input and clears the panel.
        if (form_->StatusBar1->SimpleText() == "STOPPED")
            track_ = TTrack{};
        emit Changed();
    };
    connect(form_->SpeedBtn2, &QAbstractButton::toggled, this, &TRemoteControl::Changed);
    // The number of rows decides CanPlay and CanGoNext, so edits to the list must be announced
    // too.
    QAbstractItemModel* list = &form_->ListView1->Items();
    connect(list, &QAbstractItemModel::rowsInserted, this, &TRemoteControl::Changed);
    connect(list, &QAbstractItemModel::rowsRemoved, this, &TRemoteControl::Changed);
    connect(list, &QAbstractItemModel::rowsMoved, this, &TRemoteControl::Changed);
    connect(list, &QAbstractItemModel::modelReset, this, &TRemoteControl::Changed);
    // With interval 0 the timer fires once pending events are handled, so slices alternate with
    // the window's own work.
    slices_.setInterval(0);
    connect(&slices_, &QTimer::timeout, this, &TRemoteControl::takeSlice);
}

TRemoteControl::~TRemoteControl()
{
    // The callbacks capture this and would dangle if left in place, so the form must still exist
    // here.
    form_->OnInputOpened = nullptr;
    form_->OnInputDetails = nullptr;
    form_->OnSliderSeek = nullptr;
    form_->XaudioPlayer->OnVolumeChanged = nullptr;
    form_->StatusBar1->OnChange = windowStatusChange_;
}

TRemoteControl::TStatus TRemoteControl::Status() const
{
    // The status text is the state itself: rewording it in the window would break this, as any
    // other text counts as Stopped.
    const std::string& text = form_->StatusBar1->SimpleText();
    if (text == "PLAYING")
        return TStatus::Playing;
    if (text == "PAUSED")
        return TStatus::Paused;
    return TStatus::Stopped;
}

uint64_t TRemoteControl::Position() const
{
    // Without a track, PlayingPosition may still hold an old seek target.
    if (track_.Serial == 0)
        return 0;
    return form_->PlayingPosition.Position(*form_->XaudioPlayer, Status() == TStatus::Playing, track_.Length);
}

bool TRemoteControl::CanPlay() const
{
    return Status() != TStatus::Stopped || (form_->BitBtn5->Enabled() && form_->ListView1->Items().Count() > 0);
}

bool TRemoteControl::CanPause() const
{
    return Status() != TStatus::Stopped;
}

bool TRemoteControl::CanGoNext() const
{
    // With 5 tracks the last index is 4, and 4 < 4 is false. Repeat plays no part in this.
    return form_->BitBtn8->Enabled() && form_->CurrentTrack < form_->ListView1->Items().Count() - 1;
}

bool TRemoteControl::CanGoPrevious() const
{
    return form_->BitBtn4->Enabled() && form_->CurrentTrack > 0;
}

bool TRemoteControl::CanSeek() const
{
    // Below 1000 microseconds seekTo() would get a range of 0 milliseconds; a length not known yet
    // is ruled out the same way.
    return track_.Serial != 0 && track_.Length >= 1000 && Status() != TStatus::Stopped;
}

bool TRemoteControl::Repeat() const
{
    return form_->SpeedBtn2->Down();
}

void TRemoteControl::SetRepeat(bool on)
{
    form_->SpeedBtn2->SetDown(on);
}

double TRemoteControl::Volume() const
{
    return form_->XaudioPlayer->Muted() ? 0.0 : form_->XaudioPlayer->Volume();
}

void TRemoteControl::SetVolume(double volume)
{
    form_->XaudioPlayer->SetVolume(volume);
    emit Changed();
}

void TRemoteControl::Play()
{
    remoteCall([&] {
        // BitBtn6Click both pauses and resumes, so the status decides whether to call it: a Play
        // while already playing must not pause.
        if (Status() == TStatus::Paused)
            form_->BitBtn6Click(nullptr);
        else if (Status() == TStatus::Stopped && CanPlay())
            form_->BitBtn5Click(nullptr);
    });
    emit Changed();
}

void TRemoteControl::Pause()
{
    remoteCall([&] {
        if (Status() == TStatus::Playing)
            form_->BitBtn6Click(nullptr);
    });
    emit Changed();
}

void TRemoteControl::PlayPause()
{
    if (Status() == TStatus::Stopped) {
        Play();
        return;
    }
    remoteCall([&] { form_->BitBtn6Click(nullptr); });
    emit Changed();
}

void TRemoteControl::Stop()
{
    remoteCall([&] {
        if (Status() != TStatus::Stopped)
            form_->BitBtn7Click(nullptr);
    });
    emit Changed();
}

void TRemoteControl::Next()
{
    remoteCall([&] {
        // The handler is called directly, past the button, so a disabled button has to be
        // respected here.
        if (CanGoNext())
            form_->BitBtn8Click(nullptr);
    });
    emit Changed();
}

void TRemoteControl::Previous()
{
    remoteCall([&] {
        if (CanGoPrevious())
            form_->BitBtn4Click(nullptr);
    });
    emit Changed();
}

void TRemoteControl::Seek(int64_t offset)
{
    if (!CanSeek())
        return;
    // In unsigned steps, so that no offset (INT64_MIN, INT64_MAX) wraps around.
    const uint64_t position = Position();
    // Position() never exceeds a known length, so the subtraction cannot wrap. At 190 s of 200 s,
    // +10 s seeks to the very end, while +15 s goes to the next track, or does nothing if there is
    // none.
    if (offset >= 0) {
        if (uint64_t(offset) > track_.Length - position)
            Next();
        else
            seekTo(position + uint64_t(offset));
        return;
    }
    // Gives the size of the step even for INT64_MIN, whose positive value does not fit int64_t. At
    // 3 s, a step of -5 s stops at 0.
    const uint64_t back = uint64_t(0) - uint64_t(offset);
    seekTo(back >= position ? 0 : position - back);
}

void TRemoteControl::SetPosition(uint64_t serial, int64_t position)
{
    // Another serial means the client was looking at an earlier track, so the request is dropped
    // without an error.
    if (!CanSeek() || serial != track_.Serial || position < 0 || uint64_t(position) > track_.Length)
        return;
    seekTo(uint64_t(position));
}

void TRemoteControl::seekTo(uint64_t position)
{
    // The engine takes a share of the exact length; milliseconds keep both within 32 bits.
    const uint32_t range = uint32_t(std::min<uint64_t>(track_.Length / 1000, UINT32_MAX));
    // 50 s into 200 s becomes 50000 of 200000. The cap keeps the offset within the range even
    // where the range itself was cut to 32 bits.
    const uint32_t offset = uint32_t(std::min<uint64_t>(position / 1000, range));
    remoteCall([&] { form_->XaudioPlayer->InputSeek(offset, range); });
    // Recorded before Seeked goes out, so a listener that asks for the position gets the target,
    // not the engine's older time code.
    form_->PlayingPosition.Seeked(position);
    emit Seeked(qint64(position));
}

void TRemoteControl::OpenFiles(const std::vector<std::string>& files)
{
    remoteCall([&] { form_->AddAndPlay(files); });
    emit Changed();
}

void TRemoteControl::TakeFiles(std::vector<std::string> files)
{
    // An empty batch has nothing to resolve, so it neither enters the queue nor starts the timer.
    if (files.empty())
        return;
    taken_.push_back({std::move(files)});
    slices_.start();
}

void TRemoteControl::takeSlice()
{
    const auto until = Clock::now() + kSliceTime;
    // Each turn resolves names from the oldest batch until the batch or the time runs out, then
    // adds what it found. Next remembers where to go on in a later slice.
    while (!taken_.empty() && Clock::now() < until) {
        TTaken& front = taken_.front();
        std::vector<std::string> entries;
        while (front.Next < front.Files.size() && Clock::now() < until)
            if (auto entry = EntryFromOutside(front.Files[front.Next++]))
                entries.push_back(std::move(*entry));
        remoteCall([&] {
            // The second argument is true until AddEntries has once returned true for this batch,
            // so its later slices no longer ask for it.
            if (form_->AddEntries(entries, !front.Played))
                front.Played = true;
        });
        // This destroys the batch that front refers to, so nothing after it may use front.
        if (front.Next == front.Files.size())
            taken_.pop_front();
    }
    if (taken_.empty())
        slices_.stop();
    emit Changed();
}

void TRemoteControl::Raise(const std::string& token)
{
    // Clears only the minimized bit, so a maximized window comes back maximized.
    form_->setWindowState(form_->windowState() & ~Qt::WindowMinimized);
    form_->show();
    form_->raise();
    ActivateWindow(*form_, token);
}

void TRemoteControl::Quit()
{
    remoteCall([&] { form_->Exit1Click(nullptr); });
}

void TRemoteControl::inputOpened(const std::string& path)
{
    track_ = TTrack{};
    // Opening the same file again also gives a new serial, so track ids that clients kept from
    // before no longer match.
    track_.Serial = nextSerial_++;
    // The file the engine opens: a POSIX name such as "c:song.mp3" is no drive path.
    track_.Path = engine::InputPathToPosix(path);
    emit Changed();
}

void TRemoteControl::inputDetails()
{
    // Details that come when no track is open are dropped, so a cleared track stays empty.
    if (track_.Serial == 0)
        return;
    track_.Title = form_->XaudioPlayer->InputTitle();
    track_.Artist = form_->XaudioPlayer->InputArtist();
    track_.Album = form_->XaudioPlayer->InputAlbum();
    track_.Length = form_->XaudioPlayer->InputLength();
    emit Changed();
}

void TRemoteControl::sliderSeek()
{
    if (track_.Serial == 0)
        return;
    // The target is read from PlayingPosition, so the form must record the seek there before it
    // calls OnSliderSeek.
    emit Seeked(qint64(form_->PlayingPosition.SeekTarget()));
}
