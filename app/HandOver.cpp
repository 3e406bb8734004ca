#include "HandOver.h"

#include "MprisService.h"
#include "RemoteControl.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>

namespace {

const QString kInterface = QStringLiteral("org.quillo.Quillo.Playlist");
// The running program answers at once; one that does not within this time is taken as hung,
// and the second start opens a window of its own.
constexpr int kReplyTimeoutMs = 2000;

} // namespace

THandOverAdaptor::THandOverAdaptor(TMprisService* service, TRemoteControl& remote)
    : QDBusAbstractAdaptor(service), remote_(remote)
{
}

void THandOverAdaptor::AddAndPlay(const QByteArrayList& Files)
{
    std::vector<std::string> files;
    for (const QByteArray& f : Files)
        files.emplace_back(f.constData(), size_t(f.size()));
    remote_.OpenFiles(files);
}

bool HandOverFiles(const std::vector<std::string>& files, QDBusConnection bus)
{
    if (!bus.isConnected())
        return false;
    const QString service = QString::fromLatin1(TMprisService::ServiceName);
    const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(service);
    if (!registered.isValid() || !registered.value())
        return false;
    qDBusRegisterMetaType<QByteArrayList>();
    QByteArrayList list;
    for (const std::string& f : files)
        list.append(QByteArray(f.data(), qsizetype(f.size())));
    QDBusMessage call = QDBusMessage::createMethodCall(service, QString::fromLatin1(TMprisService::ObjectPath),
                                                       kInterface, QStringLiteral("AddAndPlay"));
    call << QVariant::fromValue(list);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kReplyTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}
