// Drives the compressed form of zq::GeometryDriverHelper::loadData ("ZQSZ": declared size, zlib stream)
// under a bound of its own. The first byte chooses the input's shape: even, the rest is the file as it
// stands; odd, the rest is a plain scene object file that the target deflates and frames itself, with
// its declared size off by the second byte (a signed delta), so that most inputs reach the inflation
// and the parser behind it. The third byte sets the bound (1 to 256 KiB). A load that succeeds must
// have declared no more than the bound.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/kxIoDeviceByteContainer.h"
#include "kxCompress/kxCompressBuffer.h"
#include "kxSceneGraph/kxNode.h"
#include "skimwaveCore/GeometryDriverHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const bool frame = (data[0] & 1) != 0;
    const int delta = int(int8_t(data[1]));
    const uint64_t bound = (uint64_t(data[2]) + 1) * 1024;
    const char* rest = reinterpret_cast<const char*>(data + 3);
    const size_t restSize = size - 3;
    std::string file;
    if (frame) {
        std::string packed, error;
        if (!kx::compress::deflateBuffer(kx::compress::ZlibFormat::Zlib, 1, rest, restSize, packed, error)) {
            std::abort();
        }
        const int64_t declared = std::max<int64_t>(0, int64_t(restSize) + delta);
        file.assign("ZQSZ\x01\0\0\0", 8);
        for (int shift = 0; shift < 32; shift += 8) file += char((uint64_t(declared) >> shift) & 0xFF);
        file += packed;
    } else {
        file.assign(rest, restSize);
    }
    kx::kxIoDeviceByteContainerReadOnly device(file.data(), file.size());
    kx::kxPointer<kx::kxObject> object;
    std::string error;
    if (!zq::GeometryDriverHelper::loadData(device, object, nullptr, true, &error, bound)) return 0;
    if (!object) std::abort();
    if (file.size() >= 12 && std::memcmp(file.data(), "ZQSZ", 4) == 0) {
        uint32_t declared = 0;
        std::memcpy(&declared, file.data() + 8, 4);
        if (declared > bound) std::abort();
    }
    return 0;
}
