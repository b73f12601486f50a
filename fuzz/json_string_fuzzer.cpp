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
        std::vector<char> decoded(escaped.size() + 1);
        char* end = kx::json::JsonStringToUtf8String(escaped.data(), escaped.data() + escaped.size(),
                                                     decoded.data(), decoded.data() + decoded.size(), &error);
        if (end == nullptr || std::string(decoded.data(), end) != std::string(text, size)) __builtin_trap();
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
