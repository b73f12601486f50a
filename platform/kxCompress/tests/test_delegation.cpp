// Every compression filter refuses a delegation it cannot start with the same texts: a missing
// target, a way it does not take, a target already in error, a delegation already running.
#include <gtest/gtest.h>

#include <memory>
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

}  // namespace
