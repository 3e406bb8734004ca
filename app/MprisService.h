// The program on the session bus: the MPRIS2 object (/org/mpris/MediaPlayer2 with the root and
// player interfaces, their properties, and the hand-over interface for a second start) under the bus name
// org.mpris.MediaPlayer2.quillo (which the program claims before its window is built, see
// HandOver.h), or org.mpris.MediaPlayer2.quillo.instance<pid> when another connection holds that
// name. Without a session bus there is no service and nothing is said.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QObject>
#include <QVariantMap>

#include <memory>

class TRemoteControl;

class TMprisService : public QObject, protected QDBusContext {
    Q_OBJECT

public:
    static constexpr const char* ServiceName = "org.mpris.MediaPlayer2.quillo";
    static constexpr const char* ObjectPath = "/org/mpris/MediaPlayer2";

    // Registers remote on bus; nullptr when bus is not connected or refuses both names.
    static std::unique_ptr<TMprisService> Start(TRemoteControl& remote,
                                                QDBusConnection bus = QDBusConnection::sessionBus());
    ~TMprisService() override;

    QString BusName() const { return busName_; }

    // The one way property changes go out: org.freedesktop.DBus.Properties.PropertiesChanged for
    // interface with the changed values.
    void PropertiesChanged(const QString& interface, const QVariantMap& changed);
    // Answers the D-Bus call being handled with an error instead of a reply.
    void RefuseCall(const QString& message) { RefuseCall(QDBusError::InvalidArgs, message); }
    void RefuseCall(QDBusError::ErrorType error, const QString& message);
    void RefuseCall(const QString& errorName, const QString& message);
    // Holds back the answer to the D-Bus call being handled: the call, to answer later with Answer.
    QDBusMessage HoldAnswer();
    void Answer(const QDBusMessage& reply) { bus_.send(reply); }

private:
    TMprisService(TRemoteControl& remote, QDBusConnection bus);

    QDBusConnection bus_;
    QString busName_;
};
