// Steps 4 to 7 on a two-source-model table served by the proxy double's pool route: the temporary
// stream file read back by the stream driver, per-definition geometry files counted by a Python
// reader of binary STL, simplification against the triangle counts, and the refused cases.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "jobrenderer/geomexport/DataSessionRequests.h"
#include "jobrenderer/geomexport/ExportTmpMetadata.h"
#include "jobrenderer/geomexport/GeometrySteps.h"
#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxMeshFixtures.h"
#include "kxSceneGraph/kxFileStreamMeshDriver.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxXRefNode.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "kxTestPeer.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/SourceModelPsMetadata.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "skimwaveCore/zqMirror.h"
#include "skimwaveCore/zqNormalFormatConversion.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kx::kxPointer;

// A wavy strip of `triangles` triangles over a grid of positions (so that simplification can work
// and its collapses cost something).
kx::kxTriMesh* strip(int triangles) {
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetNormalChannels(3);
    // Vertices stand in pairs, one pair per column, and two triangles fill the gap between two
    // columns. For 4 triangles that makes 3 columns and 6 vertices. The count must be even: with 5
    // there would still be 3 columns, but the last triangle would name vertex 6, one past the end.
    const int columns = triangles / 2 + 1;
    auto* vertices = new kx::kxVertexBuffer(layout, 2 * columns);
    for (int c = 0; c < columns; ++c) {
        for (int r = 0; r < 2; ++r) {
            vertices->Position3(2 * c + r) =
                Wm4::Vector3<float>(float(c), float(r), 0.3f * std::sin(1.3f * float(c) + 2.0f * float(r)));
            // The normals ignore the wave and point straight up; they serve as stored data, not as
            // the true direction of the surface.
            vertices->Normal3(2 * c + r) = Wm4::Vector3<float>(0, 0, 1);
        }
    }
    auto* indices = new kx::kxIndexBuffer(3 * triangles, kx::kxIndexBuffer::IBT_32BIT);
    for (int t = 0; t < triangles; ++t) {
        // Triangles 2c and 2c + 1 share the quad between columns c and c + 1. For t = 3, c is 1
        // and the corners are 3, 4 and 5. Both index orders run the same way round, so
        // neighbouring triangles face the same side.
        const uint32_t c = uint32_t(t / 2);
        const uint32_t tri[2][3] = {{2 * c, 2 * c + 2, 2 * c + 1}, {2 * c + 1, 2 * c + 2, 2 * c + 3}};
        for (int k = 0; k < 3; ++k) indices->GetData()[3 * t + k] = tri[t % 2][k];
    }
    return new kx::kxTriMesh(vertices, indices);
}

// Serialises a node with one strip under it. With withPs the metadata names two index ranges,
// given as start and count, by which retrieval later cuts the single mesh into two named ones;
// without it the model stays one mesh.
Bytes sourceModelBytes(int triangles, bool withPs) {
    kxPointer<kx::kxNode> root(new kx::kxNode());
    root->SetName("converted");
    root->AttachChild(strip(triangles));
    if (withPs) {
        kxPointer<zq::SourceModelPsMetadata> ps(new zq::SourceModelPsMetadata());
        zq::SourceModelPsMetadata::Entry head;
        head.name = "head";
        // Ranges count indices, three to a triangle: head takes the first 6, or 2 triangles, and
        // rest starts at 6 with what is left. For 40 triangles that is 120 - 6 = 114 indices, or
        // 38 triangles, so the two cover the mesh without gap or overlap.
        head.location.ranges.push_back({0, 6});
        zq::SourceModelPsMetadata::Entry rest;
        rest.name = "rest";
        rest.location.ranges.push_back({6, uint32_t(3 * triangles - 6)});
        ps->editEntries() = {head, rest};
        root->setMetadata(ps.get());
    }
    Bytes bytes;
    kx::kxIoDeviceByteContainer<Bytes> device(bytes);
    std::string error;
    // EXPECT and not ASSERT, because the fatal form returns without a value and does not compile
    // in a function that returns bytes. After a failure the caller still gets whatever was
    // written.
    EXPECT_TRUE(zq::GeometryDriverHelper::saveData(device, *root, &error)) << error;
    return bytes;
}

// Two meshes named after materials 0 and 1 of their source model (and a third of material 5 when
// asked), normals (0.6, 0, 0.8) stored in normal format `format`.
Bytes coloredModelBytes(uint32_t format, bool outOfRange) {
    // The number between the # signs is a position in the source model's material list, not a
    // material id. The rest is the name the mesh should keep once the prefix has been used:
    // #1#blue becomes blue, with the second material.
    kxPointer<kx::kxNode> root(new kx::kxNode());
    for (const char* name : {"#0#red", "#1#blue", "#5#beyond"}) {
        if (!outOfRange && std::string(name) == "#5#beyond") continue;
        kxPointer<kx::kxTriMesh> mesh(strip(4));
        // The vector has length 1, since 0.36 + 0.64 = 1, and its components differ, so a swapped
        // or dropped one shows after the round trip. It is written in floats first because the
        // conversion below starts from NormalFloat.
        for (int v = 0; v < mesh->getVBuffer()->GetVertexQuantity(); ++v)
            mesh->getVBuffer()->Normal3(v) = Wm4::Vector3<float>(0.6f, 0.0f, 0.8f);
        kxPointer<kx::kxVertexBuffer> stored;
        EXPECT_TRUE(
            zq::normalformat::ConvertPositionAndNormal(mesh->getVBuffer(), zq::NormalFloat, format, stored));
        // The mesh must take the converted buffer before it is saved; otherwise the bytes would
        // hold float normals whatever format was asked for.
        mesh->VBuffer = stored;
        mesh->SetName(name);
        root->AttachChild(mesh.get());
    }
    Bytes bytes;
    kx::kxIoDeviceByteContainer<Bytes> device(bytes);
    std::string error;
    EXPECT_TRUE(zq::GeometryDriverHelper::saveData(device, *root, &error)) << error;
    return bytes;
}

// Encodes a key the way the proxy double's folders are named: base64 with - and _ in place of +
// and /, and without padding. Shell tools keep the result independent of the program's own
// encoder. Twelve bytes of 0x31 give MTExMTExMTExMTEx.
std::string base64Url(const Bytes& key) {
    std::string octal;
    for (uint8_t b : key) {
        char text[8];
        // Three octal digits per byte, so that 0x31 becomes \061. Raw bytes such as a quote or a
        // percent sign would be taken as syntax by the shell or by printf. The text needs 4
        // characters and a terminator, which fit in the 8.
        std::snprintf(text, sizeof text, "\\%03o", b);
        octal += text;
    }
    return kxtest::shellOutput("printf '" + octal + "' | base64 -w0 | tr '+/' '-_' | tr -d '=\\n'");
}

// Answers a step's questions about its surroundings from two plain folders. folder and tmp must be
// set before a step runs, because paths are built from them at the time of the call. Progress and
// cancellation share one notifier, so a cancel set there is what cancelled() reports.
class Host : public geomexport::GeometryStepHost {
public:
    kx::kxProgressNotifierInterface& progress() override { return notifier; }
    std::string logPrefix() const override { return "[job j1] "; }
    bool cancelled() const override { return notifier.shouldCancel(); }
    bool resultFileFolder(std::string& out) override {
        out = folder;
        return true;
    }
    bool resultFileDevice(std::shared_ptr<kx::kxIoDeviceRandomAccess>& device,
                          const std::string& name) override {
        device = std::make_shared<kx::kxIoDeviceFileStream>(folder + "/" + name, kx::kxIoDevice::Write, true);
        return true;
    }
    bool tmpWorkingFolder(std::string& out) override {
        out = tmp;
        return true;
    }
    uint32_t maxCpu() const override { return 2; }
    kx::kxProgressNotifierBase notifier;
    std::string folder, tmp;
};

// One proxy serves the whole suite, while the temporary folder, cache and table are new for each
// test. Because the proxy outlives a test, bytes served for an id stay in its state folder until
// another serve replaces them, so a test that needs special bytes has to serve them itself.
class GeometrySteps : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kx::initializeKxMeshDrivers();
        proxy = new kxtest::TestPeer("proxy/proxy_double.py");
    }
    static void TearDownTestSuite() {
        delete proxy;
        proxy = nullptr;
        kx::terminateKxMeshDrivers();
    }

    void SetUp() override {
        ASSERT_TRUE(proxy->isRunning()) << proxy->startError();
        root = mTmp.path();
        kxtest::shellOutput("mkdir -p '" + root + "/cache' '" + root + "/result' '" + root + "/tmp'");
        // The index in this vector is the source model id. Slot 0 keeps an empty key, ids 1 to 6
        // get twelve equal bytes, 0x31 to 0x36, and 7 is the first id without a slot. serve() and
        // the material database build the same keys by the same rule, so a change here must be
        // made there too.
        std::vector<kx::kxByteArrayLowFootprint> keys(kSourceModels);
        for (int id = 1; id < kSourceModels; ++id) {
            const Bytes key(12, uint8_t(0x30 + id));
            keys[id] = kx::kxByteArrayLowFootprint(key.data(), uint32_t(key.size()));
            // Model 1 has 40 triangles and its source form, model 2 has 10 and no source form; the
            // expected counts below rest on these numbers. Ids 3 to 6 have a key, but get bytes
            // only when a test serves them.
            if (id < 3) serve(id, sourceModelBytes(id == 1 ? 40 : 10, id == 1));
        }
        infos = std::make_unique<zq::SourceModelInfoCache>(keys);
        cache = std::make_unique<zqLoader::GeometricDataCache>(root + "/cache", 1 << 20, 1 << 20, false);
        ASSERT_TRUE(cache->setDMUInfosUtf8("prj", *infos));
        host.folder = root + "/result";
        host.tmp = root + "/tmp";
        // env takes plain pointers to these members, so they have to live as long as a step uses
        // them. Both stream files go to tmp, apart from the result folder, whose content the tests
        // list.
        env.host = &host;
        env.stats = &stats;
        env.connectionPool = &connections;
        env.sessionUrl = kx::http::HttpUrl(proxy->baseUrl() + "/proxy");
        env.geometricDataCache = cache.get();
        env.geometryPoolId = "gp";
        env.tempStreamPath = root + "/tmp/temp.reb";
        env.simplificationStreamPath = root + "/tmp/simplif.reb";
        // Two definitions under the same name, L12, so that their file names clash and the second
        // needs a suffix.
        parts[1] = {new kx::kxInstanceDefId(), "L12", true};
        parts[2] = {new kx::kxInstanceDefId(), "L12", true};
    }
    // Drops the cache while infos and the temporary folder it was given still exist.
    void TearDown() override { cache.reset(); }

    // The pool's bytes of source model id (below kSourceModels).
    void serve(int id, const Bytes& data) {
        const std::string folder =
            proxy->stateDir() + "/geometrypool/gp/sourcemodels/" + base64Url(Bytes(12, uint8_t(0x30 + id)));
        kxtest::shellOutput("mkdir -p '" + folder + "'");
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // the proxy is asked for it. Opening it also empties an older file, so serving an id twice
        // leaves just the new bytes.
        std::ofstream(folder + "/sourcemodeldata.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }

    // A geometry leaf of part (1 or 2) showing source model id.
    kxPointer<kx::kxNode> leaf(uint32_t part, int id, const std::string& name, bool reference = true) {
        // A reference node can name an external file, which attaching needs when there is a
        // product structure; a plain node gets the geometry as a child instead.
        kxPointer<kx::kxNode> node(reference ? new kx::kxXRefNode() : new kx::kxNode());
        node->SetName(name);
        kxPointer<tq::solvers::ExportTmpMetadata> exported(new tq::solvers::ExportTmpMetadata());
        // A pointer into parts, not a copy, so the entry must stay in the map for as long as the
        // leaf is used.
        exported->partEntry = &parts[part];
        exported->sourceModelId = id;
        node->setMetadata(exported.get());
        kxPointer<kx::kxInstanceMetaData> instance(new kx::kxInstanceMetaData());
        instance->setDefinition(parts[part].definition.get());
        node->setMetadata(instance.get());
        // Creates the table row on first use. The length of this list is the number of instances
        // of the source model.
        table[id].instances.push_back(node);
        return node;
    }

    static constexpr int kSourceModels = 7;  // ids 1 to 6 known to the cache
    static kxtest::TestPeer* proxy;
    kxtest::TempFolder mTmp{"kxgeomsteps"};
    std::string root;
    Host host;
    tq::TaskwellWorker::SolvingStats stats;
    kx::http::HttpConnectionPool connections;
    std::unique_ptr<zq::SourceModelInfoCache> infos;
    std::unique_ptr<zqLoader::GeometricDataCache> cache;
    geomexport::GeometryStepEnvironment env;
    geomexport::ExportPartMap parts;
    geomexport::SourceModelTable table;
};

kxtest::TestPeer* GeometrySteps::proxy = nullptr;

// Adds up the triangles of the meshes below a node, so a model cut in two counts the same as
// before the cut: 2 + 38 gives 40.
uint64_t triangles(kx::kxSpatial* node) {
    std::vector<kx::kxTriMesh*> meshes;
    kx::kxMeshUtils::GetMeshes(meshes, node, false);
    uint64_t count = 0;
    for (auto* mesh : meshes) count += uint64_t(mesh->GetTriangleQuantity());
    return count;
}

// Runs the steps in the order of an export: fetch, simplify, write. Simplification changes the
// geometry held in the table, so the stream file is read back before it, and the counts taken
// after it are the ones the STL files must match.
TEST_F(GeometrySteps, RetrieveSimplifyAttachFiles) {
    leaf(1, 1, "a");
    leaf(1, 1, "b");
    leaf(2, 2, "c");
    geomexport::ExportOutputRecord output;
    output.threeDFormat = "stl";
    output.psFormat = "json";
    output.psIsJson = true;
    output.simplification = 0.5f;
    geomexport::ExportGeometryStreamer streamer(env);
    ASSERT_TRUE(streamer.retrieve3dData(table, output));
    // Source model 1 carried its source form: two meshes of 2 and 38 triangles.
    ASSERT_EQ(table[1].geometry->GetQuantity(), 2);
    EXPECT_EQ(table[1].geometry->GetChild(0)->GetName(), "head");
    EXPECT_EQ(triangles(table[1].geometry->GetChild(1)), 38u);
    EXPECT_EQ(stats.distinctSourceModelUsed, 2u);
    EXPECT_EQ(stats.distinctSourceModelTriangles, 40u);
    // The stream file holds both, one after the other.
    {
        kx::kxIoDeviceFileStream file(env.tempStreamPath, kx::kxIoDevice::Read, false);
        kx::kxFileStreamMeshDriver reader;
        std::vector<kxPointer<kx::kxObject>> objects;
        kx::kxImageCatalog images;
        ASSERT_TRUE(reader.loadMeshes(objects, file, nullptr, kx::LoadMeshOptions(), images))
            << reader.getLastError();
        ASSERT_EQ(objects.size(), 2u);
        // The second object has the 10 triangles of model 2, so the file follows the order of the
        // ids and holds the full geometry.
        EXPECT_EQ(triangles(kx::DynamicCast<kx::kxSpatial>(objects[1].get())), 10u);
    }

    ASSERT_TRUE(geomexport::simplifyGeometry(env, table, output));
    // Half of the 50 triangles together, within 2% below.
    const uint64_t first = triangles(table[1].geometry.get());
    const uint64_t second = triangles(table[2].geometry.get());
    // 40 + 10 = 50 triangles at ratio 0.5 give a target of 25. Two percent less is 24.5, rounded
    // down to 24 for the lower bound.
    EXPECT_LE(first + second, 25u);
    EXPECT_GE(first + second, 24u);
    EXPECT_GT(second, 0u);

    ASSERT_TRUE(streamer.attachGeomToPs(table, output, "out", "res"));
    // One file per source model and definition: a and b share L12.stl, c gets L12__1.stl.
    EXPECT_EQ(static_cast<kx::kxXRefNode*>(table[1].instances.front().get())->getXRef(), "L12.stl");
    EXPECT_EQ(static_cast<kx::kxXRefNode*>(table[1].instances.back().get())->getXRef(), "L12.stl");
    EXPECT_EQ(static_cast<kx::kxXRefNode*>(table[2].instances.front().get())->getXRef(), "L12__1.stl");
    // A binary STL has an 80-byte header, a little-endian 32-bit triangle count and 50 bytes per
    // triangle, so 20 triangles make 84 + 1000 = 1084 bytes. Listing the whole folder also shows
    // that no third file was written. The dot sorts before the underscore, which puts L12.stl
    // first.
    const std::string counts = kxtest::shellOutput(
        "cd '" + root +
        "/result/out/res' && python3 -c \"import struct,sys\n"
        "for n in sorted(__import__('os').listdir('.')):\n"
        "    d = open(n,'rb').read(); print(n, struct.unpack_from('<I', d, 80)[0], len(d) == 84 + 50 * "
        "struct.unpack_from('<I', d, 80)[0])\"");
    EXPECT_EQ(counts,
              "L12.stl " + std::to_string(first) + " True\nL12__1.stl " + std::to_string(second) + " True\n");
    EXPECT_EQ(stats.distinctGeometryInstanceUsed, 3u);
    // Model 1 hangs under two leaves and counts twice, with its triangles after simplification.
    EXPECT_EQ(stats.geometryInstanceTriangles, 2 * first + second);
    // The product-structure mode leaves no copies under the leaves.
    EXPECT_EQ(table[1].instances.front()->GetQuantity(), 0);

    // A second task: the same retriever, now from the cache's memory.
    geomexport::SourceModelTable again;
    // The new table has just model 2 and no geometry yet; the swap moves the old rows into again.
    // The retriever sits in env, so its counters go on from the first call: counter 0 still stands
    // at the 2 models of that call, and counter 2 shows the one repeated lookup.
    again[2].instances.push_back(table[2].instances.front());
    table.swap(again);
    ASSERT_TRUE(streamer.retrieve3dData(table, output));
    uint64_t c[6];
    env.geometryRetriever->getStatistics(c[0], c[1], c[2], c[3], c[4], c[5]);
    EXPECT_EQ(c[0], 2u);
    EXPECT_EQ(c[2], 1u);
}

// With psFormat left empty, attaching hangs a copy of the geometry under the leaves and writes no
// files. The leaves can therefore be plain nodes.
TEST_F(GeometrySteps, CopiesUnderTheLeavesWithoutProductStructure) {
    leaf(1, 2, "a", false);
    leaf(1, 2, "b", false);
    geomexport::ExportOutputRecord output;
    output.threeDFormat = "glb";
    geomexport::ExportGeometryStreamer streamer(env);
    ASSERT_TRUE(streamer.retrieve3dData(table, output));
    ASSERT_TRUE(streamer.attachGeomToPs(table, output, "out", "res"));
    for (const auto& node : table[2].instances) {
        ASSERT_EQ(node->GetQuantity(), 1);
        auto* copy = kx::DynamicCast<kx::kxNode>(node->GetChild(0));
        ASSERT_NE(copy, nullptr);
        // The nodes have to be copied because a node has one parent and two leaves show this
        // model. The vertex buffers have no such limit and stay shared.
        EXPECT_NE(copy, table[2].geometry.get());
        // The copy shares the buffers and takes names and instance metadata.
        auto* mesh = kx::DynamicCast<kx::kxTriMesh>(copy->GetChild(0));
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->getVBuffer(),
                  kx::DynamicCast<kx::kxTriMesh>(table[2].geometry->GetChild(0))->getVBuffer());
        EXPECT_FALSE(mesh->GetName().empty());
        EXPECT_NE(mesh->getMetadata<kx::kxInstanceMetaData>(), nullptr);
    }
    // Attaching has written nothing to the result folder; the file comes from the explicit save
    // below.
    EXPECT_EQ(kxtest::shellOutput("ls '" + root + "/result' | wc -l"), "0\n");
    // The whole tree in one file, read back by Assimp's command-line tool.
    kxPointer<kx::kxNode> top(new kx::kxNode());
    top->SetName("top");
    for (const auto& node : table[2].instances) top->AttachChild(node.get());
    ASSERT_TRUE(geomexport::saveGeometryFile(env, kxPointer<kx::kxObject>(top.get()), "all.glb", "", "glb",
                                             kx::SaveMeshOptions(), true));
    // Two leaves of 10 triangles show 20, yet the file has 10 faces: the shared mesh is stored
    // once and used twice. tr squeezes the padding of the tool's output so that the text compares
    // exactly.
    EXPECT_EQ(kxtest::shellOutput("assimp info '" + root +
                                  "/result/all.glb' 2>/dev/null | grep -E '^Faces:' | tr -s ' '"),
              "Faces: 10\n");
}

// The cases share one env, table and log, and later ones start from the state earlier ones leave,
// so their order matters. The checks read the last log line, so a refused step must log nothing
// after its own message.
TEST_F(GeometrySteps, RefusedCases) {
    kxtest::LogCapture log;
    geomexport::ExportOutputRecord output;
    output.threeDFormat = "stl";
    output.psFormat = "json";
    geomexport::ExportGeometryStreamer streamer(env);
    // No 3D format: nothing happens, no retriever.
    geomexport::ExportOutputRecord none;
    // Having no 3D format counts as success, not as an error. The null retriever also shows that
    // building the streamer does not create one.
    EXPECT_TRUE(streamer.retrieve3dData(table, none));
    EXPECT_EQ(env.geometryRetriever, nullptr);
    // A plain node where a reference is expected.
    leaf(1, 2, "plain", false);
    // Fetching does not depend on the kind of leaf and succeeds. The psFormat set above then makes
    // attaching look for a reference node.
    ASSERT_TRUE(streamer.retrieve3dData(table, output));
    EXPECT_FALSE(streamer.attachGeomToPs(table, output, "out", "res"));
    EXPECT_EQ(log.lines().back(), "CRITICAL:[job j1] Expected an XRef Node...");
    // An unknown source model.
    table.clear();
    table[7].instances.push_back(new kx::kxNode());
    EXPECT_FALSE(streamer.retrieve3dData(table, output));
    EXPECT_EQ(log.lines().back(),
              "CRITICAL:[job j1] Network error: failed to retrieve geometry for sourcemodel 7");
    // No driver for JT.
    kxPointer<kx::kxNode> empty(new kx::kxNode());
    EXPECT_FALSE(geomexport::saveGeometryFile(env, kxPointer<kx::kxObject>(empty.get()), "x.jt", "", "jt",
                                              kx::SaveMeshOptions(), true));
    EXPECT_EQ(log.lines().back(), "CRITICAL:[job j1] No mesh driver found for extension jt");
    // A temporary file that cannot be opened.
    env.tempStreamPath = root + "/missing/temp.reb";
    // The table still asks for the unknown model 7, but the message is about the file: the stream
    // is opened before geometry is fetched.
    EXPECT_FALSE(streamer.retrieve3dData(table, output));
    EXPECT_EQ(log.lines().back(),
              "CRITICAL:[job j1] Failed to open temporary file '" + env.tempStreamPath + "'");
}

}  // namespace

namespace {

// A build whose source models 3 to 6 have the materials 11 (red) and 12 (half-transparent blue).
bool colouredDatabase(const std::string& folder, zq::zqGeometricDbCache& db) {
    // The tables are filled in memory, written to folder and loaded back into db, so the tests go
    // through the real files. Loading is skipped when writing fails.
    zq::zqGeometricDbTables tables;
    const std::pair<uint32_t, Wm4::ColorRGB> colours[] = {{11, Wm4::ColorRGB(1.0f, 0.0f, 0.0f)},
                                                          {12, Wm4::ColorRGB(0.0f, 0.0f, 0.5f)}};
    for (const auto& [id, colour] : colours) {
        kxPointer<kx::kxMaterialState> material(new kx::kxMaterialState(colour));
        if (id == 12) material->Alpha = 0.5f;
        std::vector<uint8_t> record;
        zq::zqMirror::Material2Db(material.get(), record);
        tables.materials.push_back({id, std::string(record.begin(), record.end())});
    }
    for (uint32_t model = 3; model <= 6; ++model) {
        tables.sourceModels.push_back({model, std::string(12, char(0x30 + model)), 12, 6});
        // The order of this list gives the mesh prefixes their meaning: #0# picks material 11 and
        // #1# picks 12, while #5# finds no entry.
        tables.sourceModelsMaterials.push_back({model, {11, 12}});
        zq::zqGeometricDbTables::Geometry geometry;
        geometry.geomId = model;
        geometry.sourceModelBuildId = model;
        tables.geometries.push_back(geometry);
    }
    std::string error;
    return zq::zqGeometricDbCache::writeGeometricDbFiles(tables, folder, ".bin", error) &&
           db.loadGeometricDbCache(folder);
}

}  // namespace

TEST_F(GeometrySteps, SourceMaterialsAndEveryNormalFormatOfThePool) {
    kxtest::shellOutput("mkdir -p '" + root + "/db'");
    zq::zqGeometricDbCache db;
    ASSERT_TRUE(colouredDatabase(root + "/db", db)) << db.getLastError();
    env.geometricDb = &db;
    for (const uint32_t format : {zq::NormalFloat, zq::NormalShort, zq::NormalByte, zq::NormalOctahedral}) {
        SCOPED_TRACE(zq::NormalFormatToString(format));
        // Each format gets a model of its own, so bytes cached for one are not reused for the
        // next. The format numbers must lie within 0 to 3, since ids 3 to 6 are the ones with both
        // a key and materials.
        const int id = int(3 + format);
        serve(id, coloredModelBytes(format, false));
        table.clear();
        // The retriever stays in env from one task to the next, so it is dropped here to have a
        // new one made with the normal format set below.
        env.geometryRetriever.reset();
        env.normalFormat = zq::NormalFormat(format);
        leaf(1, id, "a", false);
        geomexport::ExportOutputRecord output;
        output.threeDFormat = "glb";
        geomexport::ExportGeometryStreamer streamer(env);
        ASSERT_TRUE(streamer.retrieve3dData(table, output));
        // Each mesh keeps its own material, named without its prefix; normals as stored, in floats.
        ASSERT_EQ(table[id].geometry->GetQuantity(), 2);
        for (int m = 0; m < 2; ++m) {
            const auto* mesh = kx::DynamicCast<kx::kxTriMesh>(table[id].geometry->GetChild(m));
            ASSERT_NE(mesh, nullptr);
            EXPECT_EQ(mesh->GetName(), m == 0 ? "red" : "blue");
            ASSERT_NE(mesh->getMaterialState(), nullptr);
            // Blue is still the 0.5 of the database at this point; the linear value appears in the
            // written file.
            EXPECT_EQ(mesh->getMaterialState()->Diffuse.B(), m == 0 ? 0.0f : 0.5f);
            ASSERT_EQ(mesh->getVBuffer()->GetAttributes().GetNormalChannels(), 3);
            const Wm4::Vector3<float> n = mesh->getVBuffer()->Normal3(0);
            // The tolerance leaves room for the coarse formats: in steps of 1/127, 0.6 becomes
            // 76/127 = 0.598.
            EXPECT_NEAR(n[0], 0.6f, 0.01f);
            EXPECT_NEAR(n[2], 0.8f, 0.01f);
        }
        // The leaf has no child until attaching puts the copy under it, so saving it earlier would
        // write no mesh.
        ASSERT_TRUE(streamer.attachGeomToPs(table, output, "", ""));
        ASSERT_TRUE(geomexport::saveGeometryFile(env,
                                                 kxPointer<kx::kxObject>(table[id].instances.front().get()),
                                                 "c.glb", "", "glb", kx::SaveMeshOptions(), false));
        // Assimp's reading: unit normals, the materials' base colours (linear: sRGB 0.5 is 0.214).
        kx::testsupport::AssimpFacts facts;
        std::string error;
        ASSERT_TRUE(kx::testsupport::readAssimpFacts(root + "/result/c.glb", facts, error)) << error;
        ASSERT_EQ(facts.uses.size(), 2u);
        for (const auto& use : facts.uses) {
            // A normal rounded to (76, 0, 102) / 127 is about 1.0016 long, so this tight bound
            // holds only if normals are brought to unit length on the way to the file.
            EXPECT_NEAR(use.normalLength[0], 1.0, 1e-6);
            EXPECT_NEAR(use.normalLength[1], 1.0, 1e-6);
            ASSERT_TRUE(use.hasBaseColour);
            // The colour itself tells which material this is, so the order of the uses does not
            // matter.
            const bool red = use.baseColour[0] > 0.5;
            EXPECT_NEAR(use.baseColour[0], red ? 1.0 : 0.0, 1e-6);
            // ((0.5 + 0.055) / 1.055) ^ 2.4 = 0.21404114. Alpha is not a colour and stays at 0.5.
            EXPECT_NEAR(use.baseColour[2], red ? 0.0 : 0.21404114, 1e-5);
            EXPECT_NEAR(use.baseColour[3], red ? 1.0 : 0.5, 1e-6);
        }
    }
}

TEST_F(GeometrySteps, MaterialIndexBeyondTheTableAndUnknownNormalFormatFailTheStep) {
    kxtest::LogCapture log;
    kxtest::shellOutput("mkdir -p '" + root + "/db'");
    zq::zqGeometricDbCache db;
    ASSERT_TRUE(colouredDatabase(root + "/db", db)) << db.getLastError();
    env.geometricDb = &db;
    geomexport::ExportOutputRecord output;
    output.threeDFormat = "glb";
    // Model 3 lists two materials, so 0 and 1 are valid and the third mesh, with 5, is not. That
    // one mesh fails the whole step although the other two have their materials.
    serve(3, coloredModelBytes(zq::NormalFloat, true));
    leaf(1, 3, "a", false);
    {
        geomexport::ExportGeometryStreamer streamer(env);
        EXPECT_FALSE(streamer.retrieve3dData(table, output));
        EXPECT_EQ(
            log.lines().back(),
            "CRITICAL:[job j1] Material index 5 of mesh '#5#beyond' is beyond the 2 materials of source "
            "model 3");
    }
    // A build whose normal format the export does not know: the stored normals cannot be read.
    env.geometryRetriever.reset();
    // Set after the old retriever is dropped and before the next fetch, so that the new one works
    // with this format.
    env.normalFormat = zq::NormalFormatInvalid;
    geomexport::ExportGeometryStreamer streamer(env);
    EXPECT_FALSE(streamer.retrieve3dData(table, output));
    // The cause is logged by a deeper layer, without the job prefix, and the step adds its general
    // message after it, hence the last two lines. The served bytes still hold the mesh with index
    // 5, so the normals are converted before materials are looked up.
    const std::vector<std::string> lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(
        lines[lines.size() - 2],
        "CRITICAL:Fail to convert the normals of source model build id 3 from the build's normal format "
        "\"invalid\" to \"float\"");
    EXPECT_EQ(lines.back(), "CRITICAL:[job j1] Network error: failed to retrieve geometry for sourcemodel 3");
}

TEST_F(GeometrySteps, SimplificationWeighsTheSourceModelsByTheirInstances) {
    kxtest::LogCapture log;
    // Source model 2 (10 triangles) shown by 100 leaves, source model 1 (40) by one.
    leaf(1, 1, "once", false);
    for (int i = 0; i < 100; ++i) leaf(2, 2, "many" + std::to_string(i), false);
    geomexport::ExportOutputRecord output;
    output.threeDFormat = "glb";
    geomexport::ExportGeometryStreamer streamer(env);
    ASSERT_TRUE(streamer.retrieve3dData(table, output));
    // No ratio above 0: nothing changes.
    for (const float ratio : {-1.0f, 0.0f, NAN}) {
        // NAN compares false with every number, so it fails a test for greater than 0 just as -1
        // and 0 do. The 40 + 10 triangles stay untouched.
        output.simplification = ratio;
        ASSERT_TRUE(geomexport::simplifyGeometry(env, table, output));
        EXPECT_EQ(triangles(table[1].geometry.get()) + triangles(table[2].geometry.get()), 50u);
    }
    output.simplification = 0.5f;
    ASSERT_TRUE(geomexport::simplifyGeometry(env, table, output));
    const uint64_t once = triangles(table[1].geometry.get());
    const uint64_t many = triangles(table[2].geometry.get());
    // The target counts each model once, 50 * 0.5 = 25, and not the 40 + 100 * 10 = 1040 triangles
    // the leaves show. Instances decide how the 25 are shared out, not how many there are.
    EXPECT_LE(once + many, 25u);
    EXPECT_GE(once + many, 24u);
    // The model used 100 times keeps its share, the other gives up more than half.
    EXPECT_GT(double(many) / 10.0, double(once) / 40.0);
    // The third column holds the instance count of a mesh. Model 1 has two meshes, head and rest,
    // which give two rows of 1, and model 2 gives one row of 100. A heading would show up in this
    // output, so the table has none.
    EXPECT_EQ(
        kxtest::shellOutput("cut -d, -f3 '" + root + "/tmp/simplif/meshes.csv' | sort -n | tr '\\n' ' '"),
        "1 1 100 ");
    EXPECT_TRUE(kx::kxDirUtils::FileExistsUtf8(env.simplificationStreamPath));
    // The geometries are back on their own (no temporary parent).
    EXPECT_EQ(table[1].geometry->GetParent(), nullptr);

    // A working folder that cannot be made.
    kxtest::shellOutput("rm -rf '" + root + "/tmp/simplif' && touch '" + root + "/tmp/simplif'");
    // A plain file now bears the folder's name, so the folder cannot be made. The ratio is still
    // 0.5, which gives the step work to do.
    EXPECT_FALSE(geomexport::simplifyGeometry(env, table, output));
    EXPECT_EQ(log.lines().back(),
              "CRITICAL:[job j1] Failed to create tmp folder for simplification " + root + "/tmp/simplif");
}
