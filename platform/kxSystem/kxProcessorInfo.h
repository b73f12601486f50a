#pragma once
// Instruction sets of the running processor, asked of the CPU itself (cpuid through the compiler's
// builtins). Values are fixed: code chooses its fast paths by them.

namespace kx {

class kxProcessorInfo {
public:
    enum InstructionSet {
        IS_MMX = 8,
        IS_SSE = 9,
        IS_SSE2 = 10,
        IS_SSSE3 = 11,
        IS_SSE41 = 12,
        IS_SSE42 = 13,
        IS_AVX = 14,
        IS_AVX2 = 15,
    };

    // False for values outside the enumeration and on processors other than x86.
    static bool HasInstructionSet(InstructionSet set);
};

}  // namespace kx
