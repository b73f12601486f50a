// Drives tq::migration::ferrygate::MigrateMetadataDocPack over a pack file made of the input. First
// byte even: the rest is the decompressed record stream, compressed here behind the header 4, 10, 0
// (so that the record parser sees arbitrary records); odd: the rest is the whole file as it stands.
// The output, when the rewrite succeeds, must decompress to records closed by the end record.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/kxIoDeviceByteContainer.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "migration/from40to41/MetadataDocPack.h"

namespace {

// The folder is looked up once, on the first call, and later calls build on the same one, so each
// input overwrites the "in" file left by the input before it.
std::string tempPath(const char* what) {
    static const std::string& folder = kxtest::ProgramTempFolder("kx_docpack_fuzz");
    return folder + "/" + what;
}

bool writeFile(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The close comes first in the expression so that it runs even after a short write; its result
    // counts too, because buffered bytes may reach the disk only then.
    return std::fclose(file) == 0 && ok;
}

// A file that can't be opened gives an empty string, which the caller's check for 12 header bytes
// then turns into an abort.
std::string readFile(const std::string& path) {
    std::string bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    char block[65536];
    size_t got = 0;
    while ((got = std::fread(block, 1, sizeof(block), file)) > 0) bytes.append(block, got);
    std::fclose(file);
    return bytes;
}

std::string brotli(const std::string& plain) {
    std::string out;
    kx::kxIoDeviceByteContainer<std::string> sink(out, true);
    auto compressor = kx::kxIoDeviceCompressFactory::CreateCompressor(kx::kxIoDeviceDelegable::Brotli, 1, 0);
    if (!compressor->beginDelegation(&sink, kx::kxIoDevice::Write)) std::abort();
    compressor->writeBytes(plain.data(), plain.size());
    // Brotli may hold output back until the stream is finished, so out is complete only once this
    // call has succeeded.
    if (!compressor->endDelegation()) std::abort();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string file;
    if ((data[0] & 1) == 0) {
        // Three 32-bit words, lowest byte first. The explicit 12 is needed because the literal
        // contains NUL bytes: without a count, assign would stop after the single byte 4.
        file.assign("\x04\x00\x00\x00\x0a\x00\x00\x00\x00\x00\x00\x00", 12);
        file += brotli(rest);
    } else {
        file = rest;
    }
    const std::string input = tempPath("in");
    const std::string output = tempPath("out");
    if (!writeFile(input, file)) return 0;
    if (tq::migration::ferrygate::MigrateMetadataDocPack(input, output)) {
        const std::string out = readFile(output);
        // The size test guards the compare and the subtraction below. The second word must have
        // gone from 10 (0x0a) to 11 (0x0b), with the other two unchanged.
        if (out.size() < 12 ||
            out.compare(0, 12, std::string("\x04\x00\x00\x00\x0b\x00\x00\x00\x00\x00\x00\x00", 12)) != 0) {
            std::abort();
        }
        kx::kxIoDeviceByteContainerReadOnly source(out.data() + 12, out.size() - 12);
        auto decompressor = kx::kxIoDeviceCompressFactory::CreateDeCompressor(kx::kxIoDeviceDelegable::Brotli,
                                                                              0, uint64_t(1) << 30);
        if (!decompressor->beginDelegation(&source, kx::kxIoDevice::Read)) std::abort();
        std::string plain;
        char block[65536];
        size_t got = 0;
        while ((got = decompressor->readBytes(block, sizeof(block))) > 0) plain.append(block, got);
        if (!decompressor->endDelegation()) std::abort();
        // The end record is four zero bytes. Without the size test, 3 bytes of output would make
        // size() - 4 wrap around and compare throw std::out_of_range.
        if (plain.size() < 4 || plain.compare(plain.size() - 4, 4, std::string(4, '\0')) != 0) std::abort();
    }
    return 0;
}
