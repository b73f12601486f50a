#pragma once

// Tolerant comparison of single-precision transformations, and the xform class map: an ordered
// multimap of transformations with a find-or-insert that merges transformations equal within a
// tolerance. Neither locks: the caller holds the lock that guards the map.
//
// Measures: the translation measure is 0 for bitwise-equal translations, else the squared distance;
// the rotation measure is 0 for bitwise-equal matrices, else |d0| + |d1| + |d2|, dk the dot product
// of column k of the two matrices. The scale and the flags take part in no comparison.

#include <cfloat>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "generator/records/XFormTolerance.h"
#include "wm4/kxGenericTransformation.h"

namespace tq::server::instancegraph {

using XFormF = kx::kxGenericTransformation<float>;

struct XFormMatch {
    float translationMeasure = FLT_MAX;
    float rotationMeasure = FLT_MAX;
    bool exact = false;  // translations and matrices bitwise equal
    bool match = false;  // equal within the tolerance
};

// Compares a (the instance) with b (the reference): the translation test first (stopping when it
// fails), then the columns one by one (stopping at the first that fails).
XFormMatch compareXFormWithTolerance(const XFormTolerance& tolerance, const XFormF& a, const XFormF& b);

// Transformations keyed by their translation x, entries of equal keys in insertion order, each with
// a 32-bit value. Owns its entries, which never move: chunks of growing size; the order is kept in
// sorted blocks of at most kBlockSize keys, each block's keys apart from its entries' addresses and
// its items anywhere within its room (an insertion moves the shorter side), the last key of each
// block beside them for the searches.
class XFormClassMap {
public:
    struct Entry {
        XFormF xform;
        uint32_t value = 0;
    };
    static constexpr size_t kBlockSize = 64;

    // Visits every entry in order.
    template <class Visit>
    void forEach(Visit visit) const {
        for (const std::unique_ptr<Block>& block : mBlocks) {
            for (uint32_t i = block->begin; i < block->end; ++i) visit(*block->entries[i]);
        }
    }
    size_t size() const { return mSize; }
    void clear();

private:
    // Items at [begin, end) of the room.
    struct Block {
        uint32_t begin = 0;
        uint32_t end = 0;
        float keys[kBlockSize];
        Entry* entries[kBlockSize];
    };
    friend uint32_t& findOrInsertXForm(XFormClassMap&, const XFormF&, const XFormTolerance&, uint32_t, bool&);
    // The new entry at position at of block b, which must keep the order.
    Entry& insertAt(size_t b, uint32_t at, const XFormF& xform, uint32_t value);
    // The new entry after every entry of key not above its own.
    Entry& insert(const XFormF& xform, uint32_t value);
    Entry* newEntry(const XFormF& xform, uint32_t value);

    std::vector<std::unique_ptr<Block>> mBlocks;  // none empty
    std::vector<float> mLastKeys;                 // the last key of each block
    // Entries hold floats only: their room is freed without running their destructors.
    struct ChunkDelete {
        void operator()(Entry* chunk) const { ::operator delete(chunk); }
    };
    Entry* mNextEntry = nullptr;  // the free room of the last chunk
    Entry* mChunkEnd = nullptr;
    std::vector<std::unique_ptr<Entry, ChunkDelete>> mChunks;  // raw room, entries made in place
    size_t mSize = 0;
};

// The value slot of the entry that stands for xform: among the entries whose key lies within the
// translation tolerance of xform's x, an exact one, else the best match (a candidate replaces the
// best when its translation measure is not greater and its rotation measure strictly smaller);
// without any, a new entry holding initialValue. exact: the entry is new or an exact match. The slot
// stays valid as long as its entry.
uint32_t& findOrInsertXForm(XFormClassMap& map, const XFormF& xform, const XFormTolerance& tolerance,
                            uint32_t initialValue, bool& exact);

}  // namespace tq::server::instancegraph
