// One player, however often it is started. Every start claims the player's bus name first thing,
// before its window is built; the start that gets it is the player. Any other start talks to it
// over the session bus, on the interface org.quillo.Quillo.Playlist of the player's MPRIS object:
// it hands over its files, or, with nothing named, asks for the window to come to the front.
//
// The files travel as byte strings (absolute POSIX paths), so names that are not valid UTF-8
// arrive unchanged. A player that is still building its window has no object yet: the second
// start asks again until it has one. The hand-over's answer is decided once, in the player, when
// the call is taken up: before the sender's take-by time it is taken, answered at once and its
// files are added afterwards, in slices between which the window goes on; after it, the files are
// refused and never play. So the sender says "handed over" exactly when the files will play.
#pragma once

#include <QByteArrayList>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>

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
    // waits; a call taken up later is answered with an error and does nothing.
    void AddAndPlay(const QByteArrayList& Files, qlonglong TakeBy);
    // Brings the window to the front. Token: the activation token the desktop gave the start that
    // asks (XDG_ACTIVATION_TOKEN on Wayland, DESKTOP_STARTUP_ID on X11), or empty.
    void RaiseWindow(const QString& Token);

private:
    void decide(std::vector<std::string> files, qlonglong takeBy);

    TMprisService* service_;
    TRemoteControl& remote_;
};

// How long a running player has to take the files once it answers.
inline constexpr std::chrono::milliseconds kHandOverWait{2000};
// How long a second start waits for a player that holds the name but is still building its window.
inline constexpr std::chrono::milliseconds kStartingWait{20000};

// The program's own connection to the session bus: made before anything else needs one and kept
// for the program's life; it needs no application object. Not connected without a session bus.
QDBusConnection ProgramBus();
// Ends that connection, so that nothing of it runs on while the program ends.
void EndProgramBus();

enum class TNameClaim {
    Ours,      // this start is the player
    Taken,     // another program holds the player's name
    NoBus,     // no session bus: this start plays alone
};

// Claims the player's bus name on ProgramBus(), without queueing for it.
TNameClaim ClaimPlayerName();

enum class THandOver {
    Taken,       // the running program took the files (or raised its window)
    NoProgram,   // no program holds the player's bus name (any more)
    NoAnswer,    // a program holds the name but did not answer in time
    Refused,     // it answered with an error: too late, or another reason
};

struct THandOverResult {
    THandOver Outcome;
    std::string Error;   // the running program's answer, for Refused
};

// Hands files to the program that holds the player's bus name.
THandOverResult HandOverFiles(const std::vector<std::string>& files, std::chrono::milliseconds wait = kHandOverWait);

// Asks the program that holds the player's bus name to bring its window to the front, with the
// activation token of this start's environment.
THandOverResult RaiseRunningWindow(std::chrono::milliseconds wait = kHandOverWait);
