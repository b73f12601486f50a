// Drives the pack-file reader over arbitrary bytes: tq::zelvorix::ReadHeader on the bytes in memory,
// then tq::zelvorix::UnPackBuildFolderUtf8 on them as a file (an anonymous memory file), with and
// without a pass phrase, unpacking into a scratch folder that is emptied afterwards and, as info
// does, checking the content without a destination (entry names, duplicates, every entry read).

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "zelvorix/tqZelvorix.h"

namespace {

const std::string& scratchFolder() {
    static const std::string& folder = kxtest::ProgramTempFolder("zelvorix_fuzz");
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        kx::kxIoDeviceByteContainerReadOnly device(reinterpret_cast<const char*>(data), size);
        kx::kxVariant::kxVariantMapImpl properties, info;
        uint32_t version = 0;
        std::string error;
        tq::zelvorix::ReadHeader(device, properties, version, &info, error);
    }
    const int fd = ::memfd_create("zelvorix", 0);
    if (fd < 0) return 0;
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    kx::kxCancelInterfaceProxyReadOnly never;
    for (const char* password : {"", "pw"}) {
        for (const std::string& destination : {scratchFolder(), std::string()}) {
            std::vector<tq::zelvorix::FileInfo> files;
            kx::kxVariant::kxVariantMapImpl properties, info;
            uint32_t version = 0;
            bool accepted = false, damaged = false;
            std::string error;
            const bool read =
                tq::zelvorix::UnPackBuildFolderUtf8(path, password, destination, &files, properties, &info,
                                                    &version, &accepted, error, never, &damaged);
            // A pack read whole is never called damaged; a refusal always says why.
            if ((read && damaged) || (!read && error.empty())) std::abort();
            kx::kxDirUtils::ClearFolderUtf8(scratchFolder(), false, nullptr, nullptr);
        }
    }
    ::close(fd);
    return 0;
}
