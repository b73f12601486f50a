/*
 * Turns a sequence of calls into JSON text through a RapidJSON writer, whose bytes go to a sink
 * that appends to the caller's string or collects them in blocks for a device. The last bytes
 * reach a device at flush() or destruction. A failed device write is remembered and shows in
 * flush() and failed(), not in the calls that write values.
 */
#include "gravik/kxJsonWriter.h"

#include <rapidjson/writer.h>

#include <cmath>

#include "base/kxIoDevice.h"

namespace kx {
namespace json {

namespace {

// RapidJSON output stream into a string, or into a device through a buffer of kBlock bytes.
class Sink {
public:
    using Ch = char;
    explicit Sink(std::string& text) : mText(&text) {}
    explicit Sink(kxIoDevice& device) : mDevice(&device) { mBuffer.reserve(kBlock); }

    void Put(char c) {
        ++mSize;
        if (mText != nullptr) {
            mText->push_back(c);
            return;
        }
        mBuffer.push_back(c);
        // The buffer is written out on reaching 1024 bytes, so it stays within the space reserved
        // for it.
        if (mBuffer.size() == kBlock) Flush();
    }
    void Flush() {
        // With a string target the buffer stays empty, so the null device is not touched. After a
        // failed write later blocks are dropped, yet still cleared below, so memory does not grow.
        if (!mBuffer.empty() && !mFailed) {
            mFailed =
                mDevice->writeBytes(mBuffer.data(), mBuffer.size()) != mBuffer.size() || !mDevice->good();
        }
        mBuffer.clear();
    }
    uint64_t size() const { return mSize; }
    bool failed() const { return mFailed; }

private:
    static constexpr size_t kBlock = 1024;
    std::string* mText = nullptr;
    kxIoDevice* mDevice = nullptr;
    std::string mBuffer;  // bytes waiting for the device
    uint64_t mSize = 0;
    bool mFailed = false;
};

}  // namespace

struct JsonWriter::Impl {
    template <class Target>
    explicit Impl(Target& target) : sink(target), writer(sink) {}
    // Declared before the writer, which refers to it and so needs it constructed first and
    // destroyed last.
    Sink sink;
    rapidjson::Writer<Sink> writer;
};

JsonWriter::JsonWriter(std::string& text) : d(new Impl(text)) {}

JsonWriter::JsonWriter(kxIoDevice& device) : d(new Impl(device)) {}

// A write failure here can no longer be told to the caller; call flush() before to learn of it.
JsonWriter::~JsonWriter() { d->sink.Flush(); }

void JsonWriter::startObject() { d->writer.StartObject(); }

void JsonWriter::endObject() { d->writer.EndObject(); }

void JsonWriter::startArray() { d->writer.StartArray(); }

void JsonWriter::endArray() { d->writer.EndArray(); }

void JsonWriter::key(std::string_view name) {
    d->writer.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
}

void JsonWriter::string(std::string_view text) {
    d->writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void JsonWriter::integer(int64_t value) { d->writer.Int64(value); }

void JsonWriter::real(double value) {
    // RapidJSON by default writes nothing for NaN or infinity, which would leave a key without its
    // value.
    if (std::isfinite(value)) {
        d->writer.Double(value);
    } else {
        d->writer.Null();
    }
}

void JsonWriter::boolean(bool value) { d->writer.Bool(value); }

void JsonWriter::null() { d->writer.Null(); }

uint64_t JsonWriter::size() const { return d->sink.size(); }

bool JsonWriter::flush() {
    d->sink.Flush();
    return !d->sink.failed();
}

bool JsonWriter::failed() const { return d->sink.failed(); }

}  // namespace json
}  // namespace kx
