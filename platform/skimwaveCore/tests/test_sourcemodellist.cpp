/*
 * Checks that zq::WriteSourceModelList gives the same compressed bytes as a reference stream
 * written through one large block, for lists from empty to several megabytes. makeInfos produces
 * repeatable records and listThroughLargeBlock builds the reference. The test then inflates the
 * result and compares it with the same list saved uncompressed. The ways of writing must agree on
 * the order: stream version, 32-bit count, then the records.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxSystem/kxDataStream.h"
#include "skimwaveCore/zqSourceModelBlobInfo.h"

namespace {

// Records whose text does not compress much: long lists pass every output block size.
std::vector<zq::SourceModelBlobInfo> makeInfos(size_t count, size_t idBytes) {
    std::vector<zq::SourceModelBlobInfo> infos(count);
    // Seeded from count alone, so a case gives the same records on each run.
    uint64_t state = 0x9e3779b97f4a7c15ULL + count;
    const auto draw = [&state](size_t size) {
        std::string text(size, ' ');
        for (char& c : text) {
            // The state moves on with each character, so reordering the draw calls below changes
            // the data. The upper bits are used because the low bits of such a generator repeat
            // after short periods. The characters run from '!' to 'z'.
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            c = static_cast<char>('!' + (state >> 33) % 90);
        }
        return text;
    };
    for (size_t i = 0; i < count; ++i) {
        zq::SourceModelBlobInfo& info = infos[i];
        info.id = draw(idBytes);
        info.hdMd5 = draw(24);
        info.hdSha256 = draw(44);
        info.hdWrittenBytes = state % 1000003;
        info.hdRawBytes = i * 977;
        info.blobMd5 = draw(24);
        info.blobSha256 = draw(44);
        info.blobWrittenBytes = i;
        info.blobRawBytes = state >> 40;
    }
    return infos;
}

// The list as the uploader wrote it before: one zlib stream, level 5, through a 3 MiB block.
std::vector<char> listThroughLargeBlock(const std::vector<zq::SourceModelBlobInfo>& infos) {
    std::vector<char> bytes;
    kx::kxIoDeviceByteContainer<std::vector<char>> target(bytes);
    std::unique_ptr<kx::kxIoDeviceDelegable> compressor =
        kx::kxIoDeviceCompressFactory::CreateCompressor(kx::kxIoDeviceDelegable::Zip, 5, 3145728);
    EXPECT_TRUE(compressor && compressor->beginDelegation(&target, kx::kxIoDevice::Write));
    kx::kxDataStream stream(*compressor, kx::kxDataStream::LittleEndian);
    stream << zq::SourceModelBlobInfo::sStreamVersion << static_cast<uint32_t>(infos.size());
    for (const zq::SourceModelBlobInfo& info : infos) info.save(stream);
    EXPECT_TRUE(stream.good());
    // bytes is complete only after this call, since a compressor may hold back output until its
    // stream is ended.
    EXPECT_TRUE(compressor->endDelegation());
    return bytes;
}

TEST(SourceModelList, BytesDoNotDependOnTheCompressorBlock) {
    struct Case {
        size_t count;
        size_t idBytes;
    };
    // Empty, one result's model, lists filling a small block many times, and one past the largest
    // block.
    const Case cases[] = {{0, 0}, {1, 22}, {3, 22}, {40, 2000}, {500, 600}, {12300, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.count) + ", id bytes " + std::to_string(c.idBytes));
        // In the last case a record has 436 bytes of text, 300 of id and 136 of digests, about
        // 5.36 million in total. Drawn from 90 characters, it stays above 3145728 bytes even when
        // compressed.
        const std::vector<zq::SourceModelBlobInfo> infos = makeInfos(c.count, c.idBytes);
        std::vector<char> bytes;
        kx::kxIoDeviceByteContainer<std::vector<char>> target(bytes);
        std::string error;
        // The explicit return type makes the lambda hand out a reference; without it each call
        // would return a copy of the record.
        ASSERT_TRUE(zq::WriteSourceModelList(
            target, infos.size(), [&](size_t i) -> const zq::SourceModelBlobInfo& { return infos[i]; },
            error))
            << error;
        EXPECT_EQ(bytes, listThroughLargeBlock(infos));

        // And it reads back as the records written.
        std::vector<char> raw;
        kx::kxIoDeviceByteContainer<std::vector<char>> rawTarget(raw);
        kx::kxDataStream rawStream(rawTarget, kx::kxDataStream::LittleEndian);
        rawStream << zq::SourceModelBlobInfo::sStreamVersion << static_cast<uint32_t>(infos.size());
        for (const zq::SourceModelBlobInfo& info : infos) info.save(rawStream);
        kx::kxIoDeviceByteContainer<std::vector<char>> source(bytes, false, kx::kxIoDevice::Read);
        std::unique_ptr<kx::kxIoDeviceDelegable> decompressor =
            kx::kxIoDeviceCompressFactory::CreateDeCompressor(kx::kxIoDeviceDelegable::Zip, 65536,
                                                              uint64_t(1) << 30);
        ASSERT_TRUE(decompressor && decompressor->beginDelegation(&source, kx::kxIoDevice::Read));
        // The spare byte lets surplus output show up as a difference in size.
        std::vector<char> inflated(raw.size() + 1);
        size_t got = 0;
        // n starts at 1 only to enter the loop. A read may return less than asked, so reading goes
        // on until it returns 0 or the buffer is full.
        for (size_t n = 1; n != 0 && got < inflated.size(); got += n)
            n = decompressor->readBytes(inflated.data() + got, inflated.size() - got);
        inflated.resize(got);
        EXPECT_TRUE(decompressor->endDelegation());
        EXPECT_EQ(inflated, raw);
    }
}

}  // namespace
