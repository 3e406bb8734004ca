/*
 * Answers the root interface with fixed facts about the program and hands Raise and Quit to the
 * remote control.
 */
#include "MprisRoot.h"

#include "MprisService.h"
#include "RemoteControl.h"

TMprisRoot::TMprisRoot(TMprisService* service, TRemoteControl& remote) : QDBusAbstractAdaptor(service), remote_(remote)
{
}

QString TMprisRoot::Identity() const
{
    return QStringLiteral("Quillo");
}

// The name of data/org.quillo.Quillo.desktop.
QString TMprisRoot::DesktopEntry() const
{
    return QStringLiteral("org.quillo.Quillo");
}

QStringList TMprisRoot::SupportedUriSchemes() const
{
    // The player's OpenUri refuses URIs that are not local files, so this list must stay in step
    // with it.
    return {QStringLiteral("file")};
}

// As the desktop entry's MimeType.
QStringList TMprisRoot::SupportedMimeTypes() const
{
    return {QStringLiteral("audio/mpeg"), QStringLiteral("audio/mp2")};
}

void TMprisRoot::Raise()
{
    remote_.Raise();
}

void TMprisRoot::Quit()
{
    remote_.Quit();
}
