// A drive table (as QUILLO_DRIVES) for the life of one benchmark; the table before it is put back
// afterwards, so that benchmarks that map drives of their own do not depend on their order.
#pragma once

#include "platform/Drives.h"

#include <QByteArray>
#include <QtGlobal>

class ScopedDrives {
public:
    explicit ScopedDrives(const QByteArray& table) : saved_(qgetenv("QUILLO_DRIVES"))
    {
        qputenv("QUILLO_DRIVES", table);
        platform::ReloadDrives();
    }
    ~ScopedDrives()
    {
        qputenv("QUILLO_DRIVES", saved_);
        platform::ReloadDrives();
    }
    ScopedDrives(const ScopedDrives&) = delete;
    ScopedDrives& operator=(const ScopedDrives&) = delete;

private:
    QByteArray saved_;
};
