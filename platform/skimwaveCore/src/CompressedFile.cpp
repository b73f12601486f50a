#include "CompressedFile.h"

#include <memory>

#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxSystem/kxIoDeviceFileStream.h"

namespace zq::impl {

namespace {

constexpr int kBrotliFilter = 260;
constexpr int kCompressionLevel = 5;
constexpr int kBufferSize = 1 << 16;
// The layer's cap on what one compressed file inflates to: its files are working files of a build.
constexpr uint64_t kMaxLoadedBytes = uint64_t(4) << 30;

bool fail(std::string* errorText, const std::string& text) {
    if (errorText != nullptr) *errorText = text;
    return false;
}

std::string deviceText(const kx::kxIoDevice& device) {
    const std::string message = device.getDeviceErrorMsg();
    return message.empty() ? std::string() : " (" + message + ")";
}

}  // namespace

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
        if (!compressor->endDelegation() && saved) {
            saved = fail(errorText, "Fail to finalize compressor" + deviceText(*compressor));
        }
    } else {
        saved = body(file);
    }
    if (!file.close() && saved)
        saved = fail(errorText, "Fail to write/close file " + utf8Path + deviceText(file));
    return saved;
}

bool loadFileUtf8(const std::string& utf8Path, bool compressed, std::string* errorText,
                  const std::function<bool(kx::kxIoDevice&)>& body) {
    kx::kxIoDeviceFileStream file(utf8Path, kx::kxIoDevice::Read, false);
    if (!file.isOpen()) return fail(errorText, "Fail to open file " + utf8Path + deviceText(file));
    if (!compressed) return body(file);
    std::unique_ptr<kx::kxIoDeviceDelegable> decompressor =
        kx::kxIoDeviceCompressFactory::CreateDeCompressor(kBrotliFilter, kBufferSize, kMaxLoadedBytes);
    if (!decompressor || !decompressor->beginDelegation(&file, kx::kxIoDevice::Read)) {
        return fail(errorText, "Fail to initialize decompressor");
    }
    bool loaded = body(*decompressor);
    if (!decompressor->endDelegation() && loaded) {
        loaded = fail(errorText, "Fail to finalize decompressor" + deviceText(*decompressor));
    }
    return loaded;
}

}  // namespace zq::impl
