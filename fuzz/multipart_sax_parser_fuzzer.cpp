// Drives kx::http::MultiPartSaxParser::writeBytes: the first input byte picks the boundary, the second
// the write size, the rest is the body written in pieces of that size; handlers refuse parts whose
// name starts with "stop". The events and the final state must be those of the body written at once
// (the process aborts otherwise).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "wendrel/HttpHeaders.h"
#include "wendrel/MultiPartSaxParser.h"

namespace {

class FuzzParser : public kx::http::MultiPartSaxParser {
public:
    using MultiPartSaxParser::MultiPartSaxParser;

    // Every event in order, a part's data joined across chunks, then the final state.
    std::string record() const {
        return mEvents + (isAllDataConsumed() ? "|complete" : good() ? "|open" : "|" + getDeviceErrorMsg());
    }

protected:
    bool onPartBegin() override {
        mEvents += "<" + getPartName() + (hasPartFileName() ? "/" + getPartFileName() : "") + ">";
        for (const kx::http::HttpHeaders::Entry& entry : getPartHeaders().getEntries()) {
            for (const std::string& value : entry.values) mEvents += entry.name + ":" + value + "\n";
        }
        (void)getPartHeader("x-perlanth-data-length");
        return getPartName().rfind("stop", 0) != 0;
    }
    bool onPartData(const char* data, size_t size) override {
        if (size == 0) std::abort();
        mEvents.append(data, size);
        return true;
    }
    bool onPartEnd() override {
        mEvents += "</>";
        return true;
    }

private:
    std::string mEvents;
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
    const char* body = reinterpret_cast<const char*>(data + 2);
    const size_t length = size - 2;
    std::vector<char> buffer;
    FuzzParser parser(headers, buffer);
    for (size_t pos = 0; pos < length; pos += piece) {
        const size_t n = length - pos < piece ? length - pos : piece;
        if (parser.writeBytes(body + pos, n) != n) break;
    }
    std::vector<char> wholeBuffer;
    FuzzParser whole(headers, wholeBuffer);
    whole.writeBytes(body, length);
    if (parser.record() != whole.record()) {
        std::fprintf(stderr, "written in pieces of %zu:\n%s\nat once:\n%s\n", piece, parser.record().c_str(),
                     whole.record().c_str());
        std::abort();
    }
    return 0;
}
