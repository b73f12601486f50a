// Drives kx::http::MultiPartSaxParser::writeBytes: the first input byte picks the boundary, the second
// the write size, the rest is the body written in pieces of that size; handlers refuse parts whose
// name starts with "stop".

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wendrel/HttpHeaders.h"
#include "wendrel/MultiPartSaxParser.h"

namespace {

class FuzzParser : public kx::http::MultiPartSaxParser {
public:
    using MultiPartSaxParser::MultiPartSaxParser;

protected:
    bool onPartBegin() override {
        (void)getPartFileName();
        (void)getPartHeader("x-perlanth-data-length");
        return getPartName().rfind("stop", 0) != 0;
    }
    bool onPartData(const char* data, size_t size) override {
        for (size_t i = 0; i < size; ++i) mSum += static_cast<unsigned char>(data[i]);
        return true;
    }
    bool onPartEnd() override { return true; }

private:
    unsigned mSum = 0;
};

const char* const kBoundaries[] = {"b", "boundary", "--", "a b", "x\r\n", "\"q\""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    kx::http::HttpHeaders headers;
    headers.setHeaderValue("Content-Type",
                           std::string("multipart/form-data; boundary=") +
                               kBoundaries[data[0] % (sizeof(kBoundaries) / sizeof(kBoundaries[0]))]);
    const size_t piece = static_cast<size_t>(data[1]) + 1;
    std::vector<char> buffer;
    FuzzParser parser(headers, buffer);
    const char* body = reinterpret_cast<const char*>(data + 2);
    const size_t length = size - 2;
    for (size_t pos = 0; pos < length; pos += piece) {
        const size_t n = length - pos < piece ? length - pos : piece;
        if (parser.writeBytes(body + pos, n) != n) break;
    }
    (void)parser.isAllDataConsumed();
    return 0;
}
