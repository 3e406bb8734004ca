// Device notices: a thread watches the mount table and, when it changes, reloads the drive table
// and posts one DeviceChangeEvent to every top-level widget on the UI thread, within a second.
#pragma once

#include <string>

#include <QEvent>

namespace platform {

// The event type of device notices (registered once).
QEvent::Type DeviceChangeEventType();

// One notice that a drive or medium may have come or gone.
class DeviceChangeEvent : public QEvent {
public:
    DeviceChangeEvent() : QEvent(DeviceChangeEventType()) {}
};

// Starts watching table (QUILLO_MOUNTINFO, else /proc/self/mountinfo, when empty); needs a
// QApplication. Starting again with the same table does nothing; with another table restarts.
// Stopped when the application quits.
void StartDeviceMonitor(const std::string& table = {});
// Stops the watching thread and waits for it.
void StopDeviceMonitor();

} // namespace platform
