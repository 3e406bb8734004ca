// MPRIS2 player interface (org.mpris.MediaPlayer2.Player) over the remote control. The values a
// client may watch are published through the service's PropertiesChanged whenever the remote
// says something changed and only when they differ from those last sent; the position is read
// when asked, and Seeked follows every seek. Writes of the wrong type are refused before they
// reach the setters (MprisProperties.h).
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QVariantMap>

class TMprisService;
class TRemoteControl;

class TMprisPlayer : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
    Q_PROPERTY(QString LoopStatus READ LoopStatus WRITE SetLoopStatus)
    Q_PROPERTY(double Rate READ Rate WRITE SetRate)
    Q_PROPERTY(double MinimumRate READ Rate)
    Q_PROPERTY(double MaximumRate READ Rate)
    Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
    Q_PROPERTY(QVariantMap Metadata READ Metadata)
    Q_PROPERTY(qlonglong Position READ Position)
    Q_PROPERTY(bool CanGoNext READ CanGoNext)
    Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
    Q_PROPERTY(bool CanPlay READ CanPlay)
    Q_PROPERTY(bool CanPause READ CanPause)
    Q_PROPERTY(bool CanSeek READ CanSeek)
    Q_PROPERTY(bool CanControl READ CanControl)

public:
    TMprisPlayer(TMprisService* service, TRemoteControl& remote);

    QString PlaybackStatus() const;
    // The Repeat button: "Playlist" while it is down, else "None". Repeating one track is not
    // offered: "Track" is answered with NotSupported.
    QString LoopStatus() const;
    void SetLoopStatus(const QString& status);
    // The program plays at its one speed: a rate of 0 pauses, as the interface asks; other values
    // change nothing.
    double Rate() const { return 1.0; }
    void SetRate(double rate);
    // The remote's volume, 0 to 1 on the desktop mixers' scale, 0 while muted; a value outside
    // that range is taken as its nearest end.
    double Volume() const;
    void SetVolume(double volume);
    QVariantMap Metadata() const;
    qlonglong Position() const;
    bool CanGoNext() const;
    bool CanGoPrevious() const;
    bool CanPlay() const;
    bool CanPause() const;
    bool CanSeek() const;
    bool CanControl() const { return true; }

public slots:
    void Next();
    void Previous();
    void Pause();
    void PlayPause();
    void Stop();
    void Play();
    void Seek(qlonglong Offset);
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position);
    void OpenUri(const QString& Uri);

signals:
    void Seeked(qlonglong Position);

private:
    // The watched values as they stand.
    QVariantMap watched() const;
    void publish();

    TMprisService* service_;
    TRemoteControl& remote_;
    QVariantMap published_;
};
