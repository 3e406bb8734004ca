/*
 * Translates D-Bus reads, writes and calls on the player interface into calls on the remote
 * control, and the remote's Changed and Seeked signals into bus signals. The only state kept here
 * is the last published snapshot, which publish() compares with a fresh one from watched() to send
 * just the differences. Values and URIs that cannot be honoured are answered through the service's
 * RefuseCall.
 */
#include "MprisPlayer.h"

#include "MprisService.h"
#include "RemoteControl.h"
#include "Sources.h"

#include <QDBusError>
#include <QStringList>

#include <cmath>

namespace {

const QString kInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
// Metadata() appends the track's serial to this and SetPosition() strips it off again, so serial 7
// travels as /org/quillo/Quillo/Track/7.
const QString kTrackPrefix = QStringLiteral("/org/quillo/Quillo/Track/");

QString text(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

} // namespace

TMprisPlayer::TMprisPlayer(TMprisService* service, TRemoteControl& remote)
    : QDBusAbstractAdaptor(service), service_(service), remote_(remote)
{
    // Taken before Changed is connected, so that the first publish() has a baseline to compare
    // with.
    published_ = watched();
    connect(&remote_, &TRemoteControl::Changed, this, &TMprisPlayer::publish);
    // QtDBus relays the signals of an exported adaptor, so emitting its own Seeked is what puts it
    // on the bus.
    connect(&remote_, &TRemoteControl::Seeked, this, [this](qint64 position) { emit Seeked(position); });
}

QString TMprisPlayer::PlaybackStatus() const
{
    switch (remote_.Status()) {
    case TRemoteControl::TStatus::Playing: return QStringLiteral("Playing");
    case TRemoteControl::TStatus::Paused: return QStringLiteral("Paused");
    case TRemoteControl::TStatus::Stopped: break;
    }
    return QStringLiteral("Stopped");
}

QString TMprisPlayer::LoopStatus() const
{
    return remote_.Repeat() ? QStringLiteral("Playlist") : QStringLiteral("None");
}

void TMprisPlayer::SetLoopStatus(const QString& status)
{
    if (status == QLatin1String("None") || status == QLatin1String("Playlist"))
        remote_.SetRepeat(status == QLatin1String("Playlist"));
    else if (status == QLatin1String("Track"))
        service_->RefuseCall(QDBusError::NotSupported, QStringLiteral("Quillo repeats the playlist, not one track"));
    else
        service_->RefuseCall(QStringLiteral("LoopStatus is None, Track or Playlist, not ") + status);
}

void TMprisPlayer::SetRate(double rate)
{
    if (rate == 0.0)
        remote_.Pause();
}

double TMprisPlayer::Volume() const
{
    return remote_.Volume();
}

void TMprisPlayer::SetVolume(double volume)
{
    // NaN compares false with every number, so a range check further on could let it through.
    if (std::isnan(volume)) {
        service_->RefuseCall(QStringLiteral("Volume must be a number"));
        return;
    }
    remote_.SetVolume(volume);
}

QVariantMap TMprisPlayer::Metadata() const
{
    const TRemoteControl::TTrack& t = remote_.Track();
    QVariantMap m;
    // Serial 0 means that no input is open: the map stays empty, without even a track id.
    if (t.Serial == 0)
        return m;
    m.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(kTrackPrefix + QString::number(t.Serial))));
    // A length of 0 is not measured yet, so the key is left out rather than sent as zero.
    if (t.Length > 0)
        m.insert(QStringLiteral("mpris:length"), qlonglong(t.Length));
    if (!t.Title.empty())
        m.insert(QStringLiteral("xesam:title"), text(t.Title));
    // Clients expect a list of strings under this key, so the one artist goes out as a list of
    // one.
    if (!t.Artist.empty())
        m.insert(QStringLiteral("xesam:artist"), QStringList{text(t.Artist)});
    if (!t.Album.empty())
        m.insert(QStringLiteral("xesam:album"), text(t.Album));
    if (t.Path.starts_with('/'))
        m.insert(QStringLiteral("xesam:url"), QString::fromLatin1(FileUriOf(t.Path)));
    return m;
}

qlonglong TMprisPlayer::Position() const
{
    return qlonglong(remote_.Position());
}

bool TMprisPlayer::CanGoNext() const { return remote_.CanGoNext(); }
bool TMprisPlayer::CanGoPrevious() const { return remote_.CanGoPrevious(); }
bool TMprisPlayer::CanPlay() const { return remote_.CanPlay(); }
bool TMprisPlayer::CanPause() const { return remote_.CanPause(); }
bool TMprisPlayer::CanSeek() const { return remote_.CanSeek(); }

void TMprisPlayer::Next() { remote_.Next(); }
void TMprisPlayer::Previous() { remote_.Previous(); }
void TMprisPlayer::Pause() { remote_.Pause(); }
void TMprisPlayer::PlayPause() { remote_.PlayPause(); }
void TMprisPlayer::Stop() { remote_.Stop(); }
void TMprisPlayer::Play() { remote_.Play(); }
void TMprisPlayer::Seek(qlonglong Offset) { remote_.Seek(Offset); }

void TMprisPlayer::SetPosition(const QDBusObjectPath& TrackId, qlonglong Position)
{
    const QString path = TrackId.path();
    // A foreign path, or a tail that is not a number, is ignored without an error. A readable
    // serial is passed on, and the remote compares it with the current track.
    if (!path.startsWith(kTrackPrefix))
        return;
    bool ok = false;
    const qulonglong serial = path.mid(kTrackPrefix.size()).toULongLong(&ok);
    if (ok)
        remote_.SetPosition(serial, Position);
}

void TMprisPlayer::OpenUri(const QString& Uri)
{
    const QByteArray uri = Uri.toUtf8();
    // Only tests whether this is a file URI; the path it yields is dropped and ExpandSource gets
    // the whole URI.
    if (!PathOfFileUri(std::string_view(uri.constData(), size_t(uri.size())))) {
        service_->RefuseCall(QStringLiteral("Only local file URIs can be opened: ") + Uri);
        return;
    }
    const TSourceFiles source = ExpandSource(uri.toStdString());
    if (source.Files.empty()) {
        service_->RefuseCall(Uri + QStringLiteral(": ") + text(source.Error));
        return;
    }
    remote_.OpenFiles(source.Files);
}

QVariantMap TMprisPlayer::watched() const
{
    // Position is left out on purpose: it moves all the time while playing and would make every
    // snapshot differ. A new property that clients may watch needs an entry here, spelt as in its
    // Q_PROPERTY.
    return {{QStringLiteral("PlaybackStatus"), PlaybackStatus()}, {QStringLiteral("LoopStatus"), LoopStatus()},
            {QStringLiteral("Volume"), Volume()},                 {QStringLiteral("Metadata"), Metadata()},
            {QStringLiteral("CanGoNext"), CanGoNext()},           {QStringLiteral("CanGoPrevious"), CanGoPrevious()},
            {QStringLiteral("CanPlay"), CanPlay()},               {QStringLiteral("CanPause"), CanPause()},
            {QStringLiteral("CanSeek"), CanSeek()}};
}

void TMprisPlayer::publish()
{
    const QVariantMap now = watched();
    QVariantMap changed;
    // The remote may emit Changed more than once for one action; a repeat finds no difference and
    // sends nothing. If only PlaybackStatus went from Playing to Paused, changed holds that single
    // entry.
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        if (published_.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    published_ = now;
    if (!changed.isEmpty())
        service_->PropertiesChanged(kInterface, changed);
}
