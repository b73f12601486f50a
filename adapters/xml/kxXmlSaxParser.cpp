/*
 * Feeds XML through libxml2's SAX interface and passes the events on to an XmlSaxParserHandler. A
 * SaxParseState travels through the callbacks as libxml2's user data and carries the handler, the
 * stop flag and the skip depth. ParseXmlStream pulls bytes from a device through readFromDevice,
 * whereas XmlStreamSaxParserDevice is itself a device that pushes written chunks into the parser
 * and needs finalizeXmlParsing to learn whether the document was complete. Once a handler's answer
 * asks to stop, the callbacks that report to it turn silent.
 */
#include "kxXmlSaxParser.h"

#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"

namespace kx {
namespace xml {

namespace {
// libxml2's limits stay on: XML_PARSE_HUGE is deliberately absent. Entities are replaced, so that
// attribute values and text arrive as the text they stand for; only internal entities are found
// (getEntity), external ones stay unloaded.
constexpr int kStreamParseOptions =
    XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_BIG_LINES | XML_PARSE_NOENT;
// XML_PARSE_RECOVER is left out here, unlike in the pull options: writeBytes treats the first
// nonzero parser result as the end of the parse.
constexpr int kPushParseOptions = XML_PARSE_NONET | XML_PARSE_BIG_LINES | XML_PARSE_NOENT;
const char* const kMalformed = "Malformed  to initialize xml parsing context";
const char* const kNoContext = "Fail to initialize xml parsing context";
}  // namespace

// State of one parse, shared by the callbacks. It owns the parser context; the device and the
// handler are borrowed and must outlive it.
struct SaxParseState {
    SaxParseState(kxIoDevice* source, const kxCancelInterface* cancel, XmlSaxParserHandler* h);
    ~SaxParseState() {
        if (parserContext != nullptr) {
            // The document libxml2 makes to hold entity declarations is not the context's to free.
            if (parserContext->myDoc != nullptr) {
                xmlFreeDoc(parserContext->myDoc);
                parserContext->myDoc = nullptr;
            }
            xmlFreeParserCtxt(parserContext);
        }
    }
    // libxml2 keeps the address of this object as user data, so a copy would own the same context
    // a second time while the callbacks went on using the first.
    SaxParseState(const SaxParseState&) = delete;
    SaxParseState& operator=(const SaxParseState&) = delete;

    bool cancelled() const { return cancelProxy.shouldCancel(); }
    // Mutes the rest of the parse when the handler's answer asks to stop.
    void deliver(bool goOn) {
        if (!goOn) {
            cancelProxy.cancel();
        }
    }

    kxIoDevice* device;                  // read by the input callback; null when pushed
    kxCancelInterfaceProxy cancelProxy;  // own stop flag; the caller's interface as source
    XmlSaxParserHandler* handler;        // borrowed
    std::vector<XmlSaxParserHandler::Attribute> attributes;  // reused for every element
    int32_t skipDepth = 0;                                   // > 0 while a skipped element is open
    xmlSAXHandler saxHandler;                                // the entries below, everything else empty
    xmlParserCtxtPtr parserContext = nullptr;                // owned
};

namespace {

SaxParseState* stateOf(void* userData) { return static_cast<SaxParseState*>(userData); }

void onStartDocument(void* userData) {
    SaxParseState* s = stateOf(userData);
    if (s->cancelled()) return;
    s->deliver(s->handler->startDocument());
}

void onEndDocument(void* userData) {
    SaxParseState* s = stateOf(userData);
    if (s->cancelled()) return;
    s->deliver(s->handler->endDocument());
}

// Just the local name and the attributes go to the handler: svg:rect and rect look the same to it,
// and namespace declarations are not passed on.
void onStartElementNs(void* userData, const xmlChar* localName, const xmlChar*, const xmlChar*, int,
                      const xmlChar**, int attributeCount, int, const xmlChar** attributes) {
    SaxParseState* s = stateOf(userData);
    if (s->cancelled()) return;
    // Inside a skipped element, tags are only counted. If b is skipped and holds c, the depth is 1
    // after b's start, 2 after c's start, 1 after c's end and 0 after b's end, so the handler gets
    // no endElement for b.
    if (s->skipDepth > 0) {
        ++s->skipDepth;
        return;
    }
    s->attributes.clear();
    for (int i = 0; i < attributeCount; ++i) {
        const xmlChar* const* a = attributes + 5 * i;  // local name, prefix, URI, value, value end
        XmlSaxParserHandler::Attribute attribute;
        attribute.name = reinterpret_cast<const char*>(a[0]);
        if (a[1] != nullptr) {
            attribute.prefix = reinterpret_cast<const char*>(a[1]);
        }
        // The value has no terminator; its length is the distance between the two pointers. For
        // xlink:href="#a" the name is href, the prefix is xlink and the value is 2 bytes long.
        attribute.value =
            std::string_view(reinterpret_cast<const char*>(a[3]), static_cast<size_t>(a[4] - a[3]));
        s->attributes.push_back(attribute);
    }
    const int32_t code = s->handler->startElement(reinterpret_cast<const char*>(localName), s->attributes);
    // libxml2's attribute memory is valid only during the callback, so nothing is kept; the
    // emptied vector retains its capacity for the next element.
    s->attributes.clear();
    if (code == XmlSaxParserHandler::SkipElement) {
        s->skipDepth = 1;
    } else if (code != XmlSaxParserHandler::Continue) {
        s->cancelProxy.cancel();
    }
}

void onEndElementNs(void* userData, const xmlChar* localName, const xmlChar*, const xmlChar*) {
    SaxParseState* s = stateOf(userData);
    if (s->cancelled()) return;
    if (s->skipDepth > 0) {
        --s->skipDepth;
        return;
    }
    s->deliver(s->handler->endElement(reinterpret_cast<const char*>(localName)));
}

void onCharacters(void* userData, const xmlChar* text, int length) {
    SaxParseState* s = stateOf(userData);
    if (s->cancelled()) return;
    s->deliver(s->handler->characters(reinterpret_cast<const char*>(text), length));
}

void reportFormatted(void* userData, int32_t severity, const char* format, va_list args) {
    SaxParseState* s = stateOf(userData);
    if (s->cancelled()) return;
    std::string text;
    va_list measure;
    // Formatting runs twice, first to measure and then to write, and a va_list can be walked only
    // once, so each pass gets its own copy.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 1) {
        text = "Failed to format error string.";
    } else {
        // Room for the terminator is taken from the text: libxml2's trailing line feed goes.
        text.assign(static_cast<size_t>(length), '\0');
        va_list second;
        va_copy(second, args);
        // At most length - 1 characters and a zero are written. A message of 4 characters, bad
        // plus a line feed, leaves bad and one zero, which the loop below strips.
        std::vsnprintf(&text[0], static_cast<size_t>(length), format, second);
        va_end(second);
        while (!text.empty() && text.back() == '\0') {
            text.pop_back();
        }
    }
    s->deliver(s->handler->reportError(text, severity));
}

void onWarning(void* userData, const char* format, ...) {
    va_list args;
    va_start(args, format);
    reportFormatted(userData, 4, format, args);
    va_end(args);
}

void onError(void* userData, const char* format, ...) {
    va_list args;
    va_start(args, format);
    reportFormatted(userData, 5, format, args);
    va_end(args);
}

void onStructuredError(void* userData, xmlErrorPtr error) {
    SaxParseState* s = stateOf(userData);
    if (s->cancelled() || error == nullptr) return;
    std::string text = "XML parsing error (" + std::to_string(error->code) + ") ";
    if (error->message != nullptr) {
        text += error->message;
        for (const char* extra : {error->str1, error->str2, error->str3}) {
            if (extra != nullptr) {
                text += ", ";
                text += extra;
            }
        }
        if (error->line >= 0) {
            text += ", line " + std::to_string(error->line);
        }
        if (error->int2 != 0) {
            text += ", column " + std::to_string(error->int2);
        }
    }
    s->deliver(s->handler->reportError(text, error->level == XML_ERR_WARNING ? 4 : 5));
}

// Internal entities declared in the document (libxml2 keeps them in its document's internal subset)
// and the predefined ones; an external entity is not found, so it is never loaded.
xmlEntityPtr onGetEntity(void* userData, const xmlChar* name) {
    SaxParseState* s = stateOf(userData);
    if (xmlEntityPtr predefined = xmlGetPredefinedEntity(name)) return predefined;
    xmlParserCtxtPtr context = s->parserContext;
    if (context == nullptr || context->myDoc == nullptr) return nullptr;
    xmlEntityPtr entity = xmlGetDocEntity(context->myDoc, name);
    return entity != nullptr && entity->etype == XML_INTERNAL_GENERAL_ENTITY ? entity : nullptr;
}

int readFromDevice(void* context, char* buffer, int length) {
    SaxParseState* s = stateOf(context);
    // To libxml2, -1 is a read failure and 0 the end of input. Answering -1 after a stop ends a
    // pulled parse early instead of reading the device to its end.
    if (s->cancelled() || s->device == nullptr || length < 0) {
        return -1;
    }
    const size_t got = s->device->readBytes(buffer, static_cast<size_t>(length));
    if (s->device->hasDeviceError() || got > static_cast<size_t>(length)) {
        return -1;
    }
    return static_cast<int>(got);
}

}  // namespace

// Entries left null make libxml2 pass over those events, comments for example, though CDATA
// sections still arrive through characters when no cdataBlock is set.
SaxParseState::SaxParseState(kxIoDevice* source, const kxCancelInterface* cancel, XmlSaxParserHandler* h)
    : device(source), cancelProxy(nullptr, cancel), handler(h), saxHandler() {
    attributes.reserve(32);
    // The magic number switches libxml2 to its SAX2 callbacks; without it startElementNs,
    // endElementNs and serror would not be called.
    saxHandler.initialized = XML_SAX2_MAGIC;
    saxHandler.startDocument = onStartDocument;
    saxHandler.endDocument = onEndDocument;
    saxHandler.startElementNs = onStartElementNs;
    saxHandler.endElementNs = onEndElementNs;
    saxHandler.characters = onCharacters;
    saxHandler.warning = onWarning;
    saxHandler.error = onError;
    saxHandler.fatalError = onError;
    saxHandler.serror = onStructuredError;
    saxHandler.getEntity = onGetEntity;
}

bool ParseXmlStream(kxIoDevice& source, XmlSaxParserHandler& handler, const kxCancelInterface* cancel) {
    SaxParseState state(&source, cancel, &handler);
    state.parserContext = xmlCreateIOParserCtxt(&state.saxHandler, &state, readFromDevice, nullptr, &state,
                                                XML_CHAR_ENCODING_UTF8);
    if (state.parserContext == nullptr) {
        handler.reportError(kNoContext, 5);
        return false;
    }
    xmlDocPtr document = xmlCtxtReadIO(state.parserContext, readFromDevice, nullptr, &state, nullptr, "UTF-8",
                                       kStreamParseOptions);
    // Recovery mode can return a document for broken input too, so the pointer is only freed here
    // and the verdict is taken from wellFormed.
    if (document != nullptr) {
        xmlFreeDoc(document);
    }
    // Checked before wellFormed, because a stopped parse can look like broken input; whoever
    // stopped it gets false without a further error report.
    if (state.cancelled()) {
        return false;
    }
    if (state.parserContext->wellFormed) {
        return true;
    }
    handler.reportError(kMalformed, 5);
    return false;
}

bool ParseXmlString(const char* data, uint64_t size, XmlSaxParserHandler& handler,
                    const kxCancelInterface* cancel) {
    kxIoDeviceByteContainerReadOnly device(data, static_cast<size_t>(size));
    return ParseXmlStream(device, handler, cancel);
}

XmlStreamSaxParserDevice::XmlStreamSaxParserDevice(XmlSaxParserHandler& h) : kxIoDevice(Write), handler(&h) {}

XmlStreamSaxParserDevice::~XmlStreamSaxParserDevice() { clearInternalParser(); }

size_t XmlStreamSaxParserDevice::readBytes(char*, size_t) {
    const char* const message = "XmlStreamSaxParserDevice::readBytes is not implemented";
    setInError(message);
    handler->reportError(message, 5);
    return 0;
}

bool XmlStreamSaxParserDevice::atEnd() const {
    KX_LOG_CRITICAL(nullptr) << "XmlStreamSaxParserDevice::atEnd is not implemented";
    return true;
}

size_t XmlStreamSaxParserDevice::writeBytes(const char* data, size_t size) {
    if (status > Parsing) {
        return 0;
    }
    // libxml2 takes chunk sizes as int.
    if (size > static_cast<size_t>(INT32_MAX)) {
        // A chunk of 3 GiB would not fit the int casts below, so it is refused whole and the
        // device goes into error.
        const std::string message = "Xml parser chunk too large " + std::to_string(size);
        setInError(message);
        handler->reportError(message, 5);
        return 0;
    }
    if (parseState == nullptr) {
        if (!xmlHasFeature(XML_WITH_PUSH)) {
            const char* const message = "libxml2 was build without push support";
            setInError(message);
            handler->reportError(message, 5);
            return 0;
        }
        // Neither a device nor a cancel interface is passed, so only the handler's answers can
        // stop a pushed parse.
        parseState = new SaxParseState(nullptr, nullptr, handler);
        status = Parsing;
        // The first chunk is only buffered here and gets parsed with the next xmlParseChunk call.
        // That is why the options set afterwards still apply to it, and why its errors appear on a
        // later write or in finalizeXmlParsing.
        parseState->parserContext = xmlCreatePushParserCtxt(&parseState->saxHandler, parseState, data,
                                                            static_cast<int>(size), nullptr);
        if (parseState->parserContext != nullptr) {
            xmlCtxtUseOptions(parseState->parserContext, kPushParseOptions);
            return size;
        }
        setInError(kNoContext);
        handler->reportError(kNoContext, 5);
        return 0;
    }
    const int result = xmlParseChunk(parseState->parserContext, data, static_cast<int>(size), 0);
    if (result == 0) {
        return size;
    }
    const std::string message = "Xml parser return an error " + kxStringUtils::fromInt(result, 1);
    setInError(message);
    handler->reportError(message, 5);
    return 0;
}

bool XmlStreamSaxParserDevice::finalizeXmlParsing() {
    if (parseState != nullptr && status == Parsing) {
        // The empty chunk with the terminate flag tells libxml2 that nothing more follows; an
        // element left open, for instance, is only found now.
        const int result = xmlParseChunk(parseState->parserContext, nullptr, 0, 1);
        if (result != 0) {
            const std::string message = "Xml parser return an error " + kxStringUtils::fromInt(result, 1);
            setInError(message);
            handler->reportError(message, 5);
            return false;
        }
        if (parseState->parserContext->wellFormed) {
            // Success resets the device, so the next write starts a new document.
            clearInternalParser();
            return true;
        }
        setInError(kMalformed);
        handler->reportError(kMalformed, 5);
        return false;
    }
    // Reached when nothing was written since the last reset, which gives true, or after a failure,
    // which gives false while the device error is still set.
    return !hasDeviceError();
}

void XmlStreamSaxParserDevice::clearInternalParser() {
    delete parseState;
    parseState = nullptr;
    status = Idle;
    clearDeviceError();
}

void XmlStreamSaxParserDevice::setInError(const std::string& message) {
    setDeviceError(message);
    status = InError;
}

}  // namespace xml
}  // namespace kx
