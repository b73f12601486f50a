// A target with one fault per four-byte command, for the test of the stand-in driver: what the
// driver writes and prints when a target crashes, is reported by a sanitizer or hangs.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool is(const uint8_t* data, size_t size, const char* command) {
    return size >= 4 && std::memcmp(data, command, 4) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (is(data, size, "ABRT")) std::abort();
    if (is(data, size, "SEGV")) *reinterpret_cast<volatile int*>(static_cast<uintptr_t>(size) + 16) = 1;
    if (is(data, size, "HANG")) {
        for (;;) ::pause();
    }
    if (is(data, size, "HEAP")) {  // a read past a heap block
        char* block = static_cast<char*>(std::malloc(4));
        std::memset(block, 0, 4);
        volatile size_t at = size;  // past the block, unknown to the compiler
        volatile char past = block[at];
        (void)past;
        std::free(block);
    }
    if (is(data, size, "SHFT")) {  // a shift past the width of int
        volatile int by = static_cast<int>(size) + 28;
        volatile int shifted = 1 << by;
        (void)shifted;
    }
    return 0;
}
