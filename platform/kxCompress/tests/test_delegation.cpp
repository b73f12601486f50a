// Every compression filter refuses a delegation it cannot start with the same texts: a missing
// target, a way it does not take, a target already in error, a delegation already running; and
// data or an end without a delegation. Every filter keeps to its buffer size with the target.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"

namespace {

using kx::kxIoDevice;
using kx::kxIoDeviceCompressFactory;
using kx::kxIoDeviceDelegable;

struct Filter {
    const char* name;
    int type;
    bool compressor;
    kxIoDevice::DataWay way;       // one the filter takes
    kxIoDevice::DataWay wrongWay;  // one it refuses
    const char* wayText;
};

const Filter kFilters[] = {
    {"zlib compressor", kxIoDeviceDelegable::Zip, true, kxIoDevice::Write, kxIoDevice::Read,
     "a compressor only writes"},
    {"gzip compressor", kxIoDeviceDelegable::Gzip, true, kxIoDevice::Write, kxIoDevice::Read,
     "a compressor only writes"},
    {"xz compressor", kxIoDeviceDelegable::Lzma, true, kxIoDevice::Write, kxIoDevice::Read,
     "a compressor only writes"},
    {"brotli compressor", kxIoDeviceDelegable::Brotli, true, kxIoDevice::Write, kxIoDevice::Read,
     "a compressor only writes"},
    {"zlib decompressor", kxIoDeviceDelegable::Zip, false, kxIoDevice::Read, kxIoDevice::Write,
     "a decompressor only reads"},
    {"gzip decompressor", kxIoDeviceDelegable::Gzip, false, kxIoDevice::Read, kxIoDevice::Write,
     "a decompressor only reads"},
    {"xz decompressor", kxIoDeviceDelegable::Lzma, false, kxIoDevice::Read, kxIoDevice::Write,
     "a decompressor only reads"},
    {"brotli decompressor", kxIoDeviceDelegable::Brotli, false, kxIoDevice::Read, kxIoDevice::ReadWrite,
     "a decompressor reads or writes"},
};

TEST(Delegation, EveryFilterRefusesABeginItCannotStartInTheSameWords) {
    for (const Filter& f : kFilters) {
        SCOPED_TRACE(f.name);
        std::unique_ptr<kxIoDeviceDelegable> filter =
            f.compressor ? kxIoDeviceCompressFactory::CreateCompressor(f.type, 1, 4096)
                         : kxIoDeviceCompressFactory::CreateDeCompressor(f.type, 4096, UINT64_MAX);
        ASSERT_NE(nullptr, filter);
        const std::string prefix =
            std::string("Fail to begin ") + (f.compressor ? "compression" : "decompression");

        EXPECT_FALSE(filter->beginDelegation(nullptr, f.way));
        EXPECT_EQ(prefix + ": no target device", filter->getDeviceErrorMsg());

        std::vector<char> bytes;
        kx::kxIoDeviceByteContainer<std::vector<char>> target(bytes);
        EXPECT_FALSE(filter->beginDelegation(&target, f.wrongWay));
        EXPECT_EQ(prefix + ": " + f.wayText, filter->getDeviceErrorMsg());

        std::vector<char> otherBytes;
        kx::kxIoDeviceByteContainer<std::vector<char>> broken(otherBytes);
        broken.setDeviceError("disk gone");
        EXPECT_FALSE(filter->beginDelegation(&broken, f.way));
        EXPECT_EQ(prefix + ": target device is in error : disk gone", filter->getDeviceErrorMsg());

        // A begin that passes clears the earlier error; a second one is refused.
        ASSERT_TRUE(filter->beginDelegation(&target, f.way)) << filter->getDeviceErrorMsg();
        EXPECT_TRUE(filter->good());
        EXPECT_FALSE(filter->beginDelegation(&target, f.way));
        EXPECT_EQ(prefix + ": a delegation is already running", filter->getDeviceErrorMsg());
    }
}

TEST(Delegation, EveryFilterRefusesDataAndEndsWithoutADelegationInTheSameWords) {
    // A device keeps its first error: each refusal is checked on a filter of its own.
    const auto make = [](const Filter& f) {
        return f.compressor ? kxIoDeviceCompressFactory::CreateCompressor(f.type, 1, 4096)
                            : kxIoDeviceCompressFactory::CreateDeCompressor(f.type, 4096, UINT64_MAX);
    };
    for (const Filter& f : kFilters) {
        SCOPED_TRACE(f.name);
        const std::string action = f.compressor ? "compress" : "decompress";
        const std::string end =
            std::string("Fail to end ") + (f.compressor ? "compression" : "decompression");

        std::unique_ptr<kxIoDeviceDelegable> fresh = make(f);
        ASSERT_NE(nullptr, fresh);
        char data[16] = "some bytes";
        EXPECT_EQ(
            0u, f.compressor ? fresh->writeBytes(data, sizeof(data)) : fresh->readBytes(data, sizeof(data)));
        EXPECT_EQ("Fail to " + action + ": no delegation is running", fresh->getDeviceErrorMsg());

        std::unique_ptr<kxIoDeviceDelegable> unbegun = make(f);
        EXPECT_FALSE(unbegun->endDelegation());
        EXPECT_EQ(end + ": no delegation is running", unbegun->getDeviceErrorMsg());

        // The same once a delegation has ended (a decompressor's over a whole stream).
        std::unique_ptr<kxIoDeviceDelegable> ended = make(f);
        std::vector<char> bytes;
        if (!f.compressor) {
            std::unique_ptr<kxIoDeviceDelegable> packer =
                kxIoDeviceCompressFactory::CreateCompressor(f.type, 1, 4096);
            kx::kxIoDeviceByteContainer<std::vector<char>> packed(bytes);
            ASSERT_TRUE(packer->beginDelegation(&packed, kxIoDevice::Write));
            ASSERT_EQ(sizeof(data), packer->writeBytes(data, sizeof(data)));
            ASSERT_TRUE(packer->endDelegation()) << packer->getDeviceErrorMsg();
        }
        kx::kxIoDeviceByteContainer<std::vector<char>> target(bytes);
        ASSERT_TRUE(ended->beginDelegation(&target, f.way)) << ended->getDeviceErrorMsg();
        EXPECT_TRUE(ended->endDelegation()) << ended->getDeviceErrorMsg();
        EXPECT_FALSE(ended->endDelegation());
        EXPECT_EQ(end + ": no delegation is running", ended->getDeviceErrorMsg());
    }
    std::unique_ptr<kxIoDeviceDelegable> raw =
        kxIoDeviceCompressFactory::CreateCompressor(kxIoDeviceDelegable::Raw, 1, 4096);
    ASSERT_NE(nullptr, raw);
    EXPECT_FALSE(raw->endDelegation());
    EXPECT_EQ("Fail to end delegation: no delegation is running", raw->getDeviceErrorMsg());
}

// The sizes of the calls a filter makes on its target, over a byte container.
class CallLog : public kxIoDevice {
public:
    explicit CallLog(std::vector<char>& bytes) : kxIoDevice(ReadWrite), mBytes(bytes) {}
    size_t readBytes(char* data, size_t size) override {
        sizes.push_back(size);
        const size_t n = std::min(size, mBytes.size() - mRead);
        std::copy_n(mBytes.data() + mRead, n, data);
        mRead += n;
        return n;
    }
    size_t writeBytes(const char* data, size_t size) override {
        sizes.push_back(size);
        mBytes.insert(mBytes.end(), data, data + size);
        return size;
    }
    bool atEnd() const override { return mRead == mBytes.size(); }
    std::vector<size_t> sizes;

private:
    std::vector<char>& mBytes;
    size_t mRead = 0;
};

// The filters' blocks start small and grow as the data fills them: a compressor still writes its
// whole buffer at a time, a decompressor never asks for more than its buffer, and a short stream
// is read in one small request.
TEST(Delegation, EveryFilterKeepsToItsBufferSize) {
    constexpr size_t kBuffer = 1 << 20;
    std::mt19937 random(3);
    std::string noise(3 * kBuffer + 12345, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    for (const Filter& f : kFilters) {
        if (!f.compressor) continue;
        SCOPED_TRACE(f.name);
        std::vector<char> packed;
        CallLog sink(packed);
        std::unique_ptr<kxIoDeviceDelegable> packer =
            kxIoDeviceCompressFactory::CreateCompressor(f.type, 1, kBuffer);
        ASSERT_TRUE(packer->beginDelegation(&sink, kxIoDevice::Write));
        ASSERT_EQ(noise.size(), packer->writeBytes(noise.data(), noise.size()));
        ASSERT_TRUE(packer->endDelegation()) << packer->getDeviceErrorMsg();
        ASSERT_GE(sink.sizes.size(), 4u);
        for (size_t i = 0; i + 1 < sink.sizes.size(); ++i) EXPECT_EQ(kBuffer, sink.sizes[i]) << i;

        CallLog source(packed);
        std::unique_ptr<kxIoDeviceDelegable> unpacker =
            kxIoDeviceCompressFactory::CreateDeCompressor(f.type, kBuffer, UINT64_MAX);
        ASSERT_TRUE(unpacker->beginDelegation(&source, kxIoDevice::Read));
        std::string back(noise.size() + 1, '\0');
        size_t got = 0;
        while (size_t n = unpacker->readBytes(back.data() + got, back.size() - got)) got += n;
        ASSERT_TRUE(unpacker->endDelegation()) << unpacker->getDeviceErrorMsg();
        back.resize(got);
        EXPECT_TRUE(back == noise);
        EXPECT_EQ(kBuffer, *std::max_element(source.sizes.begin(), source.sizes.end()));
        EXPECT_EQ(65536u, source.sizes.front());
    }
}

}  // namespace
