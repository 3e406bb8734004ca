// Every entry a folder search finds, as platform tests compare them.
#pragma once

#include "platform/FindFile.h"
#include "platform/LastError.h"

#include <QStringList>

#include <string>

// Every name a search over pattern finds, in order, with its attributes as "name:hex"; error (when
// given) receives the last error after the search.
inline QStringList searchAll(const std::string& pattern, uint32_t* error = nullptr,
                             platform::FINDEX_SEARCH_OPS op = platform::FindExSearchNameMatch)
{
    using namespace platform;
    QStringList found;
    WIN32_FIND_DATAA data;
    SetLastError(0);
    const HANDLE h = FindFirstFileExA(pattern, &data, op);
    if (h == INVALID_HANDLE_VALUE) {
        if (error)
            *error = GetLastError();
        return found;
    }
    do
        found << QStringLiteral("%1:%2").arg(QString::fromStdString(data.cFileName)).arg(data.dwFileAttributes, 0, 16);
    while (FindNextFileA(h, &data));
    if (error)
        *error = GetLastError();
    FindClose(h);
    return found;
}
