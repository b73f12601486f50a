#include "skimwaveCore/GeometryDriverHelper.h"

#include <cstring>

#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxSceneGraph/kxBaseStream.h"
#include "kxSceneGraph/kxSceneContent.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "skimwaveCore/SourceModelPsMetadata.h"

namespace zq {

namespace {

const char kMagic[4] = {'Z', 'Q', 'S', 'O'};

bool fail(std::string* errorText, const std::string& text) {
    if (errorText != nullptr) {
        *errorText = text;
    }
    return false;
}

}  // namespace

bool GeometryDriverHelper::loadData(kx::kxIoDevice& device, kx::kxPointer<kx::kxObject>& object,
                                    const kx::kxCancelInterfaceReadOnly* cancel, bool strict,
                                    std::string* errorText) {
    kx::RegisterSceneContentFactories();
    RegisterStreamingCoreFactories();
    if (cancel != nullptr && cancel->shouldCancel()) {
        return fail(errorText, "Fail to load data: cancelled");
    }
    kx::kxBaseStream stream(device);
    char magic[4];
    uint32_t version = 0;
    if (!stream.readle(1, 4, magic) || !stream.readle(4, 1, &version)) {
        return fail(errorText, "Fail to load data: " + stream.errorText());
    }
    if (std::memcmp(magic, kMagic, 4) != 0) {
        return fail(errorText, "Fail to load data: not a scene object file");
    }
    if (version != kFormatVersion) {
        return fail(errorText, "Fail to load data: unsupported format version " + std::to_string(version));
    }
    kx::kxRttiInterface* loaded = stream.LoadObject();
    if (loaded == nullptr) {
        return fail(errorText, "Fail to load data: " + stream.errorText());
    }
    // Owned from here on, whatever follows.
    kx::kxPointer<kx::kxRttiInterface> hold(loaded);
    if (!stream.linkLoadedObjects()) {
        return fail(errorText, "Fail to load data: " + stream.errorText());
    }
    if (strict) {
        char extra = 0;
        if (device.readBytes(&extra, 1) != 0) {
            return fail(errorText, "Fail to load data: unexpected bytes after the object");
        }
    }
    if (cancel != nullptr && cancel->shouldCancel()) {
        return fail(errorText, "Fail to load data: cancelled");
    }
    kx::kxObject* result = kx::DynamicCast<kx::kxObject>(loaded);
    if (result == nullptr) {
        return fail(errorText, "Fail to load data: the stream does not hold a scene object");
    }
    object = result;
    return true;
}

bool GeometryDriverHelper::saveData(kx::kxIoDevice& device, const kx::kxObject& object,
                                    std::string* errorText) {
    kx::kxBaseStream stream(device);
    const uint32_t version = kFormatVersion;
    if (!stream.writele(1, 4, kMagic) || !stream.writele(4, 1, &version) || !stream.SaveObject(object)) {
        return fail(errorText, "Fail to save data: " + stream.errorText());
    }
    return true;
}

namespace {

constexpr int kBrotliFilter = 260;
constexpr int kCompressionLevel = 5;
constexpr int kBufferSize = 1 << 16;

std::string deviceText(const kx::kxIoDevice& device) {
    const std::string message = device.getDeviceErrorMsg();
    return message.empty() ? std::string() : " (" + message + ")";
}

}  // namespace

bool GeometryDriverHelper::saveData(const std::string& utf8Path, const kx::kxObject& object,
                                    const kx::kxCancelInterfaceReadOnly* cancel, bool compressed,
                                    std::string* errorText) {
    if (cancel != nullptr && cancel->shouldCancel()) {
        return fail(errorText, "Fail to save data: cancelled");
    }
    kx::kxIoDeviceFileStream file(utf8Path, kx::kxIoDevice::Write, true);
    if (!file.isOpen()) {
        return fail(errorText, "Fail to open file for write " + utf8Path + deviceText(file));
    }
    bool saved = false;
    if (compressed) {
        std::unique_ptr<kx::kxIoDeviceDelegable> compressor =
            kx::kxIoDeviceCompressFactory::CreateCompressor(kBrotliFilter, kCompressionLevel, kBufferSize);
        if (!compressor || !compressor->beginDelegation(&file, kx::kxIoDevice::Write)) {
            return fail(errorText, "Fail to initialize compressor");
        }
        saved = saveData(*compressor, object, errorText);
        if (!compressor->endDelegation() && saved) {
            saved = fail(errorText, "Fail to finalize compressor" + deviceText(*compressor));
        }
    } else {
        saved = saveData(file, object, errorText);
    }
    if (!file.close() && saved) {
        saved = fail(errorText, "Fail to write/close file " + utf8Path + deviceText(file));
    }
    return saved;
}

bool GeometryDriverHelper::loadData(const std::string& utf8Path, kx::kxPointer<kx::kxObject>& object,
                                    const kx::kxCancelInterfaceReadOnly* cancel, bool compressed,
                                    std::string* errorText) {
    kx::kxIoDeviceFileStream file(utf8Path, kx::kxIoDevice::Read, false);
    if (!file.isOpen()) {
        return fail(errorText, "Fail to open file " + utf8Path + deviceText(file));
    }
    if (!compressed) {
        return loadData(file, object, cancel, true, errorText);
    }
    std::unique_ptr<kx::kxIoDeviceDelegable> decompressor =
        kx::kxIoDeviceCompressFactory::CreateDeCompressor(kBrotliFilter, kBufferSize);
    if (!decompressor || !decompressor->beginDelegation(&file, kx::kxIoDevice::Read)) {
        return fail(errorText, "Fail to initialize decompressor");
    }
    kx::kxPointer<kx::kxObject> loaded;
    bool ok = loadData(*decompressor, loaded, cancel, true, errorText);
    if (!decompressor->endDelegation() && ok) {
        ok = fail(errorText, "Fail to finalize decompressor" + deviceText(*decompressor));
    }
    if (ok) {
        object = loaded;
    }
    return ok;
}

}  // namespace zq
