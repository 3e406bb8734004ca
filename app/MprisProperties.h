// org.freedesktop.DBus.Properties on the MPRIS object, in place of QtDBus's own handling: it reads
// and writes the properties that the object's other interfaces declare (their Q_PROPERTYs), and
// answers a value of another type than the property's with InvalidArgs, where QtDBus would
// convert it (the string "0.5" for a double) or answer InternalError. Changes go out as
// PropertiesChanged through the service.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusVariant>
#include <QMetaProperty>
#include <QVariantMap>

class TMprisService;

class TMprisProperties : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.DBus.Properties")
    // The bus describes this standard interface already; this adaptor adds nothing to that.
    Q_CLASSINFO("D-Bus Introspection", "")

public:
    explicit TMprisProperties(TMprisService* service);

public slots:
    QDBusVariant Get(const QString& interface_name, const QString& property_name);
    QVariantMap GetAll(const QString& interface_name);
    void Set(const QString& interface_name, const QString& property_name, const QDBusVariant& value);

private:
    struct TProperty {
        QObject* Adaptor = nullptr;   // nullptr: none, and the call is answered with an error
        QMetaProperty Meta;
    };
    // The property name of interface (any interface when empty).
    TProperty find(const QString& interface, const QString& name);

    TMprisService* service_;
};
