// The calling thread's last error code, set by every service that can fail, and the error codes
// the services use. The numbers are those callers compare with (21: the device is not ready).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;          // the last component does not exist
constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;          // a folder on the way, or the drive, does not exist
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NO_MORE_FILES = 18;
constexpr uint32_t ERROR_NOT_READY = 21;              // a drive without a medium, or whose root is gone
constexpr uint32_t ERROR_BAD_NETPATH = 53;            // a network drive that did not answer in time
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t ERROR_INVALID_NAME = 123;          // empty path, or a name that cannot be a drive path
constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;  // longer than the system allows
constexpr uint32_t ERROR_DIRECTORY = 267;             // a file where a folder is expected
constexpr uint32_t ERROR_CANT_RESOLVE_FILENAME = 1921; // a loop of symbolic links

// The code the last failing service call on this thread left; services that succeed leave it alone
// unless their contract says otherwise.
uint32_t GetLastError();
void SetLastError(uint32_t code);

// The wording of an error code, without a final full stop: this system's own words where the code
// stands for a POSIX error ("No medium found", "Permission denied"), else a short English sentence.
std::string ErrorText(uint32_t code);

// Maps an errno value from a file-system call to the codes above.
uint32_t ErrorFromErrno(int err);

} // namespace platform
