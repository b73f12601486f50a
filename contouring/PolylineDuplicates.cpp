// Polylines step 5: the duplicate polylines. Every segment of the heads gets a record keyed by its
// end points; only the records whose points another one may share (equal hashes) are sorted and
// walked, and the polylines of a run of equal points are compared along each other.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "ContouringInternal.h"
#include "PolylineBuilding.h"

namespace ctr {
#pragma GCC visibility push(hidden)
namespace polylines {

namespace {

constexpr size_t kParallelSortRecords = 32768;  // fewer segments sort on the calling thread
constexpr size_t kRecordsPerScanJob = 65536;    // sorted records one job scans for duplicates

class DuplicateFinder {
public:
    DuplicateFinder(PolylineArrays& polylines, std::vector<HeadEntry>& heads)
        : mPolylines(polylines), mHeads(heads) {}

    void remove() {
        collectHeads();
        // Distinct keys sort in one order, whatever the sort. Records with equal keys (a segment
        // given twice) are taken in std::sort's order of every record.
        std::vector<KeyedRecord> keyed;
        if (!gatherSharedRecords(keyed)) {
            gatherRecords(keyed);
            std::sort(keyed.begin(), keyed.end(), keyLess);
        }
        // A record alone with its point keys compares with nothing: only groups of equal keys are
        // walked, in order.
        std::vector<size_t> groups;
        findGroups(keyed, groups);
        std::set<std::pair<uint32_t, uint32_t>> compared;  // pairs of head numbers, lowest first
        for (const size_t group : groups) {
            size_t groupEnd = group + 1;
            while (groupEnd < keyed.size() && samePointKeys(keyed[groupEnd], keyed[group])) ++groupEnd;
            for (size_t i = group; i < groupEnd;) i = removeInRun(keyed, i, compared);
        }
    }

private:
    struct SegmentRecord {
        uint32_t position;  // segment number in the polyline arrays
        ArcFeature* head;   // head of its polyline
        bool flipped;       // first point greater than second
    };

    static bool pointLess(const float* a, const float* b) {
        for (int c = 0; c < 3; ++c) {
            const int cmp = impl::compareForSort(a[c], b[c]);
            if (cmp != 0) return cmp < 0;
        }
        return false;
    }
    const float* positionOf(uint32_t indexPosition) const { return mPolylines.positionOf(indexPosition); }
    void canonical(const SegmentRecord& r, const float*& p, const float*& q, uint32_t& i, uint32_t& j) const {
        const uint32_t a = 2 * r.position, b = a + 1;
        p = positionOf(r.flipped ? b : a);
        q = positionOf(r.flipped ? a : b);
        i = mPolylines.indices[r.flipped ? b : a];
        j = mPolylines.indices[r.flipped ? a : b];
    }

    // Unsigned key ordered as compareForSort orders floats: −0 equals +0, every NaN above +∞.
    static uint32_t sortKey(float v) {
        if (std::isnan(v)) return 0xffffffffu;
        if (v == 0.0f) v = 0.0f;
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
    }

    // A record with its sort key: canonical end points (sortKey of each coordinate), then vertex
    // numbers. Keys that differ in their first three words belong to different end points.
    struct KeyedRecord {
        KeyedRecord() {}  // left unset: every slot is written before it is read
        uint64_t key[4];
        SegmentRecord record;
    };
    static bool keyLess(const KeyedRecord& x, const KeyedRecord& y) {
        for (int w = 0; w < 3; ++w) {
            if (x.key[w] != y.key[w]) return x.key[w] < y.key[w];
        }
        return x.key[3] < y.key[3];
    }
    static bool samePointKeys(const KeyedRecord& x, const KeyedRecord& y) {
        return x.key[0] == y.key[0] && x.key[1] == y.key[1] && x.key[2] == y.key[2];
    }

    // Every feature in output order as contiguous pieces of at most kHeadsPerGatherJob features.
    std::vector<std::pair<FeatureSlot*, size_t>> featurePieces() {
        std::vector<std::pair<FeatureSlot*, size_t>> pieces;
        for (const FeatureList* list : {&mPolylines.main, &mPolylines.split, &mPolylines.second}) {
            for (const auto& v : *list) {
                for (size_t first = 0; first < v->size(); first += kHeadsPerGatherJob)
                    pieces.emplace_back(v->data() + first, std::min(kHeadsPerGatherJob, v->size() - first));
            }
        }
        return pieces;
    }

    // The polyline heads in output order, numbered 0, 1, ... in kindBits 2-31 (cleared on the other
    // features), and where the records of each start.
    void collectHeads() {
        const std::vector<std::pair<FeatureSlot*, size_t>> pieces = featurePieces();
        std::vector<size_t> headStart(pieces.size() + 1, 0), recordStart(pieces.size() + 1, 0);
        mPolylines.forChunks(pieces.size(), 1, [&](size_t k, size_t) {
            size_t heads = 0, records = 0;
            for (FeatureSlot* f = pieces[k].first; f != pieces[k].first + pieces[k].second; ++f) {
                f->kindBits &= kKindMask;
                if (!PolylineArrays::isHead(f)) continue;
                ++heads;
                records += PolylineArrays::polylineSegments(f);
            }
            headStart[k + 1] = heads;
            recordStart[k + 1] = records;
        });
        for (size_t k = 0; k < pieces.size(); ++k) {
            headStart[k + 1] += headStart[k];
            recordStart[k + 1] += recordStart[k];
        }
        mHeads.resize(headStart.back());
        mRecordCount = recordStart.back();
        mPolylines.forChunks(pieces.size(), 1, [&](size_t k, size_t) {
            size_t h = headStart[k], records = recordStart[k];
            for (FeatureSlot* f = pieces[k].first; f != pieces[k].first + pieces[k].second; ++f) {
                if (!PolylineArrays::isHead(f)) continue;
                f->kindBits |= uint32_t(h << 2);
                mHeads[h].head = f;
                mHeads[h++].firstRecord = records;
                records += PolylineArrays::polylineSegments(f);
            }
        });
    }

    // The record of segment s of head, with its key.
    void keyRecord(uint32_t s, ArcFeature* head, KeyedRecord& e) const {
        const float* a = positionOf(2 * s);
        const float* b = positionOf(2 * s + 1);
        const bool flipped = pointLess(b, a);
        const float* p = flipped ? b : a;
        const float* q = flipped ? a : b;
        e.key[0] = uint64_t(sortKey(p[0])) << 32 | sortKey(p[1]);
        e.key[1] = uint64_t(sortKey(p[2])) << 32 | sortKey(q[0]);
        e.key[2] = uint64_t(sortKey(q[1])) << 32 | sortKey(q[2]);
        e.key[3] = uint64_t(mPolylines.indices[flipped ? 2 * s + 1 : 2 * s]) << 32 |
                   mPolylines.indices[flipped ? 2 * s : 2 * s + 1];
        e.record = SegmentRecord{s, head, flipped};
    }

    // Calls fn(record number, segment, head) for every segment of the heads, in output order.
    template <class Fn>
    void forEachRecord(const Fn& fn) const {
        mPolylines.forChunks(mHeads.size(), kHeadsPerGatherJob, [&](size_t first, size_t last) {
            for (size_t h = first; h < last; ++h) {
                size_t r = mHeads[h].firstRecord;
                for (ArcFeature* f = mHeads[h].head; f != nullptr; f = f->next) {
                    for (uint32_t s = f->indexBegin / 2; s < f->indexEnd / 2; ++s) fn(r++, s, mHeads[h].head);
                }
            }
        });
    }

    // Every segment of the heads, in output order.
    void gatherRecords(std::vector<KeyedRecord>& keyed) const {
        keyed.resize(mRecordCount);
        forEachRecord([&](size_t r, uint32_t s, ArcFeature* head) { keyRecord(s, head, keyed[r]); });
    }

    static uint64_t mix(uint64_t x) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdull;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ull;
        return x ^ (x >> 33);
    }
    struct HashedRecord {
        HashedRecord() {}  // left unset, as KeyedRecord
        uint64_t hash;     // of the point keys
        uint64_t record;   // record number
    };

    // The records of hashed whose hash another one has, into found: the hashes sorted, then
    // neighbours compared.
    void findSharedHashes(std::vector<HashedRecord>& hashed,
                          std::vector<std::vector<uint64_t>>& found) const {
        std::sort(hashed.begin(), hashed.end(),
                  [](const HashedRecord& x, const HashedRecord& y) { return x.hash < y.hash; });
        const size_t n = hashed.size();
        found.assign(1, {});
        for (size_t p = 0; p < n; ++p) {
            if ((p > 0 && hashed[p - 1].hash == hashed[p].hash) ||
                (p + 1 < n && hashed[p + 1].hash == hashed[p].hash))
                found[0].push_back(hashed[p].record);
        }
    }

    // As findSharedHashes, on the pool: the records parted by the top bits of their hashes (ranges
    // count their parts, then move their records there), then each part's hashes entered in an open
    // table of their own, where a hash met again marks both records.
    void findSharedHashesOnPool(const std::vector<HashedRecord>& hashed,
                                std::vector<std::vector<uint64_t>>& found) const {
        constexpr int kPartBits = 10;
        constexpr size_t kParts = size_t(1) << kPartBits;
        constexpr uint32_t kEmpty = 0xffffffffu;
        const size_t n = hashed.size();
        std::unique_ptr<HashedRecord[]> parted(new HashedRecord[n]);
        const std::vector<size_t> partStart = partOnPool(
            n, 4 * size_t(mPolylines.pool->getThreadCount()), kParts,
            [&](size_t i) { return size_t(hashed[i].hash >> (64 - kPartBits)); },
            [&](size_t i, size_t at) { parted[at] = hashed[i]; }, mPolylines.pool);
        found.assign(kParts, {});
        kx::concurrent::MapIndices(
            kParts,
            [&](size_t g) {
                const HashedRecord* const part = parted.get() + partStart[g];
                const uint32_t m = uint32_t(partStart[g + 1] - partStart[g]);
                if (m < 2) return;
                size_t size = 4;
                while (size < 2 * size_t(m)) size *= 2;
                const size_t mask = size - 1;
                std::vector<uint32_t> table(size, kEmpty);  // places in part, one per distinct hash
                std::vector<uint8_t> shared(m, 0);
                for (uint32_t i = 0; i < m; ++i) {
                    const uint64_t hash = part[i].hash;
                    size_t k = size_t(hash) & mask;
                    while (table[k] != kEmpty && part[table[k]].hash != hash) k = (k + 1) & mask;
                    if (table[k] == kEmpty) {
                        table[k] = i;
                    } else {
                        shared[i] = 1;
                        shared[table[k]] = 1;
                    }
                }
                for (uint32_t i = 0; i < m; ++i) {
                    if (shared[i] != 0) found[g].push_back(part[i].record);
                }
            },
            mPolylines.pool);
    }

    // The records whose point keys some other record may share (their hashes are equal), in key
    // order: a subsequence of the sorted records that holds every run of equal point keys. False,
    // with nothing in keyed, when two of them have equal keys.
    bool gatherSharedRecords(std::vector<KeyedRecord>& keyed) const {
        std::vector<HashedRecord> hashed(mRecordCount);
        forEachRecord([&](size_t r, uint32_t s, ArcFeature* head) {
            KeyedRecord e;
            keyRecord(s, head, e);
            hashed[r].hash = mix(e.key[0] ^ mix(e.key[1] ^ mix(e.key[2])));
            hashed[r].record = r;
        });
        // The records found are sorted by key below: their order here does not matter.
        std::vector<std::vector<uint64_t>> found;
        if (mPolylines.pool != nullptr && hashed.size() >= kParallelSortRecords) {
            findSharedHashesOnPool(hashed, found);
        } else {
            findSharedHashes(hashed, found);
        }
        keyed.clear();
        for (const std::vector<uint64_t>& own : found) {
            for (const uint64_t r : own) {
                const size_t h = size_t(std::upper_bound(mHeads.begin(), mHeads.end(), r,
                                                         [](uint64_t record, const HeadEntry& e) {
                                                             return record < e.firstRecord;
                                                         }) -
                                        mHeads.begin()) -
                                 1;
                uint64_t left = r - mHeads[h].firstRecord;
                const ArcFeature* f = mHeads[h].head;
                while (left >= PolylineArrays::segmentCountOf(*f)) {
                    left -= PolylineArrays::segmentCountOf(*f);
                    f = f->next;
                }
                keyed.emplace_back();
                keyRecord(f->indexBegin / 2 + uint32_t(left), mHeads[h].head, keyed.back());
            }
        }
        std::sort(keyed.begin(), keyed.end(), keyLess);
        for (size_t p = 0; p + 1 < keyed.size(); ++p) {
            if (!keyLess(keyed[p], keyed[p + 1])) {
                keyed.clear();
                return false;
            }
        }
        return true;
    }

    // The first record of every run of two or more sorted records with the same point keys.
    void findGroups(const std::vector<KeyedRecord>& keyed, std::vector<size_t>& groups) const {
        const size_t n = keyed.size();
        std::vector<std::vector<size_t>> found((n + kRecordsPerScanJob - 1) / kRecordsPerScanJob);
        mPolylines.forChunks(n, kRecordsPerScanJob, [&](size_t first, size_t last) {
            std::vector<size_t>& own = found[first / kRecordsPerScanJob];
            for (size_t p = first; p < last && p + 1 < n; ++p) {
                if (samePointKeys(keyed[p], keyed[p + 1]) &&
                    (p == 0 || !samePointKeys(keyed[p - 1], keyed[p])))
                    own.push_back(p);
            }
        });
        groups.clear();
        for (const std::vector<size_t>& own : found) groups.insert(groups.end(), own.begin(), own.end());
    }

    int comparePolylines(const SegmentRecord& r1, const SegmentRecord& r2) const {
        if ((r1.head->kindBits & kKindMask) != (r2.head->kindBits & kKindMask)) return 0;
        std::vector<uint32_t> s1, s2;
        PolylineArrays::polylineSegmentsOf(r1.head, false, s1);
        PolylineArrays::polylineSegmentsOf(r2.head, false, s2);
        const long k1 = long(std::find(s1.begin(), s1.end(), r1.position) - s1.begin());
        const long k2 = long(std::find(s2.begin(), s2.end(), r2.position) - s2.begin());
        const bool sameDirection = r1.flipped == r2.flipped;
        // Walk the shorter one to its ends; the longer one cyclically.
        const bool firstShorter = s1.size() <= s2.size();
        const std::vector<uint32_t>& shortS = firstShorter ? s1 : s2;
        const std::vector<uint32_t>& longS = firstShorter ? s2 : s1;
        const long ks = firstShorter ? k1 : k2, kl = firstShorter ? k2 : k1;
        const long nl = long(longS.size());
        for (int direction = 1; direction >= -1; direction -= 2) {
            for (long step = 1;; ++step) {
                const long is = ks + direction * step;
                if (is < 0 || is >= long(shortS.size())) break;
                long il = kl + (sameDirection ? direction : -direction) * step;
                il = ((il % nl) + nl) % nl;
                const uint32_t a = 2 * shortS[size_t(is)], b = 2 * longS[size_t(il)];
                const float* p0 = positionOf(a);
                const float* p1 = positionOf(a + 1);
                const float* q0 = positionOf(sameDirection ? b : b + 1);
                const float* q1 = positionOf(sameDirection ? b + 1 : b);
                if (!impl::samePoint(p0, q0) || !impl::samePoint(p1, q1)) return 0;
            }
        }
        const uint32_t n1 = uint32_t(s1.size()) * 2, n2 = uint32_t(s2.size()) * 2;
        if (n1 == n2) return 3;
        return n1 < n2 ? 1 : 2;
    }

    // The records from i on with its end points (equal keys still differ at a NaN): each polyline
    // not compared yet with the run's champion is, and the shorter goes. Returns the run's end.
    size_t removeInRun(std::vector<KeyedRecord>& keyed, size_t i,
                       std::set<std::pair<uint32_t, uint32_t>>& compared) {
        if (keyed[i].record.head->indexEnd == 0) return i + 1;
        size_t runEnd = i + 1;
        if (runEnd < keyed.size() && samePointKeys(keyed[runEnd], keyed[i])) {
            const float *cp, *cq;
            uint32_t ci, cj;
            canonical(keyed[i].record, cp, cq, ci, cj);
            while (runEnd < keyed.size() && samePointKeys(keyed[runEnd], keyed[i])) {
                const float *p, *q;
                uint32_t a, b;
                canonical(keyed[runEnd].record, p, q, a, b);
                if (!impl::samePoint(p, cp) || !impl::samePoint(q, cq)) break;
                ++runEnd;
            }
        }
        size_t champion = i;
        for (size_t k = i + 1; k < runEnd; ++k) {
            SegmentRecord& other = keyed[k].record;
            SegmentRecord& best = keyed[champion].record;
            if (other.head->indexEnd == 0 || best.head->indexEnd == 0 || other.head == best.head) continue;
            const uint32_t na = best.head->kindBits >> 2, nb = other.head->kindBits >> 2;
            if (!compared.insert(std::make_pair(std::min(na, nb), std::max(na, nb))).second) continue;
            const int verdict = comparePolylines(best, other);
            if (verdict == 1) {
                best.head->indexEnd = 0;
                champion = k;
            } else if (verdict == 2 || verdict == 3) {
                other.head->indexEnd = 0;
            }
        }
        return runEnd;
    }

    PolylineArrays& mPolylines;
    std::vector<HeadEntry>& mHeads;  // polyline heads in output order
    size_t mRecordCount = 0;         // segments of the heads
};

}  // namespace

void removeDuplicates(PolylineArrays& polylines, std::vector<HeadEntry>& heads) {
    DuplicateFinder(polylines, heads).remove();
}

}  // namespace polylines
#pragma GCC visibility pop
}  // namespace ctr
