// One thread watches the mount table. The kernel flags a change of /proc/self/mountinfo with
// POLLPRI, so that table is read only when flagged; a plain file (tests) never is, so there the
// thread compares the table's text every kPollInterval. A change is acted on once the text has
// been still for kSettle, so a mount that rewrites the table several times gives one notice. The
// drive table is reloaded and the events posted on the UI thread, which also keeps the environment
// (QUILLO_DRIVES) off this thread.
#include "platform/DeviceMonitor.h"

#include "platform/Drives.h"

#include <QApplication>
#include <QWidget>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kPollIntervalMs = 200;
constexpr int kSettleMs = 100;

std::string readTable(int fd)
{
    std::string text;
    if (lseek(fd, 0, SEEK_SET) < 0)
        return text;
    char buf[8192];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, size_t(n));
    }
    return text;
}

void notifyWindows()
{
    ReloadDrives();
    for (QWidget* w : QApplication::topLevelWidgets())
        QCoreApplication::postEvent(w, new DeviceChangeEvent);
}

class Monitor {
public:
    explicit Monitor(std::string table) : table_(std::move(table)), wake_(eventfd(0, EFD_CLOEXEC))
    {
        thread_ = std::thread([this] { run(); });
    }
    ~Monitor()
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wake_, &one, sizeof one);
        thread_.join();
        close(wake_);
    }
    const std::string& table() const { return table_; }

private:
    void run()
    {
        const int fd = open(table_.c_str(), O_RDONLY | O_CLOEXEC);
        std::string last = fd >= 0 ? readTable(fd) : std::string();
        struct statfs fs;
        const bool flagged = fd >= 0 && fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
        bool pending = false;
        for (;;) {
            pollfd fds[2] = {{wake_, POLLIN, 0}, {fd, POLLPRI, 0}};
            const int r = poll(fds, fd >= 0 ? 2 : 1, pending ? kSettleMs : flagged ? -1 : kPollIntervalMs);
            if (r < 0 && errno != EINTR)
                break;
            if (fds[0].revents & POLLIN)
                break;
            if (fd < 0)
                continue;
            std::string now = readTable(fd);
            if (now != last) {
                last = std::move(now);
                pending = true;
                continue;
            }
            if (pending && r == 0) {
                pending = false;
                if (QCoreApplication* app = QCoreApplication::instance())
                    QMetaObject::invokeMethod(app, notifyWindows, Qt::QueuedConnection);
            }
        }
        if (fd >= 0)
            close(fd);
    }

    std::string table_;
    int wake_;
    std::thread thread_;
};

std::mutex gMutex;
// Guarded by gMutex.
std::unique_ptr<Monitor> gMonitor;
bool gCleanupAdded = false;

} // namespace

QEvent::Type DeviceChangeEventType()
{
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

void StartDeviceMonitor(const std::string& table)
{
    std::string path = table;
    if (path.empty()) {
        const char* file = std::getenv("QUILLO_MOUNTINFO");
        path = file && *file ? file : "/proc/self/mountinfo";
    }
    std::lock_guard lock(gMutex);
    if (gMonitor && gMonitor->table() == path)
        return;
    gMonitor.reset();
    gMonitor = std::make_unique<Monitor>(path);
    if (!gCleanupAdded) {
        qAddPostRoutine(StopDeviceMonitor);
        gCleanupAdded = true;
    }
}

void StopDeviceMonitor()
{
    std::lock_guard lock(gMutex);
    gMonitor.reset();
}

} // namespace platform
