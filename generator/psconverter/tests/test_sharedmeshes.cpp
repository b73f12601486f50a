// Meshes used more than once: one source model each, one link per use, and as many stored triangles
// as the file has, checked against Assimp's own reading of the files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

#include "base/kxIoDeviceByteContainer.h"
#include "generator/psconverter/records/JobPayloads.h"
#include "generator/psconverter/sourcemodel/StructureFileLoading.h"
#include "generator/psconverter/worker/StructureFileConverterWorker.h"
#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxMeshFixtures.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "skimwaveCore/GeometryDriverHelper.h"

namespace {

using namespace tq::server::structure;
using kx::testsupport::AssimpFacts;

// The tests need these models installed on the machine; the other inputs are written by the
// fixture.
const std::string kModels = "/usr/share/assimp/models/";

// One use of a part with geometry: the part and the link transformations from the root down to it.
struct PartUse {
    const PsPartDefinition* part;
    // Ordered from the root downwards, and empty for the root itself. The pointers lead into the
    // childLinks of the part map, so the map must outlive the uses and stay unchanged.
    std::vector<const kx::kxGenericTransformation<float>*> links;
};

// The uses of parts with geometry, depth first from the root in link order.
bool geometryUses(const PsPartMap& parts, const std::string& rootId, std::vector<PartUse>& uses) {
    // An explicit stack replaces recursion. No part is marked as visited: a part linked five times
    // has to come out five times, each time with its own link path. The links must therefore form
    // no cycle.
    std::vector<PartUse> pending;
    auto root = parts.find(rootId);
    if (root == parts.end()) return false;
    pending.push_back({&root->second, {}});
    while (!pending.empty()) {
        // Taken as a copy, because the pop destroys the entry and the pushes below may move the
        // vector's storage.
        const PartUse current = pending.back();
        pending.pop_back();
        if (!current.part->sourceModelId.empty()) uses.push_back(current);
        // The stack returns the last entry first, so the links are pushed backwards. With links A
        // and B, B is pushed before A; A is popped next and its whole subtree is finished before B
        // comes up.
        for (auto link = current.part->childLinks.rbegin(); link != current.part->childLinks.rend(); ++link) {
            auto child = parts.find(link->ref);
            // A link to an unknown part ends the walk, and uses then holds just what was found so
            // far.
            if (child == parts.end()) return false;
            PartUse next{&child->second, current.links};
            next.links.push_back(&link->transformation);
            pending.push_back(next);
        }
    }
    return true;
}

// Starts the mesh drivers and the core for each test and prepares a job plus four input files, two
// written into the temporary folder and two taken from the installed models. The tests adjust the
// job further before using it.
class SharedMeshes : public ::testing::Test {
protected:
    void SetUp() override {
        kx::initializeKxMeshDrivers();
        kx::initializeCoreTechno("", true, true);
        mTemp = mTmp.path();
        job.tempFolder = mTemp;
        job.inputUnit = ipc::UnitM;
        job.outputUnit = ipc::UnitM;  // placements as in the file
        job.fixInvalidXFormsMode = ipc::FixXFormsNever;
        job.geometryLevel = GeometryLevelGeometry;
        ipc::readGeometrySettingsDefault(job.geometrySettings);
        std::string error;
        files = {mTemp + "/five.gltf", mTemp + "/shared.dae",
                 kModels + "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb",
                 kModels + "Collada/teapot_instancenodes.DAE"};
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a
        // half-written file.
        ASSERT_TRUE(kx::testsupport::writeInstancedGltf(files[0], error)) << error;
        ASSERT_TRUE(kx::testsupport::writeSharedCollada(files[1], error)) << error;
    }
    void TearDown() override {
        // Shut down in the reverse order of SetUp.
        kx::terminateCoreTechno();
        kx::terminateKxMeshDrivers();
    }

    kxtest::TempFolder mTmp{"kxshared"};
    std::string mTemp;
    ipc::Job job;
    std::vector<std::string> files;
};

TEST_F(SharedMeshes, OneSourceModelPerMeshAndOneLinkPerUsePlacedAsInTheFile) {
    // The origin shows the translation alone, the second point adds the first matrix column, and
    // the third mixes all three columns, so a swapped or mirrored axis shows up.
    const Wm4::Vector3<float> probes[] = {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.3f, -0.7f, 1.1f}};
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        AssimpFacts facts;
        std::string error;
        ASSERT_TRUE(kx::testsupport::readAssimpFacts(file, facts, error)) << error;
        // Without a mesh used more than once, the counts below would agree even if nothing were
        // shared.
        EXPECT_GT(facts.sharedMeshes, 0u);

        job.file = file;
        std::string rootId;
        PsPartMap parts;
        SourceModelMap models;
        std::list<std::string> warnings, errors;
        Wm4::Box3<float> aabb;
        uint32_t inputUnit = 0;
        kx::kxVariant::kxVariantMapImpl timings;
        kx::kxCtMeshDriver::TesselationParameters tessellation;
        ASSERT_TRUE(loadStructureFile(job, "0123456789abcdef0123456789abcdef", rootId, parts, models,
                                      warnings, errors, aabb, inputUnit, timings, tessellation, nullptr,
                                      nullptr, nullptr))
            << (errors.empty() ? "" : errors.front());

        // Each mesh once: one object per source model, the file's distinct triangles in all.
        std::map<unsigned, size_t> usesOf;
        // The keys are the distinct meshes in use. A mesh used five times is one key with count 5,
        // and so must give one source model, not five.
        for (const kx::testsupport::AssimpMeshUse& use : facts.uses) ++usesOf[use.mesh];
        EXPECT_EQ(models.size(), usesOf.size());
        size_t stored = 0;
        for (const auto& model : models) {
            EXPECT_EQ(model.second.objects.size(), 1u) << model.first;
            for (const auto& object : model.second.objects) {
                stored += kx::testsupport::trianglesOf(kx::DynamicCast<kx::kxSpatial>(object.get()));
            }
        }
        EXPECT_EQ(stored, facts.distinctTriangles);

        // One link path per use, placed as Assimp places the node; the uses of one mesh name one part.
        std::vector<PartUse> uses;
        ASSERT_TRUE(geometryUses(parts, rootId, uses));
        // Fatal on a mismatch, because the loop below reads both lists with the same index. It
        // also relies on both being in the same depth-first order.
        ASSERT_EQ(uses.size(), facts.uses.size());
        std::map<unsigned, const PsPartDefinition*> partOf;
        for (size_t i = 0; i < uses.size(); ++i) {
            SCOPED_TRACE(facts.uses[i].node);
            // A reference into the map: the first use of a mesh finds null and records its part,
            // and each later use must then name that same part object.
            const PsPartDefinition*& part = partOf[facts.uses[i].mesh];
            if (part == nullptr) part = uses[i].part;
            EXPECT_EQ(uses[i].part, part);
            for (const Wm4::Vector3<float>& probe : probes) {
                Wm4::Vector3<float> got = probe;
                // The links run from the root down, so the innermost transformation is applied
                // first. For links A, B the point becomes A(B(p)).
                for (auto link = uses[i].links.rbegin(); link != uses[i].links.rend(); ++link) {
                    got = (*link)->ApplyForward(got, true);
                }
                for (int row = 0; row < 3; ++row) {
                    // The placement is stored row by row with four numbers each: row 1 starts at
                    // index 4, and its fourth number, index 7, is the y translation.
                    const double* m = facts.uses[i].placement + 4 * row;
                    const double want = m[0] * probe[0] + m[1] * probe[1] + m[2] * probe[2] + m[3];
                    // The tolerance grows with the coordinate: 0.0001 around 0, but 0.01 around
                    // 99, since float results lose absolute precision as they grow.
                    EXPECT_NEAR(got[row], want, 1e-4 * (1.0 + std::fabs(want)));
                }
            }
        }
        EXPECT_EQ(partOf.size(), usesOf.size());
    }
}

TEST_F(SharedMeshes, StoredTrianglesOfAConversionAreTheFilesOwn) {
    job.inputUnit = job.outputUnit = ipc::UnitMm;
    // 256 << 20 is 268,435,456 bytes. The loop below reads the models from hdData, so they have to
    // come back inside the result and not as files.
    job.jobResultBufferSize = 256 << 20;
    job.workerMaxThreadLimit = 2;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        AssimpFacts facts;
        std::string error;
        ASSERT_TRUE(kx::testsupport::readAssimpFacts(file, facts, error)) << error;
        job.uniqueId = "shared";
        job.file = file;
        job.convResult = mTemp + "/result.json";
        // The worker runs in this process: the job is encoded, handed straight to processJob, and
        // the answer decoded, so the payload format is exercised as well.
        StructureFileConverterWorker worker("no channel", 2);
        std::vector<char> payload, out;
        ASSERT_TRUE(ipc::encodeJob(job, payload));
        worker.processJob(payload, out);
        ConversionJobResult result;
        ASSERT_TRUE(ipc::decodeResult(out, result));
        ASSERT_TRUE(result.success) << result.convinfo;
        // Stored triangles, and those the mesh cleaner dropped (12 bytes each).
        size_t stored = 0, cleaned = 0;
        for (const SourceModelResult& model : result.sourceModels) {
            ASSERT_TRUE(model.succeeded()) << model.error;
            ASSERT_FALSE(model.hdData.empty());
            kx::kxIoDeviceByteContainerReadOnly device(model.hdData.data(), model.hdData.size());
            kx::kxPointer<kx::kxNode> loaded;
            ASSERT_TRUE(zq::GeometryDriverHelper::loadData(device, loaded, nullptr, true, &error)) << error;
            stored += kx::testsupport::trianglesOf(loaded);
            // The statistic may be absent, which counts as nothing removed. Otherwise its bytes
            // are divided by 12, three 4-byte indices per triangle: 1200 bytes are 100 triangles.
            auto removed = model.statistics.find("mesh clean up - indices (B)");
            if (removed != model.statistics.end()) cleaned += size_t(removed->second.toInteger() / 12);
        }
        // Triangles dropped by the cleaner are added back, so a degenerate triangle in a file does
        // not fail the test, while a mesh stored once per use would.
        EXPECT_EQ(stored + cleaned, facts.distinctTriangles)
            << stored << " stored, " << cleaned << " cleaned";
    }
}

}  // namespace
