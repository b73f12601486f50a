// The directory build data written from a small cache and decoded back field by field.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "generator/build/DirectoryBuildData.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxDataStream.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using namespace tq::server::instancegraph;

// Fills a generation cache the way the stages would, from plain values.
class CacheFixture {
public:
    CacheFixture() : cache(watcher, statistics) {}

    const uint8_t* id(const std::string& text) {
        uint8_t* bytes = cache.mdDocIdPool.allocate(text.size() + 2);
        bytes[0] = static_cast<uint8_t>(text.size());
        std::memcpy(bytes + 1, text.data(), text.size());
        bytes[text.size() + 1] = 0;
        return bytes;
    }
    void sourceModel(const std::vector<unsigned char>& key, int32_t buildId, int16_t group) {
        tSourceModelInfo* model = cache.sourceModelPool.newElement();
        model->id = key.empty() ? nullptr : id(kx::base64Encode(key, kx::Base64CharSet::UrlSafeUnpadded));
        model->buildId = buildId;
        model->restrictionGroup = group;
        cache.sourceModels.push_back(model);
    }
    void sourceModelText(const std::string& text, int32_t buildId) {
        tSourceModelInfo* model = cache.sourceModelPool.newElement();
        model->id = id(text);
        model->buildId = buildId;
        cache.sourceModels.push_back(model);
    }
    void retrieved(const std::string& name, uint8_t kind, int64_t ts, int32_t group) {
        tDocumentInfo* document = cache.docInfoPool.newElement();
        document->id = name.empty() ? nullptr : id(name);
        document->kind = kind;
        document->ts = ts;
        document->restrictionGroup = group;
        cache.retrievedDocumentsByKind[kind].push_back(document);
    }
    void generated(const std::string& name, uint8_t kind) {
        GeneratedDocument* document = cache.generatedDocumentPool.newElement();
        document->id = id(name);
        document->kind = kind;
        document->ts = 1;
        document->restrictionGroup = 1;
        cache.generatedDocumentsByKind[kind].push_back(document);
    }

    kx::MemoryAndCpuWatcher watcher;
    kx::kxVariant::kxVariantMapImpl statistics;
    GenerationCache cache;
};

std::vector<char> readDecompressed(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> packed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    kx::kxIoDeviceByteContainerReadOnly source(packed);
    auto br =
        kx::kxIoDeviceCompressFactory::CreateDeCompressor(kx::kxIoDeviceDelegable::Brotli, 0, UINT64_MAX);
    EXPECT_TRUE(br->beginDelegation(&source, kx::kxIoDevice::Read));
    std::vector<char> plain;
    std::vector<char> block(4096);
    while (!br->atEnd()) {
        const size_t got = br->readBytes(block.data(), block.size());
        plain.insert(plain.end(), block.begin(), block.begin() + static_cast<long>(got));
        if (got == 0) break;
    }
    EXPECT_TRUE(br->endDelegation()) << br->getDeviceErrorMsg();
    return plain;
}

class DirectoryBuildDataTest : public ::testing::Test {
protected:
    kxtest::TempFolder tmp{"dirbuild"};
    std::string folder = tmp.path(), path = folder + "/directorybuilddata.bin.br";
    kx::kxCancelInterfaceProxyReadOnly never;
};

TEST_F(DirectoryBuildDataTest, DecodesBackFieldByField) {
    CacheFixture f;
    f.cache.tagAndRestrictionGroups = std::make_unique<TagGroupAndRestrictionGroupCtx>();
    RestrictionGroupInfo second;
    second.id = 2;
    f.cache.tagAndRestrictionGroups->pRestrictionGroupInfoMap.emplace(std::set<uint32_t>{0, 5}, second);
    f.sourceModel({0x0A, 0xFF, 0x10}, 7, 1);
    f.sourceModel({1, 2, 3}, 0, 1);  // not in the build
    f.sourceModel({0xFE, 0x00, 0x42}, 8, 2);
    f.retrieved("md-1", 3, 1234567890123, 2);
    f.retrieved("", 3, -1, 0);
    f.retrieved("annot", 8, 42, 1);
    f.generated("annot_index_data_x", 3);

    ASSERT_TRUE(tq::server::writeDirectoryBuildData(path, {"a", "b", "c"}, f.cache, never));
    const std::vector<char> plain = readDecompressed(path);
    kx::kxIoDeviceByteContainerReadOnly device(plain);
    kx::kxDataStream in(device, kx::kxDataStream::LittleEndian);
    const auto u32 = [&] {
        uint32_t v = 0;
        in >> v;
        return v;
    };
    const auto i16 = [&] {
        int16_t v = 0;
        in >> v;
        return v;
    };
    const auto text = [&] {
        std::string v;
        in >> v;
        return v;
    };

    EXPECT_EQ(u32(), 1u);  // version
    ASSERT_EQ(u32(), 2u);  // restriction groups
    EXPECT_EQ(i16(), 1);   // group {0}
    ASSERT_EQ(u32(), 1u);
    EXPECT_EQ(u32(), 0u);  // the empty combination has no name
    EXPECT_EQ(i16(), 2);   // group {0, 5}
    ASSERT_EQ(u32(), 2u);
    EXPECT_EQ(u32(), 0u);
    ASSERT_EQ(u32(), 2u);  // combination 5: bits 0 and 2
    EXPECT_EQ(text(), "a");
    EXPECT_EQ(text(), "c");

    ASSERT_EQ(u32(), 2u);  // source models with a build id
    ASSERT_EQ(u32(), 3u);  // key size
    const struct {
        std::vector<unsigned char> key;
        int32_t buildId;
        int16_t group;
    } models[] = {{{0x0A, 0xFF, 0x10}, 7, 1}, {{0xFE, 0x00, 0x42}, 8, 2}};
    for (const auto& m : models) {
        std::vector<unsigned char> key(3);
        in.readRawData(key.data(), key.size());
        EXPECT_EQ(key, m.key);
        int32_t buildId = 0;
        in >> buildId;
        EXPECT_EQ(buildId, m.buildId);
        EXPECT_EQ(i16(), m.group);
    }

    ASSERT_EQ(u32(), 4u);  // documents
    const struct {
        const char* name;
        uint8_t kind;
        int64_t ts;
        int16_t group;
    } documents[] = {
        {"md-1", 3, 1234567890123, 2}, {"", 3, -1, 0}, {"annot_index_data_x", 3, 1, 1}, {"annot", 8, 42, 1}};
    for (const auto& d : documents) {
        EXPECT_EQ(text(), d.name);
        uint8_t kind = 0;
        int64_t ts = 0;
        in >> kind >> ts;
        EXPECT_EQ(kind, d.kind);
        EXPECT_EQ(ts, d.ts);
        EXPECT_EQ(i16(), d.group);
    }
    EXPECT_TRUE(in.good()) << in.getErrorMsg();
    EXPECT_TRUE(device.atEnd());
}

TEST_F(DirectoryBuildDataTest, RefusalsLeaveNoFile) {
    const auto refused = [&](CacheFixture& f, const kx::kxCancelInterfaceReadOnly& cancel) {
        const bool ok = tq::server::writeDirectoryBuildData(path, {}, f.cache, cancel);
        return !ok && !kx::kxDirUtils::FileExistsUtf8(path);
    };
    {
        CacheFixture f;  // only source models outside the build
        f.sourceModel({1, 2}, 0, 1);
        EXPECT_TRUE(refused(f, never));
    }
    {
        CacheFixture f;  // a key of another size
        f.sourceModel({1, 2, 3}, 1, 1);
        f.sourceModel({1, 2}, 2, 1);
        EXPECT_TRUE(refused(f, never));
    }
    {
        CacheFixture f;  // a key that does not decode
        f.sourceModelText("not base64!", 1);
        EXPECT_TRUE(refused(f, never));
    }
    {
        CacheFixture f;  // cancelled while writing the documents
        f.sourceModel({1, 2, 3}, 1, 1);
        f.retrieved("d", 3, 1, 1);
        bool stop = true;
        kx::kxCancelInterfaceProxyReadOnly cancel(&stop);
        EXPECT_TRUE(refused(f, cancel));
    }
    {
        CacheFixture f;  // no restriction-group context and no document: still a complete file
        f.sourceModel({9}, 1, 1);
        ASSERT_TRUE(tq::server::writeDirectoryBuildData(path, {}, f.cache, never));
        const std::vector<char> plain = readDecompressed(path);
        // version, G = 0, S = 1, K = 1, key, build id, group, D = 0
        EXPECT_EQ(plain.size(), 4u + 4 + 4 + 4 + 1 + 4 + 2 + 4);
    }
    CacheFixture f;
    f.sourceModel({9}, 1, 1);
    EXPECT_FALSE(tq::server::writeDirectoryBuildData(folder + "/missing/x.br", {}, f.cache, never));
}

}  // namespace
