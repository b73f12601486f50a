// Drives kx::compress::inflateBuffer (platform/kxCompress/src/kxCompressBuffer.cpp) in each zlib
// format, with an output bound, on arbitrary bytes; no more than the bound comes out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kxCompress/kxCompressBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const kx::compress::ZlibFormat formats[] = {
        kx::compress::ZlibFormat::Zlib, kx::compress::ZlibFormat::Gzip, kx::compress::ZlibFormat::RawDeflate};
    const kx::compress::ZlibFormat format = formats[data[0] % 3];
    constexpr size_t kBound = size_t(8) << 20;
    std::string out, error;
    kx::compress::inflateBuffer(format, reinterpret_cast<const char*>(data + 1), size - 1, out, error,
                                kBound);
    if (out.size() > kBound) std::abort();
    return 0;
}
