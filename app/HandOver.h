// A second start of the program hands its files to the one already running: over the session
// bus, to the interface org.quillo.Quillo.Playlist on the running program's MPRIS object. The
// files travel as byte strings (absolute POSIX paths), so names that are not valid UTF-8 arrive
// unchanged; the running program appends them and plays the first.
#pragma once

#include <QByteArrayList>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>

#include <string>
#include <vector>

class TMprisService;
class TRemoteControl;

class THandOverAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quillo.Quillo.Playlist")

public:
    THandOverAdaptor(TMprisService* service, TRemoteControl& remote);

public slots:
    void AddAndPlay(const QByteArrayList& Files);

private:
    TRemoteControl& remote_;
};

// Hands files to the program that holds the player's bus name; true when it took them. False at
// once when there is no session bus or no such program.
bool HandOverFiles(const std::vector<std::string>& files, QDBusConnection bus = QDBusConnection::sessionBus());
