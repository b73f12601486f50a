/*
 * Covers the path of a transformation from declaration to output row, and the tolerant lookup that
 * groups similar placements. Declaring packs a transformation into a flag byte plus the floats it
 * needs, shares one record per distinct encoding and counts its uses; rows are then written from
 * those records. The comparison tests fix what a match, an exact match and the two measures mean,
 * and the map tests build on them, up to a step-by-step check against a linear model. Ids come
 * from a running counter, so they depend on call order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "generator/instancegraph/XFormComparison.h"
#include "generator/instancegraph/XFormDeclaration.h"

namespace {

using namespace tq::server::instancegraph;
using XFormD = kx::kxGenericTransformation<double>;

// offset is in bytes and count in floats. The parts start right after the one-byte flags, so they
// need not be aligned for float and are copied out. Callers keep offset + 4 * count within the
// record.
std::vector<float> floatsOf(const tXFormInfo& record, size_t offset, size_t count) {
    std::vector<float> out(count);
    std::memcpy(out.data(), record.packed + offset, count * 4);
    return out;
}

XFormD rotationZ(double degrees) {
    const double a = degrees * M_PI / 180.0;
    XFormD x;
    x.SetRotate(
        Wm4::Matrix3<double>(std::cos(a), -std::sin(a), 0.0, std::sin(a), std::cos(a), 0.0, 0.0, 0.0, 1.0));
    return x;
}

// Ids are not the map's key, so this walks all records, and the visitor goes on after a hit.
// Returns null for an unknown id.
const tXFormInfo* recordOf(XFormMap& map, uint32_t id) {
    const tXFormInfo* found = nullptr;
    map.iterateOverValues([&](const tXFormInfo* const&, tXFormInfo*& record, kx::EmptyBucketStorage&) {
        if (record->xformId == id) found = record;
        return XFormMap::VisitAnswer::Continue;
    });
    return found;
}

// The map and the id counter, which threads may share, with a declarer for the test's own thread.
// Ids start at 1, in order of first declaration.
struct Declaration {
    XFormMap map;
    std::atomic<uint32_t> nextId{1};
    XFormDeclarer declarer{1048576, 104857};
    uint32_t declare(const XFormD* xform, bool world = false) {
        return declareXForm(map, nextId, xform, world, declarer);
    }
};

TEST(XFormDeclaration, EncodesThePartsExamples) {
    Declaration d;
    EXPECT_EQ(d.declare(nullptr), 1u);  // the root's identity comes first
    const tXFormInfo* identity = recordOf(d.map, 1);
    ASSERT_NE(identity, nullptr);
    EXPECT_EQ(identity->length, 1);
    EXPECT_EQ(identity->packed[0], 0x00);

    XFormD translation;
    translation.SetTranslate(Wm4::Vector3<double>(1.0, 2.0, 3.0));
    const uint32_t translationId = d.declare(&translation);
    const tXFormInfo* t = recordOf(d.map, translationId);
    ASSERT_NE(t, nullptr);
    // One flag byte and three 4-byte floats: 1 + 12 = 13. The doubles are stored as floats.
    EXPECT_EQ(t->length, 13);
    EXPECT_EQ(t->packed[0], 0x01);
    EXPECT_EQ(floatsOf(*t, 1, 3), (std::vector<float>{1.0f, 2.0f, 3.0f}));

    const XFormD quarter = rotationZ(90.0);
    const tXFormInfo* r = recordOf(d.map, d.declare(&quarter));
    ASSERT_NE(r, nullptr);
    // 1 + 4 * 4 bytes. The quaternion is stored w first: for 90 degrees w = cos 45 and z = sin 45,
    // both about 0.7071.
    EXPECT_EQ(r->length, 17);
    EXPECT_EQ(r->packed[0], 0x02);
    const std::vector<float> q = floatsOf(*r, 1, 4);
    EXPECT_NEAR(q[0], 0.70710678f, 1e-6);
    EXPECT_NEAR(q[1], 0.0f, 1e-6);
    EXPECT_NEAR(q[2], 0.0f, 1e-6);
    EXPECT_NEAR(q[3], 0.70710678f, 1e-6);

    // The world argument sets 0x80 even without a transformation, so this encoding differs from
    // the plain identity and gets a record of its own.
    const tXFormInfo* world = recordOf(d.map, d.declare(nullptr, true));
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(world->length, 1);
    EXPECT_EQ(world->packed[0], 0x80);

    XFormD sheared;
    sheared.SetMatrix(Wm4::Matrix3<double>(1.0, 0.5, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0));
    const tXFormInfo* s = recordOf(d.map, d.declare(&sheared));
    ASSERT_NE(s, nullptr);
    // A shear does not fit a quaternion, so the nine matrix floats are stored: 1 + 12 + 36 = 49.
    // They start at byte 13, row by row, which puts 0.5 second.
    EXPECT_EQ(s->length, 49);
    EXPECT_EQ(s->packed[0], 0x08);
    EXPECT_EQ(floatsOf(*s, 13, 3), (std::vector<float>{1.0f, 0.5f, 0.0f}));

    // A translation of -0.0 counts as none. If its sign bit made it differ from zero, the record
    // would carry a translation part; here only the scale follows its flag.
    XFormD negativeZero;
    negativeZero.SetTranslate(Wm4::Vector3<double>(-0.0, 0.0, 0.0));
    negativeZero.SetScale(Wm4::Vector3<double>(2.0, 2.0, 2.0));
    const tXFormInfo* z = recordOf(d.map, d.declare(&negativeZero));
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->length, 13);
    EXPECT_EQ(z->packed[0], 0x04);
    // Identity, translation, quarter turn, world, shear and scale: six encodings, six records.
    EXPECT_EQ(d.map.size(), 6u);
}

TEST(XFormDeclaration, QuaternionCoversEveryBranch) {
    // Small angles have a large w, while at 180 degrees w is about 0 and the turning axis has the
    // largest component, so the axis loop makes x, y and z the largest in turn.
    const double angles[] = {0.0, 30.0, 90.0, 180.0, -120.0, 179.0};
    for (double degrees : angles) {
        for (int axis = 0; axis < 3; ++axis) {
            const double a = degrees * M_PI / 180.0;
            const double c = std::cos(a), s = std::sin(a);
            Wm4::Matrix3<float> m;
            if (axis == 0) m = Wm4::Matrix3<float>(1, 0, 0, 0, float(c), float(-s), 0, float(s), float(c));
            if (axis == 1) m = Wm4::Matrix3<float>(float(c), 0, float(s), 0, 1, 0, float(-s), 0, float(c));
            if (axis == 2) m = Wm4::Matrix3<float>(float(c), float(-s), 0, float(s), float(c), 0, 0, 0, 1);
            float q[4];
            rotationToQuaternion(m, q);
            const float w = q[0], x = q[1], y = q[2], z = q[3];
            EXPECT_NEAR(w * w + x * x + y * y + z * z, 1.0f, 1e-5);
            // The quaternion is turned back into a matrix, row by row, because q and -q are the
            // same rotation and comparing components would depend on the sign. For 90 degrees
            // about z, w = z = 0.7071 and back[1] = 2 * (0 - 0.5) = -1, which is -sin 90.
            const float back[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                                   2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                                   2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
            for (int i = 0; i < 9; ++i) {
                EXPECT_NEAR(back[i], m(i / 3, i % 3), 1e-5) << degrees << " about " << axis;
            }
        }
    }
}

TEST(XFormDeclaration, CountsUsesAcrossThreads) {
    Declaration d;
    d.declare(nullptr);
    XFormD translation;
    translation.SetTranslate(Wm4::Vector3<double>(4.0, 0.0, 0.0));
    const uint32_t first = d.declare(&translation);
    EXPECT_EQ(d.declare(&translation), first);  // through the last-record shortcut
    uint32_t other = 0;
    // The other thread brings its own declarer and shares the map and the counter, so it has to
    // find the existing record through the map.
    std::thread thread([&] {
        XFormDeclarer declarer(1048576, 104857);
        other = declareXForm(d.map, d.nextId, &translation, false, declarer);
    });
    // other is read only after the join, which orders the thread's write before the read.
    thread.join();
    EXPECT_EQ(other, first);
    EXPECT_EQ(recordOf(d.map, first)->useCount.load(), 3u);
    EXPECT_EQ(d.map.size(), 2u);
    // The duplicates went back to the pool: one record per distinct encoding.
    uint64_t used = 0;
    d.declarer.pool.forEachPage([&](const auto& page) { used += page.capacity - page.freeCount; });
    EXPECT_EQ(used, 2u);
}

TEST(XFormDeclaration, RowsAndStatistics) {
    Declaration d;
    d.declare(nullptr);
    XFormD translation;
    translation.SetTranslate(Wm4::Vector3<double>(1.0, 0.0, 0.0));
    d.declare(&translation);
    d.declare(&translation);
    std::string text;
    kx::kxIoDeviceByteContainer<std::string> device(text);
    kx::pg::kxPostgreCopyStreamWriter writer(device, kx::pg::kxPostgreCopyStreamWriter::Text);
    XFormRowStatistics statistics(2);
    ASSERT_TRUE(writeXFormRow(writer, *recordOf(d.map, 1), statistics));
    ASSERT_TRUE(writeXFormRow(writer, *recordOf(d.map, 2), statistics));
    // COPY text escapes a backslash by doubling it, so the bytea prefix has two here. The 13 bytes
    // of the second row are flag 01, then 1.0f in little-endian order as 0000803f, then two zero
    // floats.
    EXPECT_EQ(text, "1\t\\\\x00\n2\t\\\\x010000803f0000000000000000\n");
    EXPECT_EQ(statistics.all.getCount(), 2u);
    // The identity adds 1 and the translation 2; withoutIdentity leaves out the first row and
    // keeps 2.
    EXPECT_EQ(statistics.all.getSum(), 3);
    EXPECT_EQ(statistics.withoutIdentity.getCount(), 1u);
    EXPECT_EQ(statistics.withoutIdentity.getSum(), 2);
}

XFormF placed(float x, float y, float z, double degrees = 0.0) {
    const double a = degrees * M_PI / 180.0;
    XFormF out;
    if (degrees != 0.0) {
        out.SetRotate(Wm4::Matrix3<float>(float(std::cos(a)), float(-std::sin(a)), 0, float(std::sin(a)),
                                          float(std::cos(a)), 0, 0, 0, 1));
    }
    out.SetTranslate(Wm4::Vector3<float>(x, y, z));
    return out;
}

XFormTolerance tolerance(bool translationOn, float translation, bool rotationOn, float degrees) {
    XFormTolerance t;
    t.translationEnabled = translationOn ? 1 : 0;
    t.rotationEnabled = rotationOn ? 1 : 0;
    t.translation = translation;
    t.rotation = degrees;
    t.computeThresholds();
    return t;
}

TEST(XFormComparison, MeasuresAndStopsAtTheFirstFailingTest) {
    const XFormTolerance t = tolerance(true, 0.1f, true, 1.0f);
    XFormMatch m = compareXFormWithTolerance(t, placed(1, 2, 3), placed(1, 2, 3));
    EXPECT_TRUE(m.match);
    EXPECT_TRUE(m.exact);
    EXPECT_EQ(m.translationMeasure, 0.0f);
    // Equal matrices report 0, not the 3 that the column products of two identical rotations would
    // add up to.
    EXPECT_EQ(m.rotationMeasure, 0.0f);

    m = compareXFormWithTolerance(t, placed(1, 2, 3), placed(2, 2, 3));
    EXPECT_FALSE(m.match);
    // The translation test fails first, so the rotation is not measured and stays at FLT_MAX. The
    // translation measure is a squared distance.
    EXPECT_EQ(m.translationMeasure, 1.0f);
    EXPECT_EQ(m.rotationMeasure, FLT_MAX);

    m = compareXFormWithTolerance(t, placed(1.05f, 2, 3), placed(1, 2, 3));
    EXPECT_TRUE(m.match);
    EXPECT_FALSE(m.exact);

    // 90 degrees about z fails on column 0 already: its measure is |d0| = 0.
    m = compareXFormWithTolerance(t, placed(1, 2, 3, 90.0), placed(1, 2, 3));
    EXPECT_FALSE(m.match);
    // A failed rotation test can thus report the lowest measure there is, so match has to be read
    // before measures are compared.
    EXPECT_NEAR(m.rotationMeasure, 0.0f, 1e-6);

    m = compareXFormWithTolerance(t, placed(1, 2, 3, 0.5), placed(1, 2, 3));
    EXPECT_TRUE(m.match);
    // The measure sums the column products: 2 * cos(0.5 degrees) + 1 = 2.99992.
    EXPECT_NEAR(m.rotationMeasure, 3.0f, 1e-4);

    m = compareXFormWithTolerance(tolerance(true, 0.1f, false, 0.0f), placed(1, 2, 3, 90.0), placed(1, 2, 3));
    EXPECT_TRUE(m.match);
    EXPECT_FALSE(m.exact);
}

TEST(XFormClassMap, FindsExactOrBestAndInserts) {
    const XFormTolerance t = tolerance(true, 0.1f, true, 5.0f);
    XFormClassMap map;
    bool exact = false;
    uint32_t& first = findOrInsertXForm(map, placed(1, 0, 0), t, 0, exact);
    EXPECT_TRUE(exact);
    // 0 is the initialValue passed in. A new entry also reports exact, so the value is what marks
    // it as new.
    EXPECT_EQ(first, 0u);
    first = 11;

    // Same matrix and translation, other scale: exact.
    XFormF scaled = placed(1, 0, 0);
    scaled.SetScale(Wm4::Vector3<float>(2, 2, 2));
    EXPECT_EQ(findOrInsertXForm(map, scaled, t, 0, exact), 11u);
    EXPECT_TRUE(exact);

    EXPECT_EQ(findOrInsertXForm(map, placed(1.05f, 0, 0), t, 0, exact), 11u);
    EXPECT_FALSE(exact);

    uint32_t& far = findOrInsertXForm(map, placed(1.5f, 0, 0), t, 0, exact);
    EXPECT_EQ(far, 0u);
    EXPECT_TRUE(exact);
    far = 12;
    EXPECT_EQ(map.size(), 2u);

    // Translation tolerance 0: only the very same x is a candidate.
    const XFormTolerance zero = tolerance(true, 0.0f, true, 5.0f);
    EXPECT_EQ(findOrInsertXForm(map, placed(1.0f, 0, 0, 1.0), zero, 0, exact), 11u);
    EXPECT_FALSE(exact);
    // The literal rounds to the next float above 1, which is already outside a band of width 0 and
    // becomes a new entry.
    EXPECT_EQ(findOrInsertXForm(map, placed(1.0000001f, 0, 0), zero, 0, exact), 0u);

    // Translation test off, rotation on: any distance in y inside the x band matches.
    XFormClassMap other;
    // Turning the test off does not lift the x band: 0.5 still decides which keys are looked at.
    const XFormTolerance noTranslation = tolerance(false, 0.5f, true, 5.0f);
    findOrInsertXForm(other, placed(0, 0, 0), noTranslation, 0, exact) = 21;
    EXPECT_EQ(findOrInsertXForm(other, placed(0.2f, 100, 0), noTranslation, 0, exact), 21u);
    EXPECT_FALSE(exact);
    EXPECT_EQ(findOrInsertXForm(other, placed(0.2f, 100, 0, 90.0), noTranslation, 0, exact), 0u);
}

TEST(XFormClassMap, SmallerRotationMeasureWinsAtEqualDistance) {
    const XFormTolerance t = tolerance(true, 1.0f, false, 0.0f);
    bool exact = false;
    XFormClassMap map;
    findOrInsertXForm(map, placed(1, 0, 0, 10.0), t, 0, exact) = 1;
    findOrInsertXForm(map, placed(1, 0, 0, 80.0), t, 0, exact);  // no rotation test: it matches 1
    EXPECT_EQ(map.size(), 1u);
    // x = 3 is 2 away from the entry at 1, outside the band of 1, so it is inserted. From x = 2
    // both ends of the band, 1 and 3, are included.
    findOrInsertXForm(map, placed(3, 0, 0), t, 0, exact) = 2;
    // Both at squared distance 1 from x = 2: the identity matrix (measure 0) beats 10 degrees (2.97).
    EXPECT_EQ(findOrInsertXForm(map, placed(2, 0, 0), t, 0, exact), 2u);
    EXPECT_FALSE(exact);

    // The same pair with the rotations swapped: now the first entry visited has measure 0 and the
    // second cannot beat it. Together the two maps rule out a choice by position.
    XFormClassMap reversed;
    findOrInsertXForm(reversed, placed(1, 0, 0), t, 0, exact) = 1;
    findOrInsertXForm(reversed, placed(3, 0, 0, 10.0), t, 0, exact) = 2;
    EXPECT_EQ(findOrInsertXForm(reversed, placed(2, 0, 0), t, 0, exact), 1u);
}

// The map's rules on a plain vector: entries in key order, equal keys in insertion order, the band
// walked linearly.
class ReferenceMap {
public:
    struct Entry {
        XFormF xform;
        uint32_t value = 0;
    };

    // Walks the entries in key order and returns early only on an exact match. The returned
    // reference is good until the next insertion, as the vector may move its entries.
    uint32_t& findOrInsert(const XFormF& xform, const XFormTolerance& tolerance, uint32_t initialValue,
                           bool& exact) {
        const float tx = xform.GetTranslate()[0];
        const float low = tx - tolerance.translation;
        const float high = tx + tolerance.translation;
        Entry* best = nullptr;
        XFormMatch bestMatch;
        for (Entry& entry : mEntries) {
            const float key = entry.xform.GetTranslate()[0];
            // Both ends belong to the band: with x = 2 and tolerance 1, keys 1 and 3 are tested. A
            // negative tolerance of -1 leaves no key at all, as each one is below low or above
            // high.
            if (key < low || high < key) continue;
            const XFormMatch m = compareXFormWithTolerance(tolerance, xform, entry.xform);
            if (!m.match) continue;
            if (m.exact) {
                exact = true;
                return entry.value;
            }
            // Both conditions are needed to replace best. An entry with the same rotation measure
            // does not, even if it is closer, so a map that ranked by distance first would give
            // other results.
            if (best == nullptr || (m.translationMeasure <= bestMatch.translationMeasure &&
                                    m.rotationMeasure < bestMatch.rotationMeasure)) {
                best = &entry;
                bestMatch = m;
            }
        }
        if (best != nullptr) {
            exact = false;
            return best->value;
        }
        exact = true;
        size_t at = 0;
        while (at < mEntries.size() && !(tx < mEntries[at].xform.GetTranslate()[0])) ++at;
        mEntries.insert(mEntries.begin() + static_cast<std::ptrdiff_t>(at), Entry{xform, initialValue});
        return mEntries[at].value;
    }
    const std::vector<Entry>& entries() const { return mEntries; }

private:
    std::vector<Entry> mEntries;
};

enum class Keys {
    Random,      // x among distinctKeys values, in any order
    Ascending,   // x growing, each value repeated
    Descending,  // x shrinking, each value repeated
    OneKey,      // a single x: one run of equal keys many blocks long
};

struct Case {
    const char* name;
    XFormTolerance tolerance;
    Keys keys;
    int distinctKeys;  // x values 0.25 apart
    int ys;            // y values 0.01 apart
    int angles;        // rotations 0.5 degrees apart
    int count;
};

TEST(XFormClassMap, AgreesWithALinearReference) {
    // The x step of 0.25 decides how many keys a band can hold: at 0.3 three, at 0.6 five, at
    // 0.001 one. The negative band matches nothing, so its 1500 steps make 1500 entries.
    const Case cases[] = {
        {"exact only, few keys", tolerance(true, 0.0f, true, 0.0f), Keys::Random, 20, 8, 4, 3000},
        {"band across keys", tolerance(true, 0.3f, true, 1.0f), Keys::Random, 200, 50, 6, 4000},
        {"wide band, rotation off", tolerance(true, 0.6f, false, 0.0f), Keys::Random, 3000, 40, 8, 4000},
        {"translation off", tolerance(false, 0.3f, true, 0.75f), Keys::Random, 1000, 100, 40, 4000},
        {"both off", tolerance(false, 0.0f, false, 0.0f), Keys::Random, 500, 3, 3, 3000},
        {"negative band", tolerance(true, -1.0f, true, 1.0f), Keys::Random, 50, 10, 2, 1500},
        {"ascending", tolerance(true, 0.001f, true, 1.0f), Keys::Ascending, 2000, 3, 2, 4000},
        {"descending", tolerance(true, 0.001f, true, 1.0f), Keys::Descending, 2000, 3, 2, 4000},
        {"descending, band across keys", tolerance(true, 0.3f, false, 0.0f), Keys::Descending, 1000, 30, 1,
         3000},
        {"one key, exact only", tolerance(true, 0.0f, true, 0.0f), Keys::OneKey, 1, 400, 3, 3000},
        {"one key, tolerant", tolerance(true, 0.05f, true, 0.6f), Keys::OneKey, 1, 2000, 12, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(12345);
        XFormClassMap map;
        ReferenceMap reference;
        uint32_t nextValue = 1;
        for (int i = 0; i < c.count; ++i) {
            int k = 0;
            if (c.keys == Keys::Random) {
                k = static_cast<int>(random() % static_cast<uint32_t>(c.distinctKeys));
            } else if (c.keys == Keys::Ascending) {
                k = i * c.distinctKeys / c.count;
            } else if (c.keys == Keys::Descending) {
                // For 1000 keys and 3000 steps: 999 three times, then 998 three times, down to 0.
                k = c.distinctKeys - 1 - i * c.distinctKeys / c.count;
            }
            const float x = 0.25f * static_cast<float>(k) - 100.0f;
            const float y = 0.01f * static_cast<float>(random() % static_cast<uint32_t>(c.ys));
            const float degrees = 0.5f * static_cast<float>(random() % static_cast<uint32_t>(c.angles));
            const XFormF xform = placed(x, y, 0, degrees);
            bool exact = false;
            bool referenceExact = false;
            uint32_t& slot = findOrInsertXForm(map, xform, c.tolerance, 0, exact);
            uint32_t& referenceSlot = reference.findOrInsert(xform, c.tolerance, 0, referenceExact);
            ASSERT_EQ(slot, referenceSlot) << "step " << i;
            ASSERT_EQ(exact, referenceExact) << "step " << i;
            // Real values start at 1, so 0 is a fresh entry. Numbering it in both maps lets later
            // steps tell which entry was found.
            if (slot == 0) {
                slot = nextValue;
                referenceSlot = nextValue;
                ++nextValue;
            }
            ASSERT_EQ(map.size(), reference.entries().size()) << "step " << i;
        }
        std::vector<uint32_t> values;
        std::vector<float> keys;
        map.forEach([&](const XFormClassMap::Entry& entry) {
            values.push_back(entry.value);
            keys.push_back(entry.xform.GetTranslate()[0]);
        });
        std::vector<uint32_t> referenceValues;
        std::vector<float> referenceKeys;
        for (const ReferenceMap::Entry& entry : reference.entries()) {
            referenceValues.push_back(entry.value);
            referenceKeys.push_back(entry.xform.GetTranslate()[0]);
        }
        EXPECT_EQ(values, referenceValues);
        EXPECT_EQ(keys, referenceKeys);
        EXPECT_GT(map.size(), XFormClassMap::kBlockSize * 4);  // the cases span many blocks
    }
}

// Slots stay where they are while the map grows, and clear leaves an empty map that fills again.
TEST(XFormClassMap, SlotsStayAndClearEmpties) {
    const XFormTolerance t = tolerance(true, 0.0f, true, 0.0f);
    XFormClassMap map;
    std::vector<uint32_t*> slots;
    bool exact = false;
    for (int i = 0; i < 5000; ++i) {
        uint32_t& slot =
            findOrInsertXForm(map, placed(static_cast<float>((i * 7919) % 5000), 0, 0), t, 0, exact);
        slot = static_cast<uint32_t>(i + 1);
        slots.push_back(&slot);
    }
    for (int i = 0; i < 5000; ++i) {
        // Addresses are compared, not just values: a slot that moved while the map grew would show
        // here.
        EXPECT_EQ(&findOrInsertXForm(map, placed(static_cast<float>((i * 7919) % 5000), 0, 0), t, 0, exact),
                  slots[static_cast<size_t>(i)]);
        EXPECT_TRUE(exact);
        EXPECT_EQ(*slots[static_cast<size_t>(i)], static_cast<uint32_t>(i + 1));
    }
    map.clear();
    EXPECT_EQ(map.size(), 0u);
    int visited = 0;
    map.forEach([&](const XFormClassMap::Entry&) { ++visited; });
    EXPECT_EQ(visited, 0);
    // A leftover entry would return its old nonzero value.
    EXPECT_EQ(findOrInsertXForm(map, placed(1, 0, 0), t, 0, exact), 0u);
    EXPECT_EQ(map.size(), 1u);
}

}  // namespace
