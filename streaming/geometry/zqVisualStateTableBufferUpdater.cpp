/*
 * Applies one mask and value to the whole state buffer, or compares it with its previous copy, a
 * block at a time: 8 bytes in plain 64-bit words or 16 bytes in vector registers. The base class
 * turns the element count into a block count once, at construction, while the byte pointers are
 * fetched anew for each operation. Both synchronize versions gather differences and present bits
 * in a wide accumulator and fold it to a single byte at the end. The vector class may only run
 * after IsSupported has returned true.
 */
#include "streaming/geometry/zqVisualStateTableBufferUpdater.h"

#include <cstring>

#include "kxSystem/kxProcessorInfo.h"
#include "rendering/gpu/kxGPUTextureBuffer.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZQ_HAS_X86_VECTORS 1
#endif

namespace zq {

namespace {

uint8_t* bytesOf(kx::kxGPUTextureBuffer* buffer) {
    return buffer == nullptr || buffer->empty() ? nullptr : static_cast<uint8_t*>(buffer->editData());
}

// ORs the eight bytes of a word into one by halving. 0x0400000000000001 has 0x04000001 in its low
// half after the first step, 0x0401 in its low 16 bits after the second, and gives 5.
uint8_t foldWord(uint64_t word) {
    word |= word >> 32;
    word |= word >> 16;
    word |= word >> 8;
    return uint8_t(word);
}

}  // namespace

zqVisualStateTableBufferUpdaterInterface::zqVisualStateTableBufferUpdaterInterface(
    kx::kxGPUTextureBuffer* main, kx::kxGPUTextureBuffer* previous, uint32_t blockWidth)
    : mMain(main), mPrevious(previous), mBlockWidth(blockWidth) {
    const uint64_t elements = main != nullptr && !main->empty() ? main->getElementCount() : 0;
    // Rounds up so that the last, partly used block is covered: 10 elements make 2 blocks of 8 or
    // 1 block of 16. Zero elements give zero blocks.
    mBlockCount = uint32_t((elements + blockWidth - 1) / blockWidth);
}

uint8_t* zqVisualStateTableBufferUpdaterInterface::mainBytes() const { return bytesOf(mMain); }
uint8_t* zqVisualStateTableBufferUpdaterInterface::previousBytes() const { return bytesOf(mPrevious); }

// ---- 64-bit words

zqVisualStateTableUInt64BufferUpdater::zqVisualStateTableUInt64BufferUpdater(kx::kxGPUTextureBuffer* main,
                                                                             kx::kxGPUTextureBuffer* previous)
    : zqVisualStateTableBufferUpdaterInterface(main, previous, 8) {}

namespace {
// Multiplying a byte by this repeats it in all eight positions, 9 giving 0x0909090909090909; no
// product exceeds 255, so nothing carries into a neighbour.
constexpr uint64_t kBroadcast = 0x0101010101010101ull;

// The buffers are aligned to at least 8 bytes; memcpy keeps the access well defined anyway.
template <typename Op>
void forEachWord(uint8_t* bytes, uint32_t blocks, Op op) {
    for (uint32_t i = 0; i < blocks; ++i) {
        uint64_t word;
        std::memcpy(&word, bytes + uint64_t(i) * 8, 8);
        word = op(word);
        std::memcpy(bytes + uint64_t(i) * 8, &word, 8);
    }
}
}  // namespace

void zqVisualStateTableUInt64BufferUpdater::updateAll(uint8_t mask, uint8_t value) {
    uint8_t* bytes = mainBytes();
    if (bytes == nullptr) return;
    // Per byte, mask 13 and value 4 turn 45 into (45 AND NOT 13) OR 4 = 36.
    const uint64_t keep = ~(uint64_t(mask) * kBroadcast);
    const uint64_t put = uint64_t(value) * kBroadcast;
    forEachWord(bytes, mBlockCount, [&](uint64_t w) { return (w & keep) | put; });
}

void zqVisualStateTableUInt64BufferUpdater::resetAll(uint8_t bits) {
    uint8_t* bytes = mainBytes();
    if (bytes == nullptr) return;
    const uint64_t keep = ~(uint64_t(bits) * kBroadcast);
    forEachWord(bytes, mBlockCount, [&](uint64_t w) { return w & keep; });
}

void zqVisualStateTableUInt64BufferUpdater::setAll(uint8_t bits) {
    uint8_t* bytes = mainBytes();
    if (bytes == nullptr) return;
    const uint64_t put = uint64_t(bits) * kBroadcast;
    forEachWord(bytes, mBlockCount, [&](uint64_t w) { return w | put; });
}

void zqVisualStateTableUInt64BufferUpdater::synchronize(uint8_t& changed, uint8_t& present) {
    uint8_t* bytes = mainBytes();
    uint8_t* previous = previousBytes();
    if (bytes == nullptr || previous == nullptr) return;
    uint64_t changedWord = 0;
    uint64_t presentWord = 0;
    for (uint32_t i = 0; i < mBlockCount; ++i) {
        uint64_t now;
        uint64_t before;
        std::memcpy(&now, bytes + uint64_t(i) * 8, 8);
        std::memcpy(&before, previous + uint64_t(i) * 8, 8);
        // XOR marks a bit whether it was set or cleared. The old word has to be read before it is
        // overwritten below, or no change would ever show.
        changedWord |= now ^ before;
        presentWord |= now;
        std::memcpy(previous + uint64_t(i) * 8, &now, 8);
    }
    changed = foldWord(changedWord);
    present = foldWord(presentWord);
}

// ---- 128-bit vectors

zqVisualStateTableSse2BufferUpdater::zqVisualStateTableSse2BufferUpdater(kx::kxGPUTextureBuffer* main,
                                                                         kx::kxGPUTextureBuffer* previous)
    : zqVisualStateTableBufferUpdaterInterface(main, previous, 16) {}

bool zqVisualStateTableSse2BufferUpdater::IsSupported() {
#ifdef ZQ_HAS_X86_VECTORS
    // The test is for SSSE3 because the byte shuffle in broadcastByte belongs to that set and not
    // to SSE2.
    return kx::kxProcessorInfo::HasInstructionSet(kx::kxProcessorInfo::IS_SSSE3);
#else
    return false;
#endif
}

#ifdef ZQ_HAS_X86_VECTORS
namespace {

// The byte in lane 0 copied into every lane by a shuffle with an all-zero index vector.
__attribute__((target("ssse3"))) __m128i broadcastByte(uint8_t byte) {
    // Each index byte of zero selects lane 0, so all 16 lanes receive the same byte.
    return _mm_shuffle_epi8(_mm_cvtsi32_si128(int(byte)), _mm_setzero_si128());
}

// The target attribute lets this function use SSSE3 even if the rest of the build does not enable
// it, so the caller must have checked the processor first.
__attribute__((target("ssse3"))) void vectorUpdate(uint8_t* bytes, uint32_t blocks, uint8_t mask,
                                                   uint8_t value) {
    const __m128i m = broadcastByte(mask);
    const __m128i v = broadcastByte(value);
    for (uint32_t i = 0; i < blocks; ++i) {
        __m128i* p = reinterpret_cast<__m128i*>(bytes + uint64_t(i) * 16);
        const __m128i w = _mm_loadu_si128(p);
        // andnot complements its first operand, so the mask goes first: this is (NOT m AND w) OR
        // v.
        _mm_storeu_si128(p, _mm_or_si128(_mm_andnot_si128(m, w), v));
    }
}

__attribute__((target("ssse3"))) void vectorSynchronize(uint8_t* bytes, uint8_t* previous, uint32_t blocks,
                                                        uint8_t& changed, uint8_t& present) {
    __m128i changedVec = _mm_setzero_si128();
    __m128i presentVec = _mm_setzero_si128();
    for (uint32_t i = 0; i < blocks; ++i) {
        __m128i* now = reinterpret_cast<__m128i*>(bytes + uint64_t(i) * 16);
        __m128i* before = reinterpret_cast<__m128i*>(previous + uint64_t(i) * 16);
        // The unaligned load and store forms spare the buffers any 16-byte alignment requirement.
        const __m128i n = _mm_loadu_si128(now);
        changedVec = _mm_or_si128(changedVec, _mm_xor_si128(n, _mm_loadu_si128(before)));
        presentVec = _mm_or_si128(presentVec, n);
        _mm_storeu_si128(before, n);
    }
    // The aligned store below requires a 16-byte boundary, which a plain uint64_t array does not
    // guarantee.
    alignas(16) uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), changedVec);
    changed = foldWord(lanes[0] | lanes[1]);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), presentVec);
    present = foldWord(lanes[0] | lanes[1]);
}

}  // namespace
#endif

void zqVisualStateTableSse2BufferUpdater::updateAll(uint8_t mask, uint8_t value) {
#ifdef ZQ_HAS_X86_VECTORS
    uint8_t* bytes = mainBytes();
    if (bytes != nullptr) vectorUpdate(bytes, mBlockCount, mask, value);
#else
    (void)mask;
    (void)value;
#endif
}

// With value 0 the general update only clears: bits 9 turn 45 into 36.
void zqVisualStateTableSse2BufferUpdater::resetAll(uint8_t bits) { updateAll(bits, 0); }

// Clearing the bits and then putting them back equals a plain OR: bits 9 turn 36 into 45.
void zqVisualStateTableSse2BufferUpdater::setAll(uint8_t bits) { updateAll(bits, bits); }

void zqVisualStateTableSse2BufferUpdater::synchronize(uint8_t& changed, uint8_t& present) {
#ifdef ZQ_HAS_X86_VECTORS
    uint8_t* bytes = mainBytes();
    uint8_t* previous = previousBytes();
    // Both buffers are needed; otherwise the outputs keep the caller's values.
    if (bytes != nullptr && previous != nullptr)
        vectorSynchronize(bytes, previous, mBlockCount, changed, present);
#else
    (void)changed;
    (void)present;
#endif
}

}  // namespace zq
