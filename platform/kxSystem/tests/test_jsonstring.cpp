/*
 * Checks the conversion between UTF-8 text and the body of a JSON string, without the surrounding
 * quotes. Escaping writes to a device, while decoding writes to a caller's buffer and returns the
 * end of the output, or null on failure. Two helpers wrap these calls so that the table tests can
 * compare result, text and error message together. The remaining tests cover what the tables
 * can't: refusing devices, decoding in place, overlapping buffers, cut-off input and a round trip
 * through both directions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSystem/kxJsonString.h"

namespace {

struct EscapeResult {
    bool ok;
    std::string text;
    std::string error;
};

EscapeResult escape(const std::string& input) {
    EscapeResult result;
    kx::json::StringDevice device(result.text);
    // The stale message shows that a successful call clears the error text, since the tables
    // expect it to be empty then.
    result.error = "stale";
    result.ok = kx::json::Utf8StringToJsonStringIoDevice(input.data(), input.data() + input.size(), device,
                                                         &result.error);
    return result;
}

struct DecodeResult {
    bool ok;
    std::string bytes;
    std::string error;
};

DecodeResult decode(const std::string& input) {
    DecodeResult result;
    // One byte more than the input keeps the buffer from being empty, so its pointer is valid for
    // empty input too.
    std::vector<char> out(input.size() + 1, '#');
    result.error = "stale";
    char* end = kx::json::JsonStringToUtf8String(input.data(), input.data() + input.size(), out.data(),
                                                 out.data() + out.size(), &result.error);
    result.ok = end != nullptr;
    // A null end marks failure, and no byte range can be formed from it; the result's bytes then
    // stay empty.
    if (end != nullptr) {
        result.bytes.assign(out.data(), end);
    }
    return result;
}

// ---- escaping

TEST(JsonEscape, Table) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Quote, backslash and control characters are escaped, with the short form where JSON has one
    // and capital hex digits otherwise. DEL and the range U+0080 to U+009F are escaped too,
    // although JSON does not ask for it, whereas U+00A0 and above pass through as UTF-8. The slash
    // stays as it is.
    const Case cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a\"b\\c", "a\\\"b\\\\c"},
        {"\t\n\x0b", "\\t\\n\\u000B"},
        {"\b\f\r", "\\b\\f\\r"},
        {std::string("\0", 1), "\\u0000"},
        {"\x01\x1f", "\\u0001\\u001F"},
        {"\x7f", "\\u007F"},
        {"\xc2\x85", "\\u0085"},
        {"\xc2\x80\xc2\x9f\xc2\xa0", "\\u0080\\u009F\xc2\xa0"},
        {"/", "/"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"\xf0\x9f\x98\x80 \xe2\x82\xac", "\xf0\x9f\x98\x80 \xe2\x82\xac"},
        {"\"\"", "\\\"\\\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const EscapeResult r = escape(c.input);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(c.expected, r.text);
        EXPECT_EQ("", r.error);
    }
}

TEST(JsonEscape, InvalidUtf8) {
    struct Case {
        std::string input;
        std::string keptPart;
        const char* message;
    };
    // What comes before the bad sequence has already reached the device and stays there, in
    // escaped form. A sequence cut off by the end of the input is reported as "Not enough space",
    // which sets it apart from one with a wrong byte inside.
    const Case cases[] = {
        {"abc\xff", "abc", "Invalid UTF-8"},
        {"a\"c\xffzz", "a\\\"c", "Invalid UTF-8"},
        {"\x80", "", "Invalid UTF-8"},
        {"ab\xc3\x28", "ab", "Invalid UTF-8"},           // bad continuation byte
        {"\xc0\xaf", "", "Invalid UTF-8"},               // overlong '/'
        {"\xe0\x80\xaf", "", "Invalid UTF-8"},           // overlong
        {"x\xed\xa0\x80", "x", "Invalid code point"},    // encoded surrogate
        {"\xf4\x90\x80\x80", "", "Invalid code point"},  // above U+10FFFF
        {"ab\xc3", "ab", "Not enough space"},
        {"\xe2\x82", "", "Not enough space"},
        {"\t\xf0\x9f\x98", "\\t", "Not enough space"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keptPart + " / " + c.message);
        const EscapeResult r = escape(c.input);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(c.keptPart, r.text);
        EXPECT_EQ(c.message, r.error);
    }
}

TEST(JsonEscape, NullErrorTextAndEmptyRanges) {
    std::string out;
    kx::json::StringDevice device(out);
    const std::string bad = "\xff";
    // The error text is optional: a failure with a null pointer just returns false.
    EXPECT_FALSE(kx::json::Utf8StringToJsonStringIoDevice(bad.data(), bad.data() + 1, device, nullptr));
    const char* text = "abc";
    // A range whose end lies before its start is treated as empty, so it succeeds and writes
    // nothing.
    EXPECT_TRUE(kx::json::Utf8StringToJsonStringIoDevice(text + 2, text + 1, device, nullptr));
    EXPECT_TRUE(kx::json::Utf8StringToJsonStringIoDevice(text, text, device, nullptr));
    EXPECT_EQ("", out);
}

TEST(JsonEscape, AppendsToDeviceContent) {
    std::string out = "[";
    kx::json::StringDevice device(out);
    const std::string text = "a\nb";
    EXPECT_TRUE(
        kx::json::Utf8StringToJsonStringIoDevice(text.data(), text.data() + text.size(), device, nullptr));
    EXPECT_EQ("[a\\nb", out);
}

TEST(JsonEscape, WorksOnIoDevicesAndReportsRefusedWrites) {
    std::vector<char> bytes;
    kx::kxIoDeviceByteContainer<std::vector<char>> device(bytes);
    const std::string text = "x\"y";
    EXPECT_TRUE(
        kx::json::Utf8StringToJsonStringIoDevice(text.data(), text.data() + text.size(), device, nullptr));
    EXPECT_EQ("x\\\"y", std::string(bytes.begin(), bytes.end()));

    // This device takes no data, so the refused write must come back as a failure of the
    // conversion and not pass unnoticed.
    kx::kxIoDeviceByteContainerReadOnly readOnly(nullptr, 0);
    std::string error;
    EXPECT_FALSE(
        kx::json::Utf8StringToJsonStringIoDevice(text.data(), text.data() + text.size(), readOnly, &error));
    EXPECT_EQ("Output device refused data", error);
}

// ---- decoding

TEST(JsonDecode, Table) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // A surrogate pair becomes one character: D83D gives 0x3D shifted left by 10, DE00 gives
    // 0x200, and with 0x10000 added the sum is U+1F600, four bytes in UTF-8. Hex digits may be in
    // either case. Bare quotes and control characters are let through, so the decoder does not
    // check that its input is strict JSON.
    const Case cases[] = {
        {"", ""},
        {"caf\\u00e9", "caf\xc3\xa9"},
        {"caf\\u00E9", "caf\xc3\xa9"},
        {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},
        {"\\uD83D\\uDE00!", "\xf0\x9f\x98\x80!"},
        {"a\\/b", "a/b"},
        {"\\u0000", std::string("\0", 1)},
        {"\\\"\\\\\\b\\f\\n\\r\\t", "\"\\\b\f\n\r\t"},
        {"\\u20AC", "\xe2\x82\xac"},
        {"\\uFFFF", "\xef\xbf\xbf"},
        {"raw \"quote\" and \x01 control", "raw \"quote\" and \x01 control"},
        {"\xf0\x9f\x98\x80 \xc3\xa9", "\xf0\x9f\x98\x80 \xc3\xa9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const DecodeResult r = decode(c.input);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(c.expected, r.bytes);
        EXPECT_EQ("", r.error);
    }
}

TEST(JsonDecode, Failures) {
    struct Case {
        std::string input;
        const char* message;
    };
    const Case cases[] = {
        {"\\x", "Invalid escape sequence"},
        {"ab\\", "Invalid escape sequence"},
        {"\\u12", "Invalid escape sequence"},
        {"\\u", "Invalid escape sequence"},
        {"\\u12G4", "Invalid escape sequence"},
        {"\\U0041", "Invalid escape sequence"},
        {"\\\xc3\xa9", "Invalid escape sequence"},
        {"\\ud83d", "Invalid code point"},
        {"\\ud83dx", "Invalid code point"},
        {"\\ud83d\\n", "Invalid code point"},
        {"\\ud83d\\u0041", "Invalid code point"},
        {"\\ud83d\\ud83d", "Invalid code point"},
        {"\\ud83d\\ude0", "Invalid code point"},
        {"\\ude00", "Invalid code point"},
        {"ok\xff", "Invalid UTF-8"},
        {"\\\xff", "Invalid UTF-8"},
        {"\xed\xa0\x80", "Invalid code point"},
        {"ab\xe2\x82", "Not enough space"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const DecodeResult r = decode(c.input);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(c.message, r.error);
    }
}

TEST(JsonDecode, FailureKeepsWhatWasWritten) {
    const std::string input = "abc\\x";
    // The output is as long as the input, five bytes, which is the least the decoder accepts.
    std::vector<char> out(input.size(), '#');
    EXPECT_EQ(nullptr, kx::json::JsonStringToUtf8String(input.data(), input.data() + input.size(), out.data(),
                                                        out.data() + out.size(), nullptr));
    // The three characters before the bad escape remain in the buffer, so a caller can't take an
    // unchanged buffer as the sign of failure.
    EXPECT_EQ("abc", std::string(out.data(), 3));
}

TEST(JsonDecode, InPlace) {
    std::string buffer = "x\\u00e9\\ud83d\\ude00\\n\\/y";
    char* begin = &buffer[0];
    char* end = begin + buffer.size();
    char* written = kx::json::JsonStringToUtf8String(begin, end, begin, end, nullptr);
    ASSERT_NE(nullptr, written);
    EXPECT_EQ("x\xc3\xa9\xf0\x9f\x98\x80\n/y", std::string(begin, written));
}

TEST(JsonDecode, PointerChecks) {
    // Filled with plain letters, the buffer stays the same after a successful decode, so the cases
    // do not affect one another.
    std::string buffer(32, 'a');
    char* base = &buffer[0];
    const char* in = base + 8;
    const char* inEnd = base + 16;
    struct Case {
        char* out;
        char* outEnd;
        const char* message;  // null when the call is accepted
    };
    // The input covers offsets 8 to 16. The output must be either exactly that range or lie apart
    // from it with at least one byte between; ranges that merely touch are refused as well.
    // Offsets 0 to 7 are well apart but one byte too short, hence the other message.
    const Case cases[] = {
        {base + 8, base + 16, nullptr},                  // same range
        {base, base + 7, "Output buffer is too small"},  // before, not touching, too short
        {base + 17, base + 25, nullptr},                 // after, not touching
        {base + 9, base + 17, "Invalid pointers"},       // starts one byte after the input start
        {base + 7, base + 15, "Invalid pointers"},
        {base + 8, base + 20, "Invalid pointers"},   // same start, longer
        {base, base + 8, "Invalid pointers"},        // touching before
        {base + 16, base + 24, "Invalid pointers"},  // touching after
        {base + 10, base + 12, "Invalid pointers"},  // inside
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.out - base) + ".." + std::to_string(c.outEnd - base));
        std::string error;
        char* r = kx::json::JsonStringToUtf8String(in, inEnd, c.out, c.outEnd, &error);
        if (c.message == nullptr) {
            // Eight plain letters decode to eight bytes, so the returned end is 8 past the start
            // of the output.
            EXPECT_EQ(c.out + 8, r);
            EXPECT_EQ("", error);
        } else {
            EXPECT_EQ(nullptr, r);
            EXPECT_EQ(c.message, error);
        }
    }
}

TEST(JsonDecode, OutputMustBeAsLongAsInput) {
    const std::string input = "\\u00e9";  // decodes to 2 bytes
    // The input has six bytes and the buffer five. The call is refused although the result needs
    // just two, because the size is judged by the input before decoding.
    std::vector<char> out(input.size() - 1);
    std::string error;
    EXPECT_EQ(nullptr, kx::json::JsonStringToUtf8String(input.data(), input.data() + input.size(), out.data(),
                                                        out.data() + out.size(), &error));
    EXPECT_EQ("Output buffer is too small", error);

    out.resize(input.size());
    char* end = kx::json::JsonStringToUtf8String(input.data(), input.data() + input.size(), out.data(),
                                                 out.data() + out.size(), &error);
    ASSERT_NE(nullptr, end);
    EXPECT_EQ(2, end - out.data());
    EXPECT_EQ("", error);
}

TEST(JsonDecode, EmptyInputWritesNothing) {
    const char* text = "abc";
    char out[4] = {'#', '#', '#', '#'};
    // The result is the start of the buffer and not null, so empty input can be told from a
    // failure.
    EXPECT_EQ(out, kx::json::JsonStringToUtf8String(text, text, out, out + 4, nullptr));
    EXPECT_EQ('#', out[0]);
}

// Every prefix of a valid body either decodes or fails cleanly, in a buffer of exactly its size.
TEST(JsonDecode, TruncatedAtEveryLength) {
    const std::string body = "a\\u00e9\\ud83d\\ude00\xe2\x82\xac\\\"\\\\z";
    for (size_t length = 0; length <= body.size(); ++length) {
        SCOPED_TRACE(length);
        const std::string in = body.substr(0, length);
        std::string out(length, '#');  // a string's data is never null, even when empty
        std::string error;
        char* end = kx::json::JsonStringToUtf8String(in.data(), in.data() + length, &out[0], &out[0] + length,
                                                     &error);
        if (end == nullptr) {
            // A failure has to come with a message; which one depends on where the cut falls.
            EXPECT_FALSE(error.empty());
        } else {
            EXPECT_LE(end, &out[0] + length);
        }
    }
    // The loop would also pass if every length failed, so the whole body is decoded once more and
    // compared.
    const DecodeResult whole = decode(body);
    EXPECT_TRUE(whole.ok);
    EXPECT_EQ("a\xc3\xa9\xf0\x9f\x98\x80\xe2\x82\xac\"\\z", whole.bytes);
}

TEST(JsonString, RoundTrip) {
    std::string text;
    // The loop adds the 128 ASCII characters, including the zero byte, which is why the text is
    // built by push_back and not from a literal.
    for (int c = 0; c < 0x80; ++c) {
        text.push_back(static_cast<char>(c));
    }
    // U+0085 is added because it gets escaped although it is not ASCII; the two characters after
    // it travel as plain UTF-8.
    text += "\xc2\x85\xc3\xa9\xf0\x9f\x98\x80";
    const EscapeResult escaped = escape(text);
    ASSERT_TRUE(escaped.ok);
    const DecodeResult decoded = decode(escaped.text);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(text, decoded.bytes);
}

}  // namespace
