// Drives tq::GeometryPoolDumpMultipartParser::writeBytes (a geometry pool's dump stream): the first
// input byte picks the write size, the rest is the body written in pieces of that size under the
// boundary "b", into a dump file's data stream in memory.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "cli/commands/geometrypool/GeometryPoolDumpMultipartParser.h"
#include "wendrel/HttpHeaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    kx::http::HttpHeaders headers;
    headers.setHeaderValue("Content-Type", "multipart/form-data; boundary=b");
    std::vector<char> buffer, file;
    kx::kxIoDeviceByteContainer<std::vector<char>> device(file);
    kx::kxDataStream stream(device, kx::kxDataStream::LittleEndian);
    tq::GeometryPoolDumpMultipartParser parser(headers, buffer, &stream);
    const size_t piece = static_cast<size_t>(data[0]) * 16 + 1;
    const char* body = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    for (size_t pos = 0; pos < length; pos += piece) {
        const size_t n = length - pos < piece ? length - pos : piece;
        if (parser.writeBytes(body + pos, n) != n) break;
    }
    (void)parser.isAllDataConsumed();
    (void)parser.isComplete();
    return 0;
}
