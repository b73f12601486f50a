// Drives tq::DecipherBase64Text (a job's ciphered proxy API key: base64 of nonce, cipher text and tag)
// under a fixed key.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "jobs/ProxyApiKey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const kx::kxAesKey sKey(std::vector<unsigned char>(32, 0x5a));
    std::vector<unsigned char> clear;
    std::string error;
    const bool done =
        tq::DecipherBase64Text(sKey, std::string(reinterpret_cast<const char*>(data), size), clear, &error);
    if (!done && !clear.empty()) __builtin_trap();
    return 0;
}
