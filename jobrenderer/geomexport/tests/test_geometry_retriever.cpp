// Source-model geometry from the cache's memory, its disk files or the pool route of the proxy
// double: counters against the files' own sizes, the request path against a shell Base64 encoder,
// damaged answers and files refused.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "jobrenderer/geomexport/SourceModelGeometryRetriever.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "kxTestPeer.h"
#include "skimwaveCore/GeometryDriverHelper.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A node with one mesh of `triangles` triangles (positions and float normals).
Bytes geometryBytes(int triangles) {
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetNormalChannels(3);
    kx::kxPointer<kx::kxNode> root(new kx::kxNode());
    // Triangles share no vertices: n triangles have 3n vertices and 3n indices, and index i names
    // vertex i. Files of different triangle counts therefore differ in size, which lets the byte
    // counters tell the models apart.
    auto* vertices = new kx::kxVertexBuffer(layout, 3 * triangles);
    auto* indices = new kx::kxIndexBuffer(3 * triangles, kx::kxIndexBuffer::IBT_32BIT);
    for (int i = 0; i < 3 * triangles; ++i) {
        vertices->Position3(i) = Wm4::Vector3<float>(float(i), float(i % 3), 0.5f);
        vertices->Normal3(i) = Wm4::Vector3<float>(0.0f, 0.0f, 1.0f);
        indices->GetData()[i] = uint32_t(i);
    }
    root->AttachChild(new kx::kxTriMesh(vertices, indices));
    Bytes bytes;
    kx::kxIoDeviceByteContainer<Bytes> device(bytes);
    EXPECT_TRUE(zq::GeometryDriverHelper::saveData(device, *root));
    return bytes;
}

int triangleCount(kx::kxSpatial* node) {
    std::vector<kx::kxTriMesh*> meshes;
    kx::kxMeshUtils::GetMeshes(meshes, node, false);
    int count = 0;
    for (kx::kxTriMesh* mesh : meshes) count += mesh->GetTriangleQuantity();
    return count;
}

// Encodes a key with the shell's base64 as the expected value for request paths and pool folders.
// Each byte goes to printf as an octal escape, 0xF9 as \371, so zero bytes and quotes never appear
// raw in the command. Then '+' and '/' become '-' and '_' and the padding is dropped: a 20-byte
// key gives 28 characters, 27 without the '='.
std::string shellBase64Url(const Bytes& key) {
    std::string hex;
    for (uint8_t b : key) {
        char text[8];
        std::snprintf(text, sizeof text, "\\%03o", b);
        hex += text;
    }
    return kxtest::shellOutput("printf '" + hex + "' | base64 -w0 | tr '+/' '-_' | tr -d '=\\n'");
}

class GeometryRetriever : public ::testing::Test {
protected:
    // One proxy process serves the whole suite, so its stored pools and request log outlast a
    // single test. That is why tests use pool names of their own and compare request counts with
    // an earlier count or look at the last request.
    static void SetUpTestSuite() { proxy = new kxtest::TestPeer("proxy/proxy_double.py"); }
    static void TearDownTestSuite() {
        delete proxy;
        proxy = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(proxy->isRunning()) << proxy->startError();
        repository = mTmp.path();
        // Keys of source models 1 to 4: 20 bytes each, with bytes that Base64 turns into '+' and '/'.
        std::vector<kx::kxByteArrayLowFootprint> keys(5);
        for (int id = 1; id < 5; ++id) {
            Bytes key(20);
            // The sum wraps at 256: the key of id 1 starts with 0xF9, and its next byte, 0xF9 + 7
            // = 0x100, is stored as 0.
            for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(0xF8 + id + 7 * i);
            keys[id] = kx::kxByteArrayLowFootprint(key.data(), uint32_t(key.size()));
            rawKeys.push_back(key);
        }
        infos = std::make_unique<zq::SourceModelInfoCache>(keys);
        cache = std::make_unique<zqLoader::GeometricDataCache>(repository, 1 << 20, 1 << 20, false);
        // The project name becomes the subfolder of the repository in which the tests find the
        // cached .brreb files.
        ASSERT_TRUE(cache->setDMUInfosUtf8("prj1", *infos));
    }
    // Drops the cache while the key table it was given and the temporary folder still exist.
    void TearDown() override { cache.reset(); }

    // Stores bytes as the pool's file of source model id (1-based).
    static void storeInPool(const std::string& pool, const Bytes& key, const Bytes& bytes) {
        const std::string folder =
            proxy->stateDir() + "/geometrypool/" + pool + "/sourcemodels/" + shellBase64Url(key);
        // The folder has to be made first, as ofstream does not create directories.
        kxtest::shellOutput("mkdir -p '" + folder + "'");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a test sends its request.
        std::ofstream(folder + "/sourcemodeldata.bin", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Replaces the pool's fault settings as a whole, so "{}" returns the pool to normal answers.
    static void poolFaults(const std::string& pool, const std::string& json) {
        const std::string path = proxy->stateDir() + "/geometrypool/" + pool + "/faults.json";
        std::ofstream(path, std::ios::trunc) << json;
    }

    // Every retriever starts with its own counters but works on the fixture's one cache, so a
    // second one stands for a new job that finds what the first left behind.
    std::unique_ptr<geomexport::SourceModelGeometryRetriever> make(const std::string& pool) {
        return std::make_unique<geomexport::SourceModelGeometryRetriever>(
            connections, kx::http::HttpUrl(proxy->baseUrl() + "/proxy"), *cache, pool, zq::NormalFloat);
    }

    // Picks the model requests out of the proxy's log, oldest first. The marker is 9 characters
    // long, so the path starts at at + 9 and runs to the next quote; other requests are skipped.
    static std::vector<std::string> poolRequests() {
        std::vector<std::string> paths;
        for (const std::string& line : proxy->requestLog()) {
            const size_t at = line.find("\"path\": \"");
            if (at != std::string::npos && line.find("/sourcemodel/") != std::string::npos) {
                paths.push_back(line.substr(at + 9, line.find('"', at + 9) - at - 9));
            }
        }
        return paths;
    }

    static kxtest::TestPeer* proxy;
    kx::http::HttpConnectionPool connections;
    kxtest::TempFolder mTmp{"kxretriever"};
    std::string repository;
    std::vector<Bytes> rawKeys;
    std::unique_ptr<zq::SourceModelInfoCache> infos;
    std::unique_ptr<zqLoader::GeometricDataCache> cache;
};

kxtest::TestPeer* GeometryRetriever::proxy = nullptr;

TEST_F(GeometryRetriever, NetworkThenMemoryThenDisk) {
    const Bytes first = geometryBytes(2);
    const Bytes second = geometryBytes(5);
    storeInPool("gp1", rawKeys[0], first);
    storeInPool("gp1", rawKeys[1], second);
    auto retriever = make("gp1");
    // Later counts are compared with this one, since the log may already hold requests of earlier
    // tests.
    const size_t before = poolRequests().size();
    Bytes buffer;
    kx::kxPointer<kx::kxSpatial> node;
    ASSERT_TRUE(retriever->getSourceModelGeometry(1, buffer, &node, zq::NormalFloat, nullptr));
    EXPECT_EQ(buffer, first);
    EXPECT_EQ(triangleCount(node.get()), 2);
    const std::vector<std::string> paths = poolRequests();
    ASSERT_EQ(paths.size(), before + 1);
    EXPECT_EQ(paths.back(), "/proxy/api/geometrypool/gp1/sourcemodel/" + shellBase64Url(rawKeys[0]));

    ASSERT_TRUE(retriever->getSourceModelGeometry(2, buffer, &node, zq::NormalFormatInvalid, nullptr));
    EXPECT_EQ(triangleCount(node.get()), 5);
    // Same job, same id: from memory, no request.
    ASSERT_TRUE(retriever->getSourceModelGeometry(1, buffer, &node, zq::NormalFloat, nullptr));
    EXPECT_EQ(poolRequests().size(), before + 2);
    uint64_t c[6];
    // The values come in pairs of count and bytes: downloads in c[0] and c[1], memory hits in c[2]
    // and c[3], disk hits in c[4] and c[5]. Here two downloads and one repeat of model 1 give 2,
    // the sum of both sizes, 1 and the size of the first.
    retriever->getStatistics(c[0], c[1], c[2], c[3], c[4], c[5]);
    EXPECT_EQ(c[0], 2u);
    EXPECT_EQ(c[1], first.size() + second.size());
    EXPECT_EQ(c[2], 1u);
    EXPECT_EQ(c[3], first.size());
    EXPECT_EQ(c[4], 0u);

    // A second job with an empty memory budget: the disk files the first one wrote, sizes as `stat` says.
    cache->setMaxMemorySize(0);
    auto again = make("gp1");
    ASSERT_TRUE(again->getSourceModelGeometry(2, buffer, &node, zq::NormalFloat, nullptr));
    EXPECT_EQ(triangleCount(node.get()), 5);
    EXPECT_EQ(poolRequests().size(), before + 2);
    again->getStatistics(c[0], c[1], c[2], c[3], c[4], c[5]);
    // The counters are unsigned, so their sum is 0 only if there was neither a download nor a
    // memory hit.
    EXPECT_EQ(c[0] + c[2], 0u);
    EXPECT_EQ(c[4], 1u);
    // The quotes end before the asterisk so that the shell expands it. The total covers both
    // files, while only the second one counts as read from disk.
    const std::string sizes = kxtest::shellOutput("cat '" + repository + "'/prj1/*.brreb | wc -c");
    EXPECT_EQ(std::stoull(sizes), first.size() + second.size());
    EXPECT_EQ(c[5], second.size());
}

TEST_F(GeometryRetriever, FailuresAndTheirMessages) {
    const Bytes good = geometryBytes(1);
    storeInPool("gp2", rawKeys[0], good);
    storeInPool("gp2", rawKeys[1], Bytes());
    storeInPool("gp2", rawKeys[2], good);
    auto retriever = make("gp2");
    kxtest::LogCapture log;
    Bytes buffer;
    kx::kxPointer<kx::kxSpatial> node;
    // Only ids 1 to 4 have keys: 9 is past the end and 0 below the first. Both are refused with a
    // log line.
    EXPECT_FALSE(retriever->getSourceModelGeometry(9, buffer, &node, zq::NormalFloat, nullptr));
    EXPECT_FALSE(retriever->getSourceModelGeometry(0, buffer, &node, zq::NormalFloat, nullptr));
    ASSERT_GE(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0], "CRITICAL:Invalid requested source model build id 9");
    // An empty body and a missing model are failed downloads; nothing goes to the disk cache.
    for (int id : {2, 4}) {
        log.clear();
        EXPECT_FALSE(retriever->getSourceModelGeometry(id, buffer, &node, zq::NormalFloat, nullptr));
        EXPECT_EQ(node.get(), nullptr);
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines()[0].rfind("CRITICAL:Failed to download source model 'http://127.0.0.1:", 0), 0u)
            << log.lines()[0];
        EXPECT_NE(log.lines()[0].find("' for source model build id " + std::to_string(id)),
                  std::string::npos);
    }
    // Damaged answers of the double: each fails the extraction, none is a crash.
    for (const char* fault : {R"({"*":{"truncate":true}})", R"({"*":{"extra":true}})",
                              R"({"*":{"version":7}})", R"({"*":{"error":"pool gone"}})"}) {
        // Each round starts with model 3 out of the cache, so that the request has to reach the
        // pool and meet the fault.
        cache->removeFromCache(3);
        poolFaults("gp2", fault);
        EXPECT_FALSE(retriever->getSourceModelGeometry(3, buffer, &node, zq::NormalFloat, nullptr)) << fault;
        EXPECT_EQ(node.get(), nullptr) << fault;
    }
    poolFaults("gp2", "{}");
    cache->removeFromCache(3);
    // The same retriever succeeds once the faults are gone, so earlier failures leave nothing
    // behind that blocks a model.
    ASSERT_TRUE(retriever->getSourceModelGeometry(3, buffer, &node, zq::NormalFloat, nullptr));
    EXPECT_EQ(triangleCount(node.get()), 1);

    // A disk file whose length no longer matches the record fails, without a download.
    ASSERT_TRUE(retriever->getSourceModelGeometry(1, buffer, &node, zq::NormalFloat, nullptr));
    // With model 1 still in memory the changed file would not be read; a budget of 0 forces the
    // way through the disk.
    cache->setMaxMemorySize(0);
    // Appends one byte to each cached file, so its length is one more than recorded while the old
    // content is still all there.
    kxtest::shellOutput("for f in '" + repository + "'/prj1/*.brreb; do printf x >> \"$f\"; done");
    const size_t requests = poolRequests().size();
    log.clear();
    EXPECT_FALSE(retriever->getSourceModelGeometry(1, buffer, &node, zq::NormalFloat, nullptr));
    // The damaged file ends the call with a failure; the retriever does not turn to the pool to
    // replace it.
    EXPECT_EQ(poolRequests().size(), requests);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(
        log.lines().back().rfind("CRITICAL:Failed to read from disk cache '" + repository + "/prj1/", 0), 0u)
        << log.lines().back();
}

TEST_F(GeometryRetriever, PoolIdIsOneEncodedSegment) {
    // The blank, slashes and question mark have to be percent-encoded. Left raw, the slashes would
    // split the id into several path segments, and the question mark would start a query. The dots
    // need no encoding once the slashes around them are gone.
    auto retriever = make("gp 1/../x?");
    Bytes buffer;
    kx::kxPointer<kx::kxSpatial> node;
    // No such pool is stored, so the call fails; what matters is the path the proxy logged.
    EXPECT_FALSE(retriever->getSourceModelGeometry(1, buffer, &node, zq::NormalFloat, nullptr));
    const std::vector<std::string> paths = poolRequests();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.back(),
              "/proxy/api/geometrypool/gp%201%2F..%2Fx%3F/sourcemodel/" + shellBase64Url(rawKeys[0]));
}

TEST(GeometryRetrieverFiles, ReadContentChecksTheLength) {
    const kxtest::TempFolder tmp("kxreadcontent");
    const std::string path = tmp.path("f.bin");
    std::ofstream(path, std::ios::binary) << "abcdef";
    Bytes out;
    // The expected length must match exactly. For the 6-byte file 5, 7 and 0 are all refused, so
    // neither a longer nor a shorter file passes, and 0 does not mean "any length". A missing file
    // is refused as well.
    EXPECT_TRUE(geomexport::SourceModelGeometryRetriever::readContentUtf8(path, 6, out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "abcdef");
    EXPECT_FALSE(geomexport::SourceModelGeometryRetriever::readContentUtf8(path, 5, out));
    EXPECT_FALSE(geomexport::SourceModelGeometryRetriever::readContentUtf8(path, 7, out));
    EXPECT_FALSE(geomexport::SourceModelGeometryRetriever::readContentUtf8(path, 0, out));
    EXPECT_FALSE(geomexport::SourceModelGeometryRetriever::readContentUtf8(path + "x", 6, out));
}

}  // namespace
