// Multipart bodies: the builder's exact bytes, the SAX parser over any split of the input, broken
// bodies, and both against the directory double (a streamed 100 MiB upload, a parsed answer).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "base/kxIoDeviceByteContainer.h"
#include "gravik/kxJson2Variant.h"
#include "kxOpenSSL/kxSha256.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "kxTestPeer.h"
#include "wendrel/HttpHelpers.h"
#include "wendrel/MultiPartBuilder.h"
#include "wendrel/MultiPartSaxParser.h"

namespace {

using kx::http::HttpHeaders;
using kx::http::MultiPartBuilder;
using kx::http::MultiPartSaxParser;

// Drains a device in small blocks. The default of 7 bytes is shorter than the builder's delimiter
// and header lines, so the builder has to stop and resume in the middle of them. On a device error
// the bytes read so far are returned, so callers that care must check good() afterwards.
std::string readAll(kx::kxIoDevice& device, size_t block = 7) {
    std::string out;
    std::vector<char> buffer(block);
    while (!device.atEnd() && device.good()) {
        const size_t got = device.readBytes(buffer.data(), buffer.size());
        out.append(buffer.data(), got);
        // A read of zero bytes ends the loop even if the device reports neither its end nor an
        // error, so a stalled device can't hang the test.
        if (got == 0) break;
    }
    return out;
}

HttpHeaders headers(std::initializer_list<std::pair<const char*, const char*>> list) {
    HttpHeaders out;
    // Adding instead of setting keeps repeated names: two Digest items become two values of one
    // header, not the last one alone.
    for (const auto& item : list) out.addHeaderValue(item.first, item.second);
    return out;
}

// hasFileName tells a missing filename from filename="", which both leave fileName empty. Header
// names are stored in lower case so that parts compare equal whatever case the body used.
struct ParsedPart {
    std::string name, fileName, data;
    bool hasFileName = false;
    std::map<std::string, std::vector<std::string>> headers;
    bool operator==(const ParsedPart& other) const {
        return name == other.name && fileName == other.fileName && data == other.data &&
               hasFileName == other.hasFileName && headers == other.headers;
    }
};

// Collects every part; refuses the part named refuseAt (when not empty).
class Collector : public MultiPartSaxParser {
public:
    // An empty refuseAt means that no part is refused, so a part without a name can't be singled
    // out. The buffer belongs to the caller, which lets tests inspect how large it grew.
    Collector(const HttpHeaders& answer, std::vector<char>& buffer, std::string refuseAt = std::string())
        : MultiPartSaxParser(answer, buffer), mRefuseAt(std::move(refuseAt)) {}
    std::vector<ParsedPart> parts;
    int begins = 0, ends = 0;

protected:
    bool onPartBegin() override {
        ++begins;
        ParsedPart part;
        part.name = getPartName();
        part.fileName = getPartFileName();
        part.hasFileName = hasPartFileName();
        for (const HttpHeaders::Entry& entry : getPartHeaders().getEntries()) {
            std::string lower = entry.name;
            // The cast to unsigned char is needed because std::tolower is undefined for negative
            // values other than EOF, and plain char may be signed.
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            part.headers[lower] = entry.values;
        }
        // The part is stored before the refusal is decided, so a refused part still appears in
        // parts and in begins, but without data.
        parts.push_back(part);
        return mRefuseAt.empty() || part.name != mRefuseAt;
    }
    bool onPartData(const char* data, size_t size) override {
        // A part's data can arrive in several calls. They are joined on the last entry, which
        // relies on onPartBegin having pushed one first.
        parts.back().data.append(data, size);
        return true;
    }
    bool onPartEnd() override {
        ++ends;
        return true;
    }

private:
    std::string mRefuseAt;
};

HttpHeaders answerOf(const std::string& contentType) {
    HttpHeaders answer;
    answer.setHeaderValue("Content-Type", contentType);
    return answer;
}

// Feeds body in pieces whose sizes come from the generator (1 to maxPiece bytes).
bool feed(MultiPartSaxParser& parser, const std::string& body, std::mt19937& random, size_t maxPiece) {
    std::uniform_int_distribution<size_t> pieces(1, maxPiece);
    size_t pos = 0;
    while (pos < body.size()) {
        // The last piece is cut to what is left: with 2 bytes remaining and a draw of 5, n is 2.
        const size_t n = std::min(pieces(random), body.size() - pos);
        // A count below n means the parser has stopped with an error, so feeding ends and the
        // caller can print the device error.
        if (parser.writeBytes(body.data() + pos, n) != n) return false;
        pos += n;
    }
    return true;
}

TEST(MultiPartBuilder, WritesTheExactBody) {
    MultiPartBuilder builder("BOUNDARY");
    EXPECT_EQ(builder.generateContentTypeHeaderValueWithBoundary("form-data"),
              "multipart/form-data; boundary=BOUNDARY");
    // A null file name leaves the filename parameter out, while the empty one given to the third
    // part below is written as filename="". The expected body shows both forms.
    ASSERT_TRUE(builder.queueSrcBuffer(
        "{\"a\":1}", 7, "jobresultinfo", nullptr,
        headers({{"Content-Type", "application/json; charset=utf-8"}, {"x-perlanth-data-length", "7"}})));
    std::string device = "DEV";
    // The wrapper works on the string by reference and the builder takes the wrapper by reference.
    // Both must stay alive for the first read and for the second one after rewind().
    kx::kxIoDeviceByteContainer<std::string> source(device);
    ASSERT_TRUE(builder.queueSrcDevice(source, "say \"hi\"", "a\\b.bin",
                                       headers({{"Digest", "md5=x"}, {"Digest", "sha256=y"}})));
    ASSERT_TRUE(builder.queueSrcText("", "empty", "", HttpHeaders()));
    uint64_t size = 0;
    // The size is asked for before anything is read, so it has to be computed from the queued
    // parts. It is compared with the real body length further down.
    ASSERT_TRUE(builder.getTotalSize(size));
    const std::string body = readAll(builder);
    EXPECT_EQ(body,
              "--BOUNDARY\r\n"
              "Content-Disposition: form-data; name=\"jobresultinfo\"\r\n"
              "Content-Type: application/json; charset=utf-8\r\n"
              "x-perlanth-data-length: 7\r\n"
              "\r\n"
              "{\"a\":1}\r\n"
              "--BOUNDARY\r\n"
              "Content-Disposition: form-data; name=\"say \\\"hi\\\"\"; filename=\"a\\\\b.bin\"\r\n"
              "Digest: md5=x\r\n"
              "Digest: sha256=y\r\n"
              "\r\n"
              "DEV\r\n"
              "--BOUNDARY\r\n"
              "Content-Disposition: form-data; name=\"empty\"; filename=\"\"\r\n"
              "\r\n"
              "\r\n"
              "--BOUNDARY--\r\n");
    EXPECT_EQ(size, body.size());
    EXPECT_TRUE(builder.atEnd());
    // Rewound, it produces the same bytes again.
    ASSERT_TRUE(builder.rewind());
    // Reading in blocks of 4096 instead of 7 also shows that the bytes don't depend on the block
    // size.
    EXPECT_EQ(readAll(builder, 4096), body);
    // No part: the closing line alone.
    MultiPartBuilder none("B");
    // Even with no parts the closing line is written, so a parser can tell an empty body from a
    // truncated one.
    EXPECT_EQ(readAll(none), "--B--\r\n");
}

TEST(MultiPartBuilder, RefusesWhatWouldBreakTheBody) {
    struct Case {
        const char* name;
        const char* header;
        const char* value;
        const char* partName;
    };
    // Each case would change how the body is split into lines or headers. The last one would end
    // the Content-Disposition line inside the name and start a header line of its own.
    const Case cases[] = {
        {"line break in a value", "X", "a\r\nb", "p"},
        {"colon in a header name", "X:Y", "v", "p"},
        {"line break in a part name", "X", "v", "p\r\nX-Injected: 1"},
    };
    for (const Case& c : cases) {
        MultiPartBuilder builder("B");
        EXPECT_FALSE(builder.queueSrcText("x", c.partName, nullptr, headers({{c.header, c.value}})))
            << c.name;
        // One refused part puts the whole builder into the error state. It then gives out no
        // bytes, so a body lacking that part can't be sent by mistake.
        EXPECT_FALSE(builder.good()) << c.name;
        char byte = 0;
        EXPECT_EQ(builder.readBytes(&byte, 1), 0u) << c.name;
    }
    // The boundary is checked in the constructor. A double quote in it would end a quoted boundary
    // parameter in the Content-Type header too early.
    MultiPartBuilder badBoundary("has\"quote");
    EXPECT_FALSE(badBoundary.good());
    const kxtest::TempFolder tmp("kxmp");
    const std::string& folder = tmp.path();
    const std::string absent = std::string(folder) + "/missing/file";
    MultiPartBuilder missing;
    // A file that can't be found is reported when it is queued, not when the body is read, and the
    // message names the path.
    EXPECT_FALSE(missing.queueSrcFileUtf8("f", absent, HttpHeaders()));
    EXPECT_NE(missing.getDeviceErrorMsg().find(absent), std::string::npos);
    // A random boundary is different every time.
    EXPECT_NE(MultiPartBuilder().getBoundary(), MultiPartBuilder().getBoundary());
}

TEST(MultiPartBuilder, FilePartsAreReadWhenSentAndMustKeepTheirSize) {
    const kxtest::TempFolder tmp("kxmp");
    const std::string& folder = tmp.path();
    const std::string path = std::string(folder) + "/part.bin";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the builder looks at it.
    std::ofstream(path, std::ios::binary) << "0123456789";
    MultiPartBuilder builder("B");
    ASSERT_TRUE(builder.queueSrcFileUtf8("file", path, HttpHeaders(), "part.bin"));
    EXPECT_EQ(readAll(builder),
              "--B\r\nContent-Disposition: form-data; name=\"file\"; "
              "filename=\"part.bin\"\r\n\r\n0123456789\r\n--B--\r\n");
    // Opening the file for output truncates it, so it shrinks from 10 bytes to 4 after the builder
    // has queued it.
    std::ofstream(path, std::ios::binary) << "0123";
    // Rewinding still succeeds; the changed size comes to light when the part is read again.
    ASSERT_TRUE(builder.rewind());
    // The returned bytes don't matter here. The read is needed to bring the builder to the point
    // where it notices the change.
    readAll(builder);
    EXPECT_FALSE(builder.good());
    EXPECT_NE(builder.getDeviceErrorMsg().find("changed size"), std::string::npos)
        << builder.getDeviceErrorMsg();
}

// Builds a four-part body with the builder and appends to expected what a parser should report for
// it. The parts cover plain text, a large block, empty data and data that resembles the delimiter.
// The caller's boundary shapes that last part: for "cut" its data is CR LF, "--cu", CR LF.
std::string sampleBody(const std::string& boundary, std::vector<ParsedPart>& expected) {
    MultiPartBuilder builder(boundary);
    std::string big(200000, '\0');
    // The block repeats CR, LF, '-', 'B'. Each repeat begins like a delimiter for three bytes and
    // then fails at the fourth, so the parser keeps meeting false starts through all 200000 bytes.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>("\r\n-B"[i % 4]);
    const struct {
        const char* name;
        const char* fileName;
        std::string data;
    } parts[] = {
        {"jobinfo", nullptr, "{\"type\":\"raster\"}"},
        {"jobdata", "AbC-_=", big},
        {"empty", nullptr, ""},
        {"crlf", "x.txt", "\r\n--" + boundary.substr(0, boundary.size() - 1) + "\r\n"},
    };
    for (const auto& part : parts) {
        HttpHeaders partHeaders = headers({{"Content-Type", "application/octet-stream"}});
        partHeaders.setHeaderValue("x-perlanth-data-length", std::to_string(part.data.size()));
        builder.queueSrcText(part.data, part.name, part.fileName, partHeaders);
        ParsedPart parsed;
        parsed.name = part.name;
        parsed.hasFileName = part.fileName != nullptr;
        // Building a std::string from a null pointer is undefined, hence the check; hasFileName
        // keeps the difference that is lost here.
        parsed.fileName = part.fileName != nullptr ? part.fileName : "";
        parsed.data = part.data;
        // The builder writes this header itself, so it has to be added to the expected set by
        // hand. The key is in lower case because Collector stores names that way.
        parsed.headers["content-disposition"] = {
            std::string("form-data; name=\"") + part.name + "\"" +
            (part.fileName ? std::string("; filename=\"") + part.fileName + "\"" : "")};
        parsed.headers["content-type"] = {"application/octet-stream"};
        parsed.headers["x-perlanth-data-length"] = {std::to_string(part.data.size())};
        expected.push_back(parsed);
    }
    return readAll(builder, 65536);
}

TEST(MultiPartSaxParser, YieldsTheSamePartsForAnySplitOfTheBody) {
    std::vector<ParsedPart> expected;
    const std::string body = sampleBody("zz-boundary-42", expected);
    // The boundary is quoted here although other tests give it bare, so both forms of the
    // parameter are exercised.
    const HttpHeaders answer = answerOf("multipart/form-data; boundary=\"zz-boundary-42\"");
    // The fixed seed lets a failing split be repeated.
    std::mt19937 random(20240611);
    for (const size_t maxPiece :
         {size_t(1), size_t(3), size_t(17), size_t(100), size_t(5000), size_t(300000)}) {
        // With pieces of at most one byte there is a single possible split, so one round is
        // enough; larger limits get 20 random splits.
        for (int round = 0; round < (maxPiece == 1 ? 1 : 20); ++round) {
            std::vector<char> buffer;
            Collector parser(answer, buffer);
            ASSERT_TRUE(feed(parser, body, random, maxPiece)) << parser.getDeviceErrorMsg();
            EXPECT_TRUE(parser.isAllDataConsumed()) << maxPiece;
            // The parts are compared as a whole: names, file names, data and headers, in the order
            // in which they arrived.
            EXPECT_TRUE(parser.parts == expected) << "pieces up to " << maxPiece;
            EXPECT_EQ(parser.begins, 4);
            EXPECT_EQ(parser.ends, 4);
            // The bound depends on the parser's slice size and not on the input. The body is over
            // 200000 bytes long and pieces can be up to 300000, so this fails if whole pieces or
            // parts pile up in the buffer.
            EXPECT_LE(buffer.capacity(), 2 * MultiPartSaxParser::kSliceBytes + 1024);
        }
    }
}

TEST(MultiPartSaxParser, AcceptsPreambleEpiloguePaddingAndFoldedHeaders) {
    // The first part has blanks after its delimiter and a header folded over two lines. The second
    // has no headers, so an empty line follows its delimiter directly. Text before the first
    // delimiter and after the closing one must not produce a part.
    const std::string body =
        "This is the preamble.\r\n"
        "--b \t\r\n"
        "content-disposition: form-data;\r\n"
        "  name=\"folded\"\r\n"
        "X-Empty:\r\n"
        "\r\n"
        "data\r\n"
        "--b\r\n"
        "\r\n"
        "no headers\r\n"
        "--b--  trailing text\r\n"
        "epilogue";
    const HttpHeaders mixed = answerOf("multipart/mixed; boundary=b");
    std::vector<char> buffer;
    Collector parser(mixed, buffer);
    // The count covers the preamble and epilogue too: skipped bytes are still reported as written,
    // or the caller would take them for a failed write.
    ASSERT_EQ(parser.writeBytes(body.data(), body.size()), body.size()) << parser.getDeviceErrorMsg();
    EXPECT_TRUE(parser.isAllDataConsumed());
    ASSERT_EQ(parser.parts.size(), 2u);
    EXPECT_EQ(parser.parts[0].name, "folded");
    EXPECT_EQ(parser.parts[0].data, "data");
    // A header with nothing after the colon yields one empty value, which differs from having no
    // value.
    EXPECT_EQ(parser.parts[0].headers["x-empty"], std::vector<std::string>{""});
    // Without a Content-Disposition header the part has an empty name and is still delivered.
    EXPECT_EQ(parser.parts[1].name, "");
    EXPECT_EQ(parser.parts[1].data, "no headers");
    // A body without parts.
    const HttpHeaders form = answerOf("multipart/form-data; boundary=B");
    std::vector<char> again;
    Collector empty(form, again);
    const std::string closing = "--B--\r\n";
    // A closing delimiter at the very start is a valid, complete body with zero parts.
    EXPECT_EQ(empty.writeBytes(closing.data(), closing.size()), closing.size());
    EXPECT_TRUE(empty.isAllDataConsumed());
    EXPECT_TRUE(empty.parts.empty());
}

TEST(MultiPartSaxParser, ATruncatedBodyIsNeverComplete) {
    std::vector<ParsedPart> expected;
    const std::string body = sampleBody("cut", expected);
    const HttpHeaders answer = answerOf("multipart/form-data; boundary=cut");
    // Every length short of the closing delimiter, stepping through the big part.
    for (size_t length = 0; length < body.size();
         length += (length < 300 || length > body.size() - 300) ? 1 : 997) {
        std::vector<char> buffer;
        Collector parser(answer, buffer);
        // A body that stops early is no write error, because more bytes could still come. The
        // missing end shows in isAllDataConsumed(), which the caller has to check once the input
        // is over.
        EXPECT_EQ(parser.writeBytes(body.data(), length), length);
        EXPECT_FALSE(parser.isAllDataConsumed()) << length;
    }
    // Trailing garbage after the closing delimiter is the epilogue.
    std::vector<char> buffer;
    Collector parser(answer, buffer);
    const std::string more = body + "garbage\x01\x02";
    // Bytes after the closing delimiter are accepted and counted, and they don't undo the
    // completed state.
    EXPECT_EQ(parser.writeBytes(more.data(), more.size()), more.size());
    EXPECT_TRUE(parser.isAllDataConsumed());
}

TEST(MultiPartSaxParser, StopsOnRefusalsAndMalformedBodies) {
    // A null contentType leaves the header out altogether, and an empty refuseAt turns refusal
    // off. The message is matched as a substring of the device error.
    struct Case {
        const char* name;
        const char* contentType;
        std::string body;
        const char* refuseAt;
        const char* message;  // expected in the device error
    };
    // The header value alone is 70000 bytes, past the limit of 65536, although the rest of the
    // body is well formed.
    const std::string longHeader = "--b\r\nX: " + std::string(70000, 'h') + "\r\n\r\ndata\r\n--b--\r\n";
    const Case cases[] = {
        {"refused part", "multipart/form-data; boundary=b",
         "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--b\r\n"
         "Content-Disposition: form-data; name=\"error\"\r\n\r\n2\r\n--b--\r\n",
         "error", "refused the part error"},
        {"no boundary", "multipart/form-data", "--b--\r\n", "", "No multipart boundary"},
        {"no content type", nullptr, "--b--\r\n", "", "no Content-Type"},
        {"junk after a delimiter", "multipart/form-data; boundary=b", "--b\r\n\r\nx\r\n--bogus\r\n", "",
         "Malformed multipart boundary line"},
        {"header without colon", "multipart/form-data; boundary=b",
         "--b\r\nno colon here\r\n\r\nx\r\n--b--\r\n", "", "Malformed multipart part header"},
        {"header block too long", "multipart/form-data; boundary=b", longHeader, "", "exceed 65536 bytes"},
    };
    for (const Case& c : cases) {
        HttpHeaders answer;
        if (c.contentType != nullptr) answer.setHeaderValue("Content-Type", c.contentType);
        std::vector<char> buffer;
        Collector parser(answer, buffer, c.refuseAt);
        // The test asks for a count other than the full size, since that is what signals the
        // failure; how many bytes were taken before the error is left open.
        EXPECT_NE(parser.writeBytes(c.body.data(), c.body.size()), c.body.size()) << c.name;
        EXPECT_FALSE(parser.good()) << c.name;
        EXPECT_NE(parser.getDeviceErrorMsg().find(c.message), std::string::npos)
            << c.name << ": " << parser.getDeviceErrorMsg();
        EXPECT_FALSE(parser.isAllDataConsumed()) << c.name;
        // Later writes fail too and call no handler.
        const int begins = parser.begins;
        // These 7 bytes are a delimiter line and an empty header block, which would start a part
        // in a fresh parser with boundary "b". After an error they must be refused, so the failed
        // state is lasting.
        EXPECT_EQ(parser.writeBytes("--b\r\n\r\n", 7), 0u) << c.name;
        EXPECT_EQ(parser.begins, begins) << c.name;
    }
}

// Records the events in order (a part's data joined across chunks) and the parser's final state.
class EventLog : public MultiPartSaxParser {
public:
    // Unlike Collector, this class flattens a parse into two strings, so two parses of the same
    // body can be compared however the data was cut into calls.
    EventLog(const HttpHeaders& answer, std::vector<char>& buffer) : MultiPartSaxParser(answer, buffer) {}
    std::string events;   // "<name/file>data</>" per part
    std::string headers;  // every part's header lines

    std::string outcome() const {
        // "open" means neither finished nor failed, which is how a truncated body ends. Completion
        // is tested first, then the error state.
        return isAllDataConsumed() ? "complete" : good() ? "open" : "error: " + getDeviceErrorMsg();
    }

protected:
    bool onPartBegin() override {
        // The event is written before the refusal is returned, so a refused part leaves its
        // opening tag without a closing one.
        events += "<" + getPartName() + (hasPartFileName() ? "/" + getPartFileName() : "") + ">";
        for (const HttpHeaders::Entry& entry : getPartHeaders().getEntries()) {
            for (const std::string& value : entry.values) headers += entry.name + ": " + value + "\n";
        }
        // The empty line closes a part's headers, so a header that moved to a neighbouring part
        // would change the string.
        headers += "\n";
        return getPartName() != "refused";
    }
    bool onPartData(const char* data, size_t size) override {
        // The parser must not report empty data: a part without data goes from begin straight to
        // end.
        EXPECT_GT(size, 0u);
        events.append(data, size);
        return true;
    }
    bool onPartEnd() override {
        events += "</>";
        return true;
    }
};

// Holds copies of the strings, so a result can still be compared after its parser and buffer are
// gone.
struct Parse {
    std::string events, headers, outcome;
};

// Parses body written in pieces ending at the given offsets (then the rest).
Parse parseCut(const HttpHeaders& answer, const std::string& body, const std::vector<size_t>& cuts) {
    std::vector<char> buffer;
    EventLog parser(answer, buffer);
    size_t pos = 0;
    // The offsets must be in ascending order and within the body, because end - pos is unsigned.
    // Equal offsets are allowed: {2, 2} writes two bytes, then none, then the rest.
    for (size_t end : cuts) {
        // The return value is ignored on purpose of the comparison: after an error the remaining
        // pieces are still written, and they must not change the events or the outcome.
        parser.writeBytes(body.data() + pos, end - pos);
        pos = end;
    }
    parser.writeBytes(body.data() + pos, body.size() - pos);
    // Between writes the parser may hold back at most one header block at its limit plus two
    // bytes, whatever the size of the body.
    EXPECT_LE(buffer.size(), MultiPartSaxParser::kMaxPartHeaderBytes + 2);
    return {parser.events, parser.headers, parser.outcome()};
}

::testing::AssertionResult sameParse(const Parse& whole, const Parse& split, const std::string& where) {
    // The outcome includes the error text, so a split must fail with the same message as the whole
    // body and not merely fail as well.
    if (whole.events == split.events && whole.headers == split.headers && whole.outcome == split.outcome) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << where << ": " << split.events << " | " << split.outcome;
}

TEST(MultiPartSaxParser, ChunkedWritesYieldTheEventsOfTheWholeBody) {
    // A chain of near misses for boundary "b": CR LF with one dash, with two dashes and a CR, and
    // with two dashes and an x. It ends in CR LF and two dashes, right before the real delimiter.
    const std::string crlfData = "\r\n\r\n-\r\n--\r\n--x\r\n-b\r\r\n-\r\n--";
    struct Case {
        const char* name;
        std::string body;
        std::string events;   // of the whole body
        const char* outcome;  // "complete", "open" or the start of "error: ..."
    };
    // The truncated cases show what the parser withholds. The delimiter CR LF "--b" has 5 bytes,
    // so the last 4 could be its start. After "abc", CR, LF, '-' the 6 bytes give out "ab"; after
    // "abc", CR, LF the 5 bytes give out "a". A part begins after its header block is complete, so
    // a cut inside the headers yields no event.
    const Case cases[] = {
        {"plain", "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n12345\r\n--b--\r\n",
         "<a>12345</>", "complete"},
        {"delimiter-like data",
         "--b\r\nContent-Disposition: form-data; name=\"a\"; filename=\"f\"\r\n\r\n" + crlfData +
             "\r\n--b\r\n\r\n\r\n\r\n--b--",
         "<a/f>" + crlfData + "</><>\r\n</>", "complete"},
        {"preamble, padding, folding, epilogue",
         "pre\r\n--\r\n-b\r\n--b  \t\r\ncontent-disposition: form-data;\r\n\tname=\"f\"\r\nX:\r\n\r\nd\r\n"
         "--b\r\n\r\n\r\n--b\r\n\r\nlast\r\n--b--junk\r\n--b\r\n",
         "<f>d</><></><>last</>", "complete"},
        {"data ending in CR LF", "--b\r\n\r\n\r\n\r\n\r\n--b\r\n\r\n\r\r\n--b--", "<>\r\n\r\n</><>\r</>",
         "complete"},
        {"truncated inside a delimiter", "--b\r\n\r\nabc\r\n-", "<>ab", "open"},
        {"truncated inside the headers", "--b\r\nX: 1\r\n\r", "", "open"},
        {"no closing delimiter", "--b\r\n\r\nabc\r\n", "<>a", "open"},
        {"junk after a delimiter", "--b\r\n\r\nx\r\n--bogus\r\n", "<>x</>",
         "error: Malformed multipart boundary line"},
        {"padding too long", "--b" + std::string(300, ' ') + "\r\n\r\nx\r\n--b--", "",
         "error: Malformed multipart boundary line"},
        {"header without colon", "--b\r\nno colon\r\n\r\nx\r\n--b--", "",
         "error: Malformed multipart part header"},
        {"refused part", "--b\r\nContent-Disposition: form-data; name=\"refused\"\r\n\r\nx\r\n--b--",
         "<refused>", "error: A multipart handler refused the part refused"},
    };
    const HttpHeaders answer = answerOf("multipart/form-data; boundary=b");
    for (const Case& c : cases) {
        // With no cuts the body goes in as one write. That result is checked against the table and
        // then serves as the reference for the splits.
        const Parse whole = parseCut(answer, c.body, {});
        EXPECT_EQ(whole.events, c.events) << c.name;
        // rfind with position 0 matches at the start of the string alone, so this is a prefix
        // test; error outcomes may go on after the listed text.
        EXPECT_EQ(whole.outcome.rfind(c.outcome, 0), 0u) << c.name << ": " << whole.outcome;
        // One cut anywhere, two cuts anywhere, one byte at a time.
        for (size_t i = 0; i <= c.body.size(); ++i) {
            ASSERT_TRUE(sameParse(whole, parseCut(answer, c.body, {i}),
                                  std::string(c.name) + " cut " + std::to_string(i)));
            // Starting j at i includes two equal cuts, which puts an empty write in the middle.
            // The number of pairs grows with the square of the body length, so the bodies in the
            // table have to stay short.
            for (size_t j = i; j <= c.body.size(); ++j) {
                ASSERT_TRUE(
                    sameParse(whole, parseCut(answer, c.body, {i, j}),
                              std::string(c.name) + " cuts " + std::to_string(i) + "," + std::to_string(j)));
            }
        }
        std::vector<size_t> bytes(c.body.size());
        // The cuts are 0, 1, 2 and so on. For a 3-byte body that gives an empty write, two single
        // bytes, and the last byte through the final write in parseCut.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = i;
        ASSERT_TRUE(sameParse(whole, parseCut(answer, c.body, bytes), std::string(c.name) + " bytewise"));
    }
}

TEST(MultiPartSaxParser, RandomChunkingsOfLargeBodiesYieldTheEventsOfTheWholeBody) {
    std::vector<ParsedPart> expected;
    const std::string sample = sampleBody("zz-boundary-42", expected);
    // Parts of random bytes dense in delimiter starts, and header blocks near the size limit.
    std::mt19937 random(77);
    // Opens the first part with an empty header block. The loop below fills it with data, closes
    // it and opens the next one.
    std::string dense = "--zz-boundary-42\r\n\r\n";
    // None of the pieces contains the final '2' of the boundary, so no random sequence can form a
    // real delimiter, however close it comes.
    const std::string pieces[] = {"\r", "\n", "-", "zz-boundary-4", "\r\n--zz-boundary-4", "x"};
    for (int part = 0; part < 20; ++part) {
        for (int i = 0; i < 2000; ++i) dense += pieces[random() % 6];
        // Ends the current part and opens another whose X header has 0 to 99 characters, which
        // shifts where the next data starts.
        dense += "\r\n--zz-boundary-42\r\nX: " + std::string(random() % 100, 'h') + "\r\n\r\n";
    }
    // Closes the part opened in the last round. It has no data, so the body holds 21 parts: 20
    // filled ones and an empty one.
    dense += "\r\n--zz-boundary-42--";
    // The block is "X: " with 3 bytes, 65531 times 'h', and a CR LF with 2 bytes: 65536 in total,
    // exactly at the limit. The body past the limit has one more 'h'.
    const std::string header = "--zz-boundary-42\r\nX: " + std::string(65536 - 5, 'h');
    const std::string atLimit = header + "\r\n\r\ndata\r\n--zz-boundary-42--";
    const std::string pastLimit = header + "h\r\n\r\ndata\r\n--zz-boundary-42--";
    const HttpHeaders answer = answerOf("multipart/form-data; boundary=zz-boundary-42");
    const struct {
        const char* name;
        // A reference avoids copying the large bodies; the strings are declared above and outlive
        // the table.
        const std::string& body;
        const char* outcome;
    } cases[] = {
        {"sample", sample, "complete"},
        {"dense", dense, "complete"},
        {"header block at the limit", atLimit, "complete"},
        {"header block past the limit", pastLimit, "error: The headers of a multipart part exceed 65536"},
    };
    for (const auto& c : cases) {
        const Parse whole = parseCut(answer, c.body, {});
        EXPECT_EQ(whole.outcome.rfind(c.outcome, 0), 0u) << c.name << ": " << whole.outcome;
        for (const size_t maxPiece :
             {size_t(1), size_t(2), size_t(7), size_t(30), size_t(4096), size_t(70000)}) {
            // Pieces of up to 1 or 2 bytes take many writes per body, so they get 2 rounds; the
            // larger limits get 10.
            for (int round = 0; round < (maxPiece < 7 ? 2 : 10); ++round) {
                std::uniform_int_distribution<size_t> sizes(1, maxPiece);
                std::vector<size_t> cuts;
                // The draws add up to offsets: 3, 5 and 4 give the cuts 3, 8 and 12. The loop
                // stops before the end of the body, and parseCut writes the remainder.
                for (size_t pos = sizes(random); pos < c.body.size(); pos += sizes(random))
                    cuts.push_back(pos);
                ASSERT_TRUE(sameParse(whole, parseCut(answer, c.body, cuts),
                                      std::string(c.name) + " pieces up to " + std::to_string(maxPiece)));
            }
        }
    }
    // The comparisons above show that splits agree with the whole body. This one checks the
    // whole-body parse itself against the parts that were put in.
    const Parse sampleParse = parseCut(answer, sample, {});
    std::string events;
    for (const ParsedPart& part : expected) {
        events += "<" + part.name + (part.hasFileName ? "/" + part.fileName : "") + ">" + part.data + "</>";
    }
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of over 200000
    // bytes.
    EXPECT_TRUE(sampleParse.events == events);
}

// ---- Against the directory double ----

class MultiPartRequests : public ::testing::Test {
protected:
    // One peer process serves the suite, so faults set by a test stay in force until they are
    // cleared.
    static void SetUpTestSuite() { sPeer = new kxtest::TestPeer("directory/directory_double.py"); }
    static void TearDownTestSuite() {
        delete sPeer;
        sPeer = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(sPeer->isRunning()) << sPeer->startError(); }
    static kx::http::HttpUrl url(const std::string& path) {
        return kx::http::HttpUrl(sPeer->baseUrl() + path);
    }
    static kxtest::TestPeer* sPeer;
};

kxtest::TestPeer* MultiPartRequests::sPeer = nullptr;

// Resident and peak resident memory of this process, in bytes.
uint64_t statusField(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // The key must include the colon, because the number is parsed right after it. std::stoull
        // skips the blanks and stops at the unit: "VmRSS:   2048 kB" gives 2048 * 1024 = 2097152.
        if (line.rfind(key, 0) == 0) return std::stoull(line.substr(std::strlen(key))) * 1024;
    }
    // Zero stands for a missing field or an unreadable file.
    return 0;
}

TEST_F(MultiPartRequests, A100MiBUploadStreamsFromFilesWithoutGrowingResidentMemory) {
    const kxtest::TempFolder tmp("kxmp");
    const std::string& folder = tmp.path();
    // 50u << 20 is 52428800 bytes, so the two files make up the 100 MiB.
    const size_t fileSize = 50u << 20;
    std::vector<std::string> paths;
    std::vector<std::string> digests;
    for (int f = 0; f < 2; ++f) {
        // Made, written and hashed before the measure starts; freed at the end of the iteration.
        std::string content(fileSize, '\0');
        for (size_t i = 0; i < 4096; ++i) content[i] = static_cast<char>(i * (f + 3) % 253);
        // Fills the file by doubling the 4096-byte pattern. The copy length is at most done, so
        // source and target don't overlap. In the last step done is 33554432 and the copy is cut
        // to the remaining 18874368 bytes.
        for (size_t done = 4096; done < fileSize; done *= 2) {
            std::memcpy(&content[done], content.data(), std::min(done, fileSize - done));
        }
        content[fileSize / 2] = static_cast<char>(f);
        const std::string path = std::string(folder) + "/source" + std::to_string(f) + ".bin";
        std::ofstream(path, std::ios::binary)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
        paths.push_back(path);
        // The digest is taken from memory before the upload, so it can be compared later with what
        // the peer received.
        digests.push_back(kxOpenSSL::sha256Hex(content.data(), content.size()));
    }

    kx::http::HttpConnection connection;
    kx::http::HttpResult warmUp;
    // A first request on the same connection moves one-time allocations out of the measured
    // stretch.
    ASSERT_TRUE(kx::http::HttpHelpers::HttpGet(connection, url("/_double/echo"), &warmUp));

    MultiPartBuilder builder;
    HttpHeaders partHeaders = headers({{"Content-Type", "application/octet-stream"}});
    // This small part comes first in the body, so the files land at positions 1 and 2 in the
    // answer.
    ASSERT_TRUE(builder.queueSrcText("{\"kind\":\"convinfo\"}", "convinfo", nullptr,
                                     headers({{"Content-Type", "application/json; charset=utf-8"}})));
    for (size_t f = 0; f < paths.size(); ++f) {
        ASSERT_TRUE(builder.queueSrcFileUtf8("sourcemodeldata", paths[f], partHeaders,
                                             ("model" + std::to_string(f)).c_str()));
    }
    HttpHeaders requestHeaders;
    // The builder chose a random boundary, and the receiver needs it to split the body, so the
    // header value has to come from the same builder.
    requestHeaders.setHeaderValue("Content-Type",
                                  builder.generateContentTypeHeaderValueWithBoundary("form-data"));

    // Writing 5 to clear_refs resets the peak (VmHWM); without it only the end state is measured.
    std::ofstream clearRefs("/proc/self/clear_refs");
    // The flush forces the write to happen now. A refusal by the kernel then shows in the stream
    // state, and the peak is reset before the starting value is read.
    const bool exactPeak = static_cast<bool>(clearRefs << "5" << std::flush);
    const uint64_t before = statusField("VmRSS:");
    kx::http::HttpResult result;
    // The URL asks the double to answer 201, and 201 is also the status passed as expected.
    ASSERT_TRUE(kx::http::HttpHelpers::HttpPut(connection, url("/_double/multipart?status=201"), builder, 201,
                                               &result, nullptr, &requestHeaders))
        << connection.getLastErrorMsg();
    const uint64_t after = exactPeak ? statusField("VmHWM:") : statusField("VmRSS:");
    // The allowance is 8 MiB. Holding even one of the 50 MiB files in memory during the upload
    // would exceed it.
    EXPECT_LT(after, before + (8u << 20)) << "resident memory grew from " << before << " to " << after;

    kx::kxVariant answer;
    std::string error;
    ASSERT_TRUE(kx::json::Json2Variant::LoadFromString(result.getResponseText(), answer, error)) << error;
    const kx::kxVariant* parts = answer.toMap()->findPath("parts");
    ASSERT_NE(parts, nullptr);
    ASSERT_EQ(parts->toList()->size(), 3u);
    for (size_t f = 0; f < paths.size(); ++f) {
        // Index 0 is the convinfo part, so file f is found at f + 1.
        const kx::kxVariant::kxVariantMapImpl& part = *(*parts->toList())[f + 1].toMap();
        EXPECT_EQ(part.at("name").toString(), "sourcemodeldata");
        EXPECT_EQ(part.at("filename").toString(), "model" + std::to_string(f));
        EXPECT_EQ(part.at("size").toInteger(), static_cast<int64_t>(fileSize));
        EXPECT_EQ(part.at("sha256").toString(), digests[f]);
    }
}

// Readable, not random-access: its size is unknown until it ends.
class Stream : public kx::kxIoDevice {
public:
    explicit Stream(std::string data) : kxIoDevice(Read), mData(std::move(data)) {}
    size_t readBytes(char* data, size_t size) override {
        // Caps the read at what is left, so a read at the end copies nothing and returns 0.
        const size_t n = std::min(size, mData.size() - mPos);
        std::memcpy(data, mData.data() + mPos, n);
        mPos += n;
        return n;
    }
    size_t writeBytes(const char*, size_t) override { return 0; }
    bool atEnd() const override { return mPos == mData.size(); }

private:
    std::string mData;
    size_t mPos = 0;
};

TEST_F(MultiPartRequests, APartOfUnknownSizeSendsTheBodyChunked) {
    const std::string payload(300000, 'p');
    // The builder takes the stream by reference, so it must stay alive until the request has been
    // sent.
    Stream stream(payload);
    MultiPartBuilder builder;
    ASSERT_TRUE(builder.queueSrcDevice(stream, "jobresultdata", nullptr, HttpHeaders()));
    ASSERT_TRUE(builder.queueSrcText("tail", "after", nullptr, HttpHeaders()));
    uint64_t size = 0;
    // One part of unknown size is enough to make the total unknown, although the text part has a
    // known length. The body then has to go out chunked, which the request log confirms at the
    // end.
    EXPECT_FALSE(builder.getTotalSize(size));
    HttpHeaders requestHeaders;
    requestHeaders.setHeaderValue("Content-Type",
                                  builder.generateContentTypeHeaderValueWithBoundary("form-data"));
    kx::http::HttpConnection connection;
    kx::http::HttpResult result;
    ASSERT_TRUE(kx::http::HttpHelpers::HttpPost(connection, url("/_double/multipart?chunked"), builder, 200,
                                                &result, nullptr, &requestHeaders))
        << connection.getLastErrorMsg();
    kx::kxVariant answer;
    std::string error;
    ASSERT_TRUE(kx::json::Json2Variant::LoadFromString(result.getResponseText(), answer, error)) << error;
    const kx::kxVariant::kxVariantListImpl& parts = *answer.toMap()->findPath("parts")->toList();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].toMap()->at("size").toInteger(), 300000);
    EXPECT_EQ(parts[0].toMap()->at("sha256").toString(),
              kxOpenSSL::sha256Hex(payload.data(), payload.size()));
    // The 4 bytes of "tail" show that the builder found the end of the stream and went on to the
    // next part.
    EXPECT_EQ(parts[1].toMap()->at("size").toInteger(), 4);
    const std::vector<std::string> log = sPeer->requestLog();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("\"transfer-encoding\": [\"chunked\"]"), std::string::npos);
}

TEST_F(MultiPartRequests, AnAnswerIsParsedWhileItStreams) {
    // The first pass keeps the double's own boundary. The second asks for one with a space in it,
    // written as %20 in the URL.
    for (const char* chunked : {"", "&boundary=with%20space"}) {
        kx::http::HttpConnection connection;
        HttpHeaders answerHeaders;
        std::vector<char> buffer;
        // The parser is built while answerHeaders is still empty. The result gets the same object
        // to fill, so the boundary can be known by the time body bytes reach the parser.
        Collector parser(answerHeaders, buffer);
        kx::http::HttpResult result(&parser, &answerHeaders);
        ASSERT_TRUE(kx::http::HttpHelpers::HttpGet(
            connection, url(std::string("/_double/multipart?count=5&size=300000") + chunked), &result))
            << connection.getLastErrorMsg();
        EXPECT_TRUE(parser.isAllDataConsumed());
        ASSERT_EQ(parser.parts.size(), 5u);
        for (size_t i = 0; i < parser.parts.size(); ++i) {
            const ParsedPart& part = parser.parts[i];
            EXPECT_EQ(part.name, "part" + std::to_string(i));
            EXPECT_EQ(part.fileName, "f" + std::to_string(i) + ".bin");
            EXPECT_EQ(part.headers.at("x-perlanth-data-length"), std::vector<std::string>{"300000"});
            ASSERT_EQ(part.data.size(), 300000u);
            size_t wrong = 0;
            // Byte j of part i must be (i + j) % 251: in part 2, byte 250 is 252 % 251 = 1.
            // Because the pattern is shifted per part, data delivered to the wrong part shows up.
            // Counting mismatches gives one check instead of 300000.
            for (size_t j = 0; j < part.data.size(); ++j)
                wrong += static_cast<unsigned char>(part.data[j]) != (i + j) % 251;
            EXPECT_EQ(wrong, 0u);
        }
    }
    // A truncated answer fails the request, and the parser knows it is incomplete.
    sPeer->setFaults(R"([{"path":"multipart","truncate":1000}])");
    kx::http::HttpConnection connection;
    HttpHeaders answerHeaders;
    std::vector<char> buffer;
    Collector parser(answerHeaders, buffer);
    kx::http::HttpResult result(&parser, &answerHeaders);
    EXPECT_FALSE(
        kx::http::HttpHelpers::HttpGet(connection, url("/_double/multipart?count=2&size=5000"), &result));
    EXPECT_FALSE(parser.isAllDataConsumed());
    // A handler's refusal fails the request.
    sPeer->clearFaults();
    std::vector<char> buffer2;
    HttpHeaders answerHeaders2;
    // The refused part is the second of three, so the transfer has to stop in the middle of an
    // otherwise good reply.
    Collector refusing(answerHeaders2, buffer2, "part1");
    kx::http::HttpResult refused(&refusing, &answerHeaders2);
    EXPECT_FALSE(
        kx::http::HttpHelpers::HttpGet(connection, url("/_double/multipart?count=3&size=10"), &refused));
    // The connection's error carries the parser's own message, so a caller learns which part was
    // refused and not merely that writing failed.
    EXPECT_NE(connection.getLastErrorMsg().find("refused the part part1"), std::string::npos)
        << connection.getLastErrorMsg();
}

}  // namespace
