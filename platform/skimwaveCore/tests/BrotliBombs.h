#pragma once
// Brotli streams made with libbrotli itself, for the tests of the streaming core's bound on its
// brotli files: a prefix then any number of zeros, fed to the encoder in 1 MiB blocks at the files'
// quality, so that a stream of a million to one never sits in memory whole.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace kxtest {

inline std::string brotliZeros(const std::string& prefix, uint64_t zeroBytes) {
    BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::string();
    BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, 5);
    const std::string zeros(1 << 20, '\0');
    std::string out;
    unsigned char buffer[1 << 16];
    const auto feed = [&](const std::string& bytes, size_t count, BrotliEncoderOperation op) {
        const uint8_t* in = reinterpret_cast<const uint8_t*>(bytes.data());
        size_t availableIn = count;
        do {
            uint8_t* next = buffer;
            size_t availableOut = sizeof buffer;
            if (!BrotliEncoderCompressStream(state, op, &availableIn, &in, &availableOut, &next, nullptr)) {
                return false;
            }
            out.append(reinterpret_cast<char*>(buffer), sizeof buffer - availableOut);
        } while (availableIn != 0 || BrotliEncoderHasMoreOutput(state) ||
                 (op == BROTLI_OPERATION_FINISH && !BrotliEncoderIsFinished(state)));
        return true;
    };
    bool good = feed(prefix, prefix.size(), BROTLI_OPERATION_PROCESS);
    for (uint64_t left = zeroBytes; good && left != 0;) {
        const size_t n = size_t(std::min<uint64_t>(left, zeros.size()));
        good = feed(zeros, n, BROTLI_OPERATION_PROCESS);
        left -= n;
    }
    good = good && feed(std::string(), 0, BROTLI_OPERATION_FINISH);
    BrotliEncoderDestroyInstance(state);
    return good ? out : std::string();
}

// Words as little-endian u32 bytes.
inline std::string littleEndianWords(std::initializer_list<uint32_t> words) {
    std::string bytes;
    for (uint32_t word : words) {
        for (int shift = 0; shift < 32; shift += 8) bytes += char((word >> shift) & 0xFF);
    }
    return bytes;
}

}  // namespace kxtest
