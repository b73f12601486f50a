#pragma once
// Conversions between UTF-8 text and the body of a JSON string (the characters between the quotes;
// neither function writes or expects the quotes). Both validate their UTF-8 input.
//
// Errors: both functions take an optional error text (may be null); when given it is emptied on entry
// and receives the reason of a failure. Neither throws.

#include <utf8cpp/utf8.h>

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "kxSystem/kxHex.h"

namespace kx {
namespace json {

// Output device of Utf8StringToJsonStringIoDevice: writing appends to the referred string.
class StringDevice {
public:
    explicit StringDevice(std::string& out) : mText(out) {}

    size_t writeBytes(const char* data, size_t size) {
        mText.append(data, size);
        return size;
    }

    std::string& getString() { return mText; }

private:
    std::string& mText;  // caller's string, outlives the device
};

namespace impl {

inline void setJsonError(std::string* error, const char* message) {
    if (error != nullptr) {
        *error = message;
    }
}

// Maps what utfcpp or the output raised to the error text of the conversions.
inline void setJsonErrorFromCurrentException(std::string* error) {
    try {
        throw;
    } catch (const utf8::not_enough_room&) {
        setJsonError(error, "Not enough space");
    } catch (const utf8::invalid_utf8&) {
        setJsonError(error, "Invalid UTF-8");
    } catch (const utf8::invalid_code_point&) {
        setJsonError(error, "Invalid code point");
    } catch (const std::exception& e) {
        setJsonError(error, e.what());
    } catch (...) {
        setJsonError(error, "Unknown error");
    }
}

template <typename Device>
bool writeJsonChunk(Device& device, const char* data, size_t size) {
    return size == 0 || device.writeBytes(data, size) == size;
}

// Reads "XXXX" at it (four hexadecimal digits); false when fewer than four remain or one is not hex.
inline bool readJsonHex4(const char* it, const char* end, uint32_t& value) {
    uint64_t digits = 0;
    if (end - it < 4 || !hex::readNumber(std::string_view(it, 4), digits)) {
        return false;
    }
    value = static_cast<uint32_t>(digits);
    return true;
}

}  // namespace impl

// Writes the escaped form of the UTF-8 text [begin, end) to device (anything with
// size_t writeBytes(const char*, size_t)). True when the whole input was converted; on false the
// device holds the part escaped so far. A device that takes fewer bytes than given fails the
// conversion with "Output device refused data".
template <typename Device>
bool Utf8StringToJsonStringIoDevice(const char* begin, const char* end, Device& device, std::string* error) {
    if (error != nullptr) {
        error->clear();
    }
    if (begin == nullptr || end == nullptr || begin >= end) {
        return true;
    }
    const char* run = begin;  // start of the bytes that are written unchanged
    const char* it = begin;
    try {
        while (it < end) {
            const char* cpStart = it;
            uint32_t cp = 0;
            try {
                cp = utf8::next(it, end);
            } catch (...) {
                impl::setJsonErrorFromCurrentException(error);
                impl::writeJsonChunk(device, run, static_cast<size_t>(cpStart - run));
                return false;
            }
            const char* escape = nullptr;
            char unicodeEscape[8];
            switch (cp) {
                case 0x22:
                    escape = "\\\"";
                    break;
                case 0x5C:
                    escape = "\\\\";
                    break;
                case 0x08:
                    escape = "\\b";
                    break;
                case 0x09:
                    escape = "\\t";
                    break;
                case 0x0A:
                    escape = "\\n";
                    break;
                case 0x0C:
                    escape = "\\f";
                    break;
                case 0x0D:
                    escape = "\\r";
                    break;
                default:
                    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) {
                        unicodeEscape[0] = '\\';
                        unicodeEscape[1] = 'u';
                        for (int k = 0; k < 4; ++k) {
                            unicodeEscape[2 + k] = hex::kUpperDigits[(cp >> (12 - 4 * k)) & 0x0F];
                        }
                        unicodeEscape[6] = '\0';
                        escape = unicodeEscape;
                    }
                    break;
            }
            if (escape == nullptr) {
                continue;
            }
            if (!impl::writeJsonChunk(device, run, static_cast<size_t>(cpStart - run)) ||
                !impl::writeJsonChunk(device, escape, std::char_traits<char>::length(escape))) {
                impl::setJsonError(error, "Output device refused data");
                return false;
            }
            run = it;
        }
        if (!impl::writeJsonChunk(device, run, static_cast<size_t>(end - run))) {
            impl::setJsonError(error, "Output device refused data");
            return false;
        }
    } catch (...) {
        // The device itself failed (for instance out of memory).
        impl::setJsonErrorFromCurrentException(error);
        return false;
    }
    return true;
}

// Decodes the JSON string body [inBegin, inEnd) to UTF-8 into [outBegin, outEnd). The output range
// is either exactly the input range (decoding in place) or a range that does not touch it, and must
// be at least as long as the input (decoding never produces more bytes than it reads). Returns the
// position after the last byte written, or null on a failure, after which the output holds whatever
// was written so far. An empty input returns outBegin; pass a non-null outBegin to tell that apart.
inline char* JsonStringToUtf8String(const char* inBegin, const char* inEnd, char* outBegin, char* outEnd,
                                    std::string* error) {
    if (error != nullptr) {
        error->clear();
    }
    const uintptr_t ib = reinterpret_cast<uintptr_t>(inBegin);
    const uintptr_t ie = reinterpret_cast<uintptr_t>(inEnd);
    const uintptr_t ob = reinterpret_cast<uintptr_t>(outBegin);
    const uintptr_t oe = reinterpret_cast<uintptr_t>(outEnd);
    const bool samePlace = ib == ob && ie == oe;
    if (!samePlace && !(oe < ib) && !(ie < ob)) {
        impl::setJsonError(error, "Invalid pointers");
        return nullptr;
    }
    if (ib >= ie) {
        return outBegin;
    }
    if (ob > oe || oe - ob < ie - ib) {
        impl::setJsonError(error, "Output buffer is too small");
        return nullptr;
    }

    const char* it = inBegin;
    char* out = outBegin;
    try {
        while (it < inEnd) {
            uint32_t cp = utf8::next(it, inEnd);
            if (cp != '\\') {
                out = utf8::append(cp, out);
                continue;
            }
            if (it >= inEnd) {
                impl::setJsonError(error, "Invalid escape sequence");
                return nullptr;
            }
            const uint32_t escaped = utf8::next(it, inEnd);
            switch (escaped) {
                case '"':
                    *out++ = '"';
                    break;
                case '\\':
                    *out++ = '\\';
                    break;
                case '/':
                    *out++ = '/';
                    break;
                case 'b':
                    *out++ = '\b';
                    break;
                case 'f':
                    *out++ = '\f';
                    break;
                case 'n':
                    *out++ = '\n';
                    break;
                case 'r':
                    *out++ = '\r';
                    break;
                case 't':
                    *out++ = '\t';
                    break;
                case 'u': {
                    if (!impl::readJsonHex4(it, inEnd, cp)) {
                        impl::setJsonError(error, "Invalid escape sequence");
                        return nullptr;
                    }
                    it += 4;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        impl::setJsonError(error, "Invalid code point");
                        return nullptr;
                    }
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        uint32_t low = 0;
                        if (inEnd - it < 6 || it[0] != '\\' || it[1] != 'u' ||
                            !impl::readJsonHex4(it + 2, inEnd, low) || low < 0xDC00 || low > 0xDFFF) {
                            impl::setJsonError(error, "Invalid code point");
                            return nullptr;
                        }
                        it += 6;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    out = utf8::append(cp, out);
                    break;
                }
                default:
                    impl::setJsonError(error, "Invalid escape sequence");
                    return nullptr;
            }
        }
    } catch (...) {
        impl::setJsonErrorFromCurrentException(error);
        return nullptr;
    }
    return out;
}

}  // namespace json
}  // namespace kx
