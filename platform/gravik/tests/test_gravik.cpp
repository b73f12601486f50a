/*
 * Tests the row iterator, the schema validator and the JSON text checks, in part by comparing two
 * independent answers: the device iterator with the in-memory one, the string checks with
 * RapidJSON's own reader. A device that delivers a few bytes per read forces rows to arrive in
 * pieces. Several tests sweep a cut or a position over a whole range, so that a mistake at a
 * single boundary shows.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <thread>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "gravik/kxJsonParse.h"
#include "gravik/kxJsonSchema.h"
#include "gravik/kxXNDJsonIterator.h"

namespace {

// Hands out at most step bytes per read, to put row ends on every chunk boundary.
class TrickleDevice : public kx::kxIoDevice {
public:
    TrickleDevice(std::string data, size_t step, bool failAtEnd = false)
        : kx::kxIoDevice(Read), mData(std::move(data)), mStep(step), mFailAtEnd(failAtEnd) {}
    size_t readBytes(char* out, size_t size) override {
        const size_t n = std::min({size, mStep, mData.size() - mPos});
        std::copy(mData.data() + mPos, mData.data() + mPos + n, out);
        mPos += n;
        // The error comes with the first read that finds no bytes, after the data has been
        // delivered in full.
        if (n == 0 && mFailAtEnd) setDeviceError("connection reset");
        return n;
    }
    size_t writeBytes(const char*, size_t) override { return 0; }
    bool atEnd() const override { return mPos >= mData.size(); }

private:
    std::string mData;
    size_t mStep;
    size_t mPos = 0;
    bool mFailAtEnd;
};

std::vector<std::string> rows(kx::kxIoDevice& device, std::string* error = nullptr) {
    // Without a given buffer the iterator makes its own. The loop copies each row out, because the
    // following next() may overwrite the bytes it points to.
    kx::json::XNDJsonIterator it(device, nullptr);
    std::vector<std::string> out;
    const char* data = nullptr;
    size_t size = 0;
    while (it.next(data, size)) out.emplace_back(data, size);
    // Tells a plain end of the stream, with an empty text, from a failure; next() returns false
    // for both.
    if (error != nullptr) *error = it.getLastError();
    return out;
}

TEST(XNDJsonIterator, SplitsRowsAtEveryChunkSize) {
    // Mixes the line ends: a bare line feed, a carriage return with line feed, a row of blanks,
    // and a last row with no line end. Step 1 puts carriage return and line feed in separate
    // reads, step 1000 delivers the 25 bytes at once.
    const std::string text = "{\"a\":1}\n\r\n  \n{\"b\":2}\r\n[3]";
    for (size_t step : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(1000)}) {
        TrickleDevice device(text, step);
        std::string error;
        EXPECT_EQ(rows(device, &error), (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "[3]"})) << step;
        EXPECT_EQ(error, "");
    }
}

TEST(XNDJsonIterator, EmptyStreamHasNoRowAndNoError) {
    // The first read gives 0 bytes, which marks the source as done with nothing pending.
    TrickleDevice device("", 4);
    std::string error;
    EXPECT_TRUE(rows(device, &error).empty());
    EXPECT_EQ(error, "");
}

TEST(XNDJsonIterator, DeviceErrorIsReported) {
    // The 12 bytes arrive in three reads of 4, and the fourth read fails. The first row is
    // complete after two reads and is handed out; the cut row {"b" is not, because an error is not
    // taken for the end of the stream.
    TrickleDevice device("{\"a\":1}\n{\"b\"", 4, true);
    std::string error;
    EXPECT_EQ(rows(device, &error), (std::vector<std::string>{"{\"a\":1}"}));
    EXPECT_EQ(error, "Fail to read x-ndjson stream: connection reset");
}

TEST(XNDJsonIterator, RowLongerThanLimitFails) {
    TrickleDevice device("0123456789\nab\n", 3);
    // Three bytes arrive per read: 3 and 6 pending bytes pass, since 6 is the limit of 5 plus one
    // for a carriage return, and 9 are refused before the line end has been read.
    kx::json::XNDJsonIterator it(device, nullptr, 5);
    const char* data = nullptr;
    size_t size = 0;
    EXPECT_FALSE(it.next(data, size));
    EXPECT_EQ(it.getLastError().rfind("Row too long: more than ", 0), 0u) << it.getLastError();
    EXPECT_TRUE(it.isRowTooLong());
}

// Rows of a stream held in memory, handed out in place, are the rows and the error the same stream
// gives through a device, for every row limit.
TEST(XNDJsonIterator, InMemoryStreamGivesTheDeviceRows) {
    // Covers empty and blank streams, last rows with and without a line end, a long row first and
    // last, and a NUL inside a row, which needs the explicit length because a plain literal would
    // end at it.
    const std::vector<std::string> texts = {
        "",
        "\n\n",
        "{\"a\":1}",
        "{\"a\":1}\n\r\n  \n{\"b\":2}\r\n[3]",
        "{\"a\":1}\r",
        "0123456789\nab\n",
        "ab\n0123456789",
        "  \t\r\n\t{}\n\n",
        std::string("{\"a\":\"\0\"}\n{}", 11),
    };
    for (const std::string& text : texts) {
        // 0 admits only rows of no bytes, which are then skipped as blank. 7 is the exact length
        // of {"a":1} and 10 that of the digits, so rows right at the limit are met; the last value
        // is larger than every text here.
        for (size_t limit : {size_t(0), size_t(2), size_t(5), size_t(7), size_t(10), size_t(1) << 32}) {
            TrickleDevice device(text, 3);
            kx::json::XNDJsonIterator streamed(device, nullptr, limit);
            const std::string copy = text;  // rows must point into these bytes
            kx::json::XNDJsonIterator inMemory(copy.data(), copy.size(), limit);
            for (;;) {
                const char *a = nullptr, *b = nullptr;
                size_t aSize = 0, bSize = 0;
                const bool more = streamed.next(a, aSize);
                ASSERT_EQ(inMemory.next(b, bSize), more) << text << " " << limit;
                if (!more) break;
                EXPECT_EQ(std::string(b, bSize), std::string(a, aSize)) << text << " " << limit;
                // Proves that the row was handed out in place and not copied.
                EXPECT_TRUE(b >= copy.data() && b + bSize <= copy.data() + copy.size());
            }
            EXPECT_EQ(inMemory.getLastError(), streamed.getLastError()) << text << " " << limit;
            EXPECT_EQ(inMemory.isRowTooLong(), streamed.isRowTooLong()) << text << " " << limit;
            EXPECT_EQ(inMemory.getRowCount(), streamed.getRowCount()) << text << " " << limit;
        }
    }
    // A null pointer with size 0 counts as an empty stream, not as an error.
    kx::json::XNDJsonIterator none(nullptr, 0);
    const char* data = nullptr;
    size_t size = 0;
    EXPECT_FALSE(none.next(data, size));
    EXPECT_FALSE(none.hasError());
}

TEST(JsonSchema, ValidatesAndExplains) {
    kx::json::JsonSchema schema;
    ASSERT_TRUE(schema.load(R"({"type":"object","properties":{"size":{"type":"integer"}}})"));
    std::string error;
    EXPECT_TRUE(schema.validateJsonText("{\"size\":3}", 10, nullptr, error));
    // The message leads with the path of the value at fault, while a text that is no JSON gets a
    // parse message instead, as the cut one below shows.
    EXPECT_FALSE(schema.validateJsonText("{\"size\":\"x\"}", 12, nullptr, error));
    EXPECT_EQ(error, "/size: must be integer, found string");
    EXPECT_FALSE(schema.validateJsonText("{\"size\":", 8, nullptr, error));
    EXPECT_EQ(error.rfind("Not a json content: ", 0), 0u) << error;
    EXPECT_FALSE(schema.load("[1"));
}

// Pattern matches keep state while they run: validations of one schema from several threads at
// once must each get their own answer.
TEST(JsonSchema, ThreadsValidateAtTheSameTime) {
    kx::json::JsonSchema schema;
    ASSERT_TRUE(schema.load(
        R"({"type":"object","patternProperties":{"^p[0-9]+$":{"type":"string","pattern":"^[a-f]+$"}}})"));
    const std::string good = R"({"p1":"abc","p22":"fed","p333":"a"})";
    const std::string bad = R"({"p1":"abc","p22":"xyz"})";
    std::vector<std::thread> threads;
    // One counter per thread, so the threads write to no common element and need no lock.
    std::vector<int> wrong(4, 0);
    for (size_t t = 0; t < wrong.size(); ++t) {
        threads.emplace_back([&, t]() {
            std::string error;
            for (int i = 0; i < 2000; ++i) {
                // Good and bad alternate, and at the same i neighbouring threads take opposite
                // texts: with i = 0 thread 0 takes good and thread 1 bad. The bad one fails at
                // p22, whose "xyz" lies outside a to f.
                const std::string& text = (i + t) % 2 == 0 ? good : bad;
                const bool valid = schema.validateJsonText(text.data(), text.size(), nullptr, error);
                if (valid != (&text == &good)) ++wrong[t];
            }
        });
    }
    // The counters may be read only after the threads have ended.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(wrong.size(), 0));
}

}  // namespace

namespace {

// Every cut of a stream gives rows that the full stream also has (the last one possibly shortened),
// and never more rows.
TEST(XNDJsonIterator, TruncatedAtEveryLength) {
    // The first row is 28 bytes long, so cut 28 gives it without a line end and cut 29 with a
    // carriage return that is stripped. Cut 10 gives {"id":"a", as a row, because the iterator
    // does not parse.
    const std::string text = "{\"id\":\"a\",\"ts\":1,\"type\":\"t\"}\r\n{\"v\":[1,2]}\n\n  \n{\"w\":\"x\"}";
    TrickleDevice full(text, 5);
    const std::vector<std::string> all = rows(full);
    ASSERT_EQ(all.size(), 3u);
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        TrickleDevice device(text.substr(0, cut), 3);
        std::string error;
        const std::vector<std::string> got = rows(device, &error);
        EXPECT_EQ(error, "") << cut;
        // Stops here if there are too many rows, since all[i] below would be read past its end.
        ASSERT_LE(got.size(), all.size()) << cut;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(all[i].compare(0, got[i].size(), got[i]), 0) << cut;
        }
    }
}

TEST(JsonParse, OuterTextIsBoundedAndChecked) {
    std::string deep;
    // Each level takes 5 bytes. A parser that recursed without a bound would run out of stack at
    // this depth.
    for (int i = 0; i < 1000000; ++i) deep += "{\"a\":";
    deep += "1" + std::string(1000000, '}');
    // The two flags differ only where the text is valid JSON but its outer value is no object: the
    // array, the number and the 512 nested arrays. 1e400 is refused because it is past the range
    // of a double, while an integer of 20 digits passes.
    struct Case {
        const char* name;
        std::string text;
        bool document;  // ParseJsonDocument takes it
        bool object;    // CheckJsonObjectText takes it
    } cases[] = {
        {"object", "{\"a\":[1,\"\\u00e9\\ud83d\\ude00\"]}", true, true},
        {"blanks around", "\r\n {\"a\":1}\t ", true, true},
        {"array", "[1,2]", true, false},
        {"number", "5", true, false},
        {"two values", "{}{}", false, false},
        {"trailing garbage", "{} x", false, false},
        {"NUL after the value", std::string("{}\0", 3), false, false},
        {"cut in a sequence", "{\"a\":\"\xe2\x82", false, false},
        {"invalid byte", "{\"a\":\"\xff\"}", false, false},
        {"lone low surrogate", "{\"a\":\"\\udc00\"}", false, false},
        {"key not UTF-8", "{\"\xc3\":1}", false, false},
        {"a million levels", deep, false, false},
        {"512 levels", std::string(512, '[') + std::string(512, ']'), true, false},
        {"513 levels", std::string(513, '[') + std::string(513, ']'), false, false},
        {"empty", "", false, false},
        {"numbers", "{\"a\":[0,-0,1.5,-2e-3,1E+5,12345678901234567890]}", true, true},
        {"number past a double", "{\"a\":1e400}", false, false},
        {"leading zero", "{\"a\":01}", false, false},
        {"bare minus", "{\"a\":-}", false, false},
        {"no fraction digit", "{\"a\":1.}", false, false},
        {"no exponent digit", "{\"a\":1e}", false, false},
        {"escapes", "{\"a\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"}", true, true},
        {"unknown escape", "{\"a\":\"\\x\"}", false, false},
        {"trailing comma", "{\"a\":1,}", false, false},
        {"literals", "{\"a\":[true,false,null]}", true, true},
        {"bad literal", "{\"a\":tru}", false, false},
        {"missing colon", "{\"a\" 1}", false, false},
        {"long text with a quote late",
         "{\"a\":\"" + std::string(100, 'x') + "\\\"" + std::string(7, 'y') + "\"}", true, true},
    };
    for (const Case& c : cases) {
        rapidjson::Document doc;
        std::string error;
        EXPECT_EQ(kx::json::ParseJsonDocument(doc, c.text.data(), c.text.size(), &error), c.document)
            << c.name << " " << error;
        if (!c.document) {
            // A refused text must leave no half-built document behind.
            EXPECT_TRUE(doc.IsNull()) << c.name;
            EXPECT_EQ(error.rfind("Fail to parse JSON at offset ", 0), 0u) << c.name << " " << error;
        }
        EXPECT_EQ(kx::json::CheckJsonObjectText(c.text.data(), c.text.size(), &error), c.object)
            << c.name << " " << error;
    }
    std::string error;
    EXPECT_FALSE(kx::json::CheckJsonObjectText(deep.data(), deep.size(), &error));
    // 512 objects of 5 bytes each open before the limit is met, so the offset 512 * 5 = 2560 is
    // that of the 513th opening brace.
    EXPECT_EQ(error, "Fail to parse JSON at offset 2560 : nesting deeper than 512 levels");
}

// Every kind of byte the string scan stops at, at every place of a long run of plain bytes: the
// checker takes exactly what rapidjson's own validating reader takes.
TEST(JsonParse, StringScanStopsAtEverySpecialByte) {
    // The verdict can depend on what follows: a lone backslash escapes the closing quote when
    // after is 0, but forms the valid escape \b with the filler 'b' behind it. So the expected
    // answer is computed for each text, not listed here.
    const std::vector<std::string> specials = {
        "\"",
        "\\n",
        "\\u00e9",
        "\\ud83d\\ude00",
        std::string(1, '\x01'),
        "\x1f",
        "\x7f",
        " ",
        "\xc3\xa9",
        "\xe2\x82\xac",
        "\xf0\x9f\x98\x80",
        "\x80",
        "\xc0\xaf",
        "\xed\xa0\x80",
        "\xff",
        "\\",
        "\\x",
        "\xe2\x82",
    };
    for (const std::string& special : specials) {
        for (size_t before = 0; before <= 40; ++before) {
            for (size_t after : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17)}) {
                const std::string text =
                    "{\"k\":\"" + std::string(before, 'a') + special + std::string(after, 'b') + "\"}";
                rapidjson::Document peer;
                // Without this flag RapidJSON does not check the encoding of strings and would
                // take a byte such as ff. The texts all open an object, so the checker's further
                // demand for one causes no difference.
                peer.Parse<rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
                std::string error;
                EXPECT_EQ(kx::json::CheckJsonObjectText(text.data(), text.size(), &error),
                          !peer.HasParseError())
                    << before << " " << after << " " << text << " " << error;
            }
        }
    }
    // The text ends inside a run of plain bytes, at every distance from the opening quote.
    for (size_t length = 0; length <= 40; ++length) {
        const std::string text = "{\"k\":\"" + std::string(length, 'a');
        // No closing quote, so no length may pass. The null pointer shows that asking for the
        // message is optional.
        EXPECT_FALSE(kx::json::CheckJsonObjectText(text.data(), text.size(), nullptr)) << length;
    }
}

// Long strings are scanned in runs of 64 bytes: a special byte at every place of the first three runs,
// and texts ending at every place past them, are judged as the reader judges them.
TEST(JsonParse, LongStringScanStopsAtEveryPlace) {
    const std::vector<std::string> specials = {"\"",       "\\t",  "\\q",  std::string(1, '\0'), "\x1f",
                                               "\xc3\xa9", "\xc3", "\xff", "\xf0\x9f\x98\x80"};
    for (const std::string& special : specials) {
        for (size_t before = 0; before <= 200; ++before) {
            for (size_t after :
                 {size_t(0), size_t(1), size_t(47), size_t(63), size_t(64), size_t(65), size_t(130)}) {
                // The second member makes the checker go on from the right place after the first
                // string, and its own run of 'c' is scanned too.
                const std::string text = "{\"k\":\"" + std::string(before, 'a') + special +
                                         std::string(after, 'b') + "\",\"n\":\"" + std::string(after, 'c') +
                                         "\"}";
                rapidjson::Document peer;
                peer.Parse<rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
                std::string error;
                ASSERT_EQ(kx::json::CheckJsonObjectText(text.data(), text.size(), &error),
                          !peer.HasParseError())
                    << before << " " << after << " " << text << " " << error;
            }
        }
    }
    for (size_t length = 0; length <= 200; ++length) {
        const std::string text = "{\"k\":\"" + std::string(length, 'a');
        EXPECT_FALSE(kx::json::CheckJsonObjectText(text.data(), text.size(), nullptr)) << length;
        // The same text with its end added is accepted, so the refusal above is due to the cut
        // alone.
        const std::string closed = text + "\"}";
        EXPECT_TRUE(kx::json::CheckJsonObjectText(closed.data(), closed.size(), nullptr)) << length;
    }
}

TEST(JsonParse, Utf8Validity) {
    // Several entries sit at the edges of the valid ranges: f4 8f bf bf is U+10FFFF, the highest
    // code point, and f4 90 80 80 the first beyond it; ed 9f bf is the last before the surrogates,
    // ed a0 80 the first of them. In e2 28 a1 the second byte is no continuation. NUL is valid
    // UTF-8, so the length and not a terminator must end the check.
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"plain ascii text, longer than a word", true},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", true},
        {"\xed\x9f\xbf", true},       // U+D7FF
        {"\x80", false},              // continuation without lead
        {"\xc0\xaf", false},          // overlong "/"
        {"\xe0\x9f\xbf", false},      // overlong three-byte form
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"abcdefgh\xe2\x82", false},  // cut at the end
        {"\xe2\x28\xa1", false},
        {std::string("a\0b", 3), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kx::json::IsValidUtf8(c.text.data(), c.text.size()), c.valid) << c.text;
    }
}

}  // namespace
