/*
 * Tells whether the running CPU offers an instruction set, using the compiler's built-in detection
 * on x86 and answering false elsewhere.
 */
#include "kxSystem/kxProcessorInfo.h"

namespace kx {

bool kxProcessorInfo::HasInstructionSet(InstructionSet set) {
#if defined(__x86_64__) || defined(__i386__)
    // Fills the data that __builtin_cpu_supports reads, so the query also works during static
    // initialization.
    __builtin_cpu_init();
    switch (set) {
        case IS_MMX:
            return __builtin_cpu_supports("mmx");
        case IS_SSE:
            return __builtin_cpu_supports("sse");
        case IS_SSE2:
            return __builtin_cpu_supports("sse2");
        case IS_SSSE3:
            return __builtin_cpu_supports("ssse3");
        case IS_SSE41:
            return __builtin_cpu_supports("sse4.1");
        case IS_SSE42:
            return __builtin_cpu_supports("sse4.2");
        case IS_AVX:
            return __builtin_cpu_supports("avx");
        case IS_AVX2:
            return __builtin_cpu_supports("avx2");
    }
    // Reached for a value that has no case above.
    return false;
#else
    (void)set;
    return false;
#endif
}

}  // namespace kx
