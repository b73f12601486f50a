#pragma once
// Compact JSON text written event by event, for documents written from another tree (a scene, a Lua
// table) or too large to build first.
//
// The bytes are those of the JSON layer's other writers: no blanks, reals in their shortest form that
// reads back to the same double ("0.1", "1.0", "1e30"), '"', '\\' and control characters escaped
// (\b \f \n \r \t, else \u00XX), every other byte as it is: texts are not checked as UTF-8 here, the
// caller checks them where outside bytes can reach it (kx::json::IsValidUtf8).
//
// The text is appended to a string, or written to a device in blocks of 1024 bytes (and at the end of
// the top-level value, and on flush); the first failed device write is remembered and nothing is
// written after it. Calls must nest as JSON does: a key before each member's value, one end for each
// start. One thread at a time per writer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kx {

class kxIoDevice;

namespace json {

class JsonWriter {
public:
    // Appends to text, which must outlive the writer.
    explicit JsonWriter(std::string& text);
    // Writes to device, which must outlive the writer.
    explicit JsonWriter(kxIoDevice& device);
    // Flushes what waits for the device.
    ~JsonWriter();
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    void startObject();
    void endObject();
    void startArray();
    void endArray();
    void key(std::string_view name);
    void string(std::string_view text);
    void integer(int64_t value);
    // A non-finite value is written as null.
    void real(double value);
    void boolean(bool value);
    void null();

    // Bytes written so far, those still waiting for the device included.
    uint64_t size() const;
    // Writes what waits to the device (nothing waits with a string); false when a device write failed,
    // now or before.
    bool flush();
    bool failed() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace json
}  // namespace kx
