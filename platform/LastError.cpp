/*
 * Keeps one error code per thread and translates in two steps: ErrorFromErrno turns an errno value
 * into a code, and ErrorText turns a code into words. The steps are not inverses, since several
 * errno values share a code and the text then names just one of them: EIO becomes ERROR_NOT_READY,
 * which is worded as ENOMEDIUM.
 */
#include "platform/LastError.h"

#include <cerrno>
#include <cstring>

namespace platform {

namespace {
thread_local uint32_t tLastError = ERROR_SUCCESS;
}

uint32_t GetLastError() { return tLastError; }

void SetLastError(uint32_t code) { tLastError = code; }

std::string ErrorText(uint32_t code)
{
    // Codes that stand for a POSIX error are worded as this system words that error.
    switch (code) {
    case ERROR_FILE_NOT_FOUND: return std::strerror(ENOENT);
    case ERROR_PATH_NOT_FOUND: return std::strerror(ENOENT);
    case ERROR_ACCESS_DENIED: return std::strerror(EACCES);
    case ERROR_NOT_READY: return std::strerror(ENOMEDIUM);
    case ERROR_FILENAME_EXCED_RANGE: return std::strerror(ENAMETOOLONG);
    case ERROR_DIRECTORY: return std::strerror(ENOTDIR);
    case ERROR_CANT_RESOLVE_FILENAME: return std::strerror(ELOOP);
    case ERROR_SUCCESS: return "The operation completed";
    case ERROR_INVALID_HANDLE: return "The handle is not valid";
    case ERROR_NO_MORE_FILES: return "There are no more files";
    case ERROR_BAD_NETPATH: return "The network drive does not answer";
    case ERROR_INVALID_PARAMETER: return "A parameter is not valid";
    case ERROR_INSUFFICIENT_BUFFER: return "The buffer is too small";
    case ERROR_INVALID_NAME: return "The file name, folder name or volume label is not valid";
    }
    // A code without a case keeps its number: 5000 gives "System error 5000".
    return "System error " + std::to_string(code);
}

uint32_t ErrorFromErrno(int err)
{
    switch (err) {
    case 0: return ERROR_SUCCESS;
    // ENOENT alone does not tell which component is missing; a caller that knows it was a folder,
    // as the folder search does, picks ERROR_PATH_NOT_FOUND itself.
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_DIRECTORY;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEDIUM:
    case EIO:
    case ENXIO:
    case ENODEV: return ERROR_NOT_READY;
    case ETIMEDOUT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
    case ESTALE: return ERROR_BAD_NETPATH;
    case EINVAL: return ERROR_INVALID_NAME;
    }
    // Any errno value not listed, such as EMFILE, also ends here, so this code does not prove that
    // a folder is missing.
    return ERROR_PATH_NOT_FOUND;
}

} // namespace platform
