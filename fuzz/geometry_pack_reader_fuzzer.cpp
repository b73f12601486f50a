// Drives tq::migration::ferrygate::GeometryPackReader over the input as a geometry pack: the first
// byte chooses, record by record, whether the data is read, copied in small chunks or skipped; the
// rest is the pack. Whatever sizes the pack declares, only bytes that arrive are held.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "migration/from40to41/GeometryPackReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t choices = data[0];
    kx::kxIoDeviceByteContainerReadOnly device(reinterpret_cast<const char*>(data + 1), size - 1);
    tq::migration::ferrygate::GeometryPackReader reader;
    if (!reader.open(&device)) return 0;
    std::vector<char> buffer;
    std::string copied;
    for (int record = 0; reader.readNextHeader(); ++record) {
        if (reader.getMd5().size() != 16 || reader.getSha256().size() != 32 ||
            reader.getKey().size() != reader.getKeySize()) {
            std::abort();
        }
        const uint32_t declared = reader.getDataSize();
        switch ((choices >> (2 * (record % 4))) & 3) {
            case 0:
                if (reader.readData(&buffer) && buffer.size() != declared) std::abort();
                if (buffer.capacity() > size + tq::migration::ferrygate::GeometryPackReader::kReadStep * 2)
                    std::abort();
                break;
            case 1: {
                copied.clear();
                kx::kxIoDeviceByteContainer<std::string> out(copied);
                if (reader.copyData(&out, &buffer, 7) && copied.size() != declared) std::abort();
                break;
            }
            case 2:
                reader.readData(nullptr);
                break;
            default:
                break;  // left for the next header to skip
        }
    }
    reader.close();
    return 0;
}
