// Drives kx::elasticsearch::TermAggResultParserInterface::addData (terms-aggregation answers), with
// and without the bucket keys, in pieces of the first input byte plus one bytes, then finish.

#include <cstddef>
#include <cstdint>
#include <string>

#include "kxTermAggResultParser.h"

namespace {

class Parser : public kx::elasticsearch::TermAggResultParserInterface {
public:
    using TermAggResultParserInterface::TermAggResultParserInterface;
    void onAttributes(const std::string& name, int count, const std::string& values) override {
        mBytes += name.size() + values.size() + static_cast<size_t>(count > 0);
    }

private:
    size_t mBytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = static_cast<size_t>(data[0] >> 1) + 1;
    const char* body = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    Parser parser((data[0] & 1) != 0);
    for (size_t pos = 0; pos < length; pos += piece) {
        const size_t n = length - pos < piece ? length - pos : piece;
        if (!parser.addData(body + pos, n)) break;
    }
    (void)parser.finish();
    return 0;
}
