#pragma once

// Removal of repeated points (three doubles each) by bit pattern.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kx {

// Sorts `points` by their 24 bytes compared in memory order (a total order on bit patterns, not
// the numeric order: +0.0 and -0.0 differ, equal NaN bits are equal) and keeps one point of each
// run of equal ones. `removed`, when given, receives the number of points dropped.
// Point: three contiguous doubles (for example Wm4::Vector3<double> or std::array<double, 3>).
template <class Point>
void removeDuplicatePoints(std::vector<Point>& points, uint64_t* removed = nullptr) {
    static_assert(sizeof(Point) == 3 * sizeof(double), "three contiguous doubles");
    if (points.empty()) {
        if (removed != nullptr) {
            *removed = 0;
        }
        return;
    }
    // memcmp's order without the call: each double's bytes, read as an integer whose first byte in
    // memory is its most significant one, compared in turn.
    const auto word = [](const Point& p, int k) {
        uint64_t bits;
        std::memcpy(&bits, reinterpret_cast<const char*>(&p) + 8 * k, sizeof bits);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        bits = __builtin_bswap64(bits);
#endif
        return bits;
    };
    const auto byteLess = [&word](const Point& a, const Point& b) {
        for (int k = 0; k < 3; ++k) {
            const uint64_t x = word(a, k), y = word(b, k);
            if (x != y) return x < y;
        }
        return false;
    };
    const auto byteEqual = [](const Point& a, const Point& b) {
        return std::memcmp(&a, &b, sizeof(Point)) == 0;
    };
    std::sort(points.begin(), points.end(), byteLess);
    const auto end = std::unique(points.begin(), points.end(), byteEqual);
    const uint64_t dropped = static_cast<uint64_t>(points.end() - end);
    points.erase(end, points.end());
    if (removed != nullptr) {
        *removed = dropped;
    }
}

}  // namespace kx
