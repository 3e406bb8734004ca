#include "HandOver.h"

#include "MprisService.h"
#include "RemoteControl.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <thread>

namespace {

const QString kInterface = QStringLiteral("org.quillo.Quillo.Playlist");
const QString kConnectionName = QStringLiteral("quillo");
const QString kTooLate = QStringLiteral("org.quillo.Quillo.Error.TooLate");
const QString kTooLateText = QStringLiteral("The files came after their sender stopped waiting");
// An answer decided in time still has to travel back: the sender waits this much longer for it.
constexpr std::chrono::milliseconds kAnswerGrace{1500};
// How often a second start asks again a player that is still building its window.
constexpr std::chrono::milliseconds kStartingPoll{50};
// The bus daemon's RequestName flag that refuses a queue, and its answers: now the owner, already it.
constexpr uint kDoNotQueue = 4;
constexpr uint kPrimaryOwner = 1;
constexpr uint kAlreadyOwner = 4;

qlonglong monotonicMicroseconds()
{
    // The system's monotonic clock (steady_clock on Linux) reads the same in every process.
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// For tests: QUILLO_TEST_HAND_OVER_LATE=MS has the player take up each hand-over MS
// milliseconds after it arrived, as a player busy elsewhere would.
int testLateness()
{
    const char* late = std::getenv("QUILLO_TEST_HAND_OVER_LATE");
    return late ? std::max(0, std::atoi(late)) : 0;
}

bool oneOf(const QString& name, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (name == QLatin1String(n))
            return true;
    return false;
}

// One question to the player, asked again while it is still building its window (it holds the
// name but has no object yet). make builds the call afresh for each asking.
THandOverResult ask(const std::function<QDBusMessage()>& make, std::chrono::milliseconds wait)
{
    QDBusConnection bus = ProgramBus();
    if (!bus.isConnected())
        return {THandOver::NoProgram, {}};
    const auto giveUp = std::chrono::steady_clock::now() + kStartingWait;
    for (;;) {
        QDBusMessage call = make();
        // Only a program that runs answers; none is started for it.
        call.setAutoStartService(false);
        const QDBusMessage reply = bus.call(call, QDBus::Block, int((wait + kAnswerGrace).count()));
        if (reply.type() == QDBusMessage::ReplyMessage)
            return {THandOver::Taken, {}};
        const QString error = reply.errorName();
        if (oneOf(error, {"org.freedesktop.DBus.Error.UnknownObject", "org.freedesktop.DBus.Error.UnknownMethod",
                          "org.freedesktop.DBus.Error.UnknownInterface"})) {
            if (std::chrono::steady_clock::now() >= giveUp)
                return {THandOver::NoAnswer, {}};
            std::this_thread::sleep_for(kStartingPoll);
            continue;
        }
        if (oneOf(error, {"org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner"}))
            return {THandOver::NoProgram, {}};
        if (error == kTooLate
            || oneOf(error, {"org.freedesktop.DBus.Error.NoReply", "org.freedesktop.DBus.Error.Timeout",
                             "org.freedesktop.DBus.Error.TimedOut", "org.freedesktop.DBus.Error.Disconnected"}))
            return {THandOver::NoAnswer, {}};
        return {THandOver::Refused, reply.errorMessage().toStdString()};
    }
}

QDBusMessage playerCall(const QString& method)
{
    return QDBusMessage::createMethodCall(QString::fromLatin1(TMprisService::ServiceName),
                                          QString::fromLatin1(TMprisService::ObjectPath), kInterface, method);
}

} // namespace

THandOverAdaptor::THandOverAdaptor(TMprisService* service, TRemoteControl& remote)
    : QDBusAbstractAdaptor(service), service_(service), remote_(remote)
{
}

void THandOverAdaptor::AddAndPlay(const QByteArrayList& Files, qlonglong TakeBy)
{
    std::vector<std::string> files;
    files.reserve(size_t(Files.size()));
    for (const QByteArray& f : Files)
        files.emplace_back(f.constData(), size_t(f.size()));
    const int late = testLateness();
    if (late == 0) {
        decide(std::move(files), TakeBy);
        return;
    }
    const QDBusMessage call = service_->HoldAnswer();
    QTimer::singleShot(late, service_, [this, call, files = std::move(files), TakeBy]() mutable {
        if (monotonicMicroseconds() > TakeBy) {
            service_->Answer(call.createErrorReply(kTooLate, kTooLateText));
            return;
        }
        service_->Answer(call.createReply());
        remote_.TakeFiles(std::move(files));
    });
}

void THandOverAdaptor::decide(std::vector<std::string> files, qlonglong takeBy)
{
    // The one moment of the decision: the answer leaves as this call returns, and taking the
    // files only queues them.
    if (monotonicMicroseconds() > takeBy) {
        service_->RefuseCall(kTooLate, kTooLateText);
        return;
    }
    remote_.TakeFiles(std::move(files));
}

void THandOverAdaptor::RaiseWindow(const QString& Token)
{
    remote_.Raise(Token.toStdString());
}

QDBusConnection ProgramBus()
{
    // QtDBus registers its own types with the first of ours; without them it warns when there is
    // no bus to reach.
    qDBusRegisterMetaType<QByteArrayList>();
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName);
}

void EndProgramBus()
{
    QDBusConnection::disconnectFromBus(kConnectionName);
}

TNameClaim ClaimPlayerName()
{
    QDBusConnection bus = ProgramBus();
    if (!bus.isConnected())
        return TNameClaim::NoBus;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
    call << QString::fromLatin1(TMprisService::ServiceName) << kDoNotQueue;
    const QDBusMessage reply = bus.call(call, QDBus::Block, int(kHandOverWait.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return TNameClaim::NoBus;
    const uint answer = reply.arguments().first().toUInt();
    return answer == kPrimaryOwner || answer == kAlreadyOwner ? TNameClaim::Ours : TNameClaim::Taken;
}

THandOverResult HandOverFiles(const std::vector<std::string>& files, std::chrono::milliseconds wait)
{
    QByteArrayList list;
    list.reserve(qsizetype(files.size()));
    for (const std::string& f : files)
        list.append(QByteArray(f.data(), qsizetype(f.size())));
    const auto waitUs = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
    return ask(
        [&] {
            QDBusMessage call = playerCall(QStringLiteral("AddAndPlay"));
            call << QVariant::fromValue(list) << qlonglong(monotonicMicroseconds() + waitUs);
            return call;
        },
        wait);
}

THandOverResult RaiseRunningWindow(std::chrono::milliseconds wait)
{
    // Wayland's activation token, else the X11 startup notification's identifier (a Wayland
    // session may carry both, the second for X11 programs).
    QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    if (token.isEmpty())
        token = qEnvironmentVariable("DESKTOP_STARTUP_ID");
    return ask(
        [&] {
            QDBusMessage call = playerCall(QStringLiteral("RaiseWindow"));
            call << token;
            return call;
        },
        wait);
}
