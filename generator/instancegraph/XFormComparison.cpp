/*
 * Decides whether two transformations count as the same, and keeps a map, sorted by translation x,
 * in which near-equal ones share one value. A lookup walks the band of keys around the wanted x,
 * applies the translation and rotation tests to its entries and, when none passes, inserts at the
 * position found on the way. Blocks hold keys and entry pointers, while the entries themselves lie
 * in chunks, so splitting or shifting a block leaves returned value slots in place. The vector of
 * last keys must change together with the blocks, since both searches choose their block through
 * it.
 */
#include "generator/instancegraph/XFormComparison.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace tq::server::instancegraph {

namespace {

// Compares bits, so 0.0 and -0.0 differ here; such a pair then gets a squared distance of 0 and
// can match without being exact.
bool sameTranslation(const XFormF& a, const XFormF& b) {
    return std::memcmp(static_cast<const float*>(a.GetTranslate()),
                       static_cast<const float*>(b.GetTranslate()), 3 * sizeof(float)) == 0;
}

bool sameMatrix(const XFormF& a, const XFormF& b) {
    return std::memcmp(static_cast<const float*>(a.GetMatrix()), static_cast<const float*>(b.GetMatrix()),
                       9 * sizeof(float)) == 0;
}

float squaredDistance(const XFormF& a, const XFormF& b) {
    const float dx = a.GetTranslate()[0] - b.GetTranslate()[0];
    const float dy = a.GetTranslate()[1] - b.GetTranslate()[1];
    const float dz = a.GetTranslate()[2] - b.GetTranslate()[2];
    return dx * dx + dy * dy + dz * dz;
}

// The matrix is stored as three rows of three, so column k lies at k, 3 + k and 6 + k. For columns
// of unit length the result is the cosine of the angle between them.
float columnDot(const XFormF& a, const XFormF& b, int k) {
    const float* m = a.GetMatrix();
    const float* n = b.GetMatrix();
    return m[k] * n[k] + m[3 + k] * n[3 + k] + m[6 + k] * n[6 + k];
}

// A measure equal to the limit still passes.
bool translationRejected(const XFormTolerance& tolerance, float measure) {
    return tolerance.translationEnabled != 0 && measure > tolerance.squaredTranslation;
}

}  // namespace

XFormMatch compareXFormWithTolerance(const XFormTolerance& tolerance, const XFormF& a, const XFormF& b) {
    XFormMatch result;
    const bool translationEqual = sameTranslation(a, b);
    if (translationEqual) {
        result.translationMeasure = 0.0f;
    } else {
        result.translationMeasure = squaredDistance(a, b);
        if (translationRejected(tolerance, result.translationMeasure)) {
            // match stays false and rotationMeasure keeps FLT_MAX, as the matrices were not looked
            // at.
            return result;
        }
    }
    // Equal matrices skip the cosine test. Without this, a matrix with short columns could fail
    // against itself: a column of length 0.5 has a dot product of only 0.25 with itself.
    if (sameMatrix(a, b)) {
        result.rotationMeasure = 0.0f;
        result.match = true;
        result.exact = translationEqual;
        return result;
    }
    result.rotationMeasure = 0.0f;
    for (int k = 0; k < 3; ++k) {
        const float d = columnDot(a, b, k);
        result.rotationMeasure += std::fabs(d);
        if (tolerance.rotationEnabled != 0 && d < tolerance.rotationCosine) {
            // The measure now holds the sum up to and including the failing column, not all three.
            return result;
        }
    }
    result.match = true;
    return result;
}

// Swapping with empty vectors gives the memory back, which clearing them would not. Both entry
// pointers must be reset too, as they point into the freed chunks and newEntry would go on
// building there. Every value slot handed out before becomes invalid.
void XFormClassMap::clear() {
    std::vector<std::unique_ptr<Block>>().swap(mBlocks);
    std::vector<float>().swap(mLastKeys);
    std::vector<std::unique_ptr<Entry, ChunkDelete>>().swap(mChunks);
    mNextEntry = nullptr;
    mChunkEnd = nullptr;
    mSize = 0;
}

XFormClassMap::Entry* XFormClassMap::newEntry(const XFormF& xform, uint32_t value) {
    // Both pointers are null at first, so the first entry also takes this branch. The size is
    // worked out before the chunk is added: the first chunk holds 8 entries, the second 16, and
    // the tenth reaches 4096.
    if (mNextEntry == mChunkEnd) {
        const size_t capacity = std::min<size_t>(size_t(4) << (mChunks.size() + 1), 4096);
        mChunks.emplace_back(static_cast<Entry*>(::operator new(capacity * sizeof(Entry))));
        mNextEntry = mChunks.back().get();
        mChunkEnd = mNextEntry + capacity;
    }
    Entry* entry = new (mNextEntry++) Entry{xform, value};
    ++mSize;
    return entry;
}

// The position at is an index into the block's room, from begin to end inclusive. It is turned
// into r, the number of items before the new one, because splitting and shifting change the
// indices but not that count.
XFormClassMap::Entry& XFormClassMap::insertAt(size_t b, uint32_t at, const XFormF& xform, uint32_t value) {
    const float key = xform.GetTranslate()[0];
    Block* block = mBlocks[b].get();
    uint32_t r = at - block->begin;
    if (block->end - block->begin == kBlockSize) {
        // The lower half to the top of its room, the upper half to the bottom of a new block: a run of
        // insertions at either end then moves nothing for a while.
        constexpr uint32_t half = kBlockSize / 2;
        std::unique_ptr<Block> upper(new Block);
        // The upper half must be copied out first, since the lower half is then moved over its
        // place.
        std::copy(block->keys + half, block->keys + kBlockSize, upper->keys);
        std::copy(block->entries + half, block->entries + kBlockSize, upper->entries);
        upper->begin = 0;
        upper->end = kBlockSize - half;
        std::copy_backward(block->keys, block->keys + half, block->keys + kBlockSize);
        std::copy_backward(block->entries, block->entries + half, block->entries + kBlockSize);
        block->begin = kBlockSize - half;
        block->end = kBlockSize;
        // The lower half's last key goes in front of the old one, which thereby moves to b + 1 and
        // stays right for the upper half.
        mLastKeys.insert(mLastKeys.begin() + static_cast<std::ptrdiff_t>(b), block->keys[kBlockSize - 1]);
        mBlocks.insert(mBlocks.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(upper));
        // For r = 40 the item goes to the new block with 8 items before it. For r = 32 it becomes
        // the first item of the new block.
        if (r >= half) {
            ++b;
            r -= half;
            block = mBlocks[b].get();
        }
    }
    // The shorter side moves, towards free room.
    const uint32_t n = block->end - block->begin;
    uint32_t position;
    // The block is not full here, so at least one side has room; a block that touches the top of
    // its room can only grow downwards. With items at 10 to 19 and r = 2, two items move down
    // rather than eight up: begin becomes 9 and the new item lands at 11.
    if (block->begin > 0 && (block->end == kBlockSize || r < n - r)) {
        const uint32_t first = block->begin;
        std::copy(block->keys + first, block->keys + first + r, block->keys + first - 1);
        std::copy(block->entries + first, block->entries + first + r, block->entries + first - 1);
        --block->begin;
        position = block->begin + r;
    } else {
        position = block->begin + r;
        std::copy_backward(block->keys + position, block->keys + block->end, block->keys + block->end + 1);
        std::copy_backward(block->entries + position, block->entries + block->end,
                           block->entries + block->end + 1);
        ++block->end;
    }
    Entry* entry = newEntry(xform, value);
    block->keys[position] = key;
    block->entries[position] = entry;
    // Only a new last item changes the block's last key.
    if (position + 1 == block->end) {
        mLastKeys[b] = key;
    }
    return *entry;
}

XFormClassMap::Entry& XFormClassMap::insert(const XFormF& xform, uint32_t value) {
    const float key = xform.GetTranslate()[0];
    if (mBlocks.empty()) {
        // The first item in the middle of its room.
        mBlocks.push_back(std::unique_ptr<Block>(new Block));
        mBlocks.back()->begin = kBlockSize / 2;
        mBlocks.back()->end = kBlockSize / 2;
        // insertAt fills the block at once, so no empty block remains, and its entry in mLastKeys
        // must exist by then.
        mLastKeys.push_back(key);
        return insertAt(0, kBlockSize / 2, xform, value);
    }
    // The first block with a key above the new one holds the position; without one, the end of the
    // last.
    size_t b =
        static_cast<size_t>(std::upper_bound(mLastKeys.begin(), mLastKeys.end(), key) - mLastKeys.begin());
    if (b == mBlocks.size()) {
        return insertAt(b - 1, mBlocks.back()->end, xform, value);
    }
    const Block& block = *mBlocks[b];
    // upper_bound places the new item behind equal keys, which keeps them in insertion order. The
    // block's last key is above the new key, so the position lies before the block's end.
    const auto at = std::upper_bound(block.keys + block.begin, block.keys + block.end, key) - block.keys;
    return insertAt(b, static_cast<uint32_t>(at), xform, value);
}

uint32_t& findOrInsertXForm(XFormClassMap& map, const XFormF& xform, const XFormTolerance& tolerance,
                            uint32_t initialValue, bool& exact) {
    exact = true;
    const float tx = xform.GetTranslate()[0];
    // The band applies even when translationEnabled is 0. For x = 5 and a tolerance of 0.5, only
    // keys from 4.5 to 5.5 are candidates.
    const float w = tolerance.translation;
    const float low = tx - w;
    const float high = tx + w;
    XFormClassMap::Entry* best = nullptr;
    bool bestExact = false;
    float bestTranslation = FLT_MAX;
    float bestRotation = FLT_MAX;
    // Entries with low <= key <= high, in order. With tx inside the band, the walk passes the
    // insertion position too: the first key above tx, else where the walk stops.
    using Block = XFormClassMap::Block;
    const auto& blocks = map.mBlocks;
    // Blocks whose last key is below low cannot reach the band. Only the first block visited needs
    // a search inside it; later ones start at their first item.
    size_t b = static_cast<size_t>(std::lower_bound(map.mLastKeys.begin(), map.mLastKeys.end(), low) -
                                   map.mLastKeys.begin());
    bool first = true;
    bool past = false;
    size_t insertBlock = blocks.size();
    uint32_t insertAt = 0;
    for (; b < blocks.size() && !past; ++b) {
        const Block& block = *blocks[b];
        const float* keys = block.keys;
        uint32_t i = block.begin;
        if (first) {
            i = static_cast<uint32_t>(std::lower_bound(keys + block.begin, keys + block.end, low) - keys);
            first = false;
        }
        for (; i < block.end; ++i) {
            const float key = keys[i];
            // blocks.size() means no position found yet, so only the first key above tx is
            // recorded. This must come before the check against high, or a key that ends the walk
            // would not be recorded.
            if (tx < key && insertBlock == blocks.size()) {
                insertBlock = b;
                insertAt = i;
            }
            if (high < key) {
                past = true;
                break;
            }
            // The exact match came from an earlier entry, and exact still has the true set at the
            // start.
            if (bestExact) {
                return best->value;
            }
            XFormClassMap::Entry& entry = *block.entries[i];
            const bool translationEqual = sameTranslation(entry.xform, xform);
            const bool matrixEqual = sameMatrix(entry.xform, xform);
            if (translationEqual && matrixEqual) {
                best = &entry;
                bestExact = true;
                bestTranslation = 0.0f;
                bestRotation = 0.0f;
                continue;
            }
            const float translation = translationEqual ? 0.0f : squaredDistance(entry.xform, xform);
            if (translationRejected(tolerance, translation)) {
                continue;
            }
            float rotation = 0.0f;
            bool rotationPasses = true;
            if (!matrixEqual) {
                for (int k = 0; k < 3; ++k) {
                    const float d = columnDot(xform, entry.xform, k);
                    rotation += std::fabs(d);
                    if (tolerance.rotationEnabled != 0 && d < tolerance.rotationCosine) {
                        rotationPasses = false;
                    }
                }
            }
            if (!rotationPasses) {
                continue;
            }
            // The first candidate to pass is taken as it is. Against a best of translation 0.04
            // and rotation 2.9, a candidate with 0.01 and 2.95 is ignored, while one with 0.01 and
            // 2.5 replaces it. On equal measures the earlier entry stays.
            if (best == nullptr || (translation <= bestTranslation && rotation < bestRotation)) {
                best = &entry;
                bestTranslation = translation;
                bestRotation = rotation;
            }
        }
    }
    if (best != nullptr) {
        exact = bestExact;
        return best->value;
    }
    // With tx outside its own band, as with a negative tolerance, the walk may not have passed the
    // right position, so insert searches for it. An empty map goes there too, having no block to
    // insert into.
    if (low <= tx && tx <= high && !blocks.empty()) {
        if (insertBlock == blocks.size()) {
            // No key above tx up to the end of the map.
            insertBlock = blocks.size() - 1;
            insertAt = blocks.back()->end;
        }
        return map.insertAt(insertBlock, insertAt, xform, initialValue).value;
    }
    return map.insert(xform, initialValue).value;
}

}  // namespace tq::server::instancegraph
