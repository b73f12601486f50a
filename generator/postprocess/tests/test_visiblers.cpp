/*
 * Checks the visibler builder from input to file. The tests hand it boxes tagged with instance
 * ids, let it write visiblers.bin.br into a temporary folder, then load that file and compare its
 * boxes and id lists with values worked out by hand or by a second method. The figures it puts
 * into a statistics map are checked along the same way. The fixture holds the state they share,
 * and the order matters: generate() writes the file and the map, readBack() loads the file, and
 * only then do mBoxes and listOf() describe that run. The larger tests also compare runs with a
 * thread pool against serial or independently computed results.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "generator/visibler/zqVisiblerBuilder.h"
#include "kxCommonAddOns/kxLinearGenericBVHBuilder.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "skimwaveCore/zqUnit.h"
#include "skimwaveCore/zqVisiblers.h"

namespace {

using zqVisibler::VisiblerPrimitive;
using zqVisibler::zqVisiblerBuilder;
using Map = kx::kxVariant::kxVariantMapImpl;

// The box stands on the plane z = 0 and grows from its low corner, so cube(2, 3.0f) covers x 3 to
// 4, y 0 to 1 and z 0 to 1.
VisiblerPrimitive cube(uint32_t id, float x, float y = 0.0f, float size = 1.0f) {
    return {id, kxBBox(x, y, 0.0f, x + size, y + size, size)};
}

float diagonal(const kxBBox& box) {
    const Wm4::Vector3<float> size = box.getSize();
    return std::sqrt(size[0] * size[0] + size[1] * size[1] + size[2] * size[2]);
}

// The path is split at dots, so a key may hold spaces, slashes or brackets, as in
// "visiblers.visibler / instance.max", but no dot of its own.
const kx::kxVariant* at(const Map& statistics, const std::string& path) {
    return statistics.findPath(path.c_str(), '.');
}

// gtest makes a new fixture object for each TEST_F, so results do not carry over between tests.
// Within one test, repeated calls of generate() write to the same file name and the same
// statistics map.
class Visiblers : public ::testing::Test {
protected:
    // Uses a new builder without a pool on each call, so this is the serial run. The unit defaults
    // to metres, which leaves lengths in the figures equal to the box coordinates.
    bool generate(const std::vector<VisiblerPrimitive>& primitives, uint32_t instances, uint64_t count,
                  uint32_t unit = zq::zqUnit::Meter) {
        zqVisiblerBuilder builder(unit);
        return builder.generateVisiblers(primitives, instances, nullptr, count, mFolder, mStatistics);
    }
    // Loads what the last successful generate() left in the folder, so a test that generates again
    // must read back again before it looks at mBoxes or listOf().
    bool readBack() {
        return zqVisibler::FileStreaming::LoadVisiblersUtf8(mFolder + "/visiblers.bin.br", mTranslator,
                                                            mBoxes, true);
    }
    // Copies the ids out of the translator, so a result can be kept and compared after other
    // lookups.
    std::vector<uint32_t> listOf(uint32_t visibler) const {
        uint32_t count = 0;
        const uint32_t* ids = mTranslator.getGeomIds(visibler, count);
        return std::vector<uint32_t>(ids, ids + count);
    }
    // A missing path gives -12345, a number no test expects, so the comparison fails with a
    // visible value instead of reading through a null pointer.
    double figure(const std::string& path) const {
        const kx::kxVariant* value = at(mStatistics, path);
        return value != nullptr ? value->toReal(-12345.0) : -12345.0;
    }

    // Must stay declared before mFolder: members are initialised in declaration order, and mFolder
    // takes its value from mTmp.path().
    kxtest::TempFolder mTmp{"postprocess-visiblers"};
    std::string mFolder = mTmp.path();
    Map mStatistics;
    zqVisibler::zqVisiblerIdTranslator mTranslator;
    std::vector<kxBBox> mBoxes;
};

TEST_F(Visiblers, FiveVisiblersOverTenPrimitivesComeLeavesFirstThenNodesByDiagonal) {
    // Two far outliers beside a row of eight cubes: the splitting reaches leaves and keeps nodes.
    std::vector<VisiblerPrimitive> primitives = {cube(1, -1000.0f), cube(2, 1000.0f)};
    // Ids 3 to 10 sit at x = 0, 2, ... 14 with sizes from 1.0 to 1.7, so the cubes do not touch
    // and their diagonals differ.
    for (uint32_t i = 0; i < 8; ++i)
        primitives.push_back(cube(3 + i, 2.0f * float(i), 0.0f, 1.0f + 0.1f * float(i)));
    ASSERT_TRUE(generate(primitives, 10, 5));
    ASSERT_TRUE(readBack());
    ASSERT_EQ(mBoxes.size(), 5u);
    EXPECT_EQ(figure("visiblers.output"), 5.0);
    EXPECT_EQ(figure("visiblers.input primitives"), 10.0);

    // Every instance in exactly one visibler.
    std::vector<uint32_t> all;
    // Counts the one-instance visiblers met so far. It equals the current index only while no node
    // has come before.
    size_t leaves = 0;
    for (uint32_t v = 0; v < 5; ++v) {
        const std::vector<uint32_t> ids = listOf(v);
        ASSERT_FALSE(ids.empty());
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        all.insert(all.end(), ids.begin(), ids.end());
        // One primitive per instance here: a visibler's box is the union of its instances' boxes.
        kxBBox united;
        // Ids run from 1 and match the order of insertion, so id - 1 is the index of the
        // primitive.
        for (const uint32_t id : ids) united.extend(primitives[id - 1].box);
        EXPECT_EQ(mBoxes[v].min, united.min) << "visibler " << v;
        EXPECT_EQ(mBoxes[v].max, united.max) << "visibler " << v;
        if (ids.size() == 1) {
            // If a node stood at index 2 and a leaf followed at 3, leaves would still be 2 and
            // this would fail.
            EXPECT_EQ(leaves, v) << "leaves come first";
            ++leaves;
        } else if (v > leaves) {
            // The first node, at v == leaves, is skipped because its predecessor is a leaf. With
            // two leaves, the comparisons start with visibler 3 against 2.
            EXPECT_LE(diagonal(mBoxes[v - 1]), diagonal(mBoxes[v])) << "nodes by ascending diagonal";
        }
    }
    std::sort(all.begin(), all.end());
    // Comparing the sorted concatenation catches both a lost instance and one listed by two
    // visiblers.
    EXPECT_EQ(all, std::vector<uint32_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_GE(leaves, 1u);
    // Together with the line before, this makes sure the result holds both leaves and nodes,
    // without which the order checks above would prove little.
    EXPECT_LT(leaves, 5u);

    // The described visiblers follow the file.
    const kx::kxVariant::kxVariantListImpl* described = at(mStatistics, "visiblers.visiblers")->toList();
    ASSERT_NE(described, nullptr);
    ASSERT_EQ(described->size(), 5u);
    for (uint32_t v = 0; v < 5; ++v) {
        const Map& entry = *(*described)[v].toMap();
        EXPECT_EQ(entry.at("geomids").toInteger(), int64_t(listOf(v).size()));
        EXPECT_EQ(entry.at("size").toList()->at(0).toReal(), double(mBoxes[v].max[0] - mBoxes[v].min[0]));
        // The origin entry is the centre of the box, not its low corner; index 1 is the y
        // component.
        EXPECT_EQ(entry.at("origin").toList()->at(1).toReal(), double(mBoxes[v].getCenter()[1]));
    }
    EXPECT_EQ(figure("visiblers.visibler / instance.max"), 1.0);
    // There is one entry for each instance, hence 10, while the maximum of 1 above says that no
    // instance is spread over two visiblers.
    EXPECT_EQ(figure("visiblers.Σ volume (L) / instance.entry_count"), 10.0);
}

TEST_F(Visiblers, VisiblerCountAgainstThePrimitiveCount) {
    const std::vector<VisiblerPrimitive> primitives = {cube(1, 0.0f), cube(2, 3.0f), cube(3, 6.0f)};
    // The count asked for and the number that comes out. Each split adds one visibler, and a
    // single primitive cannot be split, so 100 asked over three primitives still gives 3.
    struct Case {
        uint64_t count;
        size_t visiblers;
    };
    for (const Case& c : {Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{100, 3}}) {
        ASSERT_TRUE(generate(primitives, 3, c.count)) << c.count;
        ASSERT_TRUE(readBack());
        EXPECT_EQ(mBoxes.size(), c.visiblers) << c.count;
    }
    ASSERT_TRUE(generate(primitives, 3, 1));
    ASSERT_TRUE(readBack());
    EXPECT_EQ(listOf(0), std::vector<uint32_t>({1, 2, 3})) << "the root stands for every instance";

    // The instance count is also the highest valid id, so a lone primitive with id 7 needs a count
    // of 7 even though ids 1 to 6 have no primitive.
    ASSERT_TRUE(generate({cube(7, 0.0f)}, 7, 5));
    ASSERT_TRUE(readBack());
    EXPECT_EQ(mBoxes.size(), 1u);
    EXPECT_EQ(listOf(0), std::vector<uint32_t>({7}));
}

TEST_F(Visiblers, RefusedSteps) {
    kxtest::LogCapture log;
    EXPECT_FALSE(generate({}, 0, 10));
    // The whole list of log lines is compared, so the spelling of the message and the absence of
    // further lines both count.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"CRITICAL:Fail to instanciate visiblers"});
    log.clear();
    EXPECT_FALSE(generate({cube(1, 0.0f)}, 1, 0));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"CRITICAL:Invalid visibler count"});
    struct stat info;
    // This holds only because no generate() has succeeded yet in this test; a successful call
    // earlier on would have left the file in place.
    EXPECT_NE(stat((mFolder + "/visiblers.bin.br").c_str(), &info), 0) << "no file";

    log.clear();
    // The input is valid here, so the missing subfolder is what makes the call fail. generate()
    // cannot be used because it writes to mFolder.
    zqVisiblerBuilder builder(zq::zqUnit::Meter);
    EXPECT_FALSE(
        builder.generateVisiblers({cube(1, 0.0f)}, 1, nullptr, 1, mFolder + "/missing", mStatistics));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"CRITICAL:Fail to save visiblers to " + mFolder +
                                                    "/missing/visiblers.bin.br"});
}

TEST_F(Visiblers, EqualInstanceListsAreStoredOnce) {
    // Two primitives of instance 1 and one of instance 2, one visibler each.
    ASSERT_TRUE(generate({cube(1, 0.0f), cube(1, 5.0f), cube(2, 10.0f)}, 2, 3));
    ASSERT_TRUE(readBack());
    // A stored list is its length followed by its ids. Three visiblers share two such lists, which
    // makes 4 values; without sharing there would be 6.
    EXPECT_EQ(mTranslator.getGeomIdsLists().size(), 4u) << "[1, 1] and [1, 2]";
    const std::vector<uint32_t>& offsets = mTranslator.getOffsets();
    ASSERT_EQ(offsets.size(), 3u);
    for (uint32_t v = 0; v < 3; ++v) {
        for (uint32_t w = 0; w < 3; ++w) {
            // Checks both directions: equal lists must share an offset, and different lists must
            // not.
            EXPECT_EQ(listOf(v) == listOf(w), offsets[v] == offsets[w]) << v << " " << w;
        }
    }
    // Instance 1 appears in two visiblers and instance 2 in one, so the maximum is 2 over two
    // entries.
    EXPECT_EQ(figure("visiblers.visibler / instance.max"), 2.0);
    EXPECT_EQ(figure("visiblers.visibler / instance.entry_count"), 2.0);

    // One visibler over both primitives of one instance lists it once.
    ASSERT_TRUE(generate({cube(1, 0.0f), cube(1, 5.0f)}, 1, 1));
    ASSERT_TRUE(readBack());
    EXPECT_EQ(listOf(0), std::vector<uint32_t>({1}));
}

TEST_F(Visiblers, IdsOutsideTheInstanceRangeStandForNothing) {
    kxtest::LogCapture log;
    // With two instances the valid ids are 1 and 2, so 0 and 99 are dropped and counted in the
    // warning, and only id 2 reaches the list.
    ASSERT_TRUE(generate({cube(0, 0.0f), cube(2, 5.0f), cube(99, 10.0f)}, 2, 1));
    ASSERT_TRUE(readBack());
    EXPECT_EQ(listOf(0), std::vector<uint32_t>({2}));
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines()[0],
              "WARNING:Ignore 2 visibler primitives whose geometry instance id lies outside 1 to 2");
}

TEST_F(Visiblers, TwoEqualBoxesOverlapEachOtherWholly) {
    ASSERT_TRUE(generate({cube(1, 0.0f), cube(2, 0.0f)}, 2, 2));
    for (const char* key : {"partial overlap count", "full overlap count"}) {
        // A full overlap is counted as a partial one too, so both counts are 1 for each of the two
        // boxes.
        EXPECT_EQ(figure(std::string("visiblers.") + key + ".min"), 1.0) << key;
        EXPECT_EQ(figure(std::string("visiblers.") + key + ".max"), 1.0) << key;
    }
    for (const char* key : {"max overlap (%)", "cumulated overlap (%)", "avg overlap (%)"}) {
        EXPECT_EQ(figure(std::string("visiblers.") + key + ".min"), 100.0) << key;
        EXPECT_EQ(figure(std::string("visiblers.") + key + ".max"), 100.0) << key;
        EXPECT_EQ(figure(std::string("visiblers.") + key + ".entry_count"), 2.0) << key;
    }
}

TEST_F(Visiblers, ContainedTouchingAndLoneBoxes) {
    // A small box inside a large one, and a third box touching the large one on a face.
    ASSERT_TRUE(generate(
        {{1, kxBBox(0, 0, 0, 4, 4, 4)}, {2, kxBBox(1, 1, 1, 2, 2, 2)}, {3, kxBBox(4, 0, 0, 5, 1, 1)}}, 3, 3));
    // The large and the small box overlap each other, which counts once on each side; the third
    // box adds nothing.
    EXPECT_EQ(figure("visiblers.partial overlap count.sum"), 2.0);
    // Only the small box is covered completely.
    EXPECT_EQ(figure("visiblers.full overlap count.sum"), 1.0);
    EXPECT_EQ(figure("visiblers.max overlap (%).max"), 100.0);
    // The small box is covered to 100 %, the large one by 1 of its 64 units of volume, or 1.5625
    // %, so the sum is 101.5625.
    EXPECT_FLOAT_EQ(float(figure("visiblers.max overlap (%).sum")), 100.0f + 100.0f / 64.0f);
    EXPECT_EQ(figure("visiblers.avg overlap (%).entry_count"), 2.0) << "the touching box overlaps nothing";
    // Along x the boxes cover 0 to 4, 1 to 2 and 4 to 5, which join into one range from 0 to 5
    // with no gap.
    EXPECT_EQ(figure("visiblers.x discontinuities range length (m).entry_count"), 0.0)
        << "touching boxes merge";

    // A lone point box: no overlap to average and no shape to measure, written as null, not NaN.
    ASSERT_TRUE(generate({{1, kxBBox(1, 1, 1, 1, 1, 1)}}, 1, 1));
    ASSERT_NE(at(mStatistics, "visiblers.avg overlap (%)"), nullptr);
    EXPECT_EQ(figure("visiblers.avg overlap (%).entry_count"), 0.0);
    EXPECT_TRUE(at(mStatistics, "visiblers.avg overlap (%).avg")->isNull());
    EXPECT_TRUE(at(mStatistics, "visiblers.size ratio.avg")->isNull());
    // The overlap count still has an entry for the lone box, with value 0, whereas the average
    // overlap has no entry.
    EXPECT_EQ(figure("visiblers.partial overlap count.max"), 0.0);
    EXPECT_EQ(figure("visiblers.volume (L).max"), 0.0);
}

TEST_F(Visiblers, PoolRunIsTheSerialRun) {
    // A scatter large enough for the pool to build the hierarchy's subtrees: several primitives per
    // instance, some instances far apart, so lists are shared and visiblers mix leaves and nodes.
    std::vector<VisiblerPrimitive> primitives;
    uint32_t state = 12345;
    // The unsigned product wraps modulo 2^32, and the lowest 8 bits are dropped. The fixed seed
    // gives the same scatter on every run. Each statement below calls next() at most once, so the
    // order of evaluation cannot change the data.
    const auto next = [&state] { return (state = state * 1664525u + 1013904223u) >> 8; };
    for (uint32_t i = 0; i < 40000; ++i) {
        const uint32_t id = 1 + next() % 700;
        // Each instance has its own cell in a grid 37 wide with a spacing of 10: id 75 lands at x
        // 10, y 20. Offsets below 4 and sizes below 1.1 keep its cubes inside the cell.
        const float x = float(id % 37) * 10.0f + float(next() % 1000) * 0.004f;
        const float y = float(id / 37) * 10.0f + float(next() % 1000) * 0.004f;
        primitives.push_back(cube(id, x, y, 0.1f + float(next() % 100) * 0.01f));
    }
    const auto fileBytes = [this] {
        std::ifstream in(mFolder + "/visiblers.bin.br", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    ASSERT_TRUE(generate(primitives, 700, 300));
    // The bytes and the statistics must be copied now, because the pool run below writes to the
    // same file and the same map.
    const std::string serialFile = fileBytes();
    const Map serialStatistics = mStatistics;

    kx::ConcurrentPool pool(4);
    zqVisiblerBuilder builder(zq::zqUnit::Meter);
    builder.setPool(&pool);
    // Starts from an empty map, so a figure the pool run failed to write could not pass as a
    // leftover of the serial run.
    mStatistics = Map();
    ASSERT_TRUE(builder.generateVisiblers(primitives, 700, nullptr, 300, mFolder, mStatistics));
    EXPECT_EQ(fileBytes(), serialFile);
    EXPECT_TRUE(kx::kxVariant(mStatistics) == kx::kxVariant(serialStatistics));

    // Read back: every primitive's instance is listed by a visibler whose box holds the primitive.
    ASSERT_TRUE(readBack());
    ASSERT_EQ(mBoxes.size(), 300u);
    for (const VisiblerPrimitive& primitive : primitives) {
        bool found = false;
        for (uint32_t v = 0; v < mBoxes.size() && !found; ++v) {
            const kxBBox& box = mBoxes[v];
            bool inside = true;
            for (int a = 0; a < 3; ++a) {
                inside = inside && box.min[a] <= primitive.box.min[a] && primitive.box.max[a] <= box.max[a];
            }
            // Visibler boxes may overlap, so a box that holds the primitive need not list its
            // instance; the search goes on until one does both.
            if (!inside) continue;
            const std::vector<uint32_t> list = listOf(v);
            // The binary search relies on the id lists being sorted, which the first test checks.
            found = std::binary_search(list.begin(), list.end(), primitive.geometryInstanceId);
        }
        ASSERT_TRUE(found) << primitive.geometryInstanceId;
    }
}

// The primitives' boxes, for the library's whole hierarchy.
class PrimitiveBoxes : public kxLinearGenericBVHBuilder::tPrimitiveContainerInterface {
public:
    explicit PrimitiveBoxes(const std::vector<VisiblerPrimitive>& primitives) : mPrimitives(primitives) {}
    const kxBBox& primitiveBox(uint32_t index) const override { return mPrimitives[index].box; }
    uint32_t primitiveCount() const override { return uint32_t(mPrimitives.size()); }

private:
    // Held by reference, so the vector must outlive this object. The index the library uses is the
    // position in that vector.
    const std::vector<VisiblerPrimitive>& mPrimitives;
};

TEST_F(Visiblers, CutOfTheWholeHierarchy) {
    // The visiblers against the cut of the whole hierarchy the library builds, computed here: split
    // the open node of longest diagonal until there are enough, leaves first, then the open nodes in
    // ascending diagonal; each visibler's box the union of its primitives' boxes, its list their
    // instances. Clustered scatters (many primitives per instance, as voxel boxes are), serial and on
    // the pool, with counts that reach leaves and that stop high.
    struct Case {
        uint32_t primitives;
        uint32_t instances;
        uint64_t visiblers;
        int threads;  // 0: no pool
    };
    // The two cases with 50000 primitives differ only in threads, so they put the serial and the
    // pool run against the same expected cut. The last one asks for 1900 visiblers over 2000
    // primitives and so has to go down to many leaves.
    for (const Case& c : {Case{3000, 40, 64, 0}, Case{50000, 900, 400, 0}, Case{50000, 900, 400, 4},
                          Case{70000, 300, 1500, 3}, Case{2000, 2000, 1900, 2}}) {
        SCOPED_TRACE(std::to_string(c.primitives) + " primitives, " + std::to_string(c.visiblers) +
                     " visiblers, " + std::to_string(c.threads) + " threads");
        std::vector<VisiblerPrimitive> primitives;
        // The seed depends on the primitive count alone, so cases with equal counts and instances
        // get identical input.
        uint32_t state = 777u + c.primitives;
        const auto next = [&state] { return (state = state * 1664525u + 1013904223u) >> 8; };
        for (uint32_t i = 0; i < c.primitives; ++i) {
            const uint32_t id = 1 + next() % c.instances;
            const float x = float(id % 29) * 7.0f + float(next() % 1000) * 0.003f;
            const float y = float(id / 29 % 31) * 7.0f + float(next() % 1000) * 0.003f;
            // Since 29 * 31 = 899, the three coordinates give each id its own cell: id 900 falls
            // in column 1, row 0, layer 1.
            const float z = float(id / 899) * 7.0f + float(next() % 1000) * 0.003f;
            const float size = 0.05f * float(1 + next() % 20);
            primitives.push_back({id, kxBBox(x, y, z, x + size, y + size * 0.5f, z + size)});
        }

        kxGenericBVH whole;
        kxLinearGenericBVHBuilder library;
        // One primitive per leaf lets the cut go down to single primitives, as the visiblers do.
        library.setMaxPrimitivesPerLeaf(1);
        const PrimitiveBoxes container(primitives);
        ASSERT_TRUE(library.build(container, whole, nullptr, 20));
        const std::vector<kxGenericBVH::Node>& nodes = whole.getNodes();
        struct Entry {
            uint32_t node;
            float diagonal;
            // Orders by diagonal alone, so after sorting the longest open node is at the back,
            // where the loop takes it.
            bool operator<(const Entry& other) const { return diagonal < other.diagonal; }
        };
        const auto entry = [&](uint32_t node) { return Entry{node, diagonal(nodes[node].box)}; };
        std::vector<Entry> open, closed;
        (nodes[0].isLeaf() ? closed : open).push_back(entry(0));
        // A split removes one entry and adds two, so the total grows by one and stops exactly at
        // the wanted count, or earlier once only leaves remain.
        while (!open.empty() && open.size() + closed.size() < c.visiblers) {
            const Entry split = open.back();
            open.pop_back();
            // Left before right matters: closed leaves keep the order in which they were reached,
            // and the result is compared position by position.
            for (const uint32_t child : {nodes[split.node].leftChild(), nodes[split.node].rightChild()}) {
                if (nodes[child].isLeaf()) {
                    closed.push_back(entry(child));
                } else {
                    open.push_back(entry(child));
                    std::sort(open.begin(), open.end());
                }
            }
        }
        std::vector<uint32_t> expected;
        for (const Entry& e : closed) expected.push_back(e.node);
        for (const Entry& e : open) expected.push_back(e.node);
        // The primitives under a node, by walking its subtree.
        const auto under = [&](uint32_t node) {
            std::vector<uint32_t> found, stack{node};
            while (!stack.empty()) {
                const kxGenericBVH::Node& n = nodes[stack.back()];
                stack.pop_back();
                if (n.isLeaf()) {
                    // A leaf names a range in the library's index array, not in the input; the
                    // value read there is the position in primitives.
                    for (uint32_t k = 0; k < n.primitiveCount(); ++k)
                        found.push_back(whole.getPrimitiveIndices()[n.firstPrimitive() + k]);
                } else {
                    stack.push_back(n.leftChild());
                    stack.push_back(n.rightChild());
                }
            }
            return found;
        };

        // A pool needs a thread count even in the serial cases, so it gets one there, but the
        // builder is not told about it.
        kx::ConcurrentPool pool(std::max(c.threads, 1));
        zqVisiblerBuilder builder(zq::zqUnit::Meter);
        if (c.threads > 0) builder.setPool(&pool);
        mStatistics = Map();
        ASSERT_TRUE(
            builder.generateVisiblers(primitives, c.instances, nullptr, c.visiblers, mFolder, mStatistics));
        ASSERT_TRUE(readBack());
        // Has to stop the test on a mismatch, since the loop below indexes mBoxes by the expected
        // positions.
        ASSERT_EQ(mBoxes.size(), expected.size());
        for (size_t v = 0; v < expected.size(); ++v) {
            const std::vector<uint32_t> members = under(expected[v]);
            // Starting from the first member avoids any reliance on what an empty box contains; a
            // subtree holds at least one primitive.
            kxBBox box = primitives[members[0]].box;
            std::vector<uint32_t> ids;
            for (const uint32_t p : members) {
                for (int a = 0; a < 3; ++a) {
                    box.min[a] = std::min(box.min[a], primitives[p].box.min[a]);
                    box.max[a] = std::max(box.max[a], primitives[p].box.max[a]);
                }
                ids.push_back(primitives[p].geometryInstanceId);
            }
            std::sort(ids.begin(), ids.end());
            // unique() removes only neighbouring duplicates, so the sort before it is required.
            ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
            for (int a = 0; a < 3; ++a) {
                // Exact comparison is right here, because minimum and maximum pick one of the
                // input floats and do no rounding.
                ASSERT_EQ(mBoxes[v].min[a], box.min[a]) << "visibler " << v;
                ASSERT_EQ(mBoxes[v].max[a], box.max[a]) << "visibler " << v;
            }
            ASSERT_EQ(listOf(uint32_t(v)), ids) << "visibler " << v;
        }
    }
}

TEST_F(Visiblers, LengthsVolumesAndGapsInMetresAndLitres) {
    // Millimetre build: two 1000 mm cubes 500 mm apart along x.
    ASSERT_TRUE(generate({cube(1, 0.0f, 0.0f, 1000.0f), cube(2, 1500.0f, 0.0f, 1000.0f)}, 2, 2,
                         zq::zqUnit::Millimeter));
    // 1000 mm cubed is one cubic metre, which is 1000 litres.
    EXPECT_NEAR(figure("visiblers.volume (L).max"), 1000.0, 1e-9);
    EXPECT_NEAR(figure("visiblers.length (m).max"), 1.0, 1e-12);
    EXPECT_EQ(figure("visiblers.size ratio.min"), 1.0);
    EXPECT_EQ(figure("visiblers.x discontinuities range length (m).entry_count"), 1.0);
    // The cubes cover x 0 to 1000 and 1500 to 2500, so the single gap is 500 mm, or 0.5 m.
    EXPECT_NEAR(figure("visiblers.x discontinuities range length (m).sum"), 0.5, 1e-12);
    EXPECT_NEAR(figure("visiblers.x visiblers range length (m).sum"), 2.0, 1e-12);
    EXPECT_EQ(figure("visiblers.y discontinuities range length (m).entry_count"), 0.0);
    // Both cubes cover the same y range, so it counts once as 1 m, while the two separate x ranges
    // above add up to 2 m.
    EXPECT_NEAR(figure("visiblers.y visiblers range length (m).sum"), 1.0, 1e-12);
    // Each instance has one visibler of 1000 litres, and the sum runs over both instances.
    EXPECT_NEAR(figure("visiblers.Σ volume (L) / instance.sum"), 2000.0, 1e-6);
}

}  // namespace
