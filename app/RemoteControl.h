// The main window as the desktop's media controls see it (media keys, a panel's player, a phone,
// playerctl): its status, the track it plays, the position, what its buttons would do, and the
// verbs, which run the window's own handlers with their rules. Where a handler would open a
// message box (nothing queued, the end of the playlist), a remote verb does nothing instead.
// Nothing here runs on a timer but the slices of files taken from a second start, while there are
// any: the position is computed when asked, and Changed is raised only when the window's status,
// track, playlist, Repeat button or the volume changes.
#pragma once

#include <QObject>

#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

class TForm1;
namespace toolkit {
class TObject;
}

class TRemoteControl : public QObject {
    Q_OBJECT

public:
    enum class TStatus { Stopped, Playing, Paused };

    // The input the window opened last: Serial is new for each one (0: none since the last Stop).
    struct TTrack {
        uint64_t Serial = 0;
        std::string Path;     // POSIX path, bytes as on disk
        std::string Title;    // the title tag; the file name where the file has none
        std::string Artist;
        std::string Album;
        uint64_t Length = 0;  // microseconds, 0 until measured
    };

    explicit TRemoteControl(TForm1* form);
    ~TRemoteControl() override;

    TStatus Status() const;
    const TTrack& Track() const { return track_; }
    // Microseconds into the track: the engine's last time code, carried on by the time since while
    // playing (at most as far as the next time code is due), never past the length.
    uint64_t Position() const;

    bool CanPlay() const;
    bool CanPause() const;
    bool CanGoNext() const;
    bool CanGoPrevious() const;
    bool CanSeek() const;

    // The Repeat button.
    bool Repeat() const;
    void SetRepeat(bool on);
    // The engine's volume, 0 to 1 on the desktop mixers' scale (the window has no control of its
    // own for it): what is heard, so 0 while the desktop has the stream muted. Setting a volume
    // above 0 unmutes it.
    double Volume() const;
    void SetVolume(double volume);

    void Play();
    void Pause();
    void PlayPause();
    void Stop();
    void Next();
    void Previous();
    // Moves by offset microseconds, any offset without overflow: back no further than the start;
    // past the end acts as Next (nothing happens without a next entry).
    void Seek(int64_t offset);
    // Moves to position in the track serial; ignored for another track or outside the track.
    void SetPosition(uint64_t serial, int64_t position);
    // Appends files (POSIX paths) to the playlist and plays the first of them.
    void OpenFiles(const std::vector<std::string>& files);
    // As OpenFiles, but returns at once: the files are added in slices of a few milliseconds
    // between which the window goes on, the first of them played once its slice is added. Files
    // taken later are added after them.
    void TakeFiles(std::vector<std::string> files);
    // Brings the window to the front; token: the desktop's activation token for it, or empty.
    void Raise(const std::string& token = {});
    void Quit();

signals:
    // Something the remote reads may have changed.
    void Changed();
    // After every seek, the slider's included: the new position in microseconds.
    void Seeked(qint64 position);

private:
    void seekTo(uint64_t position);
    void inputOpened(const std::string& path);
    void inputDetails();
    void sliderSeek();
    void takeSlice();

    TForm1* form_;
    // The window's own handling of a new status text, which runs first.
    std::function<void(toolkit::TObject*)> windowStatusChange_;
    TTrack track_;
    uint64_t nextSerial_ = 1;

    // Files taken and not yet added, in the order taken; played: whether one of the front
    // batch's files has been added (and played) yet.
    struct TTaken {
        std::vector<std::string> Files;
        size_t Next = 0;
        bool Played = false;
    };
    std::deque<TTaken> taken_;
    QTimer slices_;
};
