// Drives kx::zip::ZipFileReader over arbitrary bytes held in memory: openZipArchive, getFileList,
// then openFile and reading of up to 16 entries (1 MiB at most each), as a caller of the reader does.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxZipFileReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto bytes = std::make_shared<std::vector<char>>(data, data + size);
    auto device =
        std::make_shared<kx::kxIoDeviceByteContainer<std::vector<char>>>(*bytes, false, kx::kxIoDevice::Read);
    kx::zip::ZipFileReader reader;
    if (!reader.openZipArchive(std::static_pointer_cast<kx::kxIoDeviceRandomAccess>(device))) return 0;
    std::vector<kx::zip::ZipFileReader::FileInfo> files;
    if (reader.getFileList(files)) {
        std::vector<char> block(1 << 16);
        for (size_t i = 0; i < files.size() && i < 16; ++i) {
            std::unique_ptr<kx::kxIoDevice> entry = reader.openFile(files[i]);
            if (!entry) break;
            size_t total = 0;
            while (!entry->atEnd() && total < (size_t(1) << 20)) {
                const size_t got = entry->readBytes(block.data(), block.size());
                if (got == 0) break;
                total += got;
            }
        }
    }
    reader.closeZipArchive();
    return 0;
}
