/*
 * Feeds short documents to the SAX parser and compares the recorded event lines with expected
 * lists. RecordingHandler turns callbacks into strings and keeps error reports in a list of their
 * own, so a test can check events and errors separately. One shared document must give the same
 * events from memory, from a device and from pushed chunks of several sizes. The other tests cover
 * stop answers, cancelling, malformed input, nesting and entity limits, and the push device's
 * states, where a failed device takes bytes again only after clearInternalParser.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "kxXmlSaxParser.h"

namespace {

using kx::xml::XmlSaxParserHandler;

// Records every event as one text line; consecutive character data is merged into one line.
class RecordingHandler : public XmlSaxParserHandler {
public:
    // The line is recorded before the answer is given, so a refused start still leaves
    // "start-document" in events.
    bool startDocument() override {
        add("start-document");
        return startDocumentAnswer;
    }
    bool endDocument() override {
        add("end-document");
        return true;
    }
    // Builds one line per element without a closing '>', for example "<item [x|id=7] [|name=a&b]":
    // the prefix stands before the bar and is empty when there is none. The attribute views are
    // copied into the line because they die when this call returns.
    int32_t startElement(const char* name, const std::vector<Attribute>& attributes) override {
        std::string line = std::string("<") + name;
        for (const Attribute& a : attributes) {
            line +=
                " [" + std::string(a.prefix) + "|" + std::string(a.name) + "=" + std::string(a.value) + "]";
        }
        add(line);
        // The answer depends on the local name alone, so one entry covers every element of that
        // name, at whatever depth.
        auto it = startCodes.find(name);
        return it == startCodes.end() ? 0 : it->second;
    }
    bool endElement(const char* name) override {
        add(std::string("</") + name);
        return true;
    }
    // The parser may deliver one run of text in several pieces, and where it splits depends on the
    // chunk size. Joining the pieces makes the event lists of different runs comparable: the CDATA
    // part "cdata " and the text "two <3" end up as "text:cdata two <3".
    bool characters(const char* text, int32_t length) override {
        const std::string piece(text, static_cast<size_t>(length));
        // The prefix test cannot hit another kind of line, since element lines begin with '<' and
        // document lines with "start-" or "end-". The empty check has to come first because back()
        // on an empty vector is undefined.
        if (!events.empty() && events.back().rfind("text:", 0) == 0) {
            events.back() += piece;
        } else {
            add("text:" + piece);
        }
        return true;
    }
    // Stored as severity, space, message, for example "5 Malformed ...". Answering true lets the
    // parse go on after an error.
    bool reportError(const std::string& message, int32_t severity) override {
        errors.push_back(std::to_string(severity) + " " + message);
        return true;
    }

    void add(const std::string& line) { events.push_back(line); }

    std::vector<std::string> events;
    std::vector<std::string> errors;
    // Local name to the answer startElement gives; names not listed get 0, go on.
    std::map<std::string, int32_t> startCodes;
    // Set to false to ask for a stop at the very first event.
    bool startDocumentAnswer = true;
};

// Packs the special cases into one document: prefixed names, namespace declarations, an entity in
// an attribute, an element to skip that contains an "item" like those outside it, CDATA directly
// followed by text, and a two-byte UTF-8 character that byte-wise pushing cuts in half.
const std::string kDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<b:bom xmlns:b=\"urn:bom\" xmlns:x=\"urn:x\" version=\"2\">"
    "<item x:id=\"7\" name=\"a&amp;b\">one</item>"
    "<skip><item name=\"hidden\">inner<deep/></item></skip>"
    "<item name=\"\xC3\xA9\"><![CDATA[cdata ]]>two &lt;3</item>"
    "</b:bom>";

// Holds only for a handler that answers 1 for "skip". That element's own start is listed, but its
// end and the starts and ends of its descendants are not, while its text "inner" still arrives.
// The b: prefix and both xmlns declarations are gone too.
const std::vector<std::string> kExpectedEvents = {
    "start-document",
    "<bom [|version=2]",
    // Attribute values arrive as the text they stand for.
    "<item [x|id=7] [|name=a&b]",
    "text:one",
    "</item",
    "<skip",
    "text:inner",
    "<item [|name=\xC3\xA9]",
    "text:cdata two <3",
    "</item",
    "</bom",
    "end-document",
};

// Each parse needs a new handler, because events pile up and are not reset between documents.
RecordingHandler skippingHandler() {
    RecordingHandler handler;
    handler.startCodes["skip"] = 1;
    return handler;
}

TEST(XmlSaxTest, PullParsingOfStringAndDevice) {
    RecordingHandler fromString = skippingHandler();
    EXPECT_TRUE(kx::xml::ParseXmlString(kDocument.data(), kDocument.size(), fromString, nullptr));
    EXPECT_EQ(fromString.events, kExpectedEvents);
    EXPECT_TRUE(fromString.errors.empty());

    RecordingHandler fromDevice = skippingHandler();
    kx::kxIoDeviceByteContainerReadOnly device(kDocument.data(), kDocument.size());
    EXPECT_TRUE(kx::xml::ParseXmlStream(device, fromDevice, nullptr));
    EXPECT_EQ(fromDevice.events, kExpectedEvents);
}

TEST(XmlSaxTest, PushParsingWholeAndByteByByteGiveTheSameEvents) {
    // The sizes are spelled size_t(1) and size_t(7) because a braced list in a range-for must have
    // a single element type. Chunks of 7 bytes cut through tags and entity references at changing
    // places.
    for (size_t chunk : {kDocument.size(), size_t(1), size_t(7)}) {
        RecordingHandler handler = skippingHandler();
        kx::xml::XmlStreamSaxParserDevice device(handler);
        for (size_t pos = 0; pos < kDocument.size(); pos += chunk) {
            // The last chunk may be shorter than the others; without the minimum the write would
            // run past the end of kDocument.
            const size_t n = std::min(chunk, kDocument.size() - pos);
            ASSERT_EQ(device.writeBytes(kDocument.data() + pos, n), n) << "chunk " << chunk << " at " << pos;
        }
        EXPECT_TRUE(device.finalizeXmlParsing());
        EXPECT_EQ(device.getStatus(), kx::xml::XmlStreamSaxParserDevice::Idle);
        EXPECT_EQ(handler.events, kExpectedEvents) << "chunk " << chunk;
        EXPECT_TRUE(handler.errors.empty());
    }
}

// Finalizing an unused device succeeds and sends no event, so the list holds just the two rounds
// of four lines each. The second round works without clearInternalParser because a successful
// finalize leaves the device idle.
TEST(XmlSaxTest, PushDeviceStartsANewDocumentAfterFinalizing) {
    RecordingHandler handler;
    kx::xml::XmlStreamSaxParserDevice device(handler);
    EXPECT_TRUE(device.finalizeXmlParsing());  // never written to
    const std::string doc = "<a/>";
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(device.writeBytes(doc.data(), doc.size()), doc.size());
        EXPECT_TRUE(device.finalizeXmlParsing());
    }
    EXPECT_EQ(handler.events, (std::vector<std::string>{"start-document", "<a", "</a", "end-document",
                                                        "start-document", "<a", "</a", "end-document"}));
}

TEST(XmlSaxTest, MalformedDocumentReportsLineAndColumn) {
    const std::string doc = "<a>\n<b>\n</a>";
    RecordingHandler handler;
    EXPECT_FALSE(kx::xml::ParseXmlString(doc.data(), doc.size(), handler, nullptr));
    ASSERT_GE(handler.errors.size(), 2u);
    EXPECT_EQ(handler.errors.front().rfind("5 XML parsing error (76) ", 0), 0u) << handler.errors.front();
    EXPECT_NE(handler.errors.front().find(", line 3, column "), std::string::npos) << handler.errors.front();
    EXPECT_EQ(handler.errors.back(), "5 Malformed  to initialize xml parsing context");
}

TEST(XmlSaxTest, MalformedPushedDocumentPutsTheDeviceInError) {
    const std::string doc = "<a><b></a>";
    RecordingHandler handler;
    kx::xml::XmlStreamSaxParserDevice device(handler);
    size_t taken = 0;
    // Pushing single bytes shows when the device gives up: from the failing write on, each call
    // returns 0, so the sum stays below the 10 bytes of doc.
    for (char c : doc) {
        taken += device.writeBytes(&c, 1);
    }
    EXPECT_LT(taken, doc.size());
    EXPECT_EQ(device.getStatus(), kx::xml::XmlStreamSaxParserDevice::InError);
    EXPECT_TRUE(device.hasDeviceError());
    EXPECT_EQ(device.getDeviceErrorMsg().rfind("Xml parser return an error ", 0), 0u);
    EXPECT_EQ(handler.errors.back(), "5 " + device.getDeviceErrorMsg());
    // The error sticks: neither this write nor the finalize below resets it. Only
    // clearInternalParser makes the device usable again, and the same handler then serves the new
    // document.
    EXPECT_EQ(device.writeBytes("x", 1), 0u);
    EXPECT_FALSE(device.finalizeXmlParsing());
    device.clearInternalParser();
    EXPECT_FALSE(device.hasDeviceError());
    EXPECT_EQ(device.writeBytes("<c/>", 4), 4u);
    EXPECT_TRUE(device.finalizeXmlParsing());
}

// Six bytes that could still become a valid document are accepted. Only finalize tells the parser
// that nothing follows, and then a and b are left unclosed.
TEST(XmlSaxTest, UnfinishedPushedDocumentFailsOnFinalize) {
    RecordingHandler handler;
    kx::xml::XmlStreamSaxParserDevice device(handler);
    EXPECT_EQ(device.writeBytes("<a><b>", 6), 6u);
    EXPECT_FALSE(device.finalizeXmlParsing());
    EXPECT_TRUE(device.hasDeviceError());
}

// The document is well formed, so the false results come from the stop alone, and a refused start
// is not reported as an error. Code 2 is neither 0 nor 1 and therefore stops: "<b" is still
// recorded, but no end of b, no c and no "end-document" follow.
TEST(XmlSaxTest, StopRequestsMuteTheRestOfTheParse) {
    const std::string doc = "<a><b/><c/></a>";
    RecordingHandler refuseStart;
    refuseStart.startDocumentAnswer = false;
    EXPECT_FALSE(kx::xml::ParseXmlString(doc.data(), doc.size(), refuseStart, nullptr));
    EXPECT_EQ(refuseStart.events, (std::vector<std::string>{"start-document"}));
    EXPECT_TRUE(refuseStart.errors.empty());

    RecordingHandler stopAtB;
    stopAtB.startCodes["b"] = 2;
    EXPECT_FALSE(kx::xml::ParseXmlString(doc.data(), doc.size(), stopAtB, nullptr));
    EXPECT_EQ(stopAtB.events, (std::vector<std::string>{"start-document", "<a", "<b"}));
}

// The same document and stop answer as in pull mode, with a different outcome: the device keeps
// taking bytes and finalize answers true, because only the events are silenced.
TEST(XmlSaxTest, StopInPushModeOnlyMutesEvents) {
    const std::string doc = "<a><b/><c/></a>";
    RecordingHandler handler;
    handler.startCodes["b"] = 2;
    kx::xml::XmlStreamSaxParserDevice device(handler);
    for (char c : doc) {
        EXPECT_EQ(device.writeBytes(&c, 1), 1u);
    }
    EXPECT_TRUE(device.finalizeXmlParsing());
    EXPECT_EQ(handler.events, (std::vector<std::string>{"start-document", "<a", "<b"}));
}

// Asks for cancellation from the first poll on, so the parse is cancelled before it begins.
struct AlwaysCancel : kx::kxCancelInterface {
    bool shouldCancel() const override { return true; }
    void cancel() override {}
};

// Cancelling shows only in the false result; not even startDocument is called, and no error is
// reported.
TEST(XmlSaxTest, CancelledBeforeParsingSeesNoEvent) {
    const std::string doc = "<a/>";
    RecordingHandler handler;
    AlwaysCancel cancel;
    EXPECT_FALSE(kx::xml::ParseXmlString(doc.data(), doc.size(), handler, &cancel));
    EXPECT_TRUE(handler.events.empty());
    EXPECT_TRUE(handler.errors.empty());
}

TEST(XmlSaxTest, DeepNestingStaysLimited) {
    // Without the huge-document option libxml2 refuses nesting deeper than 256 levels.
    std::string doc;
    // All 300 elements are closed again, so the document is well formed and the depth is the only
    // reason to fail.
    for (int i = 0; i < 300; ++i) doc += "<e>";
    for (int i = 0; i < 300; ++i) doc += "</e>";
    RecordingHandler handler;
    EXPECT_FALSE(kx::xml::ParseXmlString(doc.data(), doc.size(), handler, nullptr));
    EXPECT_EQ(handler.errors.back(), "5 Malformed  to initialize xml parsing context");
}

// A refused read puts the device in error like a failed parse does, so the valid document written
// afterwards is turned away.
TEST(XmlSaxTest, ReadingThePushDeviceIsRefused) {
    RecordingHandler handler;
    kx::xml::XmlStreamSaxParserDevice device(handler);
    char buffer[4];
    EXPECT_EQ(device.readBytes(buffer, sizeof buffer), 0u);
    EXPECT_TRUE(device.hasDeviceError());
    EXPECT_EQ(handler.errors,
              (std::vector<std::string>{"5 XmlStreamSaxParserDevice::readBytes is not implemented"}));
    EXPECT_EQ(device.writeBytes("<a/>", 4), 0u);
}

// The events of text parsed by pull and by push in chunks of one byte, which must agree; ok is the
// result of both.
std::vector<std::string> eventsOfBothModes(const std::string& text, bool& ok,
                                           std::vector<std::string>& errors) {
    RecordingHandler pulled;
    const bool pullOk = kx::xml::ParseXmlString(text.data(), text.size(), pulled, nullptr);
    RecordingHandler pushed;
    kx::xml::XmlStreamSaxParserDevice device(pushed);
    bool pushOk = true;
    for (size_t pos = 0; pos < text.size() && pushOk; ++pos)
        pushOk = device.writeBytes(text.data() + pos, 1) == 1;
    // Finalize stands before the && so that it runs even when a byte was refused.
    pushOk = device.finalizeXmlParsing() && pushOk;
    EXPECT_EQ(pulled.events, pushed.events) << text;
    EXPECT_EQ(pullOk, pushOk) << text;
    ok = pullOk;
    errors = pulled.errors;
    return pulled.events;
}

// Internal entities are honoured in text and attribute values, in both modes, with the document
// libxml2 makes for their declarations released (a leak shows under the sanitizers).
TEST(XmlSaxTest, InternalEntitiesAreHonouredInBothModes) {
    // Character references in a declaration are replaced when it is read, so e holds "x&#38;y",
    // and using it gives "x&y". The value of m contains markup, so its reference in the content
    // produces real events for element b.
    const std::string text =
        "<!DOCTYPE r [<!ENTITY e \"x&#38;#38;y\"><!ENTITY m \"<b>in</b>\">]>"
        "<r a=\"&e;|&amp;|&lt;&#x41;\">&e;&m;</r>";
    bool ok = false;
    std::vector<std::string> errors;
    const std::vector<std::string> events = eventsOfBothModes(text, ok, errors);
    EXPECT_TRUE(ok);
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(events, (std::vector<std::string>{"start-document", "<r [|a=x&y|&|<A]", "text:x&y", "<b",
                                                "text:in", "</b", "</r", "end-document"}));
}

// An external entity is never loaded: its reference is an error and its content never arrives.
TEST(XmlSaxTest, ExternalEntitiesStayUnloaded) {
    // The file really exists and is readable, so a parser that did load it would show its content
    // in the events.
    const kxtest::TempFolder tmp("kx_xml");
    const std::string path = tmp.path("external_entity.txt");
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("SECRET", file);
    std::fclose(file);
    // Four ways to name the file: an entity used in text, one used in an attribute value, a
    // parameter entity, and an external DTD subset.
    for (const std::string& text : {"<!DOCTYPE r [<!ENTITY x SYSTEM \"" + path + "\">]><r>&x;</r>",
                                    "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + path + "\">]><r a=\"&x;\"/>",
                                    "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + path + "\"> %p;]><r/>",
                                    "<!DOCTYPE r SYSTEM \"" + path + "\"><r/>"}) {
        RecordingHandler pulled;
        // The result is ignored here and in the push run below, since only the absence of the
        // file's content matters.
        kx::xml::ParseXmlString(text.data(), text.size(), pulled, nullptr);
        for (const std::string& event : pulled.events)
            EXPECT_EQ(event.find("SECRET"), std::string::npos) << text;
        RecordingHandler pushed;
        kx::xml::XmlStreamSaxParserDevice device(pushed);
        device.writeBytes(text.data(), text.size());
        device.finalizeXmlParsing();
        for (const std::string& event : pushed.events)
            EXPECT_EQ(event.find("SECRET"), std::string::npos) << text;
    }
}

// Exponential entity expansion stops at libxml2's limits, quickly and with an error.
TEST(XmlSaxTest, EntityExpansionStaysBounded) {
    std::string text = "<!DOCTYPE r [<!ENTITY a0 \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\">";
    // Each entity refers four times to the one before it, so a1 stands for 4 copies of a0, a2 for
    // 16, and a29 for 4^29, about 2.9e17, from a very short document.
    for (int i = 1; i < 30; ++i) {
        const std::string previous = "&a" + std::to_string(i - 1) + ";";
        text += "<!ENTITY a" + std::to_string(i) + " \"" + previous + previous + previous + previous + "\">";
    }
    text += "]><r>&a29;</r>";
    RecordingHandler handler;
    EXPECT_FALSE(kx::xml::ParseXmlString(text.data(), text.size(), handler, nullptr));
    size_t characters = 0;
    for (const std::string& event : handler.events) characters += event.size();
    // The bound is 100 MiB. The sum also counts element lines and the "text:" prefix, so it is
    // never less than the text delivered.
    EXPECT_LT(characters, size_t(100) << 20);
    EXPECT_FALSE(handler.errors.empty());
}

}  // namespace
