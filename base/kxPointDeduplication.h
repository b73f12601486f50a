#pragma once

// Removal of repeated points (three doubles each) by bit pattern.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kx {

namespace pointdedup {

constexpr size_t kRadixMinimum = 1024;  // fewer points go to a comparison sort
constexpr ptrdiff_t kRadixLeaf = 64;    // and so do the radix sort's ranges this small

// A point's bytes as three words, which may alias its doubles.
struct __attribute__((__may_alias__)) Words {
    uint64_t w[3];
};

// Rewrites each word so that its first byte in memory is its most significant one: plain integer
// comparisons of the three words then follow memcmp's order. Its own inverse.
inline void toOrderedWords(Words* begin, Words* end) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (Words* p = begin; p != end; ++p) {
        for (uint64_t& word : p->w) word = __builtin_bswap64(word);
    }
#else
    (void)begin, (void)end;
#endif
}

// Function objects, which the sorts inline.
struct WordsLess {
    bool operator()(const Words& a, const Words& b) const {
        if (a.w[0] != b.w[0]) return a.w[0] < b.w[0];
        if (a.w[1] != b.w[1]) return a.w[1] < b.w[1];
        return a.w[2] < b.w[2];
    }
};

struct WordsEqual {
    bool operator()(const Words& a, const Words& b) const {
        return a.w[0] == b.w[0] && a.w[1] == b.w[1] && a.w[2] == b.w[2];
    }
};

// Byte `depth` (0 .. 23) of the ordered words, most significant first.
inline unsigned byteOf(const Words& p, int depth) {
    return unsigned(p.w[depth >> 3] >> (56 - 8 * (depth & 7))) & 0xFF;
}

// The first byte at or past depth where some point of [begin, end) differs from the first one; 24
// when all are equal from depth on.
inline int firstDifference(const Words* begin, const Words* end, int depth) {
    Words differ = {{0, 0, 0}};
    for (const Words* p = begin + 1; p != end; ++p) {
        for (int k = 0; k < 3; ++k) differ.w[k] |= p->w[k] ^ begin->w[k];
    }
    while (depth < 24 && byteOf(differ, depth) == 0) ++depth;
    return depth;
}

// Moves the points of [begin, end) into the buckets of their byte at depth, in place; ends[b]
// receives the end of bucket b. False, with nothing moved, when all share that byte.
inline bool partition(Words* begin, Words* end, int depth, ptrdiff_t ends[256]) {
    ptrdiff_t counts[256] = {};
    for (const Words* p = begin; p != end; ++p) ++counts[byteOf(*p, depth)];
    if (counts[byteOf(*begin, depth)] == end - begin) return false;
    ptrdiff_t next[256];
    ptrdiff_t sum = 0;
    for (int b = 0; b < 256; ++b) {
        next[b] = sum;
        sum += counts[b];
        ends[b] = sum;
    }
    // Each point is swapped straight into its bucket's next free place.
    for (int b = 0; b < 256; ++b) {
        while (next[b] < ends[b]) {
            Words held = begin[next[b]];
            unsigned target = byteOf(held, depth);
            while (target != unsigned(b)) {
                std::swap(held, begin[next[target]++]);
                target = byteOf(held, depth);
            }
            begin[next[b]++] = held;
        }
    }
    return true;
}

// Sorts [begin, end), whose points share their bytes before depth, most significant byte first.
inline void sortFrom(Words* begin, Words* end, int depth) {
    for (;;) {
        if (end - begin < kRadixLeaf) {
            std::sort(begin, end, WordsLess());
            return;
        }
        if (depth >= 24) return;  // all equal
        ptrdiff_t ends[256];
        if (!partition(begin, end, depth, ends)) {
            depth = firstDifference(begin, end, depth + 1);
            continue;
        }
        ptrdiff_t start = 0;
        for (int b = 0; b < 256; ++b) {
            if (ends[b] - start > 1) sortFrom(begin + start, begin + ends[b], depth + 1);
            start = ends[b];
        }
        return;
    }
}

}  // namespace pointdedup

// Sorts `points` by their 24 bytes compared in memory order (a total order on bit patterns, not
// the numeric order: +0.0 and -0.0 differ, equal NaN bits are equal) and keeps one point of each
// run of equal ones. `removed`, when given, receives the number of points dropped.
// Point: three contiguous doubles (for example Wm4::Vector3<double> or std::array<double, 3>).
// The points are sorted as ordered words (see toOrderedWords), by a comparison sort or, when many,
// a most-significant-byte radix sort in place that skips the bytes all points of a range share.
template <class Point>
void removeDuplicatePoints(std::vector<Point>& points, uint64_t* removed = nullptr) {
    static_assert(sizeof(Point) == sizeof(pointdedup::Words), "three contiguous doubles");
    pointdedup::Words* begin = reinterpret_cast<pointdedup::Words*>(points.data());
    pointdedup::Words* end = begin + points.size();
    pointdedup::toOrderedWords(begin, end);
    if (points.size() < pointdedup::kRadixMinimum) {
        std::sort(begin, end, pointdedup::WordsLess());
    } else {
        pointdedup::sortFrom(begin, end, pointdedup::firstDifference(begin, end, 0));
    }
    pointdedup::Words* last = std::unique(begin, end, pointdedup::WordsEqual());  // equal words, equal bytes
    const uint64_t dropped = static_cast<uint64_t>(end - last);
    pointdedup::toOrderedWords(begin, last);
    points.erase(points.end() - static_cast<ptrdiff_t>(dropped), points.end());
    if (removed != nullptr) {
        *removed = dropped;
    }
}

}  // namespace kx
