// A second start of the program hands its files to the one already running: over the session
// bus, to the interface org.quillo.Quillo.Playlist on the running program's MPRIS object. The
// files travel as byte strings (absolute POSIX paths), so names that are not valid UTF-8 arrive
// unchanged; the running program appends them and plays the first.
//
// The second start waits a short while for the answer. A call that reaches the running program
// only after that (it was stopped, or busy) is dropped there, so the files never play late, after
// the second start has said they were not taken.
#pragma once

#include <QByteArrayList>
#include <QDBusAbstractAdaptor>

#include <chrono>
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
    // TakeBy: the time on the system's monotonic clock, in microseconds, until which the sender
    // waits; a call that arrives later is answered with an error and does nothing.
    void AddAndPlay(const QByteArrayList& Files, qlonglong TakeBy);

private:
    TMprisService* service_;
    TRemoteControl& remote_;
};

// How long the running program has to take the files.
inline constexpr std::chrono::milliseconds kHandOverWait{2000};

enum class THandOver {
    Taken,       // the running program took the files
    NoProgram,   // no session bus, or no program holds the player's bus name
    NoAnswer,    // a program holds the name but did not take the files in time
    Refused,     // it answered with an error
};

struct THandOverResult {
    THandOver Outcome;
    std::string Error;   // the running program's answer, for Refused
};

// Hands files to the program that holds the player's bus name on the session bus. Needs no
// application object, so it runs before the window system is started.
THandOverResult HandOverFiles(const std::vector<std::string>& files, std::chrono::milliseconds wait = kHandOverWait);

// Whether a program holds the player's bus name on the session bus.
bool ProgramRunning();
