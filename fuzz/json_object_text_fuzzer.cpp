// Drives kx::json::CanonicalJsonObject (perlanthPgFdw/src/kxJsonObjectText.cpp): whatever it accepts
// must be accepted again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kxJsonObjectText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string out, again;
    if (kx::json::CanonicalJsonObject(text, out, nullptr)) {
        if (!kx::json::CanonicalJsonObject(out, again, nullptr) || again != out) std::abort();
    }
    return 0;
}
