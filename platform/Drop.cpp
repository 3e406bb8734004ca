/*
 * Keeps dropped file lists in a process-wide table and hands out integer handles to them. A drop
 * starts either from a ready list of names or from Qt mime data, whose local file URLs are decoded
 * to POSIX paths and mapped to drive paths where possible. The query functions look the handle up
 * under the table's mutex and copy data out, so no caller holds a reference into it. An entry
 * stays in memory until DragFinish erases it, so each handle made needs that call.
 */
#include "platform/Drop.h"

#include "platform/PathMap.h"
#include "platform/Text.h"

#include <QByteArray>
#include <QFile>
#include <QMimeData>
#include <QSysInfo>
#include <QUrl>
#include <QWidget>

#include <cstring>
#include <map>
#include <mutex>

namespace platform {

namespace {

constexpr const char* kRegisteredProperty = "quilloDropFiles";

struct Drop {
    QPoint point;
    bool inClient;
    std::vector<std::string> files;
};

std::mutex gMutex;
// Guarded by gMutex.
std::map<HDROP, Drop> gDrops;
HDROP gNext = 1;

// Whether a file URL's host names this machine: none (file:///), "localhost" or its own name.
bool isLocalHost(const QString& host)
{
    return host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
        || host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
}

// The POSIX paths of the local files in a text/uri-list, bytes as they were percent-encoded, so
// names that are not UTF-8 keep their bytes. Files of other hosts are left out: their paths
// would name files of this machine.
std::vector<std::string> localFilesOf(const QMimeData& mime)
{
    std::vector<std::string> files;
    const QByteArray list = mime.data(QStringLiteral("text/uri-list"));
    if (!list.isEmpty()) {
        for (QByteArray line : list.split('\n')) {
            // Also strips the carriage return left when lines end in CR LF.
            line = line.trimmed();
            if (line.isEmpty() || line.startsWith('#') || !line.startsWith("file://"))
                continue;
            const int slash = line.indexOf('/', 7);
            if (slash < 0 || !isLocalHost(QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(7, slash - 7)))))
                continue;
            const QByteArray path = QByteArray::fromPercentEncoding(line.mid(slash));
            files.emplace_back(path.constData(), size_t(path.size()));
        }
        // A non-empty list is final even when it yields no file; the URLs below serve only when
        // there is no such text.
        return files;
    }
    for (const QUrl& url : mime.urls()) {
        if (url.isLocalFile() && isLocalHost(url.host())) {
            const QByteArray path = QFile::encodeName(url.toLocalFile());
            files.emplace_back(path.constData(), size_t(path.size()));
        }
    }
    return files;
}

} // namespace

void DragAcceptFiles(QWidget* window, bool accept)
{
    if (!window)
        return;
    window->setAcceptDrops(accept);
    window->setProperty(kRegisteredProperty, accept);
}

bool IsDropRegistered(const QWidget* window)
{
    return window && window->property(kRegisteredProperty).toBool();
}

HDROP MakeDrop(QPoint point, bool inClient, std::vector<std::string> files)
{
    std::lock_guard lock(gMutex);
    // The counter only goes up, so a finished handle is not given to a later drop.
    const HDROP h = gNext++;
    gDrops[h] = Drop{point, inClient, std::move(files)};
    return h;
}

HDROP MakeDrop(QPoint point, bool inClient, const QMimeData& mime)
{
    std::vector<std::string> files;
    for (const std::string& posix : localFilesOf(mime)) {
        const auto drive = ToDrivePath(posix);
        files.push_back(drive ? *drive : posix);
    }
    // The mutex is not recursive; this function leaves locking to the overload it calls.
    return MakeDrop(point, inClient, std::move(files));
}

bool HasLocalFiles(const QMimeData& mime) { return !localFilesOf(mime).empty(); }

int DragQueryPoint(HDROP drop, QPoint* point)
{
    std::lock_guard lock(gMutex);
    const auto it = gDrops.find(drop);
    if (it == gDrops.end())
        return 0;
    if (point)
        *point = it->second.point;
    return it->second.inClient ? 1 : 0;
}

uint32_t DragQueryFileA(HDROP drop, uint32_t index, char* buffer, uint32_t size)
{
    std::lock_guard lock(gMutex);
    const auto it = gDrops.find(drop);
    if (it == gDrops.end())
        return 0;
    const auto& files = it->second.files;
    // Must come before the range check, which would reject this value as an index.
    if (index == 0xFFFFFFFF)
        return uint32_t(files.size());
    if (index >= files.size())
        return 0;
    const std::string& name = files[index];
    if (!buffer)
        return uint32_t(name.size());
    // There is no room even for the NUL, and size - 1 would wrap around to 0xFFFFFFFF.
    if (size == 0)
        return 0;
    const std::string part = CutText(name, size - 1);
    const size_t n = part.size();
    std::memcpy(buffer, part.data(), n);
    buffer[n] = '\0';
    return uint32_t(n);
}

void DragFinish(HDROP drop)
{
    std::lock_guard lock(gMutex);
    gDrops.erase(drop);
}

} // namespace platform
