// Drives kx::xml::ParseXmlString (pull) and kx::xml::XmlStreamSaxParserDevice (push, in pieces of the
// first input byte plus one bytes) over the same document; the handler skips elements named "skip"
// and stops at one named "stop".

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kxXmlSaxParser.h"

namespace {

class Handler : public kx::xml::XmlSaxParserHandler {
public:
    bool startDocument() override { return true; }
    bool endDocument() override { return true; }
    int32_t startElement(const char* name, const std::vector<Attribute>& attributes) override {
        // Name, prefix and value sizes are added for every element, including those named "skip"
        // or "stop", because the name is compared only afterwards.
        for (const Attribute& a : attributes) mBytes += a.name.size() + a.prefix.size() + a.value.size();
        if (std::strcmp(name, "skip") == 0) return SkipElement;
        return std::strcmp(name, "stop") == 0 ? 2 : Continue;
    }
    bool endElement(const char* name) override { return name != nullptr; }
    bool characters(const char* text, int32_t length) override {
        // A null text or a length not above zero adds nothing; without the test, a negative length
        // would turn into a huge size_t.
        mBytes += text != nullptr && length > 0 ? static_cast<size_t>(length) : 0;
        return true;
    }
    bool reportError(const std::string& message, int32_t) override { return !message.empty(); }

private:
    size_t mBytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Adding one keeps the piece between 1 and 256, so the push loop moves forward even when the
    // first byte is 0.
    const size_t piece = static_cast<size_t>(data[0]) + 1;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    Handler pulled;
    (void)kx::xml::ParseXmlString(text, length, pulled, nullptr);
    // The push run gets its own handler, so it starts from a zero byte count.
    Handler pushed;
    kx::xml::XmlStreamSaxParserDevice device(pushed);
    for (size_t pos = 0; pos < length; pos += piece) {
        // The last piece is cut to what remains: 10 bytes in pieces of 4 are written as 4, 4 and
        // 2.
        const size_t n = length - pos < piece ? length - pos : piece;
        // A short write ends the loop, yet finalizeXmlParsing still runs on the partial document.
        if (device.writeBytes(text + pos, n) != n) break;
    }
    (void)device.finalizeXmlParsing();
    return 0;
}
