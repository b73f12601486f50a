// Drives kx::elasticsearch::SearchResultParserInterface::writeBytes (search and scroll answers) in
// pieces of the first input byte plus one bytes, then finish and a second answer after reset.

#include <cstddef>
#include <cstdint>
#include <string>

#include "kxSearchResultParser.h"

namespace {

// One parser takes the same body twice, with finish, hit count and reset closing each round; its
// callback only adds up sizes.
class Parser : public kx::elasticsearch::SearchResultParserInterface {
public:
    void onNewDocument(const std::string& id, const std::string& source, const std::string& score,
                       const std::string& highlight, const std::string& type, const int64_t* ts) override {
        mBytes += id.size() + source.size() + score.size() + highlight.size() + type.size() + (ts != nullptr);
    }

private:
    size_t mBytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // From 1 (byte 0) to 256 (byte 255), never zero, so the loop below always advances.
    const size_t piece = static_cast<size_t>(data[0]) + 1;
    const char* body = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    Parser parser;
    for (int round = 0; round < 2; ++round) {
        for (size_t pos = 0; pos < length; pos += piece) {
            // Ten body bytes in pieces of 4 go in as 4, 4 and 2.
            const size_t n = length - pos < piece ? length - pos : piece;
            // A short count stops the feeding, but finish and the hit count still run on the
            // partly fed parser.
            if (parser.writeBytes(body + pos, n) != n) break;
        }
        std::string error;
        (void)parser.finish(&error);
        bool exact = false;
        (void)parser.getTotalHitCount(&exact);
        parser.reset();
    }
    return 0;
}
