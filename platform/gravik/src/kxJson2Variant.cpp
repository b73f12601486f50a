/*
 * Converts between JSON text and variant trees. Reading runs RapidJSON's event reader into
 * VariantHandler, which puts each value straight into its place in the tree; LoadFromFile only
 * collects the bytes, under a size limit, and passes them to LoadFromString. The handler refuses a
 * bad text, number or depth by returning false, which stops the reader, and keeps its reason for
 * the message. Writing walks the tree with writeValue into a compact or an indented writer. The
 * caller's value or text is replaced only on success.
 */
#include "gravik/kxJson2Variant.h"

#include <fcntl.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8cpp/utf8.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "gravik/kxJsonParse.h"

namespace kx {
namespace json {

namespace {

// Builds the variant directly from the reader's events; containers nest at most kMaxJsonDepth levels
// and decoded texts must be valid UTF-8 (an escaped lone surrogate is not).
class VariantHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, VariantHandler> {
public:
    explicit VariantHandler(kxVariant& root) : mRoot(root) {}

    bool Null() { return put(kxVariant()); }
    bool Bool(bool b) { return put(kxVariant(b)); }
    bool Int(int i) { return put(kxVariant(static_cast<int64_t>(i))); }
    bool Uint(unsigned u) { return put(kxVariant(static_cast<int64_t>(u))); }
    bool Int64(int64_t i) { return put(kxVariant(i)); }
    bool Uint64(uint64_t u) {
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return put(kxVariant(static_cast<double>(u)));
        }
        return put(kxVariant(static_cast<int64_t>(u)));
    }
    bool Double(double d) { return put(kxVariant(d)); }
    // Numbers arrive as their text: integers that fit are integers, everything else the nearest
    // double (std::from_chars rounds correctly, so that what Convert writes reads back the same).
    bool RawNumber(const char* s, rapidjson::SizeType length, bool) {
        const char* end = s + length;
        // Only a text without '.', 'e' and 'E' can become an integer: "1.0" stays a real.
        // "9223372036854775808", one above the int64_t maximum, fails the integer conversion and
        // goes on to the double below.
        if (std::find_if(s, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end) {
            int64_t i = 0;
            const std::from_chars_result r = std::from_chars(s, end, i);
            if (r.ec == std::errc() && r.ptr == end) return put(kxVariant(i));
        }
        double d = 0;
        const std::from_chars_result r = std::from_chars(s, end, d);
        // A number past the range of a double, such as 1e400, stops the parse instead of becoming
        // infinity.
        if (r.ec != std::errc() || r.ptr != end || !std::isfinite(d)) {
            return refuse(rapidjson::kParseErrorNumberTooBig);
        }
        return put(kxVariant(d));
    }
    bool String(const char* s, rapidjson::SizeType length, bool) {
        // The reader's encoding check sees the source bytes; s is the decoded text, in which an
        // escape can have produced bytes that are not UTF-8.
        if (!IsValidUtf8(s, length)) return refuse(rapidjson::kParseErrorStringInvalidEncoding);
        return put(kxVariant(std::string(s, length)));
    }
    bool StartObject() {
        // Tested before the push, so that mStack holds at most kMaxJsonDepth entries: the 512th
        // container opens, the 513th is refused.
        if (mStack.size() >= kMaxJsonDepth) return refuseDepth();
        kxVariant* slot = place();
        if (slot == nullptr) return false;
        // The slot must become a map before it is pushed, since place() asks the innermost entry
        // for its list or map.
        slot->makeMap();
        mStack.push_back(slot);
        return true;
    }
    bool Key(const char* s, rapidjson::SizeType length, bool) {
        if (!IsValidUtf8(s, length)) return refuse(rapidjson::kParseErrorStringInvalidEncoding);
        // Kept until the member's value arrives and place() uses it. Keys of a nested object may
        // overwrite it, because the outer member got its slot when that object started.
        mKey.assign(s, length);
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        mStack.pop_back();
        return true;
    }
    bool StartArray() {
        if (mStack.size() >= kMaxJsonDepth) return refuseDepth();
        kxVariant* slot = place();
        if (slot == nullptr) return false;
        slot->makeList();
        mStack.push_back(slot);
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        mStack.pop_back();
        return true;
    }

    // Reason of the handler's own refusal; empty when it refused nothing.
    const std::string& refusal() const { return mRefusal; }

private:
    bool refuse(rapidjson::ParseErrorCode code) {
        // The reader reports a handler's false only as a termination, so the actual reason has to
        // be kept here.
        mRefusal = rapidjson::GetParseError_En(code);
        return false;
    }
    bool refuseDepth() {
        mRefusal = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
        return false;
    }

    // The variant the next value goes to: the root, a list's new element or an object's member.
    kxVariant* place() {
        if (mStack.empty()) {
            return &mRoot;
        }
        kxVariant* parent = mStack.back();
        if (kxVariant::kxVariantListImpl* list = parent->editList()) {
            // Growing the list may move its elements, but mStack holds no pointer to them at this
            // moment: the list is the innermost open container, so the containers inside it are
            // closed and popped.
            list->emplace_back();
            return &list->back();
        }
        if (kxVariant::kxVariantMapImpl* map = parent->editMap()) {
            kxVariant& member = (*map)[mKey];
            // A repeated key finds the earlier member again; the reset drops its content, so that
            // the last value wins: {"a":[1],"a":2} gives 2 for "a".
            member = kxVariant();
            return &member;
        }
        return nullptr;
    }
    bool put(kxVariant&& value) {
        kxVariant* slot = place();
        if (slot == nullptr) return false;
        *slot = std::move(value);
        return true;
    }

    kxVariant& mRoot;                // receives the top-level value
    // The pointers lead into the tree under mRoot and own nothing.
    std::vector<kxVariant*> mStack;  // open containers, innermost last
    std::string mKey;                // last object key read
    std::string mRefusal;            // why the handler stopped the reader
};

// Sends value to writer as events and recurses into lists and maps. It stops with false at the
// first text or key that is not valid UTF-8, or when writer refuses an event; the output is then
// cut short and Convert drops it.
template <class Writer>
bool writeValue(const kxVariant& value, Writer& writer) {
    switch (value.type()) {
        case kxVariant::Null:
            return writer.Null();
        case kxVariant::Boolean:
            return writer.Bool(value.toBool());
        case kxVariant::Integer:
            return writer.Int64(value.toInteger());
        case kxVariant::Real: {
            const double d = value.toReal();
            // JSON has no infinity or NaN; they are written as null and therefore read back as
            // null, not as a real.
            return std::isfinite(d) ? writer.Double(d) : writer.Null();
        }
        case kxVariant::String: {
            const std::string* s = value.toStringPtr();
            // With its default flags the writer copies string bytes without checking them, so the
            // check comes first.
            if (!utf8::is_valid(s->begin(), s->end())) return false;
            return writer.String(s->data(), static_cast<rapidjson::SizeType>(s->size()));
        }
        case kxVariant::Map: {
            if (!writer.StartObject()) return false;
            for (const auto& member : *value.toMap()) {
                if (!utf8::is_valid(member.first.begin(), member.first.end())) return false;
                if (!writer.Key(member.first.data(), static_cast<rapidjson::SizeType>(member.first.size()))) {
                    return false;
                }
                if (!writeValue(member.second, writer)) return false;
            }
            return writer.EndObject();
        }
        case kxVariant::List: {
            if (!writer.StartArray()) return false;
            for (const kxVariant& element : *value.toList()) {
                if (!writeValue(element, writer)) return false;
            }
            return writer.EndArray();
        }
    }
    return false;
}

}  // namespace

bool Json2Variant::LoadFromString(const std::string& text, kxVariant& value, std::string& error) {
    error.clear();
    // Built apart from value, so that value stays as it was when the text is refused, even after
    // many good members.
    kxVariant result;
    VariantHandler handler(result);
    rapidjson::Reader reader;
    // A bounded stream: a NUL-terminated one lets the encoding check read past the end of a text
    // that ends inside a multi-byte sequence. A NUL inside the text ends the value; the check below
    // then finds the rest.
    rapidjson::MemoryStream stream(text.data(), text.size());
    // The iterative flag keeps the reader from recursing on nested input. Numbers as strings sends
    // numbers to RawNumber, and stopping when done leaves the text behind the value to the check
    // below.
    rapidjson::ParseResult parsed =
        reader.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseStopWhenDoneFlag |
                     rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag>(stream, handler);
    if (parsed) {
        // Only whitespace may follow the value.
        size_t pos = stream.Tell();
        while (pos < text.size() &&
               (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) {
            ++pos;
        }
        // In "{} x" the value ends at offset 2, the blank moves pos to 3, and 3 is the offset in
        // the message.
        if (pos != text.size()) {
            error = "Fail to parse JSON at offset " + std::to_string(pos) + " : " +
                    rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular);
            return false;
        }
        value = std::move(result);
        return true;
    }
    // A termination with a stored refusal gets the handler's reason, such as the nesting limit;
    // other failures get the reader's own text.
    error = "Fail to parse JSON at offset " + std::to_string(parsed.Offset()) + " : " +
            (parsed.Code() == rapidjson::kParseErrorTermination && !handler.refusal().empty()
                 ? handler.refusal()
                 : std::string(rapidjson::GetParseError_En(parsed.Code())));
    return false;
}

bool Json2Variant::LoadFromFile(const std::string& path, kxVariant& value, std::string& error,
                                uint64_t maxBytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "Fail to open file " + path + ": " + std::strerror(errno);
        return false;
    }
    // A folder opens like a file and would read as an empty document.
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
    if (known && S_ISDIR(info.st_mode)) {
        ::close(fd);
        error = "Fail to open file " + path + ": " + std::strerror(EISDIR);
        return false;
    }
    const std::string tooLarge = "File " + path + " is larger than " + std::to_string(maxBytes) + " bytes";
    // Refuses by the reported size before anything is read. A size of 0 or a failed fstat tells
    // nothing, and a file can grow, so the loop below counts the bytes again.
    if (known && info.st_size > 0 && uint64_t(info.st_size) > maxBytes) {
        ::close(fd);
        error = tooLarge;
        return false;
    }
    std::string content;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n > 0) {
            // Compares with the room that is left, so that no sum can overflow: with a limit of
            // 100000 and 65536 bytes held, a chunk of 34464 still fits and one of 34465 does not.
            if (uint64_t(n) > maxBytes - std::min<uint64_t>(maxBytes, content.size())) {
                ::close(fd);
                error = tooLarge;
                return false;
            }
            content.append(chunk, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            // The message is built before close, which may change errno. A read interrupted by a
            // signal (EINTR) skips this branch and is tried again.
            error = "Fail to read file " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return LoadFromString(content, value, error);
}

bool Json2Variant::Convert(const kxVariant& value, std::string& text, bool pretty, std::string* error) {
    rapidjson::StringBuffer buffer;
    bool ok = false;
    if (pretty) {
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
        writer.SetIndent(' ', 4);
        ok = writeValue(value, writer);
    } else {
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        ok = writeValue(value, writer);
    }
    if (!ok) {
        if (error != nullptr) *error = "Fail to write JSON : invalid UTF-8 text";
        return false;
    }
    text.assign(buffer.GetString(), buffer.GetSize());
    if (error != nullptr) error->clear();
    return true;
}

bool Json2Variant::Convert(const kxVariant::kxVariantMapImpl& map, std::string& text, bool pretty,
                           std::string* error) {
    // Going through a variant gives both overloads the same checks and messages.
    return Convert(kxVariant(map), text, pretty, error);
}

}  // namespace json
}  // namespace kx
