#include "gravik/kxJsonParse.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstdint>
#include <cstring>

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
        return checkText(s, length) && mTarget.String(s, length, copy);
    }
    bool Key(const char* s, rapidjson::SizeType length, bool copy) {
        return checkText(s, length) && mTarget.Key(s, length, copy);
    }
    bool StartObject() { return enter() && mTarget.StartObject(); }
    bool EndObject(rapidjson::SizeType members) {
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
        if (++mDepth > mMaxDepth) {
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
    const rapidjson::ParseResult parsed = reader.Parse<kParseFlags>(stream, limiter);
    if (!parsed) {
        std::string reason;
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
        ok = parseInto(handler, data, size, error, maxDepth);
        return ok;
    };
    document.SetNull();
    document.Populate(generator);
    if (!ok) document.SetNull();
    return ok;
}

bool CheckJsonObjectText(const char* data, size_t size, std::string* error, size_t maxDepth) {
    size_t first = 0;
    while (first < size && isBlank(data[first])) ++first;
    if (first == size || data[first] != '{') {
        if (error != nullptr) {
            *error = first == size ? "Fail to parse JSON at offset " + std::to_string(first) + " : " +
                                         rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentEmpty)
                                   : std::string("the document is not an object");
        }
        return false;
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
        if (static_cast<size_t>(end - p) < length) return false;
        if (p[1] < low || p[1] > high) return false;
        for (size_t i = 2; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
        }
        p += length;
    }
    return true;
}

}  // namespace json
}  // namespace kx
