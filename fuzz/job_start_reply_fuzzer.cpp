// Drives tq::InitJobMultipartParser (the reply to a job start: "jobinfo", "jobdata" with its
// x-perlanth-data-length read by tq::ParseSize, "error") over the input written in two slices, then
// reads back the payload it made.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jobs/InitJobMultipartParser.h"
#include "kxSystem/testsupport/TempFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::http::HttpHeaders headers;
    headers.setHeaderValue("Content-Type", "multipart/form-data; boundary=b");
    std::vector<char> work;
    kx::kxVariant::kxVariantMapImpl info;
    std::unique_ptr<kx::kxIoDevice> payload;
    uint64_t length = 0;
    static const std::string& swapFolder = kxtest::ProgramTempFolder("job_start_reply_fuzz");
    tq::InitJobMultipartParser parser(headers, work, swapFolder, info, payload, length);
    const char* bytes = reinterpret_cast<const char*>(data);
    const size_t split = size > 0 ? data[0] % (size + 1) : 0;
    if (parser.writeBytes(bytes, split) == split) parser.writeBytes(bytes + split, size - split);
    if (payload) {
        char block[4096];
        uint64_t read = 0;
        size_t got = 0;
        while ((got = payload->readBytes(block, sizeof(block))) > 0) read += got;
        // The device holds exactly what was written into it.
        if (read > parser.getReceivedPayloadBytes()) __builtin_trap();
    }
    (void)parser.isAllDataConsumed();
    return 0;
}
