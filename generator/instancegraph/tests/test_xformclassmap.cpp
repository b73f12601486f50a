/*
 * Compares XFormClassMap with a much simpler model of the same lookup rules. Each case feeds one
 * reproducible stream of placements to both maps, and after each step the returned value, the
 * exact flag and the size have to agree; at the end the contents have to agree in order too. A
 * value of 0 marks a fresh entry, which the test then numbers in both maps. A second test covers
 * slot addresses and clearing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "generator/instancegraph/XFormComparison.h"

namespace {

using namespace tq::server::instancegraph;

// The map's rules on a plain vector: entries in key order, equal keys in insertion order, the band
// walked linearly.
class ReferenceMap {
public:
    struct Entry {
        XFormF xform;
        uint32_t value = 0;
    };

    // An exact match in the band returns at once, otherwise the best tolerant match wins, and only
    // without either is an entry inserted. exact is true for an insertion as well, so callers tell
    // a new entry by its initialValue. The reference points into a vector and lasts only until the
    // next insertion.
    uint32_t& findOrInsert(const XFormF& xform, const XFormTolerance& tolerance, uint32_t initialValue,
                           bool& exact) {
        const float tx = xform.GetTranslate()[0];
        const float low = tx - tolerance.translation;
        const float high = tx + tolerance.translation;
        Entry* best = nullptr;
        XFormMatch bestMatch;
        for (Entry& entry : mEntries) {
            const float key = entry.xform.GetTranslate()[0];
            // The band limits x even when the translation test is off. With tolerance 0.3 and x =
            // 0, key 0.25 is a candidate and 0.5 is not; with -1 low exceeds high and every key is
            // skipped, so each call inserts.
            if (key < low || high < key) continue;
            const XFormMatch m = compareXFormWithTolerance(tolerance, xform, entry.xform);
            if (!m.match) continue;
            if (m.exact) {
                exact = true;
                return entry.value;
            }
            // A later entry wins only if it is no farther away and its rotation measure is
            // strictly smaller. Being closer alone is not enough, and ties keep the earlier entry,
            // so the walk order is part of the result.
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
        // Stepping past equal keys keeps them in insertion order: for 2 in keys 1, 2, 2, 3 the
        // place is index 3.
        size_t at = 0;
        while (at < mEntries.size() && !(tx < mEntries[at].xform.GetTranslate()[0])) ++at;
        mEntries.insert(mEntries.begin() + static_cast<std::ptrdiff_t>(at), Entry{xform, initialValue});
        return mEntries[at].value;
    }
    const std::vector<Entry>& entries() const { return mEntries; }

private:
    std::vector<Entry> mEntries;
};

XFormF placedAt(float x, float y, float degrees) {
    const double a = degrees * M_PI / 180.0;
    XFormF out;
    if (degrees != 0.0f) {
        out.SetRotate(Wm4::Matrix3<float>(float(std::cos(a)), float(-std::sin(a)), 0, float(std::sin(a)),
                                          float(std::cos(a)), 0, 0, 0, 1));
    }
    out.SetTranslate(Wm4::Vector3<float>(x, y, 0));
    return out;
}

XFormTolerance toleranceOf(bool translationOn, float translation, bool rotationOn, float degrees) {
    XFormTolerance t;
    t.translationEnabled = translationOn ? 1 : 0;
    t.rotationEnabled = rotationOn ? 1 : 0;
    t.translation = translation;
    t.rotation = degrees;
    // Last, because the thresholds can only come from the fields set above.
    t.computeThresholds();
    return t;
}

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
    const Case cases[] = {
        {"exact only, few keys", toleranceOf(true, 0.0f, true, 0.0f), Keys::Random, 20, 8, 4, 3000},
        {"band across keys", toleranceOf(true, 0.3f, true, 1.0f), Keys::Random, 200, 50, 6, 4000},
        {"wide band, rotation off", toleranceOf(true, 0.6f, false, 0.0f), Keys::Random, 3000, 40, 8, 4000},
        {"translation off", toleranceOf(false, 0.3f, true, 0.75f), Keys::Random, 1000, 100, 40, 4000},
        {"both off", toleranceOf(false, 0.0f, false, 0.0f), Keys::Random, 500, 3, 3, 3000},
        {"negative band", toleranceOf(true, -1.0f, true, 1.0f), Keys::Random, 50, 10, 2, 1500},
        {"ascending", toleranceOf(true, 0.001f, true, 1.0f), Keys::Ascending, 2000, 3, 2, 4000},
        {"descending", toleranceOf(true, 0.001f, true, 1.0f), Keys::Descending, 2000, 3, 2, 4000},
        {"descending, band across keys", toleranceOf(true, 0.3f, false, 0.0f), Keys::Descending, 1000, 30, 1,
         3000},
        {"one key, exact only", toleranceOf(true, 0.0f, true, 0.0f), Keys::OneKey, 1, 400, 3, 3000},
        {"one key, tolerant", toleranceOf(true, 0.05f, true, 0.6f), Keys::OneKey, 1, 2000, 12, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same seed for each case lets a failing step be reproduced.
        std::mt19937 random(12345);
        XFormClassMap map;
        ReferenceMap reference;
        uint32_t nextValue = 1;
        for (int i = 0; i < c.count; ++i) {
            int k = 0;
            if (c.keys == Keys::Random) {
                k = static_cast<int>(random() % static_cast<uint32_t>(c.distinctKeys));
            } else if (c.keys == Keys::Ascending) {
                // With 2000 keys and 4000 steps this is i / 2: 0, 0, 1, 1 and so on.
                k = i * c.distinctKeys / c.count;
            } else if (c.keys == Keys::Descending) {
                k = c.distinctKeys - 1 - i * c.distinctKeys / c.count;
            }
            // Multiples of 0.25 are exact in a float here, so the same k gives an identical key. A
            // band of 0.3 then reaches one neighbour on each side, 0.6 reaches two and 0.001 none.
            const float x = 0.25f * static_cast<float>(k) - 100.0f;
            const float y = 0.01f * static_cast<float>(random() % static_cast<uint32_t>(c.ys));
            const float degrees = 0.5f * static_cast<float>(random() % static_cast<uint32_t>(c.angles));
            const XFormF xform = placedAt(x, y, degrees);
            bool exact = false;
            bool referenceExact = false;
            uint32_t& slot = findOrInsertXForm(map, xform, c.tolerance, 0, exact);
            uint32_t& referenceSlot = reference.findOrInsert(xform, c.tolerance, 0, referenceExact);
            ASSERT_EQ(slot, referenceSlot) << "step " << i;
            ASSERT_EQ(exact, referenceExact) << "step " << i;
            // Both slots are numbered before the next insertion, which may move the reference's
            // entries.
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
        // Equal sequences also show that runs of equal keys are in insertion order, which the keys
        // alone would not.
        EXPECT_EQ(values, referenceValues);
        EXPECT_EQ(keys, referenceKeys);
        EXPECT_GT(map.size(), XFormClassMap::kBlockSize * 4);  // the cases span many blocks
    }
}

// Slots stay where they are while the map grows, and clear leaves an empty map that fills again.
TEST(XFormClassMap, SlotsStayAndClearEmpties) {
    const XFormTolerance t = toleranceOf(true, 0.0f, true, 0.0f);
    XFormClassMap map;
    std::vector<uint32_t*> slots;
    bool exact = false;
    // 7919 and 5000 share no factor, so the 5000 steps hit each x from 0 to 4999 once, in
    // scattered order: 0, 2919, 838.
    for (int i = 0; i < 5000; ++i) {
        uint32_t& slot =
            findOrInsertXForm(map, placedAt(static_cast<float>((i * 7919) % 5000), 0, 0), t, 0, exact);
        slot = static_cast<uint32_t>(i + 1);
        slots.push_back(&slot);
    }
    for (int i = 0; i < 5000; ++i) {
        EXPECT_EQ(&findOrInsertXForm(map, placedAt(static_cast<float>((i * 7919) % 5000), 0, 0), t, 0, exact),
                  slots[static_cast<size_t>(i)]);
        EXPECT_TRUE(exact);
        EXPECT_EQ(*slots[static_cast<size_t>(i)], static_cast<uint32_t>(i + 1));
    }
    map.clear();
    EXPECT_EQ(map.size(), 0u);
    int visited = 0;
    map.forEach([&](const XFormClassMap::Entry&) { ++visited; });
    EXPECT_EQ(visited, 0);
    // x = 1 was stored with a nonzero value before, so 0 shows a new entry.
    EXPECT_EQ(findOrInsertXForm(map, placedAt(1, 0, 0), t, 0, exact), 0u);
    EXPECT_EQ(map.size(), 1u);
}

}  // namespace
