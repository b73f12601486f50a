#pragma once
// Resident-memory peak of the test process, for tests that check a bounded footprint.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

// KX_TEST_SANITIZED is 1 in a build with AddressSanitizer or ThreadSanitizer (gcc or clang), whose
// allocators keep freed blocks and pad live ones: footprint bounds sized for the plain build skip there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KX_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KX_TEST_SANITIZED 1
#endif
#endif
#ifndef KX_TEST_SANITIZED
#define KX_TEST_SANITIZED 0
#endif

namespace kxtest {

// Peak resident memory of the process in KiB (VmHWM) since the last resetPeakMemory.
inline uint64_t peakMemoryKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

// Sets the peak to the current resident size.
inline void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Growth of the peak since `before` in KiB. The kernel sums per-thread resident counts approximately,
// so a peak read after `before` may be a few pages lower: that is no growth.
inline uint64_t peakGrowthKb(uint64_t before) {
    const uint64_t peak = peakMemoryKb();
    return peak > before ? peak - before : 0;
}

}  // namespace kxtest
