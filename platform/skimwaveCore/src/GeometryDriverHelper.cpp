#include "skimwaveCore/GeometryDriverHelper.h"

#include <cstring>

#include "CompressedFile.h"
#include "kxSceneGraph/kxBaseStream.h"
#include "kxSceneGraph/kxSceneContent.h"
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

bool GeometryDriverHelper::saveData(const std::string& utf8Path, const kx::kxObject& object,
                                    const kx::kxCancelInterfaceReadOnly* cancel, bool compressed,
                                    std::string* errorText) {
    if (cancel != nullptr && cancel->shouldCancel()) {
        return fail(errorText, "Fail to save data: cancelled");
    }
    return impl::saveFileUtf8(utf8Path, compressed, errorText,
                              [&](kx::kxIoDevice& device) { return saveData(device, object, errorText); });
}

bool GeometryDriverHelper::loadData(const std::string& utf8Path, kx::kxPointer<kx::kxObject>& object,
                                    const kx::kxCancelInterfaceReadOnly* cancel, bool compressed,
                                    std::string* errorText) {
    kx::kxPointer<kx::kxObject> loaded;
    const bool ok = impl::loadFileUtf8(utf8Path, compressed, errorText, [&](kx::kxIoDevice& device) {
        return loadData(device, loaded, cancel, true, errorText);
    });
    if (ok) object = loaded;
    return ok;
}

}  // namespace zq
