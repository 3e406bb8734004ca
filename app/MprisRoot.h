// MPRIS2 root interface (org.mpris.MediaPlayer2): who the player is, Raise and Quit.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QStringList>

class TMprisService;
class TRemoteControl;

// The service is the parent and deletes this adaptor; the remote is only borrowed and must outlive
// it.
class TMprisRoot : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ CanQuit)
    Q_PROPERTY(bool CanRaise READ CanRaise)
    Q_PROPERTY(bool HasTrackList READ HasTrackList)
    Q_PROPERTY(QString Identity READ Identity)
    Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)

public:
    TMprisRoot(TMprisService* service, TRemoteControl& remote);

    bool CanQuit() const { return true; }
    bool CanRaise() const { return true; }
    // No track list interface is among the adaptors the service creates, so clients must not look
    // for one.
    bool HasTrackList() const { return false; }
    QString Identity() const;
    QString DesktopEntry() const;
    QStringList SupportedUriSchemes() const;
    QStringList SupportedMimeTypes() const;

public slots:
    // QtDBus exports these slots as the interface's methods, so renaming one changes what clients
    // can call.
    void Raise();
    void Quit();

private:
    TRemoteControl& remote_;
};
