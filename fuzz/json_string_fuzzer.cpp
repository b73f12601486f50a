// Drives the JSON string conversion of kxSystem/kxJsonString.h: kx::json::Utf8StringToJsonStringIoDevice
// on the input, then kx::json::JsonStringToUtf8String on what it wrote, which must give the input back;
// and JsonStringToUtf8String on the input itself, in place and into another buffer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kxSystem/kxJsonString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    std::string escaped;
    kx::json::StringDevice device(escaped);
    std::string error;
    if (kx::json::Utf8StringToJsonStringIoDevice(text, text + size, device, &error)) {
        // A spare byte on each side: the decoder refuses an output range that touches the input, which
        // two separate blocks can do (the thread sanitizer's allocator packs them).
        std::vector<char> decoded(escaped.size() + 2);
        char* const out = decoded.data() + 1;
        char* end = kx::json::JsonStringToUtf8String(escaped.data(), escaped.data() + escaped.size(), out,
                                                     out + escaped.size(), &error);
        if (end == nullptr || std::string(out, end) != std::string(text, size)) __builtin_trap();
    }
    std::vector<char> out(size + 1);
    (void)kx::json::JsonStringToUtf8String(text, text + size, out.data(), out.data() + out.size(), &error);
    std::vector<char> inPlace(text, text + size);
    if (!inPlace.empty()) {
        (void)kx::json::JsonStringToUtf8String(inPlace.data(), inPlace.data() + inPlace.size(),
                                               inPlace.data(), inPlace.data() + inPlace.size(), &error);
    }
    return 0;
}
