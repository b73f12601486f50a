// The newline-delimited JSON push parser: rows across any split of the stream, refusals, bad rows.

#include <gtest/gtest.h>

#include "gravik/kxIoDeviceXNDJsonParser.h"
#include "gravik/kxJson2Variant.h"

namespace {

using kx::json::kxIoDeviceXNDJsonParser;

// What the two callbacks of a parser received, in order: the raw row texts and the id of each
// parsed row.
struct Collected {
    std::vector<std::string> texts;
    std::vector<std::string> ids;
};

// The callbacks keep a reference to out and the bare refuseId pointer, so both must outlive the
// returned parser. The tests declare out before the parser for that reason.
kxIoDeviceXNDJsonParser makeParser(Collected& out, const char* refuseId = nullptr) {
    return kxIoDeviceXNDJsonParser(
        [&out](const char* text, size_t size) {
            out.texts.emplace_back(text, size);
            return true;
        },
        [&out, refuseId](const kx::kxVariant::kxVariantMapImpl& row, const char*, size_t) {
            const auto found = row.find("id");
            out.ids.push_back(found != row.end() ? found->second.toString() : "<none>");
            return refuseId == nullptr || out.ids.back() != refuseId;
        });
}

TEST(XNDJsonParser, HandsOverTheSameRowsForEverySplit) {
    // Six lines, three of them rows: CRLF and LF endings, an empty line, lines of blanks, and a
    // last row without a line end. The \\n inside the second id is two characters of JSON text,
    // not a line end.
    const std::string stream =
        "{\"id\":\"a\",\"ts\":1}\r\n\n   \n{\"id\":\"b\\n\"}\n\t\r\n{\"id\":\"c\",\"x\":[1,2]}";
    const std::vector<std::string> texts{"{\"id\":\"a\",\"ts\":1}", "{\"id\":\"b\\n\"}",
                                         "{\"id\":\"c\",\"x\":[1,2]}"};
    const std::vector<std::string> ids{"a", "b\n", "c"};
    // The stream is cut into three pieces, [0, split), [split, second) and [second, end), some of
    // them empty. The first cut visits every offset, including the one between CR and LF; the
    // second moves in steps of 5 to keep the number of runs down.
    for (size_t split = 0; split <= stream.size(); ++split) {
        for (size_t second = split; second <= stream.size(); second += 5) {
            Collected out;
            kxIoDeviceXNDJsonParser parser = makeParser(out);
            EXPECT_EQ(parser.writeBytes(stream.data(), split), split);
            EXPECT_EQ(parser.writeBytes(stream.data() + split, second - split), second - split);
            EXPECT_EQ(parser.writeBytes(stream.data() + second, stream.size() - second),
                      stream.size() - second);
            EXPECT_EQ(out.ids.size(), 2u) << "the last row waits for the finalisation";
            ASSERT_TRUE(parser.finalizeXNDJsonParsing()) << parser.getDeviceErrorMsg();
            EXPECT_EQ(out.texts, texts) << split << " " << second;
            EXPECT_EQ(out.ids, ids) << split << " " << second;
            // Blank lines are not counted as rows.
            EXPECT_EQ(parser.getRowCount(), 3u);
        }
    }
}

TEST(XNDJsonParser, StopsAtTheFirstBadOrRefusedRow) {
    struct Case {
        const char* name;
        std::string stream;
        const char* refuseId;
        const char* message;
        // A refused row counts, because its callback ran; a row that fails to parse does not.
        size_t rowsSeen;  // row callbacks made
    };
    const Case cases[] = {
        {"refused row", "{\"id\":\"ok\"}\n{\"id\":\"error\"}\n{\"id\":\"after\"}\n", "error",
         "x-ndjson row 2 refused", 2},
        {"not json", "{\"id\":\"ok\"}\n{oops\n{\"id\":\"after\"}\n", nullptr,
         "Fail to parse x-ndjson row 2 : ", 1},
        {"not an object", "[1,2]\n", nullptr, "Fail to parse x-ndjson row 1 : not a JSON object", 0},
        {"two values on a row", "{\"id\":1} {\"id\":2}\n", nullptr, "Fail to parse x-ndjson row 1", 0},
        {"unterminated last row", "{\"id\":\"ok\"}\n{\"id\":", nullptr, "Fail to parse x-ndjson row 2", 1},
    };
    for (const Case& c : cases) {
        Collected out;
        kxIoDeviceXNDJsonParser parser = makeParser(out, c.refuseId);
        // The result is not checked, because the point of failure differs: the unterminated last
        // row can fail only at the finalisation, when no more bytes can complete it.
        parser.writeBytes(c.stream.data(), c.stream.size());
        EXPECT_FALSE(parser.finalizeXNDJsonParsing()) << c.name;
        EXPECT_NE(parser.getDeviceErrorMsg().find(c.message), std::string::npos)
            << c.name << ": " << parser.getDeviceErrorMsg();
        EXPECT_EQ(out.ids.size(), c.rowsSeen) << c.name;
        // A failed parser takes nothing more, not even a well-formed row.
        EXPECT_EQ(parser.writeBytes("{}\n", 3), 0u) << c.name;
    }
}

TEST(XNDJsonParser, BoundsTheRowLength) {
    kxIoDeviceXNDJsonParser limited(
        [](const kx::kxVariant::kxVariantMapImpl&, const char*, size_t) { return true; }, 16);
    const std::string fits = "{\"id\":\"123456\"}\n";  // 15 bytes before the line end
    EXPECT_EQ(limited.writeBytes(fits.data(), fits.size()), fits.size());
    const std::string tooLong = "{\"id\":\"1234567890\"}";
    // These 19 bytes have no line end and arrive one at a time, so the limit must act while the
    // row is still growing. Otherwise an endless row would fill the memory.
    for (const char c : tooLong) limited.writeBytes(&c, 1);
    EXPECT_FALSE(limited.good());
    EXPECT_NE(limited.getDeviceErrorMsg().find("x-ndjson row 2 is longer than 16 bytes"), std::string::npos)
        << limited.getDeviceErrorMsg();
}

TEST(XNDJsonParser, RefusesWritesAfterItsFinalisation) {
    Collected out;
    kxIoDeviceXNDJsonParser parser = makeParser(out);
    // A stream without any bytes is complete and valid, so the refusal below comes from the
    // finalisation alone.
    EXPECT_TRUE(parser.finalizeXNDJsonParsing());
    EXPECT_EQ(parser.writeBytes("{}\n", 3), 0u);
    EXPECT_NE(parser.getDeviceErrorMsg().find("after its finalisation"), std::string::npos);
}

}  // namespace
