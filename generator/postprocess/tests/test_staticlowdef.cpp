/*
 * Tests how the static low definition is made, from the sort that shares a triangle budget among
 * source models, through the building and splitting of one model's simplification input, to the
 * whole stage run by several workers. Several tests compare the result with a second, plainer
 * computation: reference for the sort, plainInput for the input, the mesh path for the packed
 * path, a one-worker run for the shared jobs. Models reach the sort and the stage partly through
 * files whose names come from the model id, so ids, counts and file contents set up here have to
 * agree.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "MeshFixtures.h"
#include "ReferenceMaterialSplit.h"
#include "base/kxIoDeviceByteContainer.h"
#include "generator/context/BackendParametersParser.h"
#include "generator/context/GenerationCache.h"
#include "generator/context/GenerationUtils.h"
#include "generator/gendata/GenerationDataDownload.h"
#include "generator/postprocess/StaticLowDef.h"
#include "generator/postprocess/StatusFlags.h"
#include "kxSimplification/SingleMeshSimplification.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "kxTestPeer.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/zqGeometryPoolManager.h"
#include "skimwaveCore/zqMirror.h"
#include "skimwaveCore/zqNormalFormatConversion.h"

namespace {

using tq::server::SourceModelPostProcessContext;

std::string logText(const kxtest::LogCapture& log) {
    std::string text;
    for (const std::string& line : log.lines()) text += line + "\n";
    return text;
}

// Weights records in file order: the last record is applied first.
std::string weightsBytes(uint32_t triangles, const std::vector<zq::SimplificationWeight>& records,
                         uint32_t vertexCount = 0, const std::vector<uint64_t>& mask = {}) {
    // The layout is the length, triangle count, vertex count, record count, the records, the
    // number of mask words and the mask words, without padding and in the machine's byte order.
    std::string out;
    const auto put = [&out](const void* data, size_t size) {
        out.append(static_cast<const char*>(data), size);
    };
    // This equals the position of the mask word count: 8 bytes for the length itself, three counts
    // of 4, then 8 per record. With 2 records it is 36, and the mask word count starts at byte 36.
    const uint64_t length = 20 + 8 * uint64_t(records.size());
    const uint32_t n = uint32_t(records.size()), w = uint32_t(mask.size());
    put(&length, 8);
    put(&triangles, 4);
    put(&vertexCount, 4);
    put(&n, 4);
    for (const auto& r : records) put(&r, 8);
    put(&w, 4);
    for (uint64_t word : mask) put(&word, 8);
    return out;
}

class SortFixture : public ::testing::Test {
protected:
    // Called by the tests with their own worker count and budget, unlike gtest's SetUp. The parser
    // is filled in before utils is made from it.
    void setUp(int workers, int32_t budget) {
        work = mTmp.path();
        parser.baseWorkingFolder = work;
        parser.workerCount = int16_t(workers);
        parser.buildParameters.lowDefTriangleCount = budget;
        utils = std::make_unique<tq::server::GenerationUtils>(parser);
    }
    void TearDown() override {
        // The utils go first, while their folders still exist. A work path that is still empty
        // means setUp was not called, and there is nothing to clear.
        utils.reset();
        if (!work.empty()) kx::kxDirUtils::ClearFolderUtf8(work, true, nullptr, nullptr);
    }
    // A source model with weights (triangles per step from the records) and instances.
    void addModel(uint32_t triangles, const std::vector<zq::SimplificationWeight>& records,
                  uint32_t instances) {
        // The model's number, as two bytes, becomes its id, so ids stay distinct up to 65536
        // models.
        const uint32_t i = uint32_t(ids.size());
        const unsigned char key[2] = {uint8_t(i >> 8), uint8_t(i)};
        const std::string id = kx::base64Encode(key, 2, kx::Base64CharSet::UrlSafeUnpadded);
        // The stored form of an id is a length byte, the characters and a closing zero. The model
        // keeps a bare pointer to these bytes, so they sit in a vector of their own that does not
        // move when ids grows.
        auto pooled = std::make_unique<std::vector<uint8_t>>();
        pooled->push_back(uint8_t(id.size()));
        pooled->insert(pooled->end(), id.begin(), id.end());
        pooled->push_back(0);
        auto model = std::make_unique<tq::server::instancegraph::tSourceModelInfo>();
        model->id = pooled->data();
        model->buildId = int32_t(i + 1);
        model->flags = 1 | 2;
        model->weightCount = uint32_t(records.size());
        model->indexCount = 3 * triangles;
        // The sort finds this file by the hex form of the id. The stream is a temporary, closed at
        // the end of the statement, so the file is complete before anything reads it.
        std::ofstream(
            kx::kxDirUtils::JoinPath(utils->getTempFolder(), tq::server::sourceModelIdToHex(id) + ".weights"),
            std::ios::binary)
            << weightsBytes(triangles, records);
        contexts.emplace_back();
        contexts.back().sourceModel = model.get();
        contexts.back().instanceCount = instances;
        ids.push_back(std::move(pooled));
        models.push_back(std::move(model));
    }

    // Trimming per model, then always the greatest pending weight until the total fits.
    std::vector<uint32_t> reference(int64_t budget,
                                    const std::vector<std::vector<zq::SimplificationWeight>>& lists,
                                    const std::vector<uint32_t>& triangles) {
        // Signed 64-bit counts keep the subtractions and the products with the instance count from
        // wrapping.
        std::vector<int64_t> current(lists.size());
        std::vector<size_t> next(lists.size());   // records left (applied from the back)
        std::vector<int> state(lists.size(), 0);  // 0 in the greedy, 1 kept as trimmed, 2 left out
        int64_t total = 0;
        for (size_t m = 0; m < lists.size(); ++m) {
            current[m] = triangles[m];
            next[m] = lists[m].size();
            const int64_t inst = contexts[m].instanceCount;
            // A step is taken for good when the model alone, with all its instances, would still
            // be at or above the budget after it. With 500 triangles, one step of 100, one
            // instance and a budget of 100, 400 >= 100 and the step is taken.
            while (next[m] > 0 && (current[m] - lists[m][next[m] - 1].triangleReduction) * inst >= budget) {
                current[m] -= lists[m][--next[m]].triangleReduction;
            }
            // A model without records left is settled here: left out if it is still above the
            // budget alone, otherwise kept as it is. One that had no records from the start takes
            // the same way, so 30 triangles in 2 instances pass a budget of 100.
            if (next[m] == 0) state[m] = current[m] * inst > budget ? 2 : 1;
            if (state[m] != 2) total += current[m] * inst;
        }
        // One step per round, from the model whose next record has the greatest weight. The
        // comparison is strict, so among equal weights the lowest model number wins. The total
        // falls by the reduction times the instances.
        while (total > budget) {
            int best = -1;
            for (size_t m = 0; m < lists.size(); ++m) {
                if (state[m] != 0 || next[m] == 0) continue;
                if (best < 0 ||
                    lists[m][next[m] - 1].weight > lists[size_t(best)][next[size_t(best)] - 1].weight)
                    best = int(m);
            }
            // No step is left anywhere, so the loop ends even if the total is still above the
            // budget.
            if (best < 0) break;
            const size_t b = size_t(best);
            current[b] -= lists[b][--next[b]].triangleReduction;
            total -= int64_t(lists[b][next[b]].triangleReduction) * contexts[b].instanceCount;
        }
        std::vector<uint32_t> targets;
        // A model that used up its last step in the greedy part gets 0, as if left out, although
        // the triangles it had left still count in total. A model that trimming alone brought to
        // its end keeps its count.
        for (size_t m = 0; m < lists.size(); ++m) {
            targets.push_back(state[m] == 1                     ? uint32_t(current[m])
                              : (state[m] == 2 || next[m] == 0) ? 0u
                                                                : uint32_t(current[m]));
        }
        return targets;
    }

    kxtest::LogCapture log;
    kxtest::TempFolder mTmp{"kxsort"};
    std::string work;
    tq::server::BackendParametersParser parser;
    std::unique_ptr<tq::server::GenerationUtils> utils;
    // The models point into ids and the contexts point to models. Members are destroyed in reverse
    // order, so the contexts go first and the bytes they lead to last.
    std::vector<std::unique_ptr<std::vector<uint8_t>>> ids;
    std::vector<std::unique_ptr<tq::server::instancegraph::tSourceModelInfo>> models;
    std::vector<SourceModelPostProcessContext> contexts;
    kx::kxVariant::kxVariantMapImpl statistics;
};

TEST(SimplificationSortSizing, WaterFillingOfTheRecordBudget) {
    // Lists that need less than an equal share get just what they need and leave the rest to the
    // others. The budget is 402653184 records here: 100 + 10 are served in full and the long list
    // gets 402653184 - 110 = 402653074.
    EXPECT_EQ(tq::server::computeWeightListChunkSizes({100, 1000000000, 10}),
              (std::vector<uint32_t>{100, 402653074, 10}));
    // Shares below 64 become 64, whatever remains.
    const std::vector<uint32_t> many(10, 50000000);
    // All ten want more than a tenth of the budget, so each gets 402653184 / 10, rounded down.
    for (uint32_t chunk : tq::server::computeWeightListChunkSizes(many)) EXPECT_EQ(chunk, 40265318u);
}

TEST_F(SortFixture, ThreeWorkersMergeDownToTheLastContextAndMatchTheReference) {
    setUp(3, 5000);
    // The fixed seed gives the same models on each run, so a mismatch can be reproduced.
    std::mt19937 random(7);
    std::vector<std::vector<zq::SimplificationWeight>> lists;
    std::vector<uint32_t> triangles;
    for (int m = 0; m < 20; ++m) {
        std::vector<zq::SimplificationWeight> records(1 + random() % 12);
        uint32_t sum = 0;
        // The start lies between -99.9 and 0, so negative weights are sorted too. Each record then
        // adds at least 1/7, which keeps the file order ascending.
        float weight = -float(random() % 1000) / 10.0f;
        for (auto& r : records) {  // ascending in file order: the last (first applied) is the greatest
            weight += float(1 + random() % 100) / 7.0f;
            r.weight = weight;
            r.triangleReduction = 1 + random() % 50;
            sum += r.triangleReduction;
        }
        // Zero to two triangles remain once all steps are applied, so some models end at exactly 0
        // and others just above it.
        const uint32_t count = sum + uint32_t(random() % 3);
        addModel(count, records, 1 + random() % 5);
        lists.push_back(records);
        triangles.push_back(count);
    }
    // The reference reads the instance counts from contexts and has to come after the models are
    // added.
    const std::vector<uint32_t> expected = reference(5000, lists, triangles);
    ASSERT_TRUE(tq::server::simplificationSort(contexts, *utils, statistics));
    for (size_t m = 0; m < contexts.size(); ++m) EXPECT_EQ(contexts[m].targetTriangleCount, expected[m]) << m;
    const std::string text = logText(log);
    EXPECT_NE(text.find("Decimation loop 0"), std::string::npos);
    EXPECT_NE(text.find("Decimation loop 2"), std::string::npos);
    EXPECT_EQ(text.find("Decimation loop 3"), std::string::npos);
    EXPECT_NE(statistics.findPath("LD static.stats.weigths chunk read/source model", '.'), nullptr);
}

TEST_F(SortFixture, ExhaustedListsEmptyFilesAndAZeroBudgetDoNotCancel) {
    // With a budget of 0, trimming goes on through the last step, since 0 >= 0 still holds. The
    // first model goes 100, 40, 0 and ends with nothing. The second has no step to take and 50
    // triangles too many, so it is left out. Both give a target of 0, and the sort still reports
    // success.
    setUp(2, 0);
    addModel(100, {{1.0f, 40}, {2.0f, 60}}, 3);  // every step applied: nothing left
    addModel(50, {}, 1);                         // no record at all
    ASSERT_TRUE(tq::server::simplificationSort(contexts, *utils, statistics));
    EXPECT_EQ(contexts[0].targetTriangleCount, 0u);
    EXPECT_EQ(contexts[1].targetTriangleCount, 0u);
}

TEST_F(SortFixture, AModelThatCannotReachTheBudgetAloneIsLeftOutAndTheOthersKept) {
    // The models that count towards the budget are the second and the third, 50 + 2 * 30 = 110
    // against 100. The 400 triangles of the first do not enter that total, since otherwise the
    // sort would decimate the others to make room for a model that is not in the result.
    setUp(1, 100);
    addModel(500, {{5.0f, 100}}, 1);  // 400 triangles left after its only step: left out
    addModel(50, {{1.0f, 10}}, 1);    // fits as it is
    addModel(30, {}, 2);              // no weights, 60 instanced triangles: kept whole
    ASSERT_TRUE(tq::server::simplificationSort(contexts, *utils, statistics));
    EXPECT_EQ(contexts[0].targetTriangleCount, 0u);
    EXPECT_EQ(contexts[1].targetTriangleCount, 0u);  // 50 + 60 > 100: its last step is taken, it leaves
    EXPECT_EQ(contexts[2].targetTriangleCount, 30u);
}

TEST_F(SortFixture, AnUnreadableWeightsFileCancelsTheSort) {
    setUp(2, 10);
    addModel(100, {{1.0f, 40}}, 1);
    // The model still announces one weight record, so the sort has to open the file that is
    // removed here. The failure must end the sort for both workers and come back as false, not as
    // a model without steps.
    std::remove(
        kx::kxDirUtils::JoinPath(
            utils->getTempFolder(),
            tq::server::sourceModelIdToHex(tq::server::instancegraph::IdText(models[0]->id)) + ".weights")
            .c_str());
    EXPECT_FALSE(tq::server::simplificationSort(contexts, *utils, statistics));
    EXPECT_NE(logText(log).find("Cancel generation : got an error during simplification weight processing"),
              std::string::npos);
}

// A plate of two materials: two quads side by side, each of its own mesh.
kx::kxPointer<kx::kxNode> makePlate() {
    kx::kxPointer<kx::kxNode> node = new kx::kxNode();
    for (uint32_t material = 0; material < 2; ++material) {
        kx::kxAttributes layout;
        layout.SetPositionChannels(3);
        layout.SetNormalChannels(3);
        kx::kxPointer<kx::kxVertexBuffer> vertices = new kx::kxVertexBuffer(layout, 4);
        for (int v = 0; v < 4; ++v) {
            // Bit 0 of v gives x and bit 1 gives y, so the corners are (0,0), (1,0), (0,1), (1,1),
            // moved by 1 in x for the second quad. The quads touch at x = 1 but share no vertex,
            // which makes 8 vertices and 4 triangles in all.
            vertices->Position3(v) = Wm4::Vector3<float>(float(material) + float(v & 1), float(v >> 1), 0.0f);
            vertices->Normal3(v) = Wm4::Vector3<float>(0.0f, 0.0f, 1.0f);
        }
        kx::kxPointer<kx::kxIndexBuffer> indices = new kx::kxIndexBuffer(6);
        // Both triangles run counter-clockwise seen from +z, in agreement with the normals.
        const uint32_t quad[6] = {0, 1, 3, 0, 3, 2};
        std::copy(quad, quad + 6, indices->GetData());
        kx::kxPointer<kx::kxTriMesh> mesh = new kx::kxTriMesh(vertices.get(), indices.get());
        // The material id travels in the mesh name, as #3# or #7#, and the input is built from it.
        mesh->SetName(zq::zqMirror::PreFixNameWithMaterialId("", material == 0 ? 3 : 7));
        node->AttachChild(mesh.get());
    }
    return node;
}

TEST(SimplificationInput, TwoMaterialPlateRoundTripsThroughTheInputAndTheSplit) {
    kx::kxPointer<kx::kxNode> plate = makePlate();
    kx::kxPointer<kx::kxTriMesh> input;
    std::string error;
    uint32_t maxMaterialId = 0;
    // Bit n of the mask stands for vertex n counted over the whole node, so 0xFF marks the 4 + 4
    // vertices. The 8 and 4 after the format are the counts the result must reach exactly.
    ASSERT_TRUE(tq::server::buildSimplificationInput(*plate, {0xFF}, 0, 8, 4, input, error, maxMaterialId))
        << error;
    EXPECT_EQ(maxMaterialId, 7u);
    EXPECT_EQ(input->GetTriangleQuantity(), 4);
    kx::kxNode split;
    ASSERT_TRUE(lowdeftest::splitSimplifiedMeshPerMaterial(*input, split, maxMaterialId, 0, error)) << error;
    ASSERT_EQ(split.GetQuantity(), 2);
    EXPECT_EQ(split.GetChild(0)->GetName(), "#3#");
    EXPECT_EQ(split.GetChild(1)->GetName(), "#7#");
    for (int c = 0; c < 2; ++c) {
        const kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(split.GetChild(c));
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->GetTriangleQuantity(), 2);
        EXPECT_EQ(mesh->getVBuffer()->GetVertexQuantity(), 4);
        EXPECT_EQ(mesh->getVBuffer()->Normal3(0), Wm4::Vector3<float>(0.0f, 0.0f, 1.0f));
    }
    // Unmarked vertex 1 of the first mesh removes both of its triangles... only the first (0 1 3).
    kx::kxPointer<kx::kxTriMesh> partial;
    // The counts are those left after masking. Vertices 0, 2 and 3 of the first mesh are still
    // used by its triangle 0 3 2, so 7 vertices and 3 triangles remain.
    ASSERT_TRUE(tq::server::buildSimplificationInput(*plate, {0xFD}, 0, 7, 3, partial, error, maxMaterialId))
        << error;
}

TEST(SimplificationInput, StoredIndicesAndMaterialIdsAreChecked) {
    kx::kxPointer<kx::kxNode> plate = makePlate();
    kx::kxPointer<kx::kxTriMesh> input;
    std::string error;
    uint32_t maxMaterialId = 0;
    EXPECT_FALSE(
        tq::server::buildSimplificationInput(*plate, {0xFF, 0}, 0, 8, 4, input, error, maxMaterialId));
    // Eight vertices fit in one word of 64 bits, and a mask with a second word is refused even
    // though that word is zero.
    EXPECT_EQ(error, "Vertex bit mask array has an unexpected size");
    // The second mesh has 4 vertices, so index 40 lies outside it and the build must fail without
    // handing out a mesh. The plate is spoilt from here on, hence the new one below.
    kx::DynamicCast<kx::kxTriMesh>(plate->GetChild(1))->getIBuffer()->GetData()[2] = 40;
    EXPECT_FALSE(tq::server::buildSimplificationInput(*plate, {0xFF}, 0, 8, 4, input, error, maxMaterialId));
    EXPECT_FALSE(input);

    kx::kxPointer<kx::kxNode> good = makePlate();
    ASSERT_TRUE(tq::server::buildSimplificationInput(*good, {0xFF}, 0, 8, 4, input, error, maxMaterialId));
    kx::kxNode split;
    EXPECT_FALSE(lowdeftest::splitSimplifiedMeshPerMaterial(*input, split, 5, 0, error));  // id 7 > 5
    // In the input mesh the fog channel holds the material id of each vertex as a float.
    // Overwriting it breaks the rule that the three corners of a triangle agree, and later gives
    // an id below zero.
    float* fog = reinterpret_cast<float*>(input->getVBuffer()->GetData() +
                                          input->getVBuffer()->GetAttributes().GetFogOffset());
    *fog = 7.0f;  // vertex 0 (material 3) now disagrees with its triangle
    EXPECT_FALSE(lowdeftest::splitSimplifiedMeshPerMaterial(*input, split, 7, 0, error));
    EXPECT_EQ(error, "inconsistent material across a triangle");
    *fog = -1.0f;
    EXPECT_FALSE(lowdeftest::splitSimplifiedMeshPerMaterial(*input, split, 7, 0, error));
}

// The input read plainly from the node: kept triangles' corners numbered at their first use, mesh by
// mesh, each vertex's position, normal (zero when a component is not finite) and material id.
struct PlainInput {
    // Three indices per triangle. A vertex is its position, its normal and its material id, in
    // that order.
    std::vector<uint32_t> indices;
    std::vector<std::array<float, 7>> vertices;
};

// The mask is read without a bounds check and must cover all vertices of the node.
PlainInput plainInput(const kx::kxNode& node, const std::vector<uint64_t>& mask) {
    PlainInput plain;
    // Mask bits are numbered over the node while indices start at 0 in each mesh. The base is the
    // sum of the vertex counts of the meshes before, whether their vertices were used or not.
    uint32_t base = 0;
    for (int c = 0; c < node.GetQuantity(); ++c) {
        const kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(node.GetChild(c));
        uint32_t material = 0;
        std::string rest;
        zq::zqMirror::ExtractMaterialIdFromName(mesh->GetName(), material, rest);
        const kx::kxVertexBuffer* vertices = mesh->getVBuffer();
        // Made anew for each mesh, so index 0 of two meshes stands for two different vertices.
        std::map<uint32_t, uint32_t> number;
        const uint32_t* index = mesh->getIBuffer()->GetData();
        for (int t = 0; t < mesh->GetTriangleQuantity(); ++t) {
            // One unmarked corner is enough to drop the whole triangle, and its other corners get
            // no number from it.
            bool kept = true;
            for (int k = 0; k < 3; ++k) {
                const uint32_t n = base + index[3 * t + k];
                kept = kept && ((mask[n / 64] >> (n % 64)) & 1u) != 0;
            }
            if (!kept) continue;
            for (int k = 0; k < 3; ++k) {
                const uint32_t v = index[3 * t + k];
                if (number.count(v) == 0) {
                    number[v] = uint32_t(plain.vertices.size());
                    const Wm4::Vector3<float> p = vertices->Position3(int(v));
                    Wm4::Vector3<float> n = vertices->Normal3(int(v));
                    // One component that is not finite clears the whole normal, not just that
                    // component.
                    if (!std::isfinite(n[0]) || !std::isfinite(n[1]) || !std::isfinite(n[2])) n = {0, 0, 0};
                    plain.vertices.push_back({p[0], p[1], p[2], n[0], n[1], n[2], float(material)});
                }
                plain.indices.push_back(number[v]);
            }
        }
        base += uint32_t(vertices->GetVertexQuantity());
    }
    return plain;
}

TEST(SimplificationInput, VerticesNumberedAtFirstUseAgainstAPlainReading) {
    kx::kxPointer<kx::kxNode> plate = makePlate();
    // A degenerate triangle (one new vertex used twice) and a normal that is not finite.
    kx::kxTriMesh* second = kx::DynamicCast<kx::kxTriMesh>(plate->GetChild(1));
    // The first mesh takes the numbers 0 to 3. Here 3, 0 and 1 become 4, 5 and 6, and 2 becomes 7,
    // so the triangles read 4 5 6 and 7 7 6. Vertex 7 is the eighth of eight and occurs twice in
    // its first triangle, so a limit check that counted it twice would refuse a valid input.
    const uint32_t reordered[6] = {3, 0, 1, 2, 2, 1};  // the last vertex of the node is new twice
    std::copy(reordered, reordered + 6, second->getIBuffer()->GetData());
    second->getVBuffer()->Normal3(1) = Wm4::Vector3<float>(0.0f, std::nanf(""), 1.0f);
    // Counts that are too small are reported as too many vertices or triangles found, because the
    // build runs past what it was told. A count that is too large shows once the meshes are read
    // through.
    const struct {
        uint64_t mask;
        uint32_t vertices, triangles;
        const char* error;  // null: built
    } cases[] = {
        {0xFF, 8, 4, nullptr},
        {0xFD, 7, 3, nullptr},  // vertex 1 of the first mesh unmarked: its triangle 0 1 3 left out
        {0xBF, 7, 3, nullptr},  // vertex 2 of the second mesh unmarked: its last triangle left out
        {0xFF, 7, 4, "Found too many vertices for simplification input"},
        {0xFF, 8, 3, "Found too many triangles for simplification input"},
        {0xFF, 9, 4, "fail to retrieve all vertices for simplification input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.mask << std::dec << " " << c.vertices << " " << c.triangles);
        kx::kxPointer<kx::kxTriMesh> input;
        std::string error;
        uint32_t maxMaterialId = 0;
        const bool built = tq::server::buildSimplificationInput(*plate, {c.mask}, 0, c.vertices, c.triangles,
                                                                input, error, maxMaterialId);
        if (c.error != nullptr) {
            EXPECT_FALSE(built);
            EXPECT_EQ(error, c.error);
            continue;
        }
        ASSERT_TRUE(built) << error;
        const PlainInput plain = plainInput(*plate, {c.mask});
        const kx::kxVertexBuffer* vertices = input->getVBuffer();
        const kx::kxAttributes& layout = vertices->GetAttributes();
        ASSERT_EQ(size_t(vertices->GetVertexQuantity()), plain.vertices.size());
        ASSERT_EQ(size_t(input->getIBuffer()->GetIndexQuantity()), plain.indices.size());
        EXPECT_TRUE(std::equal(plain.indices.begin(), plain.indices.end(), input->getIBuffer()->GetData()));
        for (size_t v = 0; v < plain.vertices.size(); ++v) {
            // The channels are found through the offsets of the layout, so the test does not
            // depend on their order in the vertex or on further channels. Twelve bytes are three
            // floats.
            const unsigned char* at = vertices->GetData() + v * size_t(layout.GetVertexSize());
            std::array<float, 7> got{};
            std::memcpy(got.data(), at + layout.GetPositionOffset(), 12);
            std::memcpy(got.data() + 3, at + layout.GetNormalOffset(), 12);
            std::memcpy(got.data() + 6, at + layout.GetFogOffset(), 4);
            // The arrays compare as floats, which works because normals that are not finite have
            // become zero on both sides. A NaN would differ from itself.
            EXPECT_EQ(got, plain.vertices[v]) << "vertex " << v;
        }
    }
}

// The meshes of a node as bytes: each child's name, vertex size, vertices and indices.
std::string meshBytes(const kx::kxNode& node) {
    // Bytes and not floats are compared later, so even the sign of a zero counts. The children
    // must be triangle meshes, since the cast is not checked.
    std::string bytes;
    for (int c = 0; c < node.GetQuantity(); ++c) {
        const kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(node.GetChild(c));
        const kx::kxVertexBuffer* vertices = mesh->getVBuffer();
        const kx::kxIndexBuffer* indices = mesh->getIBuffer();
        bytes += mesh->GetName() + "|" + std::to_string(vertices->GetVertexSize()) + "|";
        bytes.append(reinterpret_cast<const char*>(vertices->GetData()),
                     size_t(vertices->GetVertexQuantity()) * size_t(vertices->GetVertexSize()));
        bytes += "|";
        bytes.append(reinterpret_cast<const char*>(indices->GetData()),
                     4 * size_t(indices->GetIndexQuantity()));
        bytes += "\n";
    }
    return bytes;
}

// One source model through the mesh path (the input mesh, SimplifyMesh, BuildMeshesFromMeshData, the
// split of that mesh) or the packed path: the output's bytes, or "error: " and the text where a step
// fails ("empty" when nothing is kept).
std::string throughMeshPath(const kx::kxNode& node, const std::vector<uint64_t>& mask, uint32_t format,
                            uint32_t vertices, uint32_t triangles, uint32_t target) {
    kx::kxPointer<kx::kxTriMesh> input;
    std::string error;
    uint32_t maxMaterialId = 0;
    // This function and the next return text, so they cannot use ASSERT, which needs a void
    // function. Expected failures become part of the result, and unexpected ones are recorded by
    // EXPECT.
    if (!tq::server::buildSimplificationInput(node, mask, format, vertices, triangles, input, error,
                                              maxMaterialId)) {
        return "error: " + error;
    }
    // The target list has one entry, so at most the first mesh built is of interest. A missing or
    // null mesh means that nothing was kept.
    MultiPassSimplification::kxSimplificationOutput output(0);
    EXPECT_EQ(SingleMeshSimplification::SimplifyMesh(*input, {target}, &output, nullptr, nullptr, nullptr),
              0);
    std::vector<kx::kxPointer<kx::kxTriMesh>> simplified;
    EXPECT_TRUE(SingleMeshSimplification::BuildMeshesFromMeshData(*input, output, simplified));
    if (simplified.empty() || !simplified[0]) return "empty";
    kx::kxNode split;
    // The greatest material id comes from building the input above and bounds the ids the split
    // accepts.
    if (!lowdeftest::splitSimplifiedMeshPerMaterial(*simplified[0], split, maxMaterialId, format, error)) {
        return "error: " + error;
    }
    return meshBytes(split);
}

std::string throughPackedPath(tq::server::PackedSimplificationInput& input, const kx::kxNode& node,
                              const std::vector<uint64_t>& mask, uint32_t format, uint32_t vertices,
                              uint32_t triangles, uint32_t target) {
    std::string error;
    // The input object belongs to the caller and is filled again on each call. The split below
    // still reads it, so it must not change between the two.
    if (!tq::server::buildPackedSimplificationInput(node, mask, format, vertices, triangles, input, error)) {
        return "error: " + error;
    }
    // There is room for as many indices as went in, and count tells how many were written.
    std::vector<uint32_t> kept(input.indexCount);
    size_t count = 0;
    EXPECT_EQ(SingleMeshSimplification::SimplifyIndexedPositions(input.positions.data(), input.vertexCount,
                                                                 input.indices.data(), input.indexCount,
                                                                 target, kept.data(), count, nullptr),
              0);
    if (count == 0) return "empty";
    kx::kxNode split;
    if (!tq::server::splitPackedSimplificationResult(input, kept.data(), count, format, split, error)) {
        return "error: " + error;
    }
    return meshBytes(split);
}

// A wavy sheet of g x g quads per mesh, meshes side by side with the given material ids, normals
// leaning with the waves; one corner's normal is not finite.
kx::kxPointer<kx::kxNode> makeSheets(int g, const std::vector<uint32_t>& materials, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
    kx::kxPointer<kx::kxNode> node = new kx::kxNode();
    for (size_t m = 0; m < materials.size(); ++m) {
        kx::kxAttributes layout;
        layout.SetPositionChannels(3);
        layout.SetNormalChannels(3);
        const int side = g + 1;
        kx::kxPointer<kx::kxVertexBuffer> vertices = new kx::kxVertexBuffer(layout, side * side);
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const float z =
                    0.5f * std::sin(0.6f * float(x) + float(m)) * std::cos(0.4f * float(y)) + jitter(random);
                // Each sheet starts at the x where the one before ends, so neighbours meet without
                // sharing vertices.
                vertices->Position3(y * side + x) = Wm4::Vector3<float>(float(int(m) * g + x), float(y), z);
                // The z component is 1 before normalizing, so the length cannot be zero.
                Wm4::Vector3<float> n(jitter(random), jitter(random), 1.0f);
                n.Normalize();
                vertices->Normal3(y * side + x) = n;
            }
        }
        // Vertex side + 1 is the corner at x = 1, y = 1 of the first sheet. It is set after the
        // loops, which would otherwise overwrite it.
        if (m == 0) vertices->Normal3(side + 1) = Wm4::Vector3<float>(std::nanf(""), 0.0f, 1.0f);
        kx::kxPointer<kx::kxIndexBuffer> indices = new kx::kxIndexBuffer(6 * g * g);
        uint32_t* out = indices->GetData();
        for (int y = 0; y < g; ++y) {
            for (int x = 0; x < g; ++x) {
                // The corners a and b lie on one row, c and d above them on the next. The diagonal
                // changes from quad to quad like a chessboard, so the edges do not all run the
                // same way.
                const uint32_t a = uint32_t(y * side + x), b = a + 1, c = a + uint32_t(side), d = c + 1;
                for (uint32_t v : (x + y) % 2 == 0 ? std::array<uint32_t, 6>{a, b, d, a, d, c}
                                                   : std::array<uint32_t, 6>{a, b, c, b, d, c}) {
                    *out++ = v;
                }
            }
        }
        kx::kxPointer<kx::kxTriMesh> mesh = new kx::kxTriMesh(vertices.get(), indices.get());
        mesh->SetName(zq::zqMirror::PreFixNameWithMaterialId("sheet", materials[m]));
        node->AttachChild(mesh.get());
    }
    return node;
}

// The node with its normals stored in format.
kx::kxPointer<kx::kxNode> withNormalFormat(const kx::kxNode& node, uint32_t format) {
    kx::kxPointer<kx::kxNode> stored = new kx::kxNode();
    for (int c = 0; c < node.GetQuantity(); ++c) {
        const kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(node.GetChild(c));
        kx::kxPointer<kx::kxVertexBuffer> vertices;
        // The source normals are taken as format 0, so a node must not go through here twice.
        EXPECT_TRUE(zq::normalformat::ConvertPositionAndNormal(mesh->getVBuffer(), 0, format, vertices));
        // The indices are copied into a new buffer, which leaves the stored node independent of
        // the one it came from.
        kx::kxPointer<kx::kxIndexBuffer> indices =
            new kx::kxIndexBuffer(mesh->getIBuffer()->GetIndexQuantity());
        std::copy(mesh->getIBuffer()->GetData(),
                  mesh->getIBuffer()->GetData() + mesh->getIBuffer()->GetIndexQuantity(), indices->GetData());
        kx::kxPointer<kx::kxTriMesh> copy = new kx::kxTriMesh(vertices.get(), indices.get());
        copy->SetName(mesh->GetName());
        stored->AttachChild(copy.get());
    }
    return stored;
}

// One mesh of triangles that share no vertex, normals +z.
kx::kxPointer<kx::kxNode> makeSoup(uint32_t triangles) {
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetNormalChannels(3);
    kx::kxPointer<kx::kxVertexBuffer> vertices = new kx::kxVertexBuffer(layout, int(3 * triangles));
    kx::kxPointer<kx::kxIndexBuffer> indices = new kx::kxIndexBuffer(int(3 * triangles));
    for (uint32_t v = 0; v < 3 * triangles; ++v) {
        vertices->Position3(int(v)) = Wm4::Vector3<float>(float(v / 3), float(v % 3), float(v % 5));
        vertices->Normal3(int(v)) = Wm4::Vector3<float>(0.0f, 0.0f, 1.0f);
        // Index and vertex number are equal, so each corner is a new vertex and no triangle can
        // reuse one.
        indices->GetData()[v] = v;
    }
    kx::kxPointer<kx::kxTriMesh> mesh = new kx::kxTriMesh(vertices.get(), indices.get());
    mesh->SetName(zq::zqMirror::PreFixNameWithMaterialId("soup", 6));
    kx::kxPointer<kx::kxNode> node = new kx::kxNode();
    node->AttachChild(mesh.get());
    return node;
}

// The mask of vertexCount vertices with the given ones cleared, and the counts it keeps.
struct MaskedCounts {
    std::vector<uint64_t> mask;
    uint32_t vertices = 0, triangles = 0;
};

// The counts are taken from plainInput and not from the number of cleared bits. A cleared vertex
// also takes its triangles away, and a marked vertex left without a triangle is not counted.
MaskedCounts maskWithout(const kx::kxNode& node, const std::vector<uint32_t>& cleared) {
    MaskedCounts counts;
    uint32_t total = 0;
    for (int c = 0; c < node.GetQuantity(); ++c)
        total +=
            uint32_t(kx::DynamicCast<kx::kxTriMesh>(node.GetChild(c))->getVBuffer()->GetVertexQuantity());
    // Rounded up to whole words. Bits past the last vertex stay zero.
    counts.mask.assign((total + 63) / 64, 0);
    for (uint32_t v = 0; v < total; ++v) counts.mask[v / 64] |= uint64_t(1) << (v % 64);
    for (uint32_t v : cleared) counts.mask[v / 64] &= ~(uint64_t(1) << (v % 64));
    const PlainInput plain = plainInput(node, counts.mask);
    counts.vertices = uint32_t(plain.vertices.size());
    counts.triangles = uint32_t(plain.indices.size() / 3);
    return counts;
}

TEST(SimplificationInput, PackedPathGivesTheMeshPathsMeshesByteForByte) {
    const struct {
        const char* name;
        std::vector<uint32_t> materials;
        std::vector<uint32_t> cleared;  // unmarked vertices, numbered over the node
        // The other sources run with 4 formats and 8 targets. An id of 16777217 has no exact float
        // and rounds to 16777216, which is what makes the first two meshes of that source share a
        // group.
        bool once;                      // one format and target (the mesh path's split is slow there)
    } sources[] = {
        {"two materials", {4, 9}, {}, false},
        {"three meshes, two of one material", {9, 2, 9}, {}, false},
        {"ids one float apart", {16777217, 16777216, 3}, {}, true},  // the first two share a group
        {"unmarked vertices", {5, 1}, {0, 13, 14, 15, 40, 170, 171, 290}, false},
    };
    // The sources have at most 576 or 864 triangles, so 100000 asks for no reduction at all. The
    // small values at the end force the input down to almost nothing.
    const uint32_t targets[] = {100000, 288, 287, 150, 60, 9, 2, 1};
    // Vertices or indices left from a larger case would show as differing bytes in the next one.
    tq::server::PackedSimplificationInput packed;  // reused from case to case, as a worker does
    // Three sources with 32 cases each and the single reduced one make 97. At least 80 of them
    // have to give meshes, so the comparison cannot pass on matching errors or empty results
    // alone.
    std::map<std::string, int> outcomes;
    for (const auto& source : sources) {
        const kx::kxPointer<kx::kxNode> sheets = makeSheets(12, source.materials, 7);
        for (uint32_t format : {0u, 1u, 2u, 3u}) {
            const kx::kxPointer<kx::kxNode> node = format == 0 ? sheets : withNormalFormat(*sheets, format);
            // Counted on the sheets with float normals, since plainInput reads normals as floats.
            // Masks and triangles are the same in the other formats, so the counts hold for them
            // too.
            const MaskedCounts counts = maskWithout(*sheets, source.cleared);
            for (uint32_t target : targets) {
                if (source.once && (format != 0 || target != 150)) continue;
                SCOPED_TRACE(testing::Message()
                             << source.name << ", format " << format << ", target " << target);
                const std::string expected =
                    throughMeshPath(*node, counts.mask, format, counts.vertices, counts.triangles, target);
                // Errors are counted under their own text, so the loop further down can name any
                // that was not expected.
                ++outcomes[expected.rfind("error: ", 0) == 0 ? expected
                           : expected == "empty"             ? "empty"
                                                             : "meshes"];
                // Compared inside EXPECT_TRUE, so that a mismatch does not print the raw mesh
                // bytes.
                EXPECT_TRUE(throughPackedPath(packed, *node, counts.mask, format, counts.vertices,
                                              counts.triangles, target) == expected);
            }
        }
    }
    // Most cases give meshes; clustering down to a triangle or two may join two materials.
    EXPECT_GE(outcomes["meshes"], 80);
    for (const auto& outcome : outcomes) {
        EXPECT_TRUE(outcome.first == "meshes" || outcome.first == "empty" ||
                    outcome.first == "error: inconsistent material across a triangle")
            << outcome.first.substr(0, 80);
    }
    // The failures of the input come out alike.
    const kx::kxPointer<kx::kxNode> plate = makePlate();
    // The plate has 8 vertices and 4 triangles. The list holds counts one off, a mask word too
    // many, a format beyond the four used above, and counts that do not fit a signed 32-bit
    // number: 0x2AAAAAAB triangles have 0x80000001 corners.
    const struct {
        std::vector<uint64_t> mask;
        uint32_t format, vertices, triangles;
    } failures[] = {
        {{0xFF}, 0, 7, 4},    {{0xFF}, 0, 8, 3}, {{0xFF}, 0, 9, 4},           {{0xFF}, 0, 8, 5},
        {{0xFF, 0}, 0, 8, 4}, {{0xFF}, 4, 8, 4}, {{0xFF}, 0, 0x80000000u, 4}, {{0xFF}, 0, 8, 0x2AAAAAABu},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(testing::Message() << f.vertices << " " << f.triangles << " " << f.format);
        const std::string expected = throughMeshPath(*plate, f.mask, f.format, f.vertices, f.triangles, 4);
        // The mesh path is first required to fail. Without that, two equal successes would pass
        // the next check.
        EXPECT_EQ(expected.rfind("error: ", 0), 0u) << expected;
        EXPECT_EQ(throughPackedPath(packed, *plate, f.mask, f.format, f.vertices, f.triangles, 4), expected);
    }
    // Counts one off on larger nodes fail at the last triangle, or after it: sheets, whose triangles
    // mostly reuse vertices, and a soup of triangles of three new vertices each.
    const struct {
        int vertices, triangles;
        const char* error;
    } offByOne[] = {
        {-1, 0, "Found too many vertices for simplification input"},
        {0, -1, "Found too many triangles for simplification input"},
        {1, 0, "fail to retrieve all vertices for simplification input"},
        {0, 1, "fail to retrieve all triangles for simplification input"},
    };
    for (const kx::kxPointer<kx::kxNode>& node : {makeSheets(12, {4, 9}, 7), makeSoup(100)}) {
        // In the soup the cleared vertices 3 and 200 take triangles 1 and 66 with them, which
        // leaves 98 triangles and 294 vertices.
        const MaskedCounts counts = maskWithout(*node, {3, 200});
        for (const auto& o : offByOne) {
            SCOPED_TRACE(testing::Message()
                         << o.error << " of " << counts.vertices << " " << counts.triangles);
            // An offset of -1 converts to the greatest uint32_t, and the unsigned addition wraps
            // round to one less than the count.
            const uint32_t vertices = counts.vertices + uint32_t(o.vertices);
            const uint32_t triangles = counts.triangles + uint32_t(o.triangles);
            EXPECT_EQ(throughMeshPath(*node, counts.mask, 0, vertices, triangles, 100),
                      std::string("error: ") + o.error);
            EXPECT_EQ(throughPackedPath(packed, *node, counts.mask, 0, vertices, triangles, 100),
                      std::string("error: ") + o.error);
        }
    }
}

TEST(StatusFlags, BitsPropagateToEveryAncestor) {
    using Node = tq::server::instancegraph::InstanceTreeNode;
    Node nodes[4];  // root -> a -> b, root -> c (access restricted)
    Node& root = nodes[0];
    Node* a = &nodes[1];
    // A node holds the address of its first child and a count, so brothers must lie side by side
    // in memory. A single child such as b can be anywhere.
    root.children = a;  // a and c are contiguous
    root.childCount = 2;
    a->parent = &root;
    nodes[2].parent = &root;
    // The tag is what makes this leaf come out as access restricted below.
    nodes[2].tags = 1;
    nodes[2].geometryInstanceId = 2;
    Node b;
    b.parent = a;
    b.flags = tq::PISF_InstanciationErrorPartMissing;
    b.geometryInstanceId = 1;
    a->children = &b;
    a->childCount = 1;
    kx::kxProgressNotifierCancelSupportOnly cancel;
    ASSERT_TRUE(tq::propagateStatusFlags(&root, cancel));
    // The node with the missing part keeps its own bit. Its ancestors get the propagated bit
    // instead, so the place of the error can be told from the path to it.
    EXPECT_EQ(b.flags, tq::PISF_InstanciationErrorPartMissing);
    EXPECT_EQ(a->flags, tq::PISF_InstanciationErrorPropagated);
    EXPECT_EQ(nodes[2].flags, tq::PISF_AccessRestricted);
    EXPECT_EQ(root.flags, tq::PISF_InstanciationErrorPropagated | tq::PISF_ContainsAccessRestrictedSubParts);
    // Ids beyond the sets are not represented (the sets cover ids 0 and 1 only).
    ASSERT_TRUE(tq::markLowDefinitionRepresentation(&root, cancel, {false, true}, {false, false}));
    EXPECT_TRUE(b.flags & tq::PISF_RepresentedInStaticLD);
    EXPECT_FALSE(nodes[2].flags & (tq::PISF_RepresentedInStaticLD | tq::PISF_RepresentedInDynamicLD));
    // The same notifier served the calls above, so the false result comes from the cancel and not
    // from the tree.
    cancel.cancel();
    EXPECT_FALSE(tq::propagateStatusFlags(&root, cancel));
}

}  // namespace

// The whole stage over many cached source models: with several workers the jobs share their source
// models with the workers that ran out of jobs. Each model must come out once, as the one-worker run
// makes it, and every simplification must reach the merged statistics.
class StaticLowDefRun : public ::testing::Test {
protected:
    // The grid gives 144 triangles and 98 vertices per model: two sheets of 6 * 6 quads with 7 * 7
    // corners each. These counts go into the weights files and the model records, so they must
    // match what gridPlate builds.
    static constexpr int kGrid = 6;
    static constexpr uint32_t kTriangles = 4 * kGrid * kGrid;
    static constexpr uint32_t kVertices = 2 * (kGrid + 1) * (kGrid + 1);

    void SetUp() override {
        work = mTmp.path();
        // Build and cache folders are kept apart, because run clears the build folder at its end.
        parser.baseWorkingFolder = kx::kxDirUtils::JoinPath(work, "build");
        parser.generatorCacheFolder = kx::kxDirUtils::JoinPath(work, "cache");
        uint32_t existing = 0;
        zq::zqGeometryPoolManager::EnsureDataSubFolderExists(parser.generatorCacheFolder, existing, true);
    }
    void TearDown() override {
        if (!work.empty()) kx::kxDirUtils::ClearFolderUtf8(work, true, nullptr, nullptr);
    }

    struct Outcome {
        // Built from the result of one run in a form that does not depend on which worker finished
        // first, so two runs can be compared directly.
        bool built = false;
        std::vector<int> kept;
        std::map<std::string, std::string> models;  // child name: its meshes' names, vertices, indices
        uint64_t triangles = 0;
        uint64_t simplified = 0;  // "Simplify" samples
    };

    Outcome run(int workers, uint32_t models, int32_t budget) {
        parser.workerCount = int16_t(workers);
        parser.buildParameters.lowDefTriangleCount = budget;
        tq::server::GenerationUtils utils(parser);
        kx::MemoryAndCpuWatcher watcher;
        kx::kxVariant::kxVariantMapImpl statistics;
        tq::server::instancegraph::GenerationCache cache(watcher, statistics);
        tq::server::instancegraph::InstanceTreeNode root;
        cache.instanceTreeRoot = &root;
        // Indexed by geometry instance id, which starts at 1 here, so there is one more entry than
        // models and entry 0 stays 0.
        cache.geometrySourceModels.assign(models + 1, 0);
        for (uint32_t m = 0; m < models; ++m) {
            // The model's number is the first byte, so up to 256 models get distinct ids.
            const unsigned char key[2] = {uint8_t(m), 0x3C};
            const std::string id = kx::base64Encode(key, 2, kx::Base64CharSet::UrlSafeUnpadded);
            std::string data;
            {
                kx::kxIoDeviceByteContainer<std::string> sink(data);
                EXPECT_TRUE(
                    zq::GeometryDriverHelper::saveData(sink, *postprocesstest::gridPlate(kGrid, 2 * m)));
            }
            const std::string cachePath =
                tq::server::generatorCachePath(parser.generatorCacheFolder, id, ".brreb");
            // The file is written again for each model in each run, and it is closed at the end of
            // this statement, so afterCaching can delete or shorten it.
            std::ofstream(cachePath, std::ios::binary) << data;
            if (afterCaching) afterCaching(m, id, data, cachePath);
            std::vector<zq::SimplificationWeight> records;  // file order: the last applies first
            // Eight steps of 18 remove all 144 triangles. The weights run from -(m % 5) upwards,
            // so with 100 models 20 share the same list, and the many equal weights must be
            // settled alike for any number of workers.
            for (int s = 0; s < 8; ++s) records.push_back({float(s) - float(m % 5), 18});
            std::ofstream(kx::kxDirUtils::JoinPath(utils.getTempFolder(),
                                                   tq::server::sourceModelIdToHex(id) + ".weights"),
                          std::ios::binary)
                << postprocesstest::weightsFileBytes(kTriangles, kVertices, records);
            // The pool memory belongs to the cache and has the same form as elsewhere: length
            // byte, text, closing zero.
            uint8_t* pooled = cache.sourceModelIdPool.allocate(id.size() + 2);
            pooled[0] = uint8_t(id.size());
            std::copy(id.begin(), id.end(), pooled + 1);
            pooled[id.size() + 1] = 0;
            tq::server::instancegraph::tSourceModelInfo* model = cache.sourceModelPool.newElement();
            model->id = pooled;
            model->buildId = int32_t(m + 1);
            model->flags = 1 | 2;
            model->weightCount = uint32_t(records.size());
            model->indexCount = 3 * kTriangles;
            model->vertexCount = kVertices;
            model->highDefFileSize = model->highDefRawSize = uint32_t(data.size());
            model->geometryInstanceCount = 1;
            model->geometryInstances = cache.geometryInstancePool.allocate(1);
            // The instance id m + 1 and the entry of geometrySourceModels at that index must lead
            // to the same model, whose build id is also m + 1.
            model->geometryInstances[0].geometryInstanceId = m + 1;
            model->geometryInstances[0].transformationType = 0;
            cache.sourceModels.push_back(model);
            cache.geometrySourceModels[m + 1] = int32_t(m + 1);
        }
        Outcome outcome;
        kx::kxPointer<kx::kxNode> result;
        tq::server::PostProcessThreadResult jobs;
        outcome.built =
            tq::server::postProcessBuildStaticLD(cache, utils, 0, outcome.kept, result, statistics, jobs);
        // The samples are counted after the jobs of all workers were merged, so a worker whose
        // results got lost lowers this number.
        outcome.simplified = jobs.simplifyDurations.getCount();
        // Sorted, since the order of the kept models may depend on the workers.
        std::sort(outcome.kept.begin(), outcome.kept.end());
        // A null result makes no round, so a failed build gives an outcome without models.
        for (int c = 0; result && c < result->GetQuantity(); ++c) {
            const kx::kxNode* model = kx::DynamicCast<kx::kxNode>(result->GetChild(c));
            std::string bytes;
            for (int k = 0; model != nullptr && k < model->GetQuantity(); ++k) {
                const kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(model->GetChild(k));
                const kx::kxVertexBuffer* vertices = mesh->getVBuffer();
                const kx::kxIndexBuffer* indices = mesh->getIBuffer();
                bytes += mesh->GetName() + "|";
                bytes.append(reinterpret_cast<const char*>(vertices->GetData()),
                             size_t(vertices->GetVertexQuantity()) * size_t(vertices->GetVertexSize()));
                bytes.append(reinterpret_cast<const char*>(indices->GetData()),
                             4 * size_t(indices->GetIndexQuantity()));
                outcome.triangles += uint64_t(mesh->GetTriangleQuantity());
            }
            // A false second value means the name was already there, that is, two workers both put
            // out the same model.
            EXPECT_TRUE(outcome.models.emplace(model->GetName(), bytes).second)
                << "twice: " << model->GetName();
        }
        // This removes the weights files too, so the next run starts from its own.
        kx::kxDirUtils::ClearFolderUtf8(parser.baseWorkingFolder, true, nullptr, nullptr);
        return outcome;
    }

    kxtest::TempFolder mTmp{"kxstaticld"};
    std::string work;
    tq::server::BackendParametersParser parser;
    // Called with each model's number, id, stored bytes and cache file once that file is written.
    std::function<void(uint32_t, const std::string&, const std::string&, const std::string&)> afterCaching;
};

TEST_F(StaticLowDefRun, SharedJobsGiveEveryModelOnceAsOneWorkerDoes) {
    // 100 candidates make jobs of 33, 33, 33 and 1 source models.
    const uint32_t models = 100;
    // The 100 models start with 14400 triangles, so the sort has to take steps from many of them.
    // The budget is still large enough for each to stay in the result.
    const int32_t budget = 6000;
    const Outcome alone = run(1, models, budget);
    ASSERT_TRUE(alone.built);
    ASSERT_EQ(alone.models.size(), models);
    EXPECT_LE(alone.triangles, uint64_t(budget));
    // The lower bound catches a run that meets the budget by throwing away far too much.
    EXPECT_GT(alone.triangles, uint64_t(budget) / 2);
    EXPECT_EQ(alone.simplified, models);
    for (int workers : {2, 3, 8}) {
        SCOPED_TRACE(workers);
        // How the jobs are shared depends on timing, so each worker count is tried several times.
        for (int repeat = 0; repeat < 3; ++repeat) {
            const Outcome shared = run(workers, models, budget);
            ASSERT_TRUE(shared.built);
            EXPECT_EQ(shared.kept, alone.kept);
            EXPECT_EQ(shared.simplified, models);
            EXPECT_EQ(shared.triangles, alone.triangles);
            ASSERT_EQ(shared.models.size(), alone.models.size());
            // Compares names, vertices and indices of all models byte for byte, without printing
            // them on a mismatch.
            EXPECT_TRUE(shared.models == alone.models);
        }
    }
}

// Source models missing from the generator cache come in one request per job; one whose cached file is
// cut short is read when it is simplified, fails, and is asked for alone. Each comes out as from its
// cached file.
TEST_F(StaticLowDefRun, ModelsMissingOrCutShortInTheCacheComeFromTheDirectoryAlike) {
    const uint32_t models = 40;  // jobs of 33 and 7 source models
    const int32_t budget = 2400;
    // This run comes before afterCaching is set and before a directory is there, so its models all
    // come from whole cached files.
    const Outcome cached = run(1, models, budget);
    ASSERT_TRUE(cached.built);
    ASSERT_EQ(cached.models.size(), models);

    kxtest::TestPeer directory{"directory/directory_double.py"};
    ASSERT_TRUE(directory.isRunning()) << directory.startError();
    // The parser is set before the later runs, since each run makes its utils from it.
    parser.directoryUrl = kx::http::HttpUrl(directory.baseUrl() + "/directory");
    parser.geometryPoolId = "gp";
    uint32_t cutShort = 0;
    afterCaching = [&](uint32_t m, const std::string& id, const std::string& data, const std::string& path) {
        // Of the 40 models 14 keep their cached file, 13 lose it (m % 3 == 1) and 13 have it cut
        // to half (m % 3 == 2).
        if (m % 3 == 0) return;
        // The directory gets the same bytes that were cached, so a fetched model has to come out
        // identical.
        const std::string pool = directory.stateDir() + "/geometrypool/gp/sourcemodels/" + id;
        kx::kxDirUtils::MkpathUtf8(pool);
        std::ofstream(pool + "/sourcemodeldata.bin", std::ios::binary | std::ios::trunc) << data;
        std::ofstream(pool + "/meta.json", std::ios::trunc)
            << "{\"uncompressedsize\": " << data.size() << "}";
        if (m % 3 == 1) {
            kx::kxDirUtils::RemoveFileUtf8(path);
        } else {
            // The file still exists, so the model does not count as missing beforehand. The damage
            // shows when the file is read.
            std::ofstream(path, std::ios::binary | std::ios::trunc) << data.substr(0, data.size() / 2);
            ++cutShort;
        }
    };
    for (int workers : {1, 3}) {
        SCOPED_TRACE(workers);
        // The hook counts again in each run. The request log goes on growing instead, so the lines
        // before this run are skipped by their number.
        cutShort = 0;
        const size_t before = directory.requestLog().size();
        kxtest::LogCapture log;
        const Outcome fetched = run(workers, models, budget);
        ASSERT_TRUE(fetched.built);
        EXPECT_EQ(fetched.kept, cached.kept);
        EXPECT_EQ(fetched.simplified, models);
        EXPECT_TRUE(fetched.models == cached.models);
        size_t requests = 0;
        const std::vector<std::string> lines = directory.requestLog();
        for (size_t i = before; i < lines.size(); ++i)
            requests += lines[i].find("/sourcemodel?") != std::string::npos;
        // The jobs of 33 and 7 models both contain removed files and send one request each. The 13
        // shortened files add one each, which makes 15.
        EXPECT_EQ(requests, size_t(2 + cutShort));  // both jobs miss models
        size_t failedReads = 0;
        for (const std::string& line : log.lines())
            failedReads += line.rfind("CRITICAL:Fail to read file, fetch it from Directory ", 0) == 0;
        // Each shortened file must first be reported as a failed read. This shows that those
        // models were fetched for that reason and not together with the missing ones.
        EXPECT_EQ(failedReads, size_t(cutShort));
    }
}
