#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxCompress/kxCompressBuffer.h"
#include "kxCompress/kxDeflatePipe.h"

namespace {

using kx::compress::kxDeflatePipe;
using kx::compress::ZlibFormat;

// Bytes as a scene object file of a mesh holds them: a wavy grid's positions and normals (f32), then
// its triangles (u32), between short records.
std::string meshBytes(int n) {
    std::string bytes = "ZQSO\x01\x00\x00\x00\x0d\x00\x00\x00kx.kxTriMesh";
    const auto put = [&bytes](const void* data, size_t size) {
        bytes.append(static_cast<const char*>(data), size);
    };
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const float x = float(i) * 0.1f, y = float(j) * 0.1f;
            const float v[6] = {x,
                                y,
                                std::sin(x * 0.5f) * std::cos(y * 0.5f),
                                -0.1f * std::cos(x * 0.5f),
                                0.1f * std::sin(y * 0.5f),
                                1.0f};
            put(v, sizeof v);
        }
    }
    const uint32_t type = 1, count = uint32_t(6 * (n - 1) * (n - 1));
    put(&type, 4);
    put(&count, 4);
    for (int j = 0; j + 1 < n; ++j) {
        for (int i = 0; i + 1 < n; ++i) {
            const uint32_t a = uint32_t(j * n + i), b = a + 1, c = a + uint32_t(n), d = c + 1;
            const uint32_t t[6] = {a, b, d, a, d, c};
            put(t, sizeof t);
        }
    }
    return bytes;
}

// One zlib call over the whole buffer.
std::string compressOnce(const std::string& plain, int level) {
    std::vector<Bytef> packed(compressBound(uLong(plain.size())));
    uLongf length = uLongf(packed.size());
    EXPECT_EQ(compress2(packed.data(), &length, reinterpret_cast<const Bytef*>(plain.data()),
                        uLong(plain.size()), level),
              Z_OK);
    return std::string(reinterpret_cast<const char*>(packed.data()), length);
}

// The pipe's stream of plain, written in pieces cut at the given lengths (the last one repeated).
std::string throughPipe(ZlibFormat format, int level, size_t blockBytes, const std::string& plain,
                        const std::vector<size_t>& cuts) {
    kxDeflatePipe pipe(format, level, 65536, blockBytes);
    size_t done = 0;
    for (size_t k = 0; done < plain.size(); ++k) {
        const size_t n = std::min(cuts[std::min(k, cuts.size() - 1)], plain.size() - done);
        EXPECT_EQ(pipe.writeBytes(plain.data() + done, n), n);
        done += n;
    }
    EXPECT_EQ(pipe.getInputBytes(), plain.size());
    std::string out, error;
    kx::kxIoDeviceByteContainer<std::string> sink(out);
    EXPECT_EQ(pipe.finish(&sink, error), kxDeflatePipe::Outcome::Done) << error;
    EXPECT_EQ(pipe.getOutputBytes(), out.size());
    return out;
}

struct Cut {
    const char* name;
    size_t blockBytes;
    std::vector<size_t> cuts;
};

std::vector<Cut> cutPatterns(size_t size) {
    std::mt19937 random(5);
    std::vector<size_t> ragged;
    for (size_t total = 0; total < size; total += ragged.back()) ragged.push_back(1 + random() % 70000);
    std::vector<size_t> bytesFirst(4000, 1);
    bytesFirst.push_back(size);
    return {
        {"one block, one write", size, {size}},
        {"one block, ragged writes", size + 1, ragged},
        {"default blocks, one write", kxDeflatePipe::kDefaultBlockBytes, {size}},
        {"default blocks, ragged writes", kxDeflatePipe::kDefaultBlockBytes, ragged},
        {"odd blocks, ragged writes", 100003, ragged},
        {"small blocks, single bytes first", 4099, bytesFirst},
        {"window-sized blocks", 32768, {size}},
        {"blocks of the output step", 65536, {1, 65535, size}},
    };
}

TEST(DeflatePipe, StreamIsOneZlibCallOverTheWholeBuffer) {
    const std::string plain = meshBytes(230);
    ASSERT_GT(plain.size(), 2 * kxDeflatePipe::kDefaultBlockBytes);
    for (int level : {1, 6}) {
        const std::string expected = compressOnce(plain, level);
        std::string viaBuffer, error;
        ASSERT_TRUE(kx::compress::deflateBuffer(ZlibFormat::Zlib, level, plain.data(), plain.size(),
                                                viaBuffer, error, 65536));
        EXPECT_EQ(viaBuffer, expected) << "level " << level;
        for (const Cut& cut : cutPatterns(plain.size())) {
            EXPECT_EQ(throughPipe(ZlibFormat::Zlib, level, cut.blockBytes, plain, cut.cuts), expected)
                << cut.name << ", level " << level;
        }
    }
}

// A threaded Zlib stream is deflated raw and wrapped by the pipe: its header flags and Adler-32 must be
// zlib's own at every level, the clamped ones included, on compressible and on random bytes. Level 0's
// stored blocks follow the output step, so its reference is deflateBuffer's at the pipe's step.
TEST(DeflatePipe, ThreadedZlibWrapperIsZlibsAtEveryLevel) {
    std::string noise(300000, '\0');
    std::mt19937 random(11);
    for (char& c : noise) c = char(random());
    const struct Input {
        const char* name;
        std::string plain;
    } inputs[] = {{"mesh", meshBytes(120)}, {"noise", noise}};
    const struct Level {
        int given, zlib;
    } levels[] = {{-1, -1}, {-7, -1}, {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4},
                  {5, 5},   {6, 6},   {7, 7}, {8, 8}, {9, 9}, {12, 9}};
    for (const Input& input : inputs) {
        ASSERT_GT(input.plain.size(), 4 * size_t(65536));
        for (const Level& level : levels) {
            std::string expected, error;
            ASSERT_TRUE(kx::compress::deflateBuffer(ZlibFormat::Zlib, level.given, input.plain.data(),
                                                    input.plain.size(), expected, error, 65536));
            if (level.zlib != 0) {
                EXPECT_EQ(expected, compressOnce(input.plain, level.zlib))
                    << input.name << ", level " << level.given;
            }
            EXPECT_EQ(throughPipe(ZlibFormat::Zlib, level.given, 65536, input.plain, {70001}), expected)
                << input.name << ", level " << level.given;
        }
    }
}

TEST(DeflatePipe, OtherWrappersAndSmallInputsMatchDeflateBuffer) {
    const std::string large = meshBytes(150);
    const struct Case {
        const char* name;
        ZlibFormat format;
        std::string plain;
        size_t blockBytes;
    } cases[] = {
        {"gzip, threaded", ZlibFormat::Gzip, large, 65536},
        {"raw deflate, threaded", ZlibFormat::RawDeflate, large, 65536},
        {"zlib, empty", ZlibFormat::Zlib, "", 65536},
        {"zlib, one byte", ZlibFormat::Zlib, "x", 65536},
        {"zlib, one full block", ZlibFormat::Zlib, large.substr(0, 65536), 65536},
        {"zlib, a byte past a block", ZlibFormat::Zlib, large.substr(0, 65537), 65536},
    };
    for (const Case& c : cases) {
        std::string expected, error;
        ASSERT_TRUE(
            kx::compress::deflateBuffer(c.format, 1, c.plain.data(), c.plain.size(), expected, error, 65536));
        EXPECT_EQ(throughPipe(c.format, 1, c.blockBytes, c.plain, {1000}), expected) << c.name;
    }
}

TEST(DeflatePipe, FailedSinkAndNullSinkLetTheCompressionEnd) {
    const std::string plain = meshBytes(150);
    for (size_t blockBytes : {plain.size(), size_t(65536)}) {
        const std::string where = blockBytes == plain.size() ? "one block" : "threaded";
        {
            kxDeflatePipe pipe(ZlibFormat::Zlib, 1, 4096, blockBytes);
            pipe.writeBytes(plain.data(), plain.size());
            kx::kxIoDeviceByteContainerReadOnly refusing(nullptr, 0);
            std::string error;
            EXPECT_EQ(pipe.finish(&refusing, error), kxDeflatePipe::Outcome::SinkFailed) << where;
            EXPECT_EQ(refusing.getDeviceErrorMsg(), "Write is not supported") << where;
            EXPECT_EQ(pipe.getOutputBytes(), 0u) << where;
            EXPECT_TRUE(error.empty()) << where;
            EXPECT_EQ(pipe.finish(&refusing, error), kxDeflatePipe::Outcome::CompressionFailed) << where;
            EXPECT_EQ(error, "Fail to compress: the input has ended") << where;
            EXPECT_EQ(pipe.writeBytes("x", 1), 0u) << where;
        }
        {
            kxDeflatePipe pipe(ZlibFormat::Zlib, 1, 4096, blockBytes);
            pipe.writeBytes(plain.data(), plain.size());
            std::string error;
            EXPECT_EQ(pipe.finish(nullptr, error), kxDeflatePipe::Outcome::Done) << where;
            EXPECT_EQ(pipe.getOutputBytes(), 0u) << where;
        }
    }
}

TEST(DeflatePipe, AbandonStopsARunningCompression) {
    const std::string plain = meshBytes(150);
    {
        kxDeflatePipe pipe(ZlibFormat::Zlib, 1, 4096, 4096);
        pipe.writeBytes(plain.data(), plain.size());
        pipe.abandon();
        EXPECT_EQ(pipe.writeBytes("x", 1), 0u);
        std::string error;
        EXPECT_EQ(pipe.finish(nullptr, error), kxDeflatePipe::Outcome::CompressionFailed);
    }
    // Destroyed with its thread running.
    kxDeflatePipe pipe(ZlibFormat::Zlib, 1, 4096, 4096);
    pipe.writeBytes(plain.data(), plain.size());
}

}  // namespace
