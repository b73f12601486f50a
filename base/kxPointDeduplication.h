#pragma once

// Removal of repeated points (three doubles each) by bit pattern.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace kx {

namespace pointdedup {

constexpr size_t kRadixMinimum = 256;  // fewer points go to a comparison sort
constexpr size_t kInsertionMost = 32;  // keyed ranges this small are sorted by insertion

// memcmp's order without the call: each double's bytes, read as an integer whose first byte in
// memory is its most significant one, compared in turn.
inline uint64_t orderedWord(const unsigned char* p, int k) {
    uint64_t bits;
    std::memcpy(&bits, p + 8 * k, sizeof bits);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    bits = __builtin_bswap64(bits);
#endif
    return bits;
}

template <class Point>
bool byteLess(const Point& a, const Point& b) {
    const unsigned char* x = reinterpret_cast<const unsigned char*>(&a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(&b);
    for (int k = 0; k < 3; ++k) {
        const uint64_t u = orderedWord(x, k), v = orderedWord(y, k);
        if (u != v) return u < v;
    }
    return false;
}

// A point's index under its key.
struct Keyed {
    uint64_t key;
    uint64_t index;
};

// Sorts records[0, n) by key, most significant bits first: each level sorts on the eight bits
// from the first one where some key of the range differs.
inline void sortKeyed(Keyed* records, Keyed* scratch, size_t n) {
    if (n <= kInsertionMost) {
        for (size_t i = 1; i < n; ++i) {
            const Keyed held = records[i];
            size_t j = i;
            for (; j > 0 && records[j - 1].key > held.key; --j) records[j] = records[j - 1];
            records[j] = held;
        }
        return;
    }
    uint64_t differ = 0;
    for (size_t i = 1; i < n; ++i) differ |= records[i].key ^ records[0].key;
    if (differ == 0) return;
    const int top = __builtin_clzll(differ);
    const int shift = std::max(0, 56 - top);
    size_t counts[256] = {};
    for (size_t i = 0; i < n; ++i) ++counts[(records[i].key >> shift) & 0xFF];
    size_t next[256];
    size_t sum = 0;
    for (int d = 0; d < 256; ++d) {
        next[d] = sum;
        sum += counts[d];
    }
    for (size_t i = 0; i < n; ++i) scratch[next[(records[i].key >> shift) & 0xFF]++] = records[i];
    std::memcpy(records, scratch, n * sizeof(Keyed));
    size_t start = 0;
    for (int d = 0; d < 256; ++d) {
        if (counts[d] > 1) sortKeyed(records + start, scratch + start, counts[d]);
        start += counts[d];
    }
}

// The bits that decide the order of a set of points: in each of the three memcmp-ordered words,
// the span from the highest to the lowest bit where some point differs from the first. The spans,
// word after word, make a key (its first 64 bits, from the top) that orders the points as their
// bytes do; a cut key leaves equal keys to a comparison sort.
struct KeyLayout {
    int shift[3] = {0, 0, 0};      // of the word, to bring the bits taken to the bottom
    uint64_t mask[3] = {0, 0, 0};  // of the bits taken, at the bottom
    int place[3] = {0, 0, 0};      // of the bits taken in the key
    int total = 0;                 // bits of the key, at most 64
    bool cut = false;              // bits were left out
};

template <class Point>
KeyLayout keyLayout(const Point* points, size_t n) {
    const unsigned char* first = reinterpret_cast<const unsigned char*>(points);
    uint64_t differ[3] = {0, 0, 0};
    for (size_t i = 1; i < n; ++i) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(points + i);
        for (int k = 0; k < 3; ++k) differ[k] |= orderedWord(p, k) ^ orderedWord(first, k);
    }
    KeyLayout layout;
    for (int k = 0; k < 3; ++k) {
        if (differ[k] == 0 || layout.total == 64) {
            layout.cut = layout.cut || differ[k] != 0;
            continue;
        }
        const int high = 63 - __builtin_clzll(differ[k]), low = __builtin_ctzll(differ[k]);
        const int span = high - low + 1;
        const int take = std::min(span, 64 - layout.total);
        layout.shift[k] = high + 1 - take;
        layout.mask[k] = take == 64 ? ~uint64_t(0) : (uint64_t(1) << take) - 1;
        layout.place[k] = 64 - layout.total - take;
        layout.cut = layout.cut || take < span;
        layout.total += take;
    }
    return layout;
}

// The key of p under layout, its bits at the top.
template <class Point>
inline uint64_t keyOf(const Point& p, const KeyLayout& layout) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&p);
    uint64_t key = 0;
    for (int k = 0; k < 3; ++k) {
        key |= ((orderedWord(bytes, k) >> layout.shift[k]) & layout.mask[k]) << layout.place[k];
    }
    return key;
}

// Sorts points into byte order: a first radix pass on the key's top bits into buckets of a copy,
// then each bucket, small enough to stay in cache, by its keys and back into place.
template <class Point>
void sortByBytes(std::vector<Point>& points) {
    const size_t n = points.size();
    if (n < kRadixMinimum) {
        std::sort(points.begin(), points.end(), byteLess<Point>);
        return;
    }
    const KeyLayout layout = keyLayout(points.data(), n);
    if (layout.total == 0) return;  // all equal
    int digit = 4;
    while (digit < 12 && (size_t(1) << (digit + 3)) < n) ++digit;
    digit = std::min(digit, layout.total);
    const int shift = 64 - digit;
    std::vector<size_t> next(size_t(1) << digit, 0);
    for (const Point& p : points) ++next[keyOf(p, layout) >> shift];
    size_t largest = 0, sum = 0;
    for (size_t& start : next) {
        largest = std::max(largest, start);
        const size_t count = start;
        start = sum;
        sum += count;
    }
    // Every place of the copy is written: it starts uninitialised.
    std::unique_ptr<Point[]> copy(new Point[n]);
    for (const Point& p : points) copy[next[keyOf(p, layout) >> shift]++] = p;
    std::vector<Keyed> records(largest), scratch(largest);
    size_t start = 0;
    for (const size_t end : next) {
        const size_t count = end - start;
        const Point* from = copy.get() + start;
        Point* to = points.data() + start;
        if (count <= kInsertionMost) {
            std::copy(from, from + count, to);
            std::sort(to, to + count, byteLess<Point>);
        } else {
            for (size_t i = 0; i < count; ++i) records[i] = {keyOf(from[i], layout), i};
            sortKeyed(records.data(), scratch.data(), count);
            for (size_t i = 0; i < count; ++i) to[i] = from[records[i].index];
            // Equal keys of a cut key: a comparison sort, unless the points are repeats of one.
            for (size_t i = 0; layout.cut && i < count;) {
                size_t j = i + 1;
                bool same = true;
                for (; j < count && records[j].key == records[i].key; ++j) {
                    same = same && std::memcmp(&to[j], &to[i], sizeof(Point)) == 0;
                }
                if (!same) std::sort(to + i, to + j, byteLess<Point>);
                i = j;
            }
        }
        start = end;
    }
}

}  // namespace pointdedup

// Sorts `points` by their 24 bytes compared in memory order (a total order on bit patterns, not
// the numeric order: +0.0 and -0.0 differ, equal NaN bits are equal) and keeps one point of each
// run of equal ones. `removed`, when given, receives the number of points dropped.
// Point: three contiguous doubles (for example Wm4::Vector3<double> or std::array<double, 3>).
template <class Point>
void removeDuplicatePoints(std::vector<Point>& points, uint64_t* removed = nullptr) {
    static_assert(sizeof(Point) == 3 * sizeof(double), "three contiguous doubles");
    pointdedup::sortByBytes(points);
    const auto byteEqual = [](const Point& a, const Point& b) {
        return std::memcmp(&a, &b, sizeof(Point)) == 0;
    };
    const auto last = std::unique(points.begin(), points.end(), byteEqual);
    const uint64_t dropped = static_cast<uint64_t>(points.end() - last);
    points.erase(last, points.end());
    if (removed != nullptr) {
        *removed = dropped;
    }
}

}  // namespace kx
