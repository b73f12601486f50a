/*
 * Parses and checks JSON text by two routes that keep the same limits. ParseJsonDocument runs
 * RapidJSON's reader through a Limiter, which tests depth and UTF-8 before the document gets the
 * event. CheckJsonObjectText first scans the bytes with ObjectChecker, which decides alone unless
 * it meets a number that may leave the range of a double; then the reader runs over the whole text
 * with a target that keeps nothing. The Limiter calls IsValidUtf8, while ObjectChecker has the
 * same byte ranges written out inline, so a change to one must be made in the other.
 */
#include "gravik/kxJsonParse.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kxSystem/kxHex.h"

namespace kx {
namespace json {

namespace {

// Without encoding validation the reader copies string bytes as they are; the decoded strings and
// keys are checked instead, which also catches escapes of lone surrogates ("\udc00").
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag;

// Forwards the reader's events to target, refusing containers nested deeper than the limit and
// strings that are not valid UTF-8.
template <class Target>
class Limiter {
public:
    using Ch = char;
    // target is held by reference and must outlive the limiter. A maxDepth of 0 refuses even the
    // outermost object or array.
    Limiter(Target& target, size_t maxDepth) : mTarget(target), mMaxDepth(maxDepth) {}

    bool Null() { return mTarget.Null(); }
    bool Bool(bool b) { return mTarget.Bool(b); }
    bool Int(int i) { return mTarget.Int(i); }
    bool Uint(unsigned u) { return mTarget.Uint(u); }
    bool Int64(int64_t i) { return mTarget.Int64(i); }
    bool Uint64(uint64_t u) { return mTarget.Uint64(u); }
    bool Double(double d) { return mTarget.Double(d); }
    bool RawNumber(const char* s, rapidjson::SizeType length, bool copy) {
        return mTarget.RawNumber(s, length, copy);
    }
    bool String(const char* s, rapidjson::SizeType length, bool copy) {
        // A refused text does not reach the target. When the target itself returns false, mRefusal
        // stays null, which lets parseInto tell the two cases apart.
        return checkText(s, length) && mTarget.String(s, length, copy);
    }
    bool Key(const char* s, rapidjson::SizeType length, bool copy) {
        return checkText(s, length) && mTarget.Key(s, length, copy);
    }
    bool StartObject() { return enter() && mTarget.StartObject(); }
    bool EndObject(rapidjson::SizeType members) {
        // The reader reports an end only for a container whose start was accepted, so the counter
        // cannot drop below zero.
        --mDepth;
        return mTarget.EndObject(members);
    }
    bool StartArray() { return enter() && mTarget.StartArray(); }
    bool EndArray(rapidjson::SizeType elements) {
        --mDepth;
        return mTarget.EndArray(elements);
    }

    // Reason of a refusal of this handler; null when the target refused or nothing was refused.
    const char* refusal() const { return mRefusal; }

private:
    bool enter() {
        // Counts the container being opened: with a limit of 2, "[[1]]" passes and "[[[1]]]" is
        // refused at its third bracket.
        if (++mDepth > mMaxDepth) {
            // A marker, not the message: parseInto recognises it by comparison and builds the text
            // with the number of the limit. Both places must use the same word.
            mRefusal = "nesting";
            return false;
        }
        return true;
    }
    bool checkText(const char* s, size_t length) {
        if (!IsValidUtf8(s, length)) {
            mRefusal = rapidjson::GetParseError_En(rapidjson::kParseErrorStringInvalidEncoding);
            return false;
        }
        return true;
    }

    Target& mTarget;
    const size_t mMaxDepth;
    size_t mDepth = 0;
    const char* mRefusal = nullptr;
};

// A target that keeps nothing.
struct Discard {
    // Every event answers true, so that the reader and the Limiter alone decide the outcome.
    bool Null() { return true; }
    bool Bool(bool) { return true; }
    bool Int(int) { return true; }
    bool Uint(unsigned) { return true; }
    bool Int64(int64_t) { return true; }
    bool Uint64(uint64_t) { return true; }
    bool Double(double) { return true; }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return true; }
    bool String(const char*, rapidjson::SizeType, bool) { return true; }
    bool Key(const char*, rapidjson::SizeType, bool) { return true; }
    bool StartObject() { return true; }
    bool EndObject(rapidjson::SizeType) { return true; }
    bool StartArray() { return true; }
    bool EndArray(rapidjson::SizeType) { return true; }
};

// The four blanks that JSON allows between tokens; isspace would also accept form feeds and
// vertical tabs.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void setError(std::string* error, size_t offset, const std::string& reason) {
    if (error != nullptr) *error = "Fail to parse JSON at offset " + std::to_string(offset) + " : " + reason;
}

// Runs the reader over the text into target; checks that only blanks follow the value.
template <class Target>
bool parseInto(Target& target, const char* data, size_t size, std::string* error, size_t maxDepth) {
    Limiter<Target> limiter(target, maxDepth);
    rapidjson::Reader reader;
    rapidjson::MemoryStream stream(data, size);
    // The reader stops right after the first value, so this result says nothing about the text
    // behind it.
    const rapidjson::ParseResult parsed = reader.Parse<kParseFlags>(stream, limiter);
    if (!parsed) {
        std::string reason;
        // A false from any handler arrives as a termination. Without a refusal of the limiter it
        // came from the target, and the reader's general text is used.
        if (parsed.Code() == rapidjson::kParseErrorTermination && limiter.refusal() != nullptr) {
            reason = std::strcmp(limiter.refusal(), "nesting") == 0
                         ? "nesting deeper than " + std::to_string(maxDepth) + " levels"
                         : std::string(limiter.refusal());
        } else {
            reason = rapidjson::GetParseError_En(parsed.Code());
        }
        setError(error, parsed.Offset(), reason);
        return false;
    }
    // For "[1]\n" the value ends at 3 and the line feed moves pos to 4, the size, so the text is
    // accepted; for "[1] 2" pos stops at 4 of 5 and the text is refused.
    size_t pos = stream.Tell();
    while (pos < size && isBlank(data[pos])) ++pos;
    if (pos != size) {
        setError(error, pos, rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular));
        return false;
    }
    return true;
}

}  // namespace

bool ParseJsonDocument(rapidjson::Document& document, const char* data, size_t size, std::string* error,
                       size_t maxDepth) {
    bool ok = false;
    auto generator = [&](rapidjson::Document& handler) {
        // Populate passes the document itself as the event handler and takes over the built value
        // only when the generator returns true.
        ok = parseInto(handler, data, size, error, maxDepth);
        return ok;
    };
    // A reused document loses its old value first, so that a failure cannot leave an earlier
    // result in it.
    document.SetNull();
    document.Populate(generator);
    if (!ok) document.SetNull();
    return ok;
}

namespace {

// The checks of CheckJsonObjectText, written out for speed: documents are mostly long strings, which
// are scanned 64 bytes at a time. Numbers that could pass the range of a double (an exponent, or
// 300 integer digits and more) are left to the reader, which decides as ParseJsonDocument does.
class ObjectChecker {
public:
    // Nothing is copied, so data must outlive the checker. The bytes are read as unsigned, because
    // tests such as c < 0x20 would also hold for bytes from 0x80 if char is signed.
    ObjectChecker(const char* data, size_t size, size_t maxDepth)
        : mP(reinterpret_cast<const unsigned char*>(data)),
          mBegin(mP),
          mEnd(mP + size),
          mMaxDepth(maxDepth) {}

    // 1 taken, 0 refused (error set), -1 undecided (a number for the reader).
    int run() {
        skipBlanks();
        // This test also covers the reader's run after a -1, which by itself would accept a value
        // of another kind.
        if (mP == mEnd || *mP != '{') return fail("the document is not an object");
        // Stands in for recursion: one bit for each open container, true for an object and false
        // for an array. Its size is the current depth.
        std::vector<bool> inObject;  // open containers, innermost last
        for (;;) {
            // A value is expected at mP.
            skipBlanks();
            if (mP == mEnd) return fail("unexpected end");
            const unsigned char c = *mP;
            if (c == '{' || c == '[') {
                if (inObject.size() >= mMaxDepth) return failDepth();
                inObject.push_back(c == '{');
                ++mP;
                skipBlanks();
                // An empty container is closed here because the main loop would demand a value:
                // {"a":[]} passes this way, while in {"a":[1,]} the ']' after the comma meets that
                // demand and is refused.
                if (mP < mEnd && *mP == (c == '{' ? '}' : ']')) {
                    ++mP;
                    inObject.pop_back();
                } else if (c == '{') {
                    if (!key()) return 0;
                    continue;
                } else {
                    continue;
                }
            } else if (c == '"') {
                if (!string()) return 0;
            } else if (c == 't') {
                if (!literal("true")) return 0;
            } else if (c == 'f') {
                if (!literal("false")) return 0;
            } else if (c == 'n') {
                if (!literal("null")) return 0;
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                const int n = number();
                // 0 is a refusal with its message set and -1 leaves the verdict to the reader;
                // only 1 lets the scan go on.
                if (n <= 0) return n;
            } else {
                return fail("invalid value");
            }
            // After a value: close containers or go on to the next member or element.
            for (;;) {
                // Takes several ends in a row: for {"a":[1]} it closes the array, then the object,
                // and then finds nothing open and the text at its end, which gives 1.
                if (inObject.empty()) {
                    skipBlanks();
                    return mP == mEnd ? 1 : fail("the document holds more than one value");
                }
                skipBlanks();
                if (mP == mEnd) return fail("unexpected end");
                const bool object = inObject.back();
                if (*mP == ',') {
                    ++mP;
                    // Reading the key here means that the main loop finds a value at mP in objects
                    // and arrays alike.
                    if (object && !key()) return 0;
                    break;
                }
                if (*mP != (object ? '}' : ']')) return fail("missing a comma or a closing bracket");
                ++mP;
                inObject.pop_back();
            }
        }
    }

    const std::string& error() const { return mError; }

private:
    // The 0 serves run() and number() as their refusal and turns into false in the functions that
    // return bool.
    int fail(const char* reason) {
        mError = "Fail to parse JSON at offset " + std::to_string(mP - mBegin) + " : " + reason;
        return 0;
    }
    int failDepth() {
        mError = "Fail to parse JSON at offset " + std::to_string(mP - mBegin) + " : nesting deeper than " +
                 std::to_string(mMaxDepth) + " levels";
        return 0;
    }
    void skipBlanks() {
        while (mP < mEnd && (*mP == ' ' || *mP == '\n' || *mP == '\r' || *mP == '\t')) ++mP;
    }
    // A member name and its colon.
    bool key() {
        skipBlanks();
        if (mP == mEnd || *mP != '"') return fail("missing a name for an object member");
        if (!string()) return false;
        skipBlanks();
        if (mP == mEnd || *mP != ':') return fail("missing a colon after a name");
        ++mP;
        return true;
    }
    bool literal(const char* word) {
        const size_t length = std::strlen(word);
        // The length is compared first, so that memcmp does not read past mEnd. What follows the
        // word is judged by run(): in {"a":truex} the x is refused as a missing comma.
        if (static_cast<size_t>(mEnd - mP) < length || std::memcmp(mP, word, length) != 0) {
            return fail("invalid value");
        }
        mP += length;
        return true;
    }
    // Four hexadecimal digits after "\u" at mP; -1 when they are not.
    long hex4() {
        // mP moves only when all four digits are good, and the -1 cannot be confused with a value,
        // which lies between 0 and 0xFFFF.
        if (mEnd - mP < 4) return -1;
        long value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = kx::hex::digitValue(mP[i]);
            if (digit < 0) return -1;
            value = value * 16 + digit;
        }
        mP += 4;
        return value;
    }
    // A string at mP (its opening quote).
    bool string() {
        ++mP;
        constexpr uint64_t kOnes = 0x0101010101010101ull;
        constexpr uint64_t kHighs = 0x8080808080808080ull;
        for (;;) {
            // Skip plain bytes (neither a quote, a backslash, a control nor a non-ASCII byte) 64, then
            // sixteen, then eight at a time.
#if defined(__SSE2__)
            const __m128i quotes = _mm_set1_epi8('"');
            const __m128i slashes = _mm_set1_epi8('\\');
            const __m128i space = _mm_set1_epi8(0x20);
            // Signed bytes: the controls and the non-ASCII bytes are both below 0x20.
            const auto specials = [&](const unsigned char* at) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
                // Each special byte becomes 0xFF and each plain one 0. In the signed comparison
                // 0xC3 counts as -61 and is special, while 'A' with 65 is not.
                return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quotes), _mm_cmpeq_epi8(v, slashes)),
                                    _mm_cmplt_epi8(v, space));
            };
            const unsigned char* q = mP;
            while (mEnd - q >= 64) {
                // One test for 64 bytes; on a hit q stays, and the next loop finds the exact byte.
                const __m128i any = _mm_or_si128(_mm_or_si128(specials(q), specials(q + 16)),
                                                 _mm_or_si128(specials(q + 32), specials(q + 48)));
                if (_mm_movemask_epi8(any) != 0) break;
                q += 64;
            }
            while (mEnd - q >= 16) {
                const int mask = _mm_movemask_epi8(specials(q));
                if (mask != 0) {
                    // Bit i of the mask belongs to q[i], so the lowest set bit is the first
                    // special byte: a mask of 0x28 has bits 3 and 5 set and moves q by 3. The
                    // count is undefined for 0, hence the test before it.
                    q += __builtin_ctz(static_cast<unsigned>(mask));
                    break;
                }
                q += 16;
            }
            mP = q;
#endif
            while (mEnd - mP >= 8) {
                uint64_t w;
                // Copied because mP need not be aligned for a 64-bit read.
                std::memcpy(&w, mP, 8);
                const uint64_t quote = w ^ (kOnes * '"');
                const uint64_t slash = w ^ (kOnes * '\\');
                // A searched byte is 0 after the xor, and (x - 1) & ~x sets the top bit for 0. The
                // third term finds bytes below 0x20, and w itself those from 0x80. A borrow can
                // mark a plain byte, but only above a real hit, so it cannot cause a needless
                // stop.
                const uint64_t special =
                    ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((w - kOnes * 0x20) & ~w) | w;
                if ((special & kHighs) != 0) break;
                mP += 8;
            }
            if (mP == mEnd) return fail("missing a closing quotation mark");
            const unsigned char c = *mP;
            if (c == '"') {
                ++mP;
                return true;
            }
            if (c < 0x20) return fail("invalid encoding in string");
            if (c == '\\') {
                ++mP;
                if (mP == mEnd) return fail("missing a closing quotation mark");
                const unsigned char e = *mP++;
                if (e == 'u') {
                    const long first = hex4();
                    if (first < 0) return fail("incorrect hex digit after \\u escape");
                    if (first >= 0xDC00 && first <= 0xDFFF) return fail("invalid surrogate pair");
                    if (first >= 0xD800 && first <= 0xDBFF) {
                        if (mEnd - mP < 2 || mP[0] != '\\' || mP[1] != 'u')
                            return fail("invalid surrogate pair");
                        mP += 2;
                        const long second = hex4();
                        // A failed hex4 gives -1, which is below 0xDC00 and is refused by the same
                        // test.
                        if (second < 0xDC00 || second > 0xDFFF) return fail("invalid surrogate pair");
                    }
                } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' &&
                           e != 'r' && e != 't') {
                    return fail("invalid escape character in string");
                }
                continue;
            }
            if (c < 0x80) {
                // A plain byte that the block steps left: near the end of the text, or before a
                // special byte within the same block.
                ++mP;
                continue;
            }
            // One UTF-8 sequence.
            size_t length = 0;
            // Range of the second byte, narrowed where the first byte alone allows too much: E0 80
            // 80 would be an overlong form, ED A0 80 a surrogate and F4 90 80 80 the code point
            // U+110000.
            unsigned char low = 0x80, high = 0xBF;
            if (c >= 0xC2 && c <= 0xDF) {
                length = 2;
            } else if (c >= 0xE0 && c <= 0xEF) {
                length = 3;
                if (c == 0xE0) low = 0xA0;
                if (c == 0xED) high = 0x9F;
            } else if (c >= 0xF0 && c <= 0xF4) {
                length = 4;
                if (c == 0xF0) low = 0x90;
                if (c == 0xF4) high = 0x8F;
            } else {
                return fail("invalid encoding in string");
            }
            // length is at least 2 here, so testing it first keeps mP[1] and the bytes read below
            // inside the text.
            if (static_cast<size_t>(mEnd - mP) < length || mP[1] < low || mP[1] > high) {
                return fail("invalid encoding in string");
            }
            for (size_t i = 2; i < length; ++i) {
                if ((mP[i] & 0xC0) != 0x80) return fail("invalid encoding in string");
            }
            mP += length;
        }
    }
    // A number at mP; -1 when it could pass the range of a double.
    int number() {
        if (*mP == '-') ++mP;
        if (mP == mEnd || *mP < '0' || *mP > '9') return fail("invalid value");
        const unsigned char* digits = mP;
        // A leading 0 stands alone: in {"a":01} the number ends after the 0, and run() refuses the
        // 1 as a missing comma.
        if (*mP == '0') {
            ++mP;
        } else {
            while (mP < mEnd && *mP >= '0' && *mP <= '9') ++mP;
        }
        // A double reaches to about 1.8e308, so fewer than 300 integer digits without an exponent
        // always fit. Digits after the point cannot change that.
        const bool longInteger = mP - digits >= 300;
        if (mP < mEnd && *mP == '.') {
            ++mP;
            if (mP == mEnd || *mP < '0' || *mP > '9') return fail("missing fraction part in number");
            while (mP < mEnd && *mP >= '0' && *mP <= '9') ++mP;
        }
        if (mP < mEnd && (*mP == 'e' || *mP == 'E')) {
            ++mP;
            if (mP < mEnd && (*mP == '+' || *mP == '-')) ++mP;
            if (mP == mEnd || *mP < '0' || *mP > '9') return fail("missing exponent in number");
            // The size of the exponent is not looked at: 1e2 and 1e400 both go to the reader.
            return -1;
        }
        return longInteger ? -1 : 1;
    }

    const unsigned char* mP;
    const unsigned char* const mBegin;
    const unsigned char* const mEnd;
    const size_t mMaxDepth;
    std::string mError;
};

}  // namespace

bool CheckJsonObjectText(const char* data, size_t size, std::string* error, size_t maxDepth) {
    ObjectChecker checker(data, size, maxDepth);
    const int verdict = checker.run();
    // On -1 the reader starts again at the first byte, and its verdict and message count.
    if (verdict >= 0) {
        if (verdict == 0 && error != nullptr) *error = checker.error();
        return verdict == 1;
    }
    Discard discard;
    return parseInto(discard, data, size, error, maxDepth);
}

bool IsValidUtf8(const char* data, size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const unsigned char* const end = p + size;
    while (p < end) {
        // ASCII runs eight bytes at a time.
        while (end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            // A set top bit means a byte from 0x80 among these eight. The steps below walk up to
            // it and over its sequence, and the outer loop then tries whole blocks again.
            if ((word & 0x8080808080808080ull) != 0) break;
            p += 8;
        }
        if (p == end) break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // range of the second byte
        // C0 and C1 could only begin overlong forms and 80 to BF only continue a sequence, so
        // neither is taken as a first byte.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;   // no overlong form
            if (c == 0xED) high = 0x9F;  // no surrogate
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;   // no overlong form
            if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
        } else {
            return false;
        }
        // A sequence cut by the end, such as E2 82 with nothing after it, is refused before a byte
        // past the end is read.
        if (static_cast<size_t>(end - p) < length) return false;
        if (p[1] < low || p[1] > high) return false;
        for (size_t i = 2; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
        }
        p += length;
    }
    // Empty data comes here at once and counts as valid.
    return true;
}

}  // namespace json
}  // namespace kx
