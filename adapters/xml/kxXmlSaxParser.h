#pragma once
// SAX parsing with libxml2 into a caller's handler, pulled from a device or a memory block, or pushed
// chunk by chunk into a write-only device.
//
// Events: startDocument, startElement (local name and attributes), characters, endElement,
// endDocument, and reportError for libxml2's warnings (severity 4) and errors (5). Namespaces are not
// passed on: element prefixes, namespace URIs and namespace declarations are dropped. A handler answer
// that asks to stop mutes every later event of the parse. Character data (CDATA sections included)
// reaches the handler even inside a skipped element. Entity references are replaced, in text and in
// attribute values ("&amp;" arrives as "&"): internal entities declared in the document within
// libxml2's expansion limits, and the predefined ones; external entities are never loaded (a
// reference to one is an error).
//
// Pull parsing recovers from errors where libxml2 can; neither way fetches from the network, and both
// keep libxml2's default limits on text sizes and nesting depth (outside documents are untrusted). Handlers
// are called on the calling thread; a parse or a push device belongs to one thread at a time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/kxCancelInterface.h"
#include "base/kxIoDevice.h"

namespace kx {
namespace xml {

class XmlSaxParserHandler {
public:
    // One attribute of an element. The views point into libxml2's buffers and are valid only during
    // the startElement call that receives them; value is not NUL-terminated; prefix is empty when the
    // attribute has none.
    struct Attribute {
        std::string_view name;
        std::string_view prefix;
        std::string_view value;
    };

    enum StartElementCode : int32_t { Continue = 0, SkipElement = 1 };  // any other value stops

    virtual ~XmlSaxParserHandler() = default;
    virtual bool startDocument() = 0;
    virtual bool endDocument() = 0;
    // 0 go on; 1 skip the element's descendants and its end; anything else stops.
    virtual int32_t startElement(const char* localName, const std::vector<Attribute>& attributes) = 0;
    virtual bool endElement(const char* localName) = 0;
    // text is not NUL-terminated.
    virtual bool characters(const char* text, int32_t length) = 0;
    // severity: 4 warning, 5 error.
    virtual bool reportError(const std::string& message, int32_t severity) = 0;
};

// Reads source to its end. True when the whole document was read, well formed and not cancelled.
// cancel may be null.
bool ParseXmlStream(kxIoDevice& source, XmlSaxParserHandler& handler, const kxCancelInterface* cancel);
// The same over a borrowed memory block.
bool ParseXmlString(const char* data, uint64_t size, XmlSaxParserHandler& handler,
                    const kxCancelInterface* cancel);

struct SaxParseState;

// Write-only device that parses every chunk written to it. Idle until the first write, parsing until
// finalizeXmlParsing succeeds (idle again: the next write starts a new document), in error after any
// failure: then every write takes 0 bytes until clearInternalParser. Every message that puts the
// device in error also goes to the handler's reportError.
class XmlStreamSaxParserDevice : public kxIoDevice {
public:
    enum Status : int32_t { Idle = 0, Parsing = 1, InError = 2 };

    // handler is borrowed and must outlive the device.
    explicit XmlStreamSaxParserDevice(XmlSaxParserHandler& handler);
    ~XmlStreamSaxParserDevice() override;

    // Not supported: records an error and returns 0.
    size_t readBytes(char* data, size_t size) override;
    // size when taken, 0 when refused.
    size_t writeBytes(const char* data, size_t size) override;
    // Not meaningful for a write-only device: logs a CRITICAL line and answers true.
    bool atEnd() const override;

    // Ends the document: true when it ended well formed (the device is idle again), or when nothing
    // was written since the last end; false for a device in error.
    bool finalizeXmlParsing();
    // Drops the parser and its state, clears the device error; the device is idle.
    void clearInternalParser();
    void setInError(const std::string& message);

    Status getStatus() const { return static_cast<Status>(status); }

private:
    SaxParseState* parseState = nullptr;  // owned; null while idle
    XmlSaxParserHandler* handler;         // borrowed
    int32_t status = Idle;
};

}  // namespace xml
}  // namespace kx
