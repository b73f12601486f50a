#include "kxJsonObjectText.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <utf8cpp/utf8.h>

namespace kx {
namespace json {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Forwards the reader's events to the writer; refuses a root that is not an object and nesting
// beyond the limit. Numbers arrive as their text (kParseNumbersAsStringsFlag) and leave unchanged.
class CompactingHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, CompactingHandler> {
public:
    explicit CompactingHandler(Writer& writer) : mWriter(writer) {}

    bool Null() { return value() && mWriter.Null(); }
    bool Bool(bool b) { return value() && mWriter.Bool(b); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        return value() && mWriter.RawValue(text, length, rapidjson::kNumberType);
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        return value() && utf8Text(text, length) && mWriter.String(text, length);
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        return utf8Text(text, length) && mWriter.Key(text, length);
    }
    bool StartObject() { return open() && mWriter.StartObject(); }
    bool EndObject(rapidjson::SizeType count) {
        --mDepth;
        return mWriter.EndObject(count);
    }
    bool StartArray() { return value() && open() && mWriter.StartArray(); }
    bool EndArray(rapidjson::SizeType count) {
        --mDepth;
        return mWriter.EndArray(count);
    }

    // Why the handler stopped the reader; empty when it did not.
    const char* refusal() const { return mRefusal; }

private:
    // The reader checks the bytes it reads, not what an escape decodes to: a lone surrogate
    // ("\udc00") would make a text that is not UTF-8.
    bool utf8Text(const char* text, rapidjson::SizeType length) {
        if (!utf8::is_valid(text, text + length)) {
            mRefusal = "a text of the JSON object is not valid UTF-8";
            return false;
        }
        return true;
    }
    // A scalar or an array is a member value, never the root.
    bool value() {
        if (mDepth == 0) {
            mRefusal = "the text is not a JSON object";
            return false;
        }
        return true;
    }
    bool open() {
        if (++mDepth > kMaxJsonObjectDepth) {
            mRefusal = "the JSON object is nested too deeply";
            return false;
        }
        return true;
    }

    Writer& mWriter;
    int mDepth = 0;             // objects and arrays open
    const char* mRefusal = "";  // reason of a refusal by the handler
};

}  // namespace

bool CanonicalJsonObject(const std::string& text, std::string& out, std::string* error) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    CompactingHandler handler(writer);
    // A bounded stream: over a NUL-terminated one the encoding check reads past the end of a text
    // that ends inside a multi-byte sequence.
    rapidjson::MemoryStream stream(text.data(), text.size());
    rapidjson::Reader reader;
    constexpr unsigned kFlags = rapidjson::kParseValidateEncodingFlag |
                                rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag;
    const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, handler);
    // The reader stops at the first NUL: a text holding one is not what it shows.
    if (!result && result.Code() == rapidjson::kParseErrorTermination && *handler.refusal() != '\0') {
        if (error != nullptr) *error = handler.refusal();
        return false;
    }
    if (!result) {
        if (error != nullptr) {
            *error = std::string(rapidjson::GetParseError_En(result.Code())) + " (at offset " +
                     std::to_string(result.Offset()) + ")";
        }
        return false;
    }
    if (stream.Tell() != text.size()) {
        if (error != nullptr) *error = "the text holds a NUL character";
        return false;
    }
    out.assign(buffer.GetString(), buffer.GetSize());
    return true;
}

}  // namespace json
}  // namespace kx
