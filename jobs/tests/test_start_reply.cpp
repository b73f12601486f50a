// The start reply parser: parts, their order and repeats, refusals, and truncation at every length.
#include "JobsTestSupport.h"
#include "jobs/InitJobMultipartParser.h"

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;

struct Part {
    std::string name;
    std::vector<std::string> headers;
    std::string data;
};

// Frames the parts with the boundary "b" that parse() sets. The CRLF after a part's data belongs
// to the next delimiter, so "12345" is five payload bytes, not seven. An empty list gives the
// closing delimiter alone.
std::string body(const std::vector<Part>& parts) {
    std::string out;
    for (const Part& part : parts) {
        out += "--b\r\nContent-Disposition: form-data; name=\"" + part.name + "\"\r\n";
        for (const std::string& header : part.headers) out += header + "\r\n";
        out += "\r\n" + part.data + "\r\n";
    }
    return out + "--b--\r\n";
}

struct Parsed {
    bool ok = false;
    bool complete = false;
    Map info;
    std::unique_ptr<kx::kxIoDevice> payload;
    uint64_t length = 0;
    uint64_t received = 0;
    std::string payloadBytes;
};

// Feeds the bytes in slices and stops at the first write that takes fewer bytes than offered; that
// is what ok == false means. Empty input writes nothing and leaves ok true, so truncation has to
// be judged by complete.
Parsed parse(const std::string& bytes, size_t slice = 1 << 20) {
    jobstest::TempFolder tmp;
    Parsed parsed;
    kx::http::HttpHeaders headers;
    std::vector<char> work;
    tq::InitJobMultipartParser parser(headers, work, tmp.path(), parsed.info, parsed.payload, parsed.length);
    parser.setBoundary("b");
    parsed.ok = true;
    for (size_t i = 0; i < bytes.size() && parsed.ok; i += slice) {
        const size_t n = std::min(slice, bytes.size() - i);
        parsed.ok = parser.writeBytes(bytes.data() + i, n) == n;
    }
    parsed.complete = parser.isAllDataConsumed();
    parsed.received = parser.getReceivedPayloadBytes();
    // The payload is drained here, while the folder given to the parser is still in scope; callers
    // compare payloadBytes and use the device only to see whether there was one.
    if (parsed.payload) {
        char block[256];
        size_t got = 0;
        while ((got = parsed.payload->readBytes(block, sizeof(block))) > 0)
            parsed.payloadBytes.append(block, got);
    }
    return parsed;
}

const Part kInfo{"jobinfo", {}, "{\"type\":\"export3d\",\"waittimems\":12}"};

TEST(StartReply, InformationAndPayloadInAnyOrder) {
    // One-byte slices split every delimiter, header and JSON text across writes; the largest slice
    // delivers the whole body in one.
    for (size_t slice : {size_t(1), size_t(7), size_t(1 << 20)}) {
        const Parsed parsed =
            parse(body({{"jobdata", {"x-perlanth-data-length: 5"}, "12345"}, kInfo}), slice);
        ASSERT_TRUE(parsed.ok && parsed.complete) << slice;
        EXPECT_EQ(parsed.info.at("type").toString(), "export3d");
        EXPECT_EQ(parsed.length, 5u);
        EXPECT_EQ(parsed.received, 5u);
        EXPECT_EQ(parsed.payloadBytes, "12345");
    }
}

TEST(StartReply, OnlyInformationGivesNoPayload) {
    const Parsed parsed = parse(body({kInfo}));
    EXPECT_TRUE(parsed.ok && parsed.complete);
    EXPECT_FALSE(parsed.payload);
    EXPECT_EQ(parsed.length, 0u);
}

TEST(StartReply, ADeclaredLengthIsReportedBesideWhatArrived) {
    const Parsed parsed = parse(body({kInfo, {"jobdata", {"x-perlanth-data-length: 9"}, "12345"}}));
    // Nine bytes are declared and five arrive, yet the parse succeeds: the parser reports both
    // numbers and leaves comparing them to its caller.
    EXPECT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.length, 9u);
    EXPECT_EQ(parsed.received, 5u);
}

TEST(StartReply, RepeatedPartsReplaceTheEarlierOnes) {
    const Parsed parsed = parse(body({kInfo,
                                      {"jobdata", {"x-perlanth-data-length: 3"}, "abc"},
                                      {"jobinfo", {}, "{\"type\":\"exportraster\"}"},
                                      {"jobdata", {"x-perlanth-data-length: 2"}, "xy"}}));
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.info.at("type").toString(), "exportraster");
    // The second information has no waittimems while kInfo has one, so a count of 0 shows that the
    // map is replaced, not merged.
    EXPECT_EQ(parsed.info.count("waittimems"), 0u);
    EXPECT_EQ(parsed.payloadBytes, "xy");
}

TEST(StartReply, RefusedReplies) {
    // Where a case starts with kInfo, that part is valid by itself and the refusal must come from
    // the second part. The index printed on failure counts from 0.
    const std::vector<std::vector<Part>> cases = {
        {kInfo, {"jobdata", {}, "12345"}},                               // no length header
        {kInfo, {"jobdata", {"x-perlanth-data-length: 5 5"}, "12345"}},  // not a number
        {kInfo, {"error", {}, "no such build"}},                         // the backend refuses
        {{"jobinfo", {}, ""}},                                           // empty information
        {{"jobinfo", {}, "[1,2]"}},                                      // not an object
        {kInfo, {"other", {}, "x"}},                                     // unknown part
    };
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_FALSE(parse(body(cases[i])).ok) << i;
}

TEST(StartReply, TruncatedBodiesNeverComplete) {
    // The longest prefix tried is full.size() - 3 bytes, which lacks the last dash of "--b--" and
    // the line end. Adding 2 to length, instead of subtracting it from the size, keeps the
    // unsigned comparison from wrapping.
    const std::string full = body({kInfo, {"jobdata", {"x-perlanth-data-length: 5"}, "12345"}});
    // The closing delimiter ends the body; its line end may be missing.
    for (size_t length = 0; length + 2 < full.size(); ++length) {
        const Parsed parsed = parse(full.substr(0, length));
        EXPECT_FALSE(parsed.complete) << length;
    }
    // Bytes after the closing delimiter must not undo completion.
    EXPECT_TRUE(parse(full + "trailing epilogue").complete);
}

}  // namespace
