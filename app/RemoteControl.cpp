#include "RemoteControl.h"

#include "Form1.h"

#include "platform/PathMap.h"

#include <QAbstractButton>
#include <QAbstractItemModel>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

using Clock = std::chrono::steady_clock;

// Time codes come when the shown second or the slider's position changes, a second apart at
// most: the position is carried on no further than a little beyond that.
constexpr std::chrono::microseconds kCarryLimit(1100000);

// A remote verb never opens a box, not even the error box: what goes wrong is said on stderr.
template <class F>
void remoteCall(F&& f)
{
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
    form_->StatusBar1->OnChange = [this](toolkit::TObject*) {
        // Only the Stop button says STOPPED: it closes the input and clears the panel.
        if (form_->StatusBar1->SimpleText() == "STOPPED")
            track_ = TTrack{};
        emit Changed();
    };
    connect(form_->SpeedBtn2, &QAbstractButton::toggled, this, &TRemoteControl::Changed);
    QAbstractItemModel* list = &form_->ListView1->Items();
    connect(list, &QAbstractItemModel::rowsInserted, this, &TRemoteControl::Changed);
    connect(list, &QAbstractItemModel::rowsRemoved, this, &TRemoteControl::Changed);
    connect(list, &QAbstractItemModel::rowsMoved, this, &TRemoteControl::Changed);
    connect(list, &QAbstractItemModel::modelReset, this, &TRemoteControl::Changed);
}

TRemoteControl::~TRemoteControl()
{
    form_->OnInputOpened = nullptr;
    form_->OnInputDetails = nullptr;
    form_->OnSliderSeek = nullptr;
    form_->XaudioPlayer->OnVolumeChanged = nullptr;
    form_->StatusBar1->OnChange = nullptr;
}

TRemoteControl::TStatus TRemoteControl::Status() const
{
    const std::string& text = form_->StatusBar1->SimpleText();
    if (text == "PLAYING")
        return TStatus::Playing;
    if (text == "PAUSED")
        return TStatus::Paused;
    return TStatus::Stopped;
}

uint64_t TRemoteControl::Position() const
{
    if (track_.Serial == 0)
        return 0;
    const TXaudioPlayer& player = *form_->XaudioPlayer;
    uint64_t position = seekTarget_;
    Clock::time_point at = seekAt_;
    if (player.InputTimeAt() > at) {
        position = player.InputTime() * 10000;
        at = player.InputTimeAt();
    }
    if (Status() == TStatus::Playing) {
        const auto since = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - at);
        position += uint64_t(std::clamp(since, std::chrono::microseconds(0), kCarryLimit).count());
    }
    return track_.Length > 0 ? std::min(position, track_.Length) : position;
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
    return form_->BitBtn8->Enabled() && form_->CurrentTrack < form_->ListView1->Items().Count() - 1;
}

bool TRemoteControl::CanGoPrevious() const
{
    return form_->BitBtn4->Enabled() && form_->CurrentTrack > 0;
}

bool TRemoteControl::CanSeek() const
{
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
    return form_->XaudioPlayer->Volume();
}

void TRemoteControl::SetVolume(double volume)
{
    form_->XaudioPlayer->SetVolume(volume);
    emit Changed();
}

void TRemoteControl::Play()
{
    remoteCall([&] {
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
    if (offset >= 0) {
        if (uint64_t(offset) > track_.Length - position)
            Next();
        else
            seekTo(position + uint64_t(offset));
        return;
    }
    const uint64_t back = uint64_t(0) - uint64_t(offset);
    seekTo(back >= position ? 0 : position - back);
}

void TRemoteControl::SetPosition(uint64_t serial, int64_t position)
{
    if (!CanSeek() || serial != track_.Serial || position < 0 || uint64_t(position) > track_.Length)
        return;
    seekTo(uint64_t(position));
}

void TRemoteControl::seekTo(uint64_t position)
{
    // The engine takes a share of the exact length; milliseconds keep both within 32 bits.
    const uint32_t range = uint32_t(std::min<uint64_t>(track_.Length / 1000, UINT32_MAX));
    const uint32_t offset = uint32_t(std::min<uint64_t>(position / 1000, range));
    remoteCall([&] { form_->XaudioPlayer->InputSeek(offset, range); });
    seekTarget_ = position;
    seekAt_ = Clock::now();
    emit Seeked(qint64(position));
}

void TRemoteControl::OpenFiles(const std::vector<std::string>& files)
{
    remoteCall([&] { form_->AddAndPlay(files); });
    emit Changed();
}

void TRemoteControl::Raise()
{
    form_->setWindowState(form_->windowState() & ~Qt::WindowMinimized);
    form_->show();
    form_->raise();
    form_->activateWindow();
}

void TRemoteControl::Quit()
{
    remoteCall([&] { form_->Exit1Click(nullptr); });
}

void TRemoteControl::inputOpened(const std::string& path)
{
    track_ = TTrack{};
    track_.Serial = nextSerial_++;
    track_.Path = platform::ToPosixPath(path).value_or(path);
    seekTarget_ = 0;
    seekAt_ = Clock::now();
    emit Changed();
}

void TRemoteControl::inputDetails()
{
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
    const int max = form_->TrackBar1->Max();
    if (track_.Serial == 0 || max <= 0)
        return;
    seekTarget_ = track_.Length * uint64_t(std::max(form_->TrackBar1->Position(), 0)) / uint64_t(max);
    seekAt_ = Clock::now();
    emit Seeked(qint64(seekTarget_));
}
