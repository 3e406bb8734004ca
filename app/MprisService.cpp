/*
 * Puts the remote control on a D-Bus connection. Start() builds the service with its adaptors,
 * registers the object and then claims a name; if a step fails, the service is destroyed again and
 * the caller gets nullptr. The adaptors answer clients through RefuseCall and HoldAnswer, which
 * work on the call being handled at that moment.
 */
#include "MprisService.h"

#include "HandOver.h"
#include "MprisPlayer.h"
#include "MprisProperties.h"
#include "MprisRoot.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QStringList>

#include <unistd.h>

TMprisService::TMprisService(TRemoteControl& remote, QDBusConnection bus) : bus_(std::move(bus))
{
    qDBusRegisterMetaType<QByteArrayList>();
    // Children of this object, which deletes them. They exist before Start() registers it, so it
    // appears with its interfaces complete.
    new TMprisRoot(this, remote);
    new TMprisPlayer(this, remote);
    new THandOverAdaptor(this, remote);
    new TMprisProperties(this);
}

TMprisService::~TMprisService()
{
    // The name goes before the object, the reverse of Start(). It is empty when no name was
    // claimed.
    if (!busName_.isEmpty())
        bus_.unregisterService(busName_);
    bus_.unregisterObject(QString::fromLatin1(ObjectPath));
}

std::unique_ptr<TMprisService> TMprisService::Start(TRemoteControl& remote, QDBusConnection bus)
{
    if (!bus.isConnected())
        return nullptr;
    std::unique_ptr<TMprisService> service(new TMprisService(remote, bus));
    // The object first: a client that sees the name can ask it at once.
    if (!bus.registerObject(QString::fromLatin1(ObjectPath), service.get(), QDBusConnection::ExportAdaptors))
        return nullptr;
    for (const QString& name : {QString::fromLatin1(ServiceName),
                                QString::fromLatin1(ServiceName) + QStringLiteral(".instance%1").arg(::getpid())}) {
        if (bus.registerService(name)) {
            service->busName_ = name;
            return service;
        }
    }
    return nullptr;
}

void TMprisService::PropertiesChanged(const QString& interface, const QVariantMap& changed)
{
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(ObjectPath),
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The last argument lists properties that changed without their new value; there are none, as
    // changed carries the values.
    signal << interface << changed << QStringList();
    bus_.send(signal);
}

void TMprisService::RefuseCall(QDBusError::ErrorType error, const QString& message)
{
    // Outside a D-Bus call there is no message to answer. Sending the error does not leave the
    // calling slot, which must return by itself.
    if (calledFromDBus())
        sendErrorReply(error, message);
}

void TMprisService::RefuseCall(const QString& errorName, const QString& message)
{
    if (calledFromDBus())
        sendErrorReply(errorName, message);
}

QDBusMessage TMprisService::HoldAnswer()
{
    // Stops QtDBus from replying when the slot returns; until a reply made from this message is
    // sent, the caller keeps waiting.
    setDelayedReply(true);
    return message();
}
