/*
 * Opens a file by UTF-8 path, puts a brotli stream in front of it when asked, and hands the
 * resulting device to the caller's function. The stream is begun after the file opens and ended
 * before the file closes, because it passes its bytes through that file. The first failure keeps
 * its text: later steps write theirs only while the result is still good.
 */
#include "CompressedFile.h"

#include <algorithm>
#include <memory>

#include "kxCompress/kxCompressBuffer.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxSystem/kxIoDeviceFileStream.h"

namespace zq::impl {

namespace {

constexpr int kBrotliFilter = 260;
constexpr int kCompressionLevel = 5;
constexpr int kBufferSize = 1 << 16;

bool fail(std::string* errorText, const std::string& text) {
    if (errorText != nullptr) *errorText = text;
    return false;
}

// The reason in a form that can be appended to any message: " (text)", or nothing at all when the
// device has none, so no empty brackets appear.
std::string deviceText(const kx::kxIoDevice& device) {
    const std::string message = device.getDeviceErrorMsg();
    return message.empty() ? std::string() : " (" + message + ")";
}

}  // namespace

// A plain file of 500 bytes under a formatLimit of 1000 gives 500; one of 5000 bytes gives 1000.
uint64_t maxPlainBytes(uint64_t packedBytes, bool compressed, uint64_t formatLimit) {
    return std::min(formatLimit, compressed ? kx::compress::maxDecompressedBytes(packedBytes) : packedBytes);
}

int64_t fileBytes(kx::kxIoDeviceRandomAccess& file) {
    if (!file.seek(0, kx::kxIoDeviceRandomAccess::FromEnd)) return -1;
    const int64_t size = file.getCurrentPos();
    // A failed seek back also counts as failure: a reader left at the end would find no bytes.
    return file.seek(0, kx::kxIoDeviceRandomAccess::FromBegin) ? size : -1;
}

// When body returns false no text is added here, so body has to fill errorText itself.
bool saveFileUtf8(const std::string& utf8Path, bool compressed, std::string* errorText,
                  const std::function<bool(kx::kxIoDevice&)>& body) {
    kx::kxIoDeviceFileStream file(utf8Path, kx::kxIoDevice::Write, true);
    if (!file.isOpen()) return fail(errorText, "Fail to open file for write " + utf8Path + deviceText(file));
    bool saved = false;
    if (compressed) {
        std::unique_ptr<kx::kxIoDeviceDelegable> compressor =
            kx::kxIoDeviceCompressFactory::CreateCompressor(kBrotliFilter, kCompressionLevel, kBufferSize);
        if (!compressor || !compressor->beginDelegation(&file, kx::kxIoDevice::Write)) {
            return fail(errorText, "Fail to initialize compressor");
        }
        saved = body(*compressor);
        // Ended even after a failed body, so the delegation never outlives this block; the test of
        // saved comes second to keep body's own error text.
        if (!compressor->endDelegation() && saved) {
            saved = fail(errorText, "Fail to finalize compressor" + deviceText(*compressor));
        }
    } else {
        saved = body(file);
    }
    // close() stands first so that it runs whatever body returned. Its result matters because a
    // write error may show up only here.
    if (!file.close() && saved)
        saved = fail(errorText, "Fail to write/close file " + utf8Path + deviceText(file));
    return saved;
}

bool loadFileUtf8(const std::string& utf8Path, bool compressed, std::string* errorText,
                  const std::function<bool(kx::kxIoDevice&, uint64_t plainLimit)>& body,
                  uint64_t formatLimit) {
    kx::kxIoDeviceFileStream file(utf8Path, kx::kxIoDevice::Read, false);
    if (!file.isOpen()) return fail(errorText, "Fail to open file " + utf8Path + deviceText(file));
    const int64_t size = fileBytes(file);
    if (size < 0) return fail(errorText, "Fail to read file " + utf8Path + deviceText(file));
    const uint64_t limit = maxPlainBytes(uint64_t(size), compressed, formatLimit);
    // The limit reaches a plain file's body only as an argument; in the compressed case the
    // decompressor is given it as well.
    if (!compressed) return body(file, limit);
    std::unique_ptr<kx::kxIoDeviceDelegable> decompressor =
        kx::kxIoDeviceCompressFactory::CreateDeCompressor(kBrotliFilter, kBufferSize, limit);
    if (!decompressor || !decompressor->beginDelegation(&file, kx::kxIoDevice::Read)) {
        return fail(errorText, "Fail to initialize decompressor");
    }
    bool loaded = body(*decompressor, limit);
    // A stream that ends badly turns a successful body into a failure after body has already taken
    // its data. Callers should therefore keep what body read in a local and publish it only once
    // this function returns true.
    if (!decompressor->endDelegation() && loaded) {
        loaded = fail(errorText, "Fail to finalize decompressor" + deviceText(*decompressor));
    }
    return loaded;
}

}  // namespace zq::impl
