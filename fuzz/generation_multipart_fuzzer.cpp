// Drives tq::GenerationDataMultipartParser::writeBytes (the geometry pool's multipart answer,
// without a generator cache): the first input byte picks the blob callback's verdict and whether a
// source-model data target is given, the second the write size, the rest is the body written in
// pieces of that size under the boundary "b".

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "generator/gendata/GenerationDataMultipartParser.h"
#include "wendrel/HttpHeaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const int32_t kVerdicts[] = {0, 1, 2, 3};
    const int32_t verdict = kVerdicts[data[0] & 3];
    kx::http::HttpHeaders headers;
    headers.setHeaderValue("Content-Type", "multipart/form-data; boundary=b");
    std::vector<char> buffer;
    tq::server::SourceModelDataTarget target;
    tq::server::DownloadStatistics statistics;
    tq::GenerationDataMultipartParser parser(
        headers, buffer, std::string(),
        [verdict](zq::PsConverterBlob&, const kx::kxVariant::kxVariantMapImpl&, int64_t) { return verdict; },
        [&data](const std::string&, kx::kxVariant::kxVariantMapImpl&) { return (data[0] & 4) == 0; },
        (data[0] & 8) ? &target : nullptr, &statistics);
    const size_t piece = static_cast<size_t>(data[1]) * 16 + 1;
    const char* body = reinterpret_cast<const char*>(data + 2);
    const size_t length = size - 2;
    for (size_t pos = 0; pos < length; pos += piece) {
        const size_t n = length - pos < piece ? length - pos : piece;
        if (parser.writeBytes(body + pos, n) != n) break;
    }
    (void)parser.isAllDataConsumed();
    return 0;
}
