/*
 * Encodes id ranges as a flat counted array and adds ranges to a normalised list by binary search.
 * Both report failed growth by returning false.
 */
#include "generator/records/GrowableArray.h"

#include <algorithm>

namespace tq::server::instancegraph {

bool IdMixArray::encodeRanges(const IdRange* begin, const IdRange* end, IdMixArray& out) {
    out.clear();
    if (begin == end) {
        return true;
    }
    // Holds the place of the id count, known only after the loop. Ranges 3-3 and 5-8 give 5, 3,
    // 0x80000005, 8.
    if (!out.push_back(0)) {
        return false;
    }
    uint32_t total = 0;
    for (const IdRange* range = begin; range != end; ++range) {
        const auto first = static_cast<uint32_t>(range->first);
        const auto last = static_cast<uint32_t>(range->last);
        if (first == last) {
            if (!out.push_back(first)) {
                return false;
            }
        } else if (!out.push_back(first | 0x80000000u) || !out.push_back(last)) {
            return false;
        }
        total += last - first + 1;
    }
    out[0] = total;
    return true;
}

bool addIdRange(IdRangeList& list, int32_t first, int32_t last) {
    // Widened so that b + 1 cannot overflow when last is the largest int32_t.
    const int64_t a = first;
    const int64_t b = last;
    // The first range that starts beyond b + 1: it and those after it stay apart.
    IdRange* after = std::upper_bound(list.begin(), list.end(), b + 1,
                                      [](int64_t value, const IdRange& r) { return value < r.first; });
    // Before it, the first range that reaches a - 1 or beyond: from there on they all merge.
    IdRange* merged = std::lower_bound(
        list.begin(), after, a, [](const IdRange& r, int64_t value) { return r.last + int64_t(1) < value; });
    const auto mergedIndex = static_cast<uint64_t>(merged - list.begin());
    const auto afterIndex = static_cast<uint64_t>(after - list.begin());
    // Nothing to merge; this insertion is the only step that can need more storage.
    if (mergedIndex == afterIndex) {
        return list.insert(afterIndex, IdRange{first, last});
    }
    IdRange& target = list[mergedIndex];
    target.first = std::min(target.first, first);
    // Read before the erase. Adding 4-8 to 1-3, 5-6, 10-12 merges the first two into 1-8.
    target.last = std::max(last, list[afterIndex - 1].last);
    list.erase(mergedIndex + 1, afterIndex);
    return true;
}

}  // namespace tq::server::instancegraph
