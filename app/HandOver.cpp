#include "HandOver.h"

#include "MprisService.h"
#include "RemoteControl.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>

namespace {

const QString kInterface = QStringLiteral("org.quillo.Quillo.Playlist");
const QString kConnectionName = QStringLiteral("quillo-hand-over");
// An answer given in time still has to travel back: the sender waits this much longer for it.
constexpr std::chrono::milliseconds kAnswerGrace{500};

qlonglong monotonicMicroseconds()
{
    // The system's monotonic clock (steady_clock on Linux) reads the same in every process.
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// A connection of its own to the session bus for one exchange; it needs no application object.
class TSessionBus {
public:
    TSessionBus() : bus_(connect()) {}
    ~TSessionBus() { QDBusConnection::disconnectFromBus(kConnectionName); }
    TSessionBus(const TSessionBus&) = delete;
    TSessionBus& operator=(const TSessionBus&) = delete;

    QDBusConnection& Connection() { return bus_; }

private:
    static QDBusConnection connect()
    {
        // QtDBus registers its own types with the first of ours; without them it warns when there
        // is no bus to reach.
        qDBusRegisterMetaType<QByteArrayList>();
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName);
    }

    QDBusConnection bus_;
};

bool oneOf(const QString& name, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (name == QLatin1String(n))
            return true;
    return false;
}

} // namespace

THandOverAdaptor::THandOverAdaptor(TMprisService* service, TRemoteControl& remote)
    : QDBusAbstractAdaptor(service), service_(service), remote_(remote)
{
}

void THandOverAdaptor::AddAndPlay(const QByteArrayList& Files, qlonglong TakeBy)
{
    if (monotonicMicroseconds() > TakeBy) {
        service_->RefuseCall(QDBusError::Timeout, QStringLiteral("The files came after their sender stopped waiting"));
        return;
    }
    std::vector<std::string> files;
    for (const QByteArray& f : Files)
        files.emplace_back(f.constData(), size_t(f.size()));
    remote_.OpenFiles(files);
}

THandOverResult HandOverFiles(const std::vector<std::string>& files, std::chrono::milliseconds wait)
{
    TSessionBus bus;
    if (!bus.Connection().isConnected())
        return {THandOver::NoProgram, {}};
    QByteArrayList list;
    for (const std::string& f : files)
        list.append(QByteArray(f.data(), qsizetype(f.size())));
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(TMprisService::ServiceName),
                                                       QString::fromLatin1(TMprisService::ObjectPath), kInterface,
                                                       QStringLiteral("AddAndPlay"));
    const auto waitUs = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
    call << QVariant::fromValue(list) << qlonglong(monotonicMicroseconds() + waitUs);
    // Only a program that runs takes them; none is started for it.
    call.setAutoStartService(false);
    const QDBusMessage reply = bus.Connection().call(call, QDBus::Block, int((wait + kAnswerGrace).count()));
    if (reply.type() == QDBusMessage::ReplyMessage)
        return {THandOver::Taken, {}};
    const QString error = reply.errorName();
    if (oneOf(error, {"org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
                      "org.freedesktop.DBus.Error.Disconnected"}))
        return {THandOver::NoProgram, {}};
    if (oneOf(error, {"org.freedesktop.DBus.Error.NoReply", "org.freedesktop.DBus.Error.Timeout",
                      "org.freedesktop.DBus.Error.TimedOut"}))
        return {THandOver::NoAnswer, {}};
    return {THandOver::Refused, reply.errorMessage().toStdString()};
}

bool ProgramRunning()
{
    TSessionBus bus;
    if (!bus.Connection().isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    call << QString::fromLatin1(TMprisService::ServiceName);
    const QDBusMessage reply = bus.Connection().call(call, QDBus::Block, int(kHandOverWait.count()));
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() && reply.arguments().first().toBool();
}
