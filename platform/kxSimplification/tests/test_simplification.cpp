/*
 * Builds small wavy grids in memory and checks the simplifier on them at two levels. The lower
 * level turns one mesh into index lists for given triangle targets, optionally records the removal
 * steps, and builds meshes from those lists. The upper level takes a scene tree and ratios, shares
 * one triangle budget between the meshes and changes them in place. Expected numbers follow from
 * the grid size: n gives 2n² triangles, 6n² indices and (n + 1)² vertices. Refused and cancelled
 * calls are tested by their return codes and, for scenes, by the mesh staying as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <list>
#include <numeric>
#include <thread>

#include "kxSceneGraph/kxFileStreamMeshDriver.h"
#include "kxSceneGraph/kxInstanceCounterMetadata.h"
#include "kxSimplification/MultiPassSimplification.h"
#include "kxSimplification/SingleMeshSimplification.h"
#include "kxSystem/kxIoDeviceFileStream.h"

namespace {

// A wavy n x n grid of quads (2 n² triangles) with normals, on 32-bit indices.
kx::kxPointer<kx::kxTriMesh> makeGrid(int n) {
    // Vertices are stored row by row, so (x, y) sits at y * (n + 1) + x. The normals all point
    // along +z and do not follow the wave, so only the positions vary in shape.
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetNormalChannels(3);
    kx::kxPointer<kx::kxVertexBuffer> vertices = new kx::kxVertexBuffer(layout, (n + 1) * (n + 1));
    for (int y = 0; y <= n; ++y) {
        for (int x = 0; x <= n; ++x) {
            const int i = y * (n + 1) + x;
            vertices->Position3(i) =
                Wm4::Vector3<float>(float(x), float(y), 0.3f * std::sin(0.7f * x + 0.4f * y));
            vertices->Normal3(i) = Wm4::Vector3<float>(0.0f, 0.0f, 1.0f);
        }
    }
    kx::kxPointer<kx::kxIndexBuffer> indices = new kx::kxIndexBuffer(6 * n * n);
    uint32_t* out = indices->GetData();
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // a and b are neighbours in one row, c and d the ones above them in the next. For n =
            // 2 the first quad has a = 0, b = 1, c = 3, d = 4 and gives triangles 0 1 4 and 0 4 3,
            // which share the diagonal a-d and wind the same way.
            const uint32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            const uint32_t quad[6] = {a, b, d, a, d, c};
            out = std::copy(quad, quad + 6, out);
        }
    }
    return new kx::kxTriMesh(vertices.get(), indices.get());
}

class CancelNow : public kx::kxProgressNotifierBase {
public:
    // Cancelling in the constructor means the request is already pending when the simplifier first
    // looks, so the tests depend on no timing.
    CancelNow() { cancel(); }
};

TEST(SingleMeshSimplification, TargetsAreReachedAndNeverExceeded) {
    kx::kxPointer<kx::kxTriMesh> grid = makeGrid(20);  // 800 triangles
    // The targets cover each case: above the mesh's 800 triangles, equal to it, below it, and
    // zero. The lists come back in this order, so the checks below address them by position.
    const std::vector<uint32_t> targets = {10000, 800, 400, 37, 1, 0};
    MultiPassSimplification::kxSimplificationOutput output(0);
    ASSERT_EQ(SingleMeshSimplification::SimplifyMesh(*grid, targets, &output, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(output.indexLists.size(), targets.size());
    EXPECT_EQ(output.indexLists[0].size(), 2400u);
    EXPECT_EQ(output.indexLists[1].size(), 2400u);
    // A target is an upper bound in triangles, while a list counts indices: target 37 allows at
    // most 111 of them, in whole triples.
    for (size_t t = 2; t < targets.size(); ++t) {
        EXPECT_LE(output.indexLists[t].size(), size_t(targets[t]) * 3) << "target " << targets[t];
        EXPECT_EQ(output.indexLists[t].size() % 3, 0u);
    }
    // The bound above would also accept an empty list, so a target of 400 must leave something.
    EXPECT_GT(output.indexLists[2].size(), 0u);
    EXPECT_TRUE(output.indexLists[5].empty());

    std::vector<kx::kxPointer<kx::kxTriMesh>> meshes;
    ASSERT_TRUE(SingleMeshSimplification::BuildMeshesFromMeshData(*grid, output, meshes));
    ASSERT_EQ(meshes.size(), targets.size());
    // A list that keeps all triangles keeps all 21 x 21 = 441 vertices. A reduced one gets a
    // smaller vertex buffer with the same layout, so its indices have to be renumbered. An empty
    // list yields a null entry, which keeps meshes aligned with targets.
    EXPECT_EQ(meshes[0]->GetTriangleQuantity(), 800);
    EXPECT_EQ(meshes[0]->getVBuffer()->GetVertexQuantity(), 441);
    EXPECT_LT(meshes[2]->getVBuffer()->GetVertexQuantity(), 441);
    EXPECT_EQ(meshes[2]->getVBuffer()->GetAttributes(), grid->getVBuffer()->GetAttributes());
    EXPECT_EQ(meshes[5].get(), nullptr);
    // Every index of a built mesh lies within its own vertices.
    for (size_t t = 0; t + 1 < meshes.size(); ++t) {
        // The loop ends before the last entry, which is the null mesh of target 0.
        const kx::kxIndexBuffer* indices = meshes[t]->getIBuffer();
        for (int i = 0; i < indices->GetIndexQuantity(); ++i) {
            ASSERT_LT(int(indices->GetData()[i]), meshes[t]->getVBuffer()->GetVertexQuantity());
        }
    }
}

TEST(SingleMeshSimplification, StepsRemoveEveryTriangleWithWeightsNeverIncreasing) {
    kx::kxPointer<kx::kxTriMesh> grid = makeGrid(16);  // 512 triangles
    std::list<SingleMeshSimplification::tSimplificationStep> steps;
    kx::kxPointer<kx::kxVertexBuffer> weights =
        MultiPassSimplification::CreateDefaultWeights(MultiPassSimplification::NormalsOnly());
    // With no targets and no output, the call only fills the step list, and it runs until no
    // triangle is left.
    ASSERT_EQ(SingleMeshSimplification::SimplifyMesh(*grid, {}, nullptr, &steps, weights.get(), nullptr), 0);
    ASSERT_GE(steps.size(), 2u);
    uint64_t removed = 0;
    // Starting from zero also requires the first weight to be zero or negative; later ones may
    // repeat or fall. The second value of a step is the number of triangles it removes, so the sum
    // must be the whole mesh.
    float previous = 0.0f;
    for (const auto& step : steps) {
        EXPECT_GT(step.second, 0u);
        EXPECT_LE(step.first, previous);
        previous = step.first;
        removed += step.second;
    }
    EXPECT_EQ(removed, 512u);
}

TEST(SingleMeshSimplification, RefusesInvalidMeshesAndStopsWhenCancelled) {
    kx::kxPointer<kx::kxTriMesh> grid = makeGrid(2);
    // Valid indices are 0 to 8, so 9 is the first one out of range. Slot 4 belongs to the first
    // quad's second triangle.
    grid->getIBuffer()->GetData()[4] = 9;  // the grid has 9 vertices
    MultiPassSimplification::kxSimplificationOutput output(0);
    EXPECT_EQ(SingleMeshSimplification::SimplifyMesh(*grid, {1}, &output, nullptr, nullptr, nullptr),
              SingleMeshSimplification::SimplificationInvalidMesh);
    kx::kxTriMesh noBuffers(nullptr, nullptr);
    EXPECT_EQ(SingleMeshSimplification::SimplifyMesh(noBuffers, {1}, &output, nullptr, nullptr, nullptr),
              SingleMeshSimplification::SimplificationInvalidMesh);

    kx::kxPointer<kx::kxTriMesh> valid = makeGrid(4);
    CancelNow cancel;
    EXPECT_EQ(SingleMeshSimplification::SimplifyMesh(*valid, {4}, &output, nullptr, nullptr, &cancel),
              SingleMeshSimplification::SimplificationCancelled);

    // A hand-written list replaces the simplifier's: 99 is beyond the 25 vertices of the 4 x 4
    // grid. The build must fail as a whole and leave no mesh behind.
    output.indexLists = {{0, 1, 99}};
    std::vector<kx::kxPointer<kx::kxTriMesh>> meshes;
    EXPECT_FALSE(SingleMeshSimplification::BuildMeshesFromMeshData(*valid, output, meshes));
    EXPECT_TRUE(meshes.empty());
}

// The weights are a buffer of a single vertex in the mesh's own layout, one float per channel: 3
// position + 3 normal + 1 fog = 7 values, all 1. A layout without channels gives a null pointer.
TEST(MultiPassSimplification, DefaultWeightsFollowTheLayout) {
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetNormalChannels(3);
    layout.SetFogChannels(1);
    kx::kxPointer<kx::kxVertexBuffer> weights = MultiPassSimplification::CreateDefaultWeights(layout);
    ASSERT_TRUE(weights);
    EXPECT_EQ(weights->GetVertexQuantity(), 1);
    EXPECT_EQ(weights->GetAttributes(), layout);
    const float* values = reinterpret_cast<const float*>(weights->GetData());
    for (int i = 0; i < 7; ++i) EXPECT_EQ(values[i], 1.0f);
    EXPECT_FALSE(MultiPassSimplification::CreateDefaultWeights(kx::kxAttributes()));
    EXPECT_EQ(MultiPassSimplification::CreateDefaultWeights(MultiPassSimplification::NormalsAndTCoords())
                  ->GetAttributes()
                  .GetTCoordChannels(0),
              2);
}

}  // namespace

// The simplifier's arrays come from memory a thread keeps between calls, sized by the calls before:
// a call on a fresh thread, again on the same mesh, after a larger mesh and after a smaller one (part
// of the arrays then from the allocator) gives the same lists and steps, also with two threads
// simplifying at once.
TEST(SingleMeshSimplification, ResultsDoNotDependOnTheMemoryKeptFromEarlierCalls) {
    struct Result {
        std::vector<std::vector<uint32_t>> lists;
        std::list<SingleMeshSimplification::tSimplificationStep> steps;
        // The comparison is exact, including the float weights: the same input must give identical
        // results, not merely close ones.
        bool operator==(const Result& other) const { return lists == other.lists && steps == other.steps; }
    };
    // The lambda returns a value, so it uses EXPECT_EQ; ASSERT_EQ expands to a plain return and
    // would not compile here. Even the largest target, 900, is below both meshes' triangle counts
    // (1152 and 7200), so every list needs real work.
    const auto simplify = [](const kx::kxTriMesh& mesh) {
        MultiPassSimplification::kxSimplificationOutput output(0);
        Result result;
        EXPECT_EQ(SingleMeshSimplification::SimplifyMesh(mesh, {900, 150, 3}, &output, &result.steps, nullptr,
                                                         nullptr),
                  0);
        result.lists = output.indexLists;
        return result;
    };
    kx::kxPointer<kx::kxTriMesh> small = makeGrid(24), large = makeGrid(60);
    Result smallFresh, largeFresh;
    // Each reference result comes from a new thread, which has no memory kept from earlier calls.
    // Joining at once makes the result complete before it is read.
    std::thread([&]() { smallFresh = simplify(*small); }).join();
    std::thread([&]() { largeFresh = simplify(*large); }).join();
    ASSERT_FALSE(smallFresh.lists[1].empty());
    ASSERT_FALSE(largeFresh.steps.empty());
    std::thread([&]() {
        EXPECT_TRUE(simplify(*small) == smallFresh);
        EXPECT_TRUE(simplify(*small) == smallFresh);
        EXPECT_TRUE(simplify(*large) == largeFresh);
        EXPECT_TRUE(simplify(*small) == smallFresh);
        EXPECT_TRUE(simplify(*large) == largeFresh);
    }).join();
    // This thread only reads the meshes and reference results it captured by reference. It must be
    // joined before they go out of scope.
    std::thread other([&]() {
        for (int round = 0; round < 4; ++round) EXPECT_TRUE(simplify(*large) == largeFresh);
    });
    for (int round = 0; round < 4; ++round) EXPECT_TRUE(simplify(*small) == smallFresh);
    other.join();
}

namespace {

// Two equal grids under one root, the first used `uses` times; the third a 16-bit copy of a grid.
struct Scene {
    kx::kxPointer<kx::kxNode> root = new kx::kxNode();
    // The same mesh objects as in the tree, in creation order, so a test can inspect them after
    // the scene was simplified.
    std::vector<kx::kxPointer<kx::kxTriMesh>> meshes;
};

Scene twoGrids(int64_t uses, bool narrowThird) {
    Scene scene;
    for (int i = 0; i < (narrowThird ? 3 : 2); ++i) {
        kx::kxPointer<kx::kxTriMesh> grid = makeGrid(30);  // 1800 triangles
        if (i == 2) {
            const kx::kxIndexBuffer& wide = *grid->getIBuffer();
            // The 961 vertices of a 30 x 30 grid fit in 16-bit indices. The new buffer is assigned
            // only after the copy, because wide refers to the buffer the grid still holds.
            kx::kxPointer<kx::kxIndexBuffer> narrow =
                new kx::kxIndexBuffer(wide.GetIndexQuantity(), kx::kxIndexBuffer::IBT_16BIT);
            for (int k = 0; k < wide.GetIndexQuantity(); ++k)
                static_cast<uint16_t*>(narrow->GetRawData())[k] = uint16_t(wide.GetData()[k]);
            grid->IBuffer = narrow;
        }
        grid->SetName("grid" + std::to_string(i));
        kx::kxPointer<kx::kxNode> holder = new kx::kxNode();
        // The count is attached to the node above the mesh, not to the mesh itself.
        holder->setMetadata(new kx::kxInstanceCounterMetadata(i == 0 ? uses : 1));
        holder->AttachChild(grid.get());
        scene.root->AttachChild(holder.get());
        scene.meshes.push_back(grid);
    }
    return scene;
}

}  // namespace

TEST(MultiPassSimplification, InstanceCountsShareTheBudgetAndTheTotalMeetsTheRatio) {
    // mkdtemp writes the final name into this array, so it has to be writable.
    char pattern[] = "/tmp/kxsimplifXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    size_t firstWeighted = 0;
    // The weighted pass must come first: it stores firstWeighted, which the plain pass compares
    // against. Each pass builds its own scene, since simplifying changes the meshes.
    for (const bool weighted : {true, false}) {
        SCOPED_TRACE(weighted ? "weighted" : "plain");
        Scene scene = twoGrids(100, true);
        MultiPassSimplification::tSimplificationAttributes attributes =
            MultiPassSimplification::CreateDefaultSimplificationAttributes();
        attributes.workingFolder = folder;
        attributes.bufferFilePath = folder + "/simplif.reb";
        attributes.threadCount = 2;
        if (weighted) attributes.optionFlags |= MultiPassSimplification::WeightByInstances;
        ASSERT_EQ(MultiPassSimplification::simplifyMeshes(scene.root.get(), {0.3f}, attributes, true), 0);
        std::vector<size_t> kept;
        for (const auto& mesh : scene.meshes)
            kept.push_back(size_t(mesh->getIBuffer()->GetIndexQuantity() / 3));
        const size_t total = kept[0] + kept[1] + kept[2];
        EXPECT_LE(total, 1620u);  // floor(0.3 x 5400)
        // The total may fall short of the budget by at most 108 triangles, 2% of 5400, so it lies
        // between 1512 and 1620.
        EXPECT_GE(total, 1620u - 108u);
        // Used 100 times against once: the first keeps more, and more than without the weights.
        if (weighted) {
            EXPECT_GT(kept[0], kept[1]);
            EXPECT_GT(kept[0], 2 * kept[1]);
            firstWeighted = kept[0];
        } else {
            EXPECT_LT(kept[0], firstWeighted);
        }
        // The 16-bit mesh was simplified too, now on 32-bit indices.
        EXPECT_LT(kept[2], 1800u);
        EXPECT_EQ(scene.meshes[2]->getIBuffer()->GetIndexType(), kx::kxIndexBuffer::IBT_32BIT);
        // The report, and the simplified meshes in the buffer file.
        std::ifstream report(folder + "/meshes.csv");
        std::string line;
        std::getline(report, line);
        // The report has no header line. Its fields are name, triangles before, instance count and
        // triangles kept. Without the weighting flag the count reads 1, although the scene still
        // says 100. Both passes use one folder, so the second must start the report anew.
        EXPECT_EQ(line, "grid0,1800," + std::string(weighted ? "100" : "1") + "," + std::to_string(kept[0]));
        kx::kxIoDeviceFileStream buffer(attributes.bufferFilePath, kx::kxIoDevice::Read, false);
        kx::kxFileStreamMeshDriver reader;
        std::vector<kx::kxPointer<kx::kxObject>> objects;
        kx::kxImageCatalog images;
        ASSERT_TRUE(reader.loadMeshes(objects, buffer, nullptr, kx::LoadMeshOptions(), images));
        ASSERT_EQ(objects.size(), 1u);
    }
    std::system(("rm -rf '" + folder + "'").c_str());
}

TEST(MultiPassSimplification, RatiosAboveOneKeepEverythingAndInvalidOnesAreRefused) {
    for (const float ratio : {1.0f, 2.5f}) {
        Scene scene = twoGrids(1, false);
        ASSERT_EQ(MultiPassSimplification::simplifyMeshes(
                      scene.root.get(), {ratio},
                      MultiPassSimplification::CreateDefaultSimplificationAttributes(), true),
                  0);
        EXPECT_EQ(scene.meshes[0]->getIBuffer()->GetIndexQuantity(), 5400);
    }
    Scene scene = twoGrids(1, false);
    const auto attributes = MultiPassSimplification::CreateDefaultSimplificationAttributes();
    // NaN needs its own case because every ordered comparison with it is false, so a plain "ratio
    // <= 0" test would let it through.
    for (const float ratio : {0.0f, -1.0f, NAN}) {
        EXPECT_EQ(MultiPassSimplification::simplifyMeshes(scene.root.get(), {ratio}, attributes, true),
                  MultiPassSimplification::SimplifyMeshesInvalidArguments);
    }
    EXPECT_EQ(MultiPassSimplification::simplifyMeshes(scene.root.get(), {0.5f}, attributes, false),
              MultiPassSimplification::SimplifyMeshesInvalidArguments);
    EXPECT_EQ(MultiPassSimplification::simplifyMeshes(nullptr, {0.5f}, attributes, true),
              MultiPassSimplification::SimplifyMeshesInvalidArguments);
    // The scene is shared by all refused calls above, so this one check shows that none of them
    // touched the mesh: 1800 triangles are still 5400 indices.
    EXPECT_EQ(scene.meshes[0]->getIBuffer()->GetIndexQuantity(), 5400);
    // Cancelled: nothing changes.
    CancelNow cancelled;
    auto withNotifier = attributes;
    withNotifier.progress = &cancelled;
    EXPECT_EQ(MultiPassSimplification::simplifyMeshes(scene.root.get(), {0.5f}, withNotifier, true),
              MultiPassSimplification::SimplifyMeshesCancelled);
    EXPECT_EQ(scene.meshes[0]->getIBuffer()->GetIndexQuantity(), 5400);
}
