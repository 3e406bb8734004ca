// Arbitrary bytes as a mount table and as a QUILLO_DRIVES text: parsed, classified and given letters.
#include "platform/Drives.h"
#include "platform/MountInfo.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto mounts = platform::ParseMountInfo(text);
    // No sysfs tree: classification must not depend on one being there.
    const std::string sysRoot = "/nonexistent-sysfs";
    for (const auto& m : mounts)
        platform::MountKind(m, sysRoot);
    const auto first = platform::AssignDrives(mounts, {"/dev/sr0"}, {}, sysRoot);
    const auto again = platform::AssignDrives(mounts, {}, first, sysRoot);
    for (const auto& d : again)
        if (d.letter < 'A' || d.letter > 'Z')
            __builtin_trap();
    platform::UnescapeMountField(text);
    platform::ParseDriveOverride(std::string(text));
    return 0;
}
