/*
 * Holds the process's one drag in a single static record. Begin fills it and copies its token into
 * the mime data, and SourceOf gives out the source only for data that brings the same token back.
 * The target set during the drop stays readable until End resets the record.
 */
#include "DragDrop.h"

#include <QMimeData>
#include <QRandomGenerator>

namespace toolkit {

namespace {

struct Session {
    bool active = false;
    QByteArray token;
    TObject* source = nullptr;
    TObject* target = nullptr;
    QPoint point;
};

Session& session()
{
    static Session s;
    return s;
}

// A fresh random token per drag: nothing outside this process can know it.
QByteArray newToken()
{
    QByteArray token(16, Qt::Uninitialized);
    // Fills whole 32-bit values, four for 16 bytes; a length not divisible by 4 would leave its
    // last bytes uninitialized.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(token.data()), token.size() / 4);
    return token;
}

} // namespace

QMimeData* DragSession::Begin(TObject* source)
{
    Session& s = session();
    if (s.active)
        return nullptr;
    s = Session{true, newToken(), source, nullptr, QPoint()};
    auto* data = new QMimeData;
    data->setData(MimeType, s.token);
    return data;
}

TObject* DragSession::SourceOf(const QMimeData* data)
{
    const Session& s = session();
    // The active test matters: an idle record has an empty token, which empty data would match.
    if (!s.active || !data || !data->hasFormat(MimeType) || data->data(MimeType) != s.token)
        return nullptr;
    return s.source;
}

void DragSession::SetTarget(TObject* target, QPoint point)
{
    session().target = target;
    session().point = point;
}

TObject* DragSession::Target()
{
    return session().target;
}

QPoint DragSession::TargetPoint()
{
    return session().point;
}

bool DragSession::Active()
{
    return session().active;
}

void DragSession::End()
{
    session() = Session{};
}

void DragSession::Forget(TObject* object)
{
    // The session stays active, so Begin still refuses a second drag until End.
    Session& s = session();
    if (s.source == object)
        s.source = nullptr;
    if (s.target == object)
        s.target = nullptr;
}

} // namespace toolkit
