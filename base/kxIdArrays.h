#pragma once

// The two int4[] encodings of an id set.
//
// Id mix array: entry 0 the number of distinct ids, then for each run of consecutive ids in
// ascending order the id alone (a run of one) or the first id with bit 31 set followed by the last
// id. An empty set is the single entry 0.
// Id range array: for each run, the pair first, last (a single id gives id, id). An empty set gives
// no entry.
//
// Both encoders sort the ids ascending, drop repeated values and replace the container's content by
// the encoding. Container: any sequence of 32-bit integers with size(), resize(), begin(), end() and
// operator[] (std::vector<int32_t>, std::vector<uint32_t>, ...). Readers take an empty container as
// an empty set in both encodings.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kx {

inline constexpr uint32_t kIdMixRunBit = 0x80000000u;

namespace detail {

// Sorts and deduplicates ids, then calls emit(first, last) per run of consecutive values.
template <class Container, class Emit>
size_t forEachIdRun(Container& ids, Emit&& emit) {
    std::sort(ids.begin(), ids.end());
    ids.resize(static_cast<size_t>(std::unique(ids.begin(), ids.end()) - ids.begin()));
    const size_t count = ids.size();
    size_t i = 0;
    while (i < count) {
        size_t j = i;
        while (j + 1 < count && static_cast<int64_t>(ids[j + 1]) == static_cast<int64_t>(ids[j]) + 1) {
            ++j;
        }
        emit(ids[i], ids[j]);
        i = j + 1;
    }
    return count;
}

}  // namespace detail

template <class Container>
void toIdMixArray(Container& ids) {
    using Value = typename Container::value_type;
    std::vector<Value> encoded(1, Value(0));
    const size_t count = detail::forEachIdRun(ids, [&encoded](Value first, Value last) {
        if (first == last) {
            encoded.push_back(first);
        } else {
            encoded.push_back(static_cast<Value>(static_cast<uint32_t>(first) | kIdMixRunBit));
            encoded.push_back(last);
        }
    });
    encoded[0] = static_cast<Value>(count);
    ids.resize(encoded.size());
    std::copy(encoded.begin(), encoded.end(), ids.begin());
}

template <class Container>
void toIdRangeArray(Container& ids) {
    using Value = typename Container::value_type;
    std::vector<Value> encoded;
    detail::forEachIdRun(ids, [&encoded](Value first, Value last) {
        encoded.push_back(first);
        encoded.push_back(last);
    });
    ids.resize(encoded.size());
    std::copy(encoded.begin(), encoded.end(), ids.begin());
}

// The ids of a mix array, ascending; false when the entries are inconsistent (a run bit without its
// last id, a run going backwards, a count that does not match). An empty array is an empty set.
template <class Value>
bool decodeIdMixArray(const std::vector<Value>& encoded, std::vector<int32_t>& ids) {
    ids.clear();
    if (encoded.empty()) {
        return true;
    }
    for (size_t i = 1; i < encoded.size(); ++i) {
        const uint32_t entry = static_cast<uint32_t>(encoded[i]);
        if ((entry & kIdMixRunBit) == 0) {
            ids.push_back(static_cast<int32_t>(entry));
            continue;
        }
        if (i + 1 >= encoded.size()) {
            return false;
        }
        const int64_t first = static_cast<int32_t>(entry & ~kIdMixRunBit);
        const int64_t last = static_cast<int32_t>(encoded[++i]);
        if (last < first || static_cast<uint64_t>(last - first) > (uint64_t(1) << 31)) {
            return false;
        }
        for (int64_t id = first; id <= last; ++id) {
            ids.push_back(static_cast<int32_t>(id));
        }
    }
    return static_cast<uint64_t>(static_cast<uint32_t>(encoded[0])) == ids.size();
}

}  // namespace kx
