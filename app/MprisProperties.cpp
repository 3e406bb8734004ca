/*
 * Serves property reads and writes on the MPRIS object by searching the meta-objects of the
 * adaptors that are direct children of the service. Get and Set resolve their names through
 * find(), which refuses the call itself when nothing matches; GetAll walks the same adaptors on
 * its own. Nothing is cached, so a read runs the property's getter at that moment.
 */
#include "MprisProperties.h"

#include "MprisService.h"

#include <QDBusArgument>
#include <QDBusMetaType>

namespace {

QString interfaceOf(const QObject* adaptor)
{
    // The name comes from the adaptor's Q_CLASSINFO; without one it is empty and matches no named
    // interface.
    const QMetaObject* meta = adaptor->metaObject();
    const int index = meta->indexOfClassInfo("D-Bus Interface");
    return index < 0 ? QString() : QString::fromLatin1(meta->classInfo(index).value());
}

// The D-Bus type of a value as it came, for the error text.
QString signatureOf(const QVariant& value)
{
    // A compound value can arrive still packed as a QDBusArgument, and then only the argument
    // knows its signature.
    if (value.metaType() == QMetaType::fromType<QDBusArgument>())
        return value.value<QDBusArgument>().currentSignature();
    const char* signature = QDBusMetaType::typeToSignature(value.metaType());
    return signature ? QString::fromLatin1(signature) : QString::fromLatin1(value.typeName());
}

} // namespace

TMprisProperties::TMprisProperties(TMprisService* service) : QDBusAbstractAdaptor(service), service_(service)
{
}

TMprisProperties::TProperty TMprisProperties::find(const QString& interface, const QString& name)
{
    // The adaptor's own properties (QObject's objectName) are not on the bus.
    const int first = QDBusAbstractAdaptor::staticMetaObject.propertyCount();
    bool interfaceKnown = false;
    for (QDBusAbstractAdaptor* adaptor : service_->findChildren<QDBusAbstractAdaptor*>(Qt::FindDirectChildrenOnly)) {
        // This adaptor skips itself, so asking for properties of org.freedesktop.DBus.Properties
        // ends in UnknownInterface.
        if (adaptor == this || (!interface.isEmpty() && interfaceOf(adaptor) != interface))
            continue;
        interfaceKnown = true;
        const int index = adaptor->metaObject()->indexOfProperty(name.toUtf8().constData());
        // Inherited properties have the lowest indices, so this drops them, and also the -1 of a
        // name that is not found.
        if (index >= first)
            return {adaptor, adaptor->metaObject()->property(index)};
    }
    if (interfaceKnown || interface.isEmpty())
        service_->RefuseCall(QDBusError::UnknownProperty, QStringLiteral("No property %1 in %2").arg(name, interface));
    else
        service_->RefuseCall(QDBusError::UnknownInterface, QStringLiteral("No interface %1").arg(interface));
    return {};
}

QDBusVariant TMprisProperties::Get(const QString& interface_name, const QString& property_name)
{
    const TProperty p = find(interface_name, property_name);
    // After a refusal the error has already been sent, and QtDBus ignores the empty value returned
    // here.
    return p.Adaptor ? QDBusVariant(p.Meta.read(p.Adaptor)) : QDBusVariant();
}

QVariantMap TMprisProperties::GetAll(const QString& interface_name)
{
    const int first = QDBusAbstractAdaptor::staticMetaObject.propertyCount();
    QVariantMap all;
    bool interfaceKnown = false;
    for (QDBusAbstractAdaptor* adaptor : service_->findChildren<QDBusAbstractAdaptor*>(Qt::FindDirectChildrenOnly)) {
        if (adaptor == this || (!interface_name.isEmpty() && interfaceOf(adaptor) != interface_name))
            continue;
        interfaceKnown = true;
        const QMetaObject* meta = adaptor->metaObject();
        // With an empty interface name the values of several adaptors share one map, so a name
        // declared twice would keep the value read last.
        for (int i = first; i < meta->propertyCount(); ++i)
            all.insert(QString::fromLatin1(meta->property(i).name()), meta->property(i).read(adaptor));
    }
    if (!interfaceKnown)
        service_->RefuseCall(QDBusError::UnknownInterface, QStringLiteral("No interface %1").arg(interface_name));
    return all;
}

void TMprisProperties::Set(const QString& interface_name, const QString& property_name, const QDBusVariant& value)
{
    const TProperty p = find(interface_name, property_name);
    if (!p.Adaptor)
        return;
    // Tested before the type, so a write to Metadata is answered as read-only whatever value it
    // carries.
    if (!p.Meta.isWritable()) {
        service_->RefuseCall(QDBusError::PropertyReadOnly, QStringLiteral("%1 is read-only").arg(property_name));
        return;
    }
    const QVariant v = value.variant();
    // The types must be equal, not merely convertible: an integer 1 for Volume, a double, is
    // refused.
    if (v.metaType() != p.Meta.metaType()) {
        service_->RefuseCall(QDBusError::InvalidArgs,
                             QStringLiteral("%1 takes a value of type %2, not %3")
                                 .arg(property_name, QString::fromLatin1(QDBusMetaType::typeToSignature(p.Meta.metaType())),
                                      signatureOf(v)));
        return;
    }
    // The setter may refuse the value itself (an unknown LoopStatus).
    p.Meta.write(p.Adaptor, v);
}
