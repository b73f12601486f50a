// The per-record migration against the conversion: real files converted by the conversion's
// source-model builder with features, stored as 4.0 records without them ("xyz32" normals), come out
// of the migration with the feature metadata the conversion wrote, wherever neither cleaner changes
// the mesh. Records are compressed and decompressed with libbrotli itself.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "generator/psconverter/sourcemodel/MeshCleaner.h"
#include "generator/psconverter/sourcemodel/PsConverterOutsourcedBuilder.h"
#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxMeshDrivers/kxMeshManager.h"
#include "kxSceneGraph/kxFeatureMetadata.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "migration/from40to41/GeometryFeatureMigration.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/SourceModelPsMetadata.h"
#include "skimwaveCore/zqNormalFormat.h"

namespace {

using namespace tq::migration::ferrygate;
using kx::kxPointer;

// The test parameters are appended by plain concatenation, so the trailing slash has to stay. The
// files are read at run time; one that is absent ends its test at the load assertion.
const std::string kModels = "/usr/share/assimp/models/";

// One-shot compression: the buffer starts at the encoder's worst-case size, so running out of room
// cannot be the reason for a failure, and is cut down afterwards.
std::string brotli(const std::string& plain) {
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
    size_t size = out.size();
    // size goes in as the capacity of out and comes back as the number of bytes written, which the
    // resize below relies on.
    EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                      reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                      reinterpret_cast<uint8_t*>(&out[0])));
    out.resize(size);
    return out;
}

// Decodes as a stream because the plain size is not known beforehand. Truncated input leaves the
// loop with a request for more input and corrupt input with an error; both fail the expectation
// after the loop, and what was decoded until then is still returned.
std::string unbrotli(const std::vector<char>& packed) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    std::string out;
    size_t availableIn = packed.size();
    const uint8_t* in = reinterpret_cast<const uint8_t*>(packed.data());
    // This start value serves to enter the loop; the decoder overwrites it in the first pass.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        uint8_t block[65536];
        // The output block is offered afresh in each pass, while in and availableIn carry the read
        // position over from one pass to the next.
        size_t availableOut = sizeof block;
        uint8_t* next = block;
        result = BrotliDecoderDecompressStream(state, &availableIn, &in, &availableOut, &next, nullptr);
        // availableOut is now the unused rest of the block, so the difference is what this pass
        // wrote: 70000 plain bytes can arrive as 65536 and then 4464.
        out.append(reinterpret_cast<char*>(block), sizeof block - availableOut);
    }
    EXPECT_EQ(result, BROTLI_DECODER_RESULT_SUCCESS);
    BrotliDecoderDestroyInstance(state);
    return out;
}

// A function that returns a value cannot use the fatal assertions, so a failed load only marks the
// test as failed. The returned pointer needs a check of its own before use.
kxPointer<kx::kxNode> loadNode(const std::string& bytes) {
    kx::kxIoDeviceByteContainerReadOnly device(bytes.data(), bytes.size());
    kxPointer<kx::kxNode> node;
    std::string error;
    EXPECT_TRUE(zq::GeometryDriverHelper::loadData(device, node, nullptr, true, &error)) << error;
    return node;
}

// The pointers own nothing and hold only as long as the tree keeps its meshes. Their order
// matters: the test pairs the meshes of two trees by their index in this list.
std::vector<kx::kxTriMesh*> meshesOf(kx::kxSpatial* node) {
    std::vector<kx::kxTriMesh*> meshes;
    kx::kxMeshUtils::GetMeshes(meshes, node, false);
    return meshes;
}

// A null buffer reads as an empty list, so two absent buffers compare equal without a separate
// check.
std::vector<uint32_t> indicesOf(const kx::kxIndexBuffer* buffer) {
    if (buffer == nullptr) return {};
    return std::vector<uint32_t>(buffer->GetData(), buffer->GetData() + buffer->GetIndexQuantity());
}

// The sizes are compared first so that memcmp cannot read past the shorter buffer. The comparison
// is by bytes: 0.0 and -0.0 differ, and a NaN equals the same NaN. Both meshes must have a vertex
// buffer.
bool sameBuffers(const kx::kxTriMesh& a, const kx::kxTriMesh& b) {
    const kx::kxVertexBuffer* va = a.getVBuffer();
    const kx::kxVertexBuffer* vb = b.getVBuffer();
    return va->GetDataSize() == vb->GetDataSize() &&
           std::memcmp(va->GetData(), vb->GetData(), va->GetDataSize()) == 0 &&
           indicesOf(a.getIBuffer()) == indicesOf(b.getIBuffer());
}

// Whether the conversion's cleaning of a part left its face contour as the contour of the cleaned
// part: its cleaner (run on a copy) welded nothing, and each triangle it removed (a corner not finite,
// or two corners at one position) shares no vertex with a kept triangle.
bool contourSurvivesConversionCleaning(const kx::kxTriMesh& mesh) {
    const kx::kxVertexBuffer& vertices = *mesh.getVBuffer();
    const std::vector<uint32_t> indices = indicesOf(mesh.getIBuffer());
    // Equal positions are found by value, not by index, so a triangle that names one vertex twice
    // is caught as well as one with two coincident vertices. The twelve bytes are the three
    // floats, and therefore 0.0 and -0.0 count as two positions.
    auto degenerate = [&](size_t t) {
        for (int c = 0; c < 3; ++c) {
            const Wm4::Vector3<float>& p = vertices.Position3(int(indices[3 * t + size_t(c)]));
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return true;
        }
        // The corner pairs are 0-1, 1-2 and 2-0.
        for (int a = 0; a < 3; ++a) {
            const Wm4::Vector3<float>& p = vertices.Position3(int(indices[3 * t + size_t(a)]));
            const Wm4::Vector3<float>& q = vertices.Position3(int(indices[3 * t + size_t((a + 1) % 3)]));
            if (std::memcmp(&p[0], &q[0], 12) == 0) return true;
        }
        return false;
    };
    // One flag per vertex, filled completely before the second loop reads it: a removed triangle
    // may come before the kept triangle that shares a vertex with it.
    std::vector<uint8_t> usedByKept(size_t(vertices.GetVertexQuantity()), 0);
    uint32_t removed = 0;
    for (size_t t = 0; t < indices.size() / 3; ++t) {
        if (degenerate(t)) {
            ++removed;
            continue;
        }
        for (int c = 0; c < 3; ++c) usedByKept[indices[3 * t + size_t(c)]] = 1;
    }
    for (size_t t = 0; t < indices.size() / 3; ++t) {
        if (!degenerate(t)) continue;
        for (int c = 0; c < 3; ++c) {
            if (usedByKept[indices[3 * t + size_t(c)]] != 0) return false;
        }
    }
    // Vertices outside this count belong to removed triangles or to none, and the cleaner is
    // expected to drop exactly those.
    const uint32_t kept = uint32_t(std::count(usedByKept.begin(), usedByKept.end(), 1));
    // The cleaner changes the mesh it gets, and the original still has to go through the
    // conversion, so both buffers are duplicated.
    kxPointer<kx::kxTriMesh> copy(new kx::kxTriMesh(vertices.duplicate(), mesh.getIBuffer()->duplicate()));
    zq::MeshCleaner cleaner;
    uint32_t triangles = 0, removedVertices = 0;
    int32_t segments = 0;
    bool emptied = false;
    // Exact counts rule out any other change. With 100 vertices of which 97 are used by kept
    // triangles, 3 removed vertices are expected; a weld would make it 4. A triangle dropped for
    // another reason, such as a duplicate, would push triangles above removed.
    return cleaner.cleanupMesh(*copy, triangles, removedVertices, segments, emptied) && !emptied &&
           triangles == removed && removedVertices == uint32_t(vertices.GetVertexQuantity()) - kept;
}

class FeaturesAgainstTheConversion : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { kx::initializeKxMeshDrivers(); }
    void TearDown() override { kx::terminateKxMeshDrivers(); }
};

TEST_P(FeaturesAgainstTheConversion, MigratedFeaturesEqualTheConversions) {
    const std::string path = kModels + GetParam();
    // The text after the last dot, "stl" or "glb" for the values below, selects the driver.
    std::string extension = path.substr(path.find_last_of('.') + 1);
    kx::LoadMeshOptions loadOptions;
    loadOptions.generateMissingNormals = true;
    kx::kxCoreMeshDriver* driver = kx::kxMeshManager::chooseLoadDriver(extension, loadOptions);
    ASSERT_NE(driver, nullptr);
    std::vector<kxPointer<kx::kxObject>> objects;
    ASSERT_TRUE(driver->loadMeshes(objects, path, nullptr, loadOptions));
    ASSERT_EQ(objects.size(), 1u);
    // The cast yields null for an object that is no spatial, which the next assertion catches.
    kxPointer<kx::kxSpatial> scene(kx::DynamicCast<kx::kxSpatial>(objects[0].get()));
    ASSERT_TRUE(scene);

    // The conversion computes each part's face contour before its cleaner runs and merges the parts
    // into one geometry per material (taking their buffers): what the cleaning does to each part.
    std::vector<bool> partKept;
    // This has to run before the builder, which takes the buffers of the parts. Entry k is later
    // matched with entry k of the source-model metadata, so the mesh order must be kept.
    for (kx::kxTriMesh* mesh : meshesOf(scene.get()))
        partKept.push_back(contourSurvivesConversionCleaning(*mesh));

    // Voxel steps of about a twentieth of the model's size.
    float low = 1e30f, high = -1e30f;
    // One range serves the three axes together: x from 0 to 10 and z from -30 to 0 give low -30
    // and high 10, hence a step of 2.
    for (kx::kxTriMesh* mesh : meshesOf(scene.get())) {
        for (int i = 0; i < mesh->getVBuffer()->GetVertexQuantity(); ++i) {
            for (int c = 0; c < 3; ++c) {
                low = std::min(low, mesh->getVBuffer()->Position3(i)[c]);
                high = std::max(high, mesh->getVBuffer()->Position3(i)[c]);
            }
        }
    }
    zq::GeometrySettings settings;
    settings.maxobjsize = 1.0e9f;
    settings.maxvoxelcount = 20000000;
    // The lower bound keeps the step positive for a model without extent, and also for one without
    // vertices, where high - low is negative.
    settings.visibilityvoxelizationstep = settings.dynamiclowdefvoxelizationstep =
        std::max(1e-3f, (high - low) / 20.0f);
    // Declared before the builder, so the folder is removed after the builder is gone.
    const kxtest::TempFolder outputs("kxbuilder");
    // The float normals written here have to agree with the "xyz32" format given to the migration
    // functor below.
    zq::PsConverterOutsourcedBuilder builder(outputs.path(), false, zq::NormalFloat, 0, nullptr, true,
                                             nullptr, 1.0e9f);
    std::string hd;
    std::vector<uint8_t> blob;
    kx::kxIoDeviceByteContainer<std::string> hdDevice(hd);
    kx::kxIoDeviceByteContainer<std::vector<uint8_t>> blobDevice(blob);
    std::string error;
    kx::kxVariant::kxVariantMapImpl statistics;
    ASSERT_EQ(builder.processAndGenerateFiles("AQ", scene, settings, hdDevice, blobDevice, error, statistics),
              0u)
        << error;

    // The same bytes are loaded twice, so that stripping the second tree leaves the expected
    // features in this one.
    const kxPointer<kx::kxNode> converted = loadNode(hd);
    ASSERT_TRUE(converted);
    // The 4.0 record: the same node without features, plain scene object file, brotli 9.
    const kxPointer<kx::kxNode> stored = loadNode(hd);
    // Without this the comparison could pass on features that were merely carried through the
    // migration.
    for (kx::kxTriMesh* mesh : meshesOf(stored.get())) mesh->clearMetadata<kx::kxFeatureMetadata>();
    std::string plain;
    kx::kxIoDeviceByteContainer<std::string> plainDevice(plain);
    ASSERT_TRUE(zq::GeometryDriverHelper::saveData(plainDevice, *stored));
    const std::string packed = brotli(plain);

    FeatureMigrationCounters counters;
    GeometryMigrationFunctor functor(zq::NormalFormatFromString("xyz32"), &counters);
    GeometryRecordHeader header;
    header.key = kx::kxByteArrayLowFootprint(std::string_view("\x01", 1));
    // The functor works in place: data holds the compressed record before the call and the
    // migrated, again compressed one after it.
    std::vector<char> data(packed.begin(), packed.end());
    uint32_t rawSize = 0;
    ASSERT_TRUE(functor.migrateGeometry(header, data, rawSize, nullptr));
    const std::string migratedBytes = unbrotli(data);
    EXPECT_EQ(rawSize, migratedBytes.size());
    const kxPointer<kx::kxNode> migrated = loadNode(migratedBytes);
    ASSERT_TRUE(migrated);

    // A geometry is comparable when the cleaning left the contour of each of its parts.
    const zq::SourceModelPsMetadata* ps = converted->getMetadata<zq::SourceModelPsMetadata>();
    ASSERT_NE(ps, nullptr);
    ASSERT_EQ(ps->getEntries().size(), partKept.size());
    std::vector<bool> geometryKept(size_t(converted->GetQuantity()), true);
    // Several parts can share a geometry, and one lost contour rules out the whole geometry. Parts
    // 0, 1 and 2 with child positions 0, 0 and 1, where part 1 is lost, leave geometry 0 out and
    // geometry 1 in.
    for (size_t k = 0; k < partKept.size(); ++k) {
        const uint32_t geometry = ps->getEntries()[k].location.childPos;
        ASSERT_LT(geometry, geometryKept.size());
        if (!partKept[k]) geometryKept[geometry] = false;
    }

    // The index i below stands for a mesh in both lists and for a child position in geometryKept.
    // That holds as long as the children of the node are the meshes themselves, in traversal
    // order.
    const std::vector<kx::kxTriMesh*> before = meshesOf(converted.get());
    const std::vector<kx::kxTriMesh*> after = meshesOf(migrated.get());
    ASSERT_EQ(before.size(), after.size());
    EXPECT_EQ(counters.total, uint32_t(before.size()));
    size_t compared = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        // The migration's cleaner keeps the mesh: the same buffers come out.
        if (!geometryKept[i] || !sameBuffers(*before[i], *after[i])) continue;
        ++compared;
        const kx::kxFeatureMetadata* expected = before[i]->getMetadata<kx::kxFeatureMetadata>();
        const kx::kxFeatureMetadata* got = after[i]->getMetadata<kx::kxFeatureMetadata>();
        ASSERT_EQ(expected != nullptr, got != nullptr) << GetParam() << " mesh " << i;
        // No features on either side is agreement too, and has already been counted as compared.
        if (expected == nullptr) continue;
        EXPECT_EQ(indicesOf(got->getSegmentIBuffer().get()), indicesOf(expected->getSegmentIBuffer().get()))
            << GetParam() << " mesh " << i;
        EXPECT_EQ(indicesOf(got->getPrimitiveOffsetIBuffer().get()),
                  indicesOf(expected->getPrimitiveOffsetIBuffer().get()))
            << GetParam() << " mesh " << i;
        EXPECT_EQ(got->getLineCount(), expected->getLineCount()) << GetParam() << " mesh " << i;
        EXPECT_EQ(got->getArcCount(), expected->getArcCount()) << GetParam() << " mesh " << i;
        EXPECT_EQ(got->getEdgeData(), expected->getEdgeData()) << GetParam() << " mesh " << i;
    }
    // Without this the test would pass even if every mesh had been skipped above.
    EXPECT_GT(compared, 0u) << GetParam();
    std::printf("%s: %zu of %zu meshes compared\n", GetParam(), compared, before.size());
}

INSTANTIATE_TEST_SUITE_P(RealFiles, FeaturesAgainstTheConversion,
                         ::testing::Values("STL/Spider_binary.stl",
                                           "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb"));

}  // namespace
