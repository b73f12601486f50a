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
// sorted blocks of at most kBlockSize keys with their entries' addresses, the last key of each block
// beside them for the searches.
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
        for (const std::vector<Item>& block : mBlocks) {
            for (const Item& item : block) visit(*item.entry);
        }
    }
    size_t size() const { return mSize; }
    void clear();

private:
    struct Item {
        float key;
        Entry* entry;
    };
    friend uint32_t& findOrInsertXForm(XFormClassMap&, const XFormF&, const XFormTolerance&, uint32_t, bool&);
    // The new entry after every entry of key not above its own.
    Entry& insert(const XFormF& xform, uint32_t value);

    std::vector<std::vector<Item>> mBlocks;   // none empty
    std::vector<float> mLastKeys;             // the last key of each block
    std::vector<std::vector<Entry>> mChunks;  // each filled up to its capacity, never beyond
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
