#include "CreaseEdgeInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "ContouringInternal.h"
#include "wm4/Wm4Math.h"

namespace ctr {

namespace {

using impl::VertexView;

constexpr uint32_t kTrianglesPerCancelPoll = 1000;
constexpr uint32_t kMaxEdgeRecords = 1073741823u;         // 2^30 - 1: 2n still fits a signed count
constexpr float kPerpendicularTolerance = 0.0009765625f;  // 2^-10
constexpr uint32_t kNoPlace = 0xffffffffu;                // class of a position with a NaN coordinate

// True when P(i) precedes P(j): the first differing coordinate is smaller in P(i), or the positions
// are equal and i < j. Any other case (greater, NaN, equal with i >= j) swaps the pair.
inline bool precedes(const float* pi, const float* pj, uint32_t i, uint32_t j) {
    for (int c = 0; c < 3; ++c) {
        if (pi[c] < pj[c]) {
            return true;
        }
        if (!(pi[c] == pj[c])) {
            return false;
        }
    }
    return i < j;
}

void orientCanonically(const VertexView& view, uint32_t& i, uint32_t& j) {
    if (!precedes(view.position(i), view.position(j), i, j)) {
        std::swap(i, j);
    }
}

// Edge order of two canonically oriented pairs: the six end-point coordinates, then the indices.
bool edgeLess(const VertexView& view, uint32_t a1, uint32_t b1, uint32_t a2, uint32_t b2) {
    const float* p[2] = {view.position(a1), view.position(b1)};
    const float* q[2] = {view.position(a2), view.position(b2)};
    for (int e = 0; e < 2; ++e) {
        for (int c = 0; c < 3; ++c) {
            const int order = impl::compareForSort(p[e][c], q[e][c]);
            if (order != 0) {
                return order < 0;
            }
        }
    }
    if (a1 != a2) {
        return a1 < a2;
    }
    return b1 < b2;
}

float dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// e = P(b) - P(a) and the tolerance |e| · 2^-10 of the perpendicular test.
struct EdgeVector {
    float e[3];
    float tolerance;
};

EdgeVector edgeVector(const VertexView& view, uint32_t a, uint32_t b) {
    const float* pa = view.position(a);
    const float* pb = view.position(b);
    EdgeVector v;
    for (int c = 0; c < 3; ++c) {
        v.e[c] = pb[c] - pa[c];
    }
    v.tolerance = std::sqrt(dot(v.e, v.e)) * kPerpendicularTolerance;
    return v;
}

bool perpendicular(const float* normal, const EdgeVector& v) {
    return std::fabs(dot(normal, v.e)) < v.tolerance;
}

void append(std::vector<CreaseEdgeInfo>& edges, uint32_t a, uint32_t b, bool mark) {
    edges.push_back(CreaseEdgeInfo{a, b | (mark ? CreaseEdgeInfo::kPerpendicularMark : 0u)});
}

// Coincident edges are grouped without sorting them all: every vertex gets a class, the number of
// its position in the order of first appearance, so that the place of an edge is a pair of classes;
// the edges are bucketed by the class of their first end point and each bucket is split by the class
// of the second. Only the records kept are sorted in edge order at the end. Classes grow with the
// smallest index at their position, so buckets and groups come in the order that index gives.

// Bit pattern of a coordinate with -0 folded onto +0, so that equal floats hash alike.
inline uint32_t coordinateBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits == 0x80000000u ? 0u : bits;
}

inline uint64_t positionHash(const float* p) {
    uint64_t h = (uint64_t(coordinateBits(p[0])) << 32 | coordinateBits(p[1])) * 0x9E3779B97F4A7C15ull;
    h ^= uint64_t(coordinateBits(p[2])) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
}

// Open addressing over slots holding the first vertex at a position + 1 in the low indexBits bits
// (0 = empty) and the top bits of its hash above them. The table is sized by positions, not by
// vertices: for the expected count at first (a closed mesh has about half as many positions as
// triangles, however its vertices are split), doubled when half full. A mesh whose triangles each
// have their own vertices then costs no more than a welded one.
template <class Slot>
class PositionTable {
public:
    PositionTable(const VertexView& view, int indexBits, size_t expectedPositions)
        : mView(view),
          mIndexMask((Slot(1) << indexBits) - 1),
          mIndexBits(indexBits),
          mTagShift(64 - (int(sizeof(Slot)) * 8 - indexBits)) {
        size_t capacity = 1024;
        while (capacity < 2 * expectedPositions) {
            capacity *= 2;
        }
        allocate(capacity);
    }

    const Slot* slotOf(uint64_t hash) const { return &mSlots[size_t(hash) & mMask]; }

    // Class of v at position p (of hash): the class of the first vertex there, else positions, the
    // number of positions so far, and v is entered. classes holds those of the vertices below v.
    uint32_t classify(uint32_t v, const float* p, uint64_t hash, const uint32_t* classes,
                      uint32_t positions) {
        const Slot tag = tagOf(hash);
        for (size_t slot = size_t(hash) & mMask;; slot = (slot + 1) & mMask) {
            const Slot entry = mSlots[slot];
            if (entry == 0) {
                break;
            }
            if ((entry & ~mIndexMask) == tag) {
                const uint32_t other = uint32_t(entry & mIndexMask) - 1;
                if (impl::samePoint(mView.position(other), p)) {
                    return classes[other];
                }
            }
        }
        if (2 * (size_t(positions) + 1) > mMask + 1) {
            grow(classes, v);
        }
        insert(tag | (Slot(v) + 1), hash);
        return positions;
    }

private:
    Slot tagOf(uint64_t hash) const { return Slot(hash >> mTagShift) << mIndexBits; }

    void allocate(size_t capacity) {
        mSlots.reset(new Slot[capacity]());
        mMask = capacity - 1;
    }

    void insert(Slot entry, uint64_t hash) {
        size_t slot = size_t(hash) & mMask;
        while (mSlots[slot] != 0) {
            slot = (slot + 1) & mMask;
        }
        mSlots[slot] = entry;
    }

    // Twice the slots, filled again from the first vertex of every position below v: those whose
    // class is the next one, met in vertex order, so that the positions are read in sequence.
    void grow(const uint32_t* classes, uint32_t v) {
        allocate((mMask + 1) * 2);
        uint32_t next = 0;
        for (uint32_t u = 0; u < v; ++u) {
            if (classes[u] == next) {
                const uint64_t hash = positionHash(mView.position(u));
                insert(tagOf(hash) | (Slot(u) + 1), hash);
                ++next;
            }
        }
    }

    const VertexView& mView;
    std::unique_ptr<Slot[]> mSlots;
    size_t mMask = 0;
    const Slot mIndexMask;
    const int mIndexBits;
    const int mTagShift;
};

// N(v) · N(v) below the threshold: the vertex creases with a copy of itself.
inline bool selfCreasing(const VertexView& view, uint32_t v, float threshold) {
    const float* normal = view.normal(v);
    return dot(normal, normal) < threshold;
}

// classes[v] = number of v's position (float equality on the three coordinates) in the order of
// first appearance, kNoPlace for a position with a NaN coordinate; returns the number of positions.
// anySelfCreasing tells whether a vertex creases with itself (the normals are read beside the
// positions here, so that the group walk need not read them for every repeated edge).
template <class Slot>
uint32_t classifyPositions(const VertexView& view, int indexBits, size_t expectedPositions, float threshold,
                           uint32_t* classes, bool& anySelfCreasing) {
    const uint32_t count = view.count();
    PositionTable<Slot> table(view, indexBits, expectedPositions);
    uint32_t positions = 0;
    // Hashes are computed a batch ahead and their slots prefetched: the table is larger than the
    // caches and the probes of one batch are independent.
    constexpr uint32_t kBatch = 32;
    uint64_t hashes[kBatch];
    for (uint32_t first = 0; first < count; first += kBatch) {
        const uint32_t batch = std::min(kBatch, count - first);
        for (uint32_t k = 0; k < batch; ++k) {
            hashes[k] = positionHash(view.position(first + k));
            __builtin_prefetch(table.slotOf(hashes[k]));
        }
        for (uint32_t k = 0; k < batch; ++k) {
            const uint32_t v = first + k;
            const float* p = view.position(v);
            anySelfCreasing = anySelfCreasing || selfCreasing(view, v, threshold);
            if (std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2])) {
                classes[v] = kNoPlace;
                continue;
            }
            classes[v] = table.classify(v, p, hashes[k], classes, positions);
            positions += classes[v] == positions ? 1 : 0;
        }
    }
    return positions;
}

// Slots of 32 bits while they leave at least 8 bits of hash beside the vertex number.
uint32_t computePositionClasses(const VertexView& view, uint32_t triangleCount, float threshold,
                                uint32_t* classes, bool& anySelfCreasing) {
    anySelfCreasing = false;
    int indexBits = 1;
    while ((uint64_t(1) << indexBits) <= uint64_t(view.count())) {
        ++indexBits;
    }
    const size_t expected = std::min<size_t>(view.count(), size_t(triangleCount) / 2 + 1);
    if (indexBits <= 24) {
        return classifyPositions<uint32_t>(view, indexBits, expected, threshold, classes, anySelfCreasing);
    }
    return classifyPositions<uint64_t>(view, 32, expected, threshold, classes, anySelfCreasing);
}

// A half-edge as bucketed: x is the end point of the smaller class (the smaller index when both
// ends share one), y the other end point.
struct EdgePair {
    uint32_t x;
    uint32_t y;
};

// Bucket entries, two layouts of one interface: make(i, j, ci, cj, h) for half-edge h = 3t + k from
// vertex i (class ci) to j (class cj), pair(entry, c) for its pair in the bucket of class c.

// The pair itself, 8 bytes.
struct PairEntries {
    using Entry = EdgePair;
    static Entry make(uint32_t i, uint32_t j, uint32_t ci, uint32_t cj, uint32_t) {
        return ci < cj || (ci == cj && i < j) ? EdgePair{i, j} : EdgePair{j, i};
    }
    static EdgePair pair(const Entry& entry, const uint32_t*, const uint32_t*, uint32_t) { return entry; }
};

// The half-edge number, 4 bytes (at most 2^31 - 1); its ends are read again from the triangles.
struct HalfEdgeEntries {
    using Entry = uint32_t;
    static Entry make(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t h) { return h; }
    static EdgePair pair(Entry h, const uint32_t* indices, const uint32_t* classes, uint32_t c) {
        const uint32_t i = indices[h];
        const uint32_t j = indices[h % 3 == 2 ? h - 2 : h + 1];
        if (classes[i] != c) {
            return EdgePair{j, i};
        }
        if (classes[j] != c) {
            return EdgePair{i, j};
        }
        return i < j ? EdgePair{i, j} : EdgePair{j, i};
    }
};

// A bucket entry while its bucket is split: key = class of y (high half) and x, then y.
struct Member {
    uint64_t key;
    uint32_t y;
};

// Function objects, so that the sorts inline them.
struct MemberLess {
    bool operator()(const Member& p, const Member& q) const {
        return p.key < q.key || (p.key == q.key && p.y < q.y);
    }
};

struct PairLess {
    bool operator()(const EdgePair& p, const EdgePair& q) const {
        return p.x < q.x || (p.x == q.x && p.y < q.y);
    }
};

// Buckets and groups hold a handful of entries: insertion sort unless there are many.
template <class T, class Less>
void sortSmall(T* items, size_t count, Less less) {
    if (count > 16) {
        std::sort(items, items + count, less);
        return;
    }
    for (size_t i = 1; i < count; ++i) {
        const T item = items[i];
        size_t j = i;
        for (; j > 0 && less(item, items[j - 1]); --j) {
            items[j] = items[j - 1];
        }
        items[j] = item;
    }
}

// The records of one group of edges at one place, given as canonical pairs in edge order: the
// first is the reference R, every other member is compared with R only.
void appendGroup(const VertexView& view, const EdgePair* members, size_t count, float threshold,
                 std::vector<CreaseEdgeInfo>& edges) {
    const uint32_t a = members[0].x;
    const uint32_t b = members[0].y;
    const float* na = view.normal(a);
    const float* nb = view.normal(b);
    if (count == 1) {
        const EdgeVector ev = edgeVector(view, a, b);
        append(edges, a, b, perpendicular(na, ev) && perpendicular(nb, ev));
        return;
    }
    bool referenceAppended = false;
    EdgeVector ev;
    for (size_t m = 1; m < count; ++m) {
        const uint32_t c = members[m].x;
        const uint32_t d = members[m].y;
        const float* nc = view.normal(c);
        const float* nd = view.normal(d);
        if (!(dot(na, nc) < threshold || dot(nb, nd) < threshold)) {
            continue;
        }
        if (!referenceAppended) {
            ev = edgeVector(view, a, b);
        }
        const bool mark =
            perpendicular(na, ev) && perpendicular(nb, ev) && perpendicular(nc, ev) && perpendicular(nd, ev);
        if (!referenceAppended) {
            append(edges, a, b, mark);
            referenceAppended = true;
        }
        append(edges, c, d, mark);
        const size_t n = edges.size();
        if (edges[n - 1].vertex0 == edges[n - 2].vertex0 &&
            (edges[n - 1].vertex1 & CreaseEdgeInfo::kIndexMask) ==
                (edges[n - 2].vertex1 & CreaseEdgeInfo::kIndexMask)) {
            edges.pop_back();
        }
    }
}

// Canonical pairs of one group (entries sharing both classes, sorted by x then y) in edge order,
// then its records. Every member lies between the same two places, so one comparison orients the
// whole group; zero-length members already hold their smaller index first.
void orientAndAppendGroup(const VertexView& view, const Member* group, size_t count, bool zeroLength,
                          float threshold, std::vector<EdgePair>& scratch,
                          std::vector<CreaseEdgeInfo>& edges) {
    scratch.resize(count);
    const uint32_t x0 = uint32_t(group[0].key);
    const bool keep = zeroLength || precedes(view.position(x0), view.position(group[0].y), x0, group[0].y);
    for (size_t m = 0; m < count; ++m) {
        const uint32_t x = uint32_t(group[m].key);
        const uint32_t y = group[m].y;
        scratch[m] = keep ? EdgePair{x, y} : EdgePair{y, x};
    }
    if (!keep) {
        sortSmall(scratch.data(), count, PairLess());
    }
    appendGroup(view, scratch.data(), count, threshold, edges);
}

// Fills the buckets (bucketStarts holds their starts, one per position class and the end) and makes
// the records of every group in bucket order. False when cancelled.
template <class Entries>
bool groupEdges(const VertexView& view, const uint32_t* indices, uint32_t triangleCount,
                const uint32_t* classes, std::vector<uint32_t>& bucketStarts, float threshold,
                bool anySelfCreasing, const kx::kxCancelInterfaceReadOnly& cancel,
                std::vector<CreaseEdgeInfo>& edges) {
    using Entry = typename Entries::Entry;
    const size_t positionCount = bucketStarts.size() - 1;
    // Filling moves each bucket's start to its end, which is the next bucket's start.
    std::unique_ptr<Entry[]> entries(new Entry[bucketStarts[positionCount]]);
    for (uint32_t t = 0; t < triangleCount; ++t) {
        const uint32_t* tri = indices + size_t(t) * 3;
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t i = tri[k], j = tri[k == 2 ? 0 : k + 1];
            const uint32_t ci = classes[i], cj = classes[j];
            if (ci == kNoPlace || cj == kNoPlace) {
                continue;
            }
            entries[bucketStarts[std::min(ci, cj)]++] = Entries::make(i, j, ci, cj, 3 * t + k);
        }
    }
    std::vector<Member> members;
    std::vector<EdgePair> scratch;
    uint32_t begin = 0;
    for (uint32_t c = 0; c < positionCount; ++c) {
        const uint32_t end = bucketStarts[c];
        if (end == begin) {
            continue;
        }
        const size_t memberCount = end - begin;
        if (members.size() < memberCount) {
            members.resize(memberCount);
        }
        for (size_t e = 0; e < memberCount; ++e) {
            const EdgePair pair = Entries::pair(entries[begin + e], indices, classes, c);
            members[e] = Member{uint64_t(classes[pair.y]) << 32 | pair.x, pair.y};
        }
        begin = end;
        sortSmall(members.data(), memberCount, MemberLess());
        for (size_t g = 0; g < memberCount;) {
            if (cancel.shouldCancel()) {
                return false;
            }
            const Member* group = members.data() + g;
            const uint32_t secondClass = uint32_t(group->key >> 32);
            size_t count = 1;
            while (g + count < memberCount && uint32_t(group[count].key >> 32) == secondClass) {
                ++count;
            }
            g += count;
            // Members that all repeat one pair crease only where normals are shorter than the
            // threshold allows.
            if (count > 1 && group[count - 1].key == group->key && group[count - 1].y == group->y &&
                !(anySelfCreasing && (selfCreasing(view, uint32_t(group->key), threshold) ||
                                      selfCreasing(view, group->y, threshold)))) {
                continue;
            }
            orientAndAppendGroup(view, group, count, secondClass == c, threshold, scratch, edges);
        }
    }
    return true;
}

}  // namespace

bool ComputeCreaseEdgeInfo(std::vector<CreaseEdgeInfo>& edges, const kx::kxVertexBuffer* vertexBuffer,
                           const kx::kxIndexBuffer* triangles, float angle,
                           const kx::kxCancelInterfaceReadOnly& cancel) {
    edges.clear();
    if (vertexBuffer == nullptr || triangles == nullptr || !impl::hasPositions(*vertexBuffer) ||
        !impl::hasNormals(*vertexBuffer)) {
        return false;
    }
    const VertexView view(*vertexBuffer);
    const uint32_t vertexCount = view.count();
    const uint32_t triangleCount = uint32_t(triangles->GetIndexQuantity()) / 3;
    // Indices also have to leave bit 31 free for the mark.
    const uint32_t vertexLimit = std::min<uint32_t>(vertexCount, CreaseEdgeInfo::kPerpendicularMark);
    if (!impl::indicesBelow(*triangles, size_t(triangleCount) * 3, vertexLimit)) {
        return false;
    }
    const uint32_t* indices = triangles->GetData();

    const float threshold = std::cos(Wm4::Math<float>::DEG_TO_RAD * angle);
    std::unique_ptr<uint32_t[]> classes(new uint32_t[vertexCount]);
    bool anySelfCreasing = false;
    const uint32_t positionCount =
        computePositionClasses(view, triangleCount, threshold, classes.get(), anySelfCreasing);

    // Triangle pass: bucket sizes by the smaller class of each edge. An edge at a NaN place is a
    // group of its own whatever else lies there: its record is made here and kept apart.
    std::vector<uint32_t> bucketStarts(size_t(positionCount) + 1, 0);
    std::vector<CreaseEdgeInfo> apart;
    for (uint32_t block = 0; block < triangleCount; block += kTrianglesPerCancelPoll) {
        const uint32_t blockEnd = std::min(triangleCount, block + kTrianglesPerCancelPoll);
        for (uint32_t t = block; t < blockEnd; ++t) {
            const uint32_t* tri = indices + size_t(t) * 3;
            const uint32_t c0 = classes[tri[0]], c1 = classes[tri[1]], c2 = classes[tri[2]];
            if (c0 != kNoPlace && c1 != kNoPlace && c2 != kNoPlace) {
                ++bucketStarts[size_t(std::min(c0, c1)) + 1];
                ++bucketStarts[size_t(std::min(c1, c2)) + 1];
                ++bucketStarts[size_t(std::min(c2, c0)) + 1];
                continue;
            }
            for (int k = 0; k < 3; ++k) {
                uint32_t i = tri[k];
                uint32_t j = tri[k == 2 ? 0 : k + 1];
                if (classes[i] != kNoPlace && classes[j] != kNoPlace) {
                    ++bucketStarts[size_t(std::min(classes[i], classes[j])) + 1];
                    continue;
                }
                orientCanonically(view, i, j);
                const EdgeVector ev = edgeVector(view, i, j);
                append(apart, i, j, perpendicular(view.normal(i), ev) && perpendicular(view.normal(j), ev));
            }
        }
        if (cancel.shouldCancel()) {
            edges.clear();
            return false;
        }
    }
    for (size_t k = 1; k <= positionCount; ++k) {
        bucketStarts[k] += bucketStarts[k - 1];
    }
    edges.reserve(size_t(triangleCount) * 3 / 8);
    // Pairs while the arrays stay within the 36 bytes per triangle of sorting every half-edge (two
    // indices and a number each); half-edge numbers when there are many vertices or positions.
    const uint64_t halfEdgeCount = bucketStarts[positionCount];
    const bool pairs =
        4 * (uint64_t(vertexCount) + positionCount + 1) + 8 * halfEdgeCount <= 36 * uint64_t(triangleCount);
    bool cancelled = false;
    if (triangleCount > 0) {
        cancelled =
            pairs ? !groupEdges<PairEntries>(view, indices, triangleCount, classes.get(), bucketStarts,
                                             threshold, anySelfCreasing, cancel, edges)
                  : !groupEdges<HalfEdgeEntries>(view, indices, triangleCount, classes.get(), bucketStarts,
                                                 threshold, anySelfCreasing, cancel, edges);
        for (size_t k = 0; k < apart.size() && !cancelled; ++k) {
            if (cancel.shouldCancel()) {
                cancelled = true;
                break;
            }
            edges.push_back(apart[k]);
        }
    }
    std::sort(edges.begin(), edges.end(), [&view](const CreaseEdgeInfo& x, const CreaseEdgeInfo& y) {
        return edgeLess(view, x.vertex0, x.vertex1 & CreaseEdgeInfo::kIndexMask, y.vertex0,
                        y.vertex1 & CreaseEdgeInfo::kIndexMask);
    });
    return !cancel.shouldCancel();
}

bool ComputeEdgeInfoFromIBuffer(std::vector<CreaseEdgeInfo>& edges, const kx::kxVertexBuffer* vertexBuffer,
                                kx::kxIndexBuffer* lines, std::vector<unsigned char>& flags) {
    if (vertexBuffer == nullptr || !impl::hasPositions(*vertexBuffer) || !impl::hasNormals(*vertexBuffer)) {
        return false;
    }
    const VertexView view(*vertexBuffer);
    const uint32_t vertexLimit = std::min<uint32_t>(view.count(), CreaseEdgeInfo::kPerpendicularMark);
    for (const CreaseEdgeInfo& edge : edges) {
        if (edge.vertex0 >= vertexLimit || (edge.vertex1 & CreaseEdgeInfo::kIndexMask) >= vertexLimit) {
            return false;
        }
    }
    const size_t segmentCount = lines != nullptr ? size_t(lines->GetIndexQuantity()) / 2 : 0;
    if (lines != nullptr && !impl::indicesBelow(*lines, segmentCount * 2, vertexLimit)) {
        return false;
    }

    flags.clear();
    flags.reserve(edges.size() + (lines != nullptr ? size_t(lines->GetIndexQuantity()) / 2 : 0));
    flags.assign(edges.size(), 2);
    if (lines == nullptr) {
        return true;
    }
    uint32_t* segments = lines->GetData();
    for (size_t k = 0; k < segmentCount; ++k) {
        orientCanonically(view, segments[2 * k], segments[2 * k + 1]);
    }
    std::vector<uint32_t> ids(segmentCount);
    for (size_t k = 0; k < segmentCount; ++k) {
        ids[k] = uint32_t(k);
    }
    std::sort(ids.begin(), ids.end(), [&view, segments](uint32_t x, uint32_t y) {
        return edgeLess(view, segments[2 * size_t(x)], segments[2 * size_t(x) + 1], segments[2 * size_t(y)],
                        segments[2 * size_t(y) + 1]);
    });

    std::vector<bool> consumed(segmentCount, false);
    const size_t recordCount = edges.size();
    size_t s = 0, r = 0;
    while (s < segmentCount && r < recordCount) {
        const uint32_t a = segments[2 * size_t(ids[s])];
        const uint32_t b = segments[2 * size_t(ids[s]) + 1];
        const uint32_t ea = edges[r].vertex0;
        const uint32_t eb = edges[r].vertex1 & CreaseEdgeInfo::kIndexMask;
        if (a == ea && b == eb) {
            flags[r] = 3;
            consumed[s] = true;
            ++s;
            ++r;
        } else if (edgeLess(view, a, b, ea, eb)) {
            ++s;
        } else {
            ++r;
        }
    }
    for (size_t k = 0; k < segmentCount; ++k) {
        if (consumed[k]) {
            continue;
        }
        const uint32_t a = segments[2 * size_t(ids[k])];
        const uint32_t b = segments[2 * size_t(ids[k]) + 1];
        const EdgeVector ev = edgeVector(view, a, b);
        append(edges, a, b, perpendicular(view.normal(a), ev) && perpendicular(view.normal(b), ev));
        flags.push_back(1);
    }
    return true;
}

bool MakeBuffersFromEdgeInfo(const std::vector<CreaseEdgeInfo>& edges,
                             kx::kxPointer<kx::kxIndexBuffer>& lines, std::vector<bool>* marks) {
    lines.reset();
    if (marks != nullptr) {
        marks->clear();
    }
    const size_t n = edges.size();
    if (n == 0 || n > kMaxEdgeRecords) {
        return false;
    }
    kx::kxIndexBuffer* buffer = new kx::kxIndexBuffer(int(2 * n), kx::kxIndexBuffer::IBT_32BIT);
    lines = buffer;
    if (marks != nullptr) {
        marks->assign(n, false);
    }
    uint32_t* out = buffer->GetData();
    for (size_t k = 0; k < n; ++k) {
        out[2 * k] = edges[k].vertex0;
        out[2 * k + 1] = edges[k].vertex1 & CreaseEdgeInfo::kIndexMask;
        if (marks != nullptr && (edges[k].vertex1 & CreaseEdgeInfo::kPerpendicularMark) != 0) {
            (*marks)[k] = true;
        }
    }
    return true;
}

}  // namespace ctr
