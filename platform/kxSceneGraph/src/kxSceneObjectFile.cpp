#include "kxSceneGraph/kxSceneObjectFile.h"

#include <cstring>

#include "kxSceneGraph/kxRtti.h"

namespace kx {
namespace sceneobjectfile {

namespace {

bool fail(std::string* errorText, const std::string& text) {
    if (errorText != nullptr) {
        *errorText = text;
    }
    return false;
}

bool writeAll(kxBaseStream& stream, const std::vector<const kxObject*>& objects, std::string* errorText) {
    for (const kxObject* object : objects) {
        if (object == nullptr) {
            return fail(errorText, "Fail to save data: no object");
        }
        if (!stream.SaveObject(*object)) {
            return fail(errorText, "Fail to save data: " + stream.errorText());
        }
    }
    return true;
}

}  // namespace

bool write(kxIoDevice& device, const std::vector<const kxObject*>& objects, bool withMetadata,
           std::string* errorText) {
    kxBaseStream stream(device);
    stream.setMetadataSkipped(!withMetadata);
    const uint32_t version = kFormatVersion;
    if (!stream.writele(1, 4, kMagic) || !stream.writele(4, 1, &version)) {
        return fail(errorText, "Fail to save data: " + stream.errorText());
    }
    return writeAll(stream, objects, errorText);
}

bool writeObjects(kxIoDevice& device, const std::vector<const kxObject*>& objects, bool withMetadata,
                  std::string* errorText) {
    kxBaseStream stream(device);
    stream.setMetadataSkipped(!withMetadata);
    return writeAll(stream, objects, errorText);
}

bool readAfterMagic(kxBaseStream& stream, const char magic[4], bool untilEnd,
                    std::vector<kxPointer<kxObject>>& objects, std::string* errorText) {
    uint32_t version = 0;
    if (!stream.readle(4, 1, &version)) {
        return fail(errorText, "Fail to load data: " + stream.errorText());
    }
    if (std::memcmp(magic, kMagic, 4) != 0) {
        return fail(errorText, "Fail to load data: not a scene object file");
    }
    if (version != kFormatVersion) {
        return fail(errorText, "Fail to load data: unsupported format version " + std::to_string(version));
    }
    // Held from the moment each is read, so that every way out frees them.
    std::vector<kxPointer<kxRttiInterface>> loaded;
    do {
        kxRttiInterface* object = stream.LoadObject();
        if (object == nullptr) {
            return fail(errorText, "Fail to load data: " + stream.errorText());
        }
        loaded.emplace_back(object);
        if (untilEnd && stream.remainingBytes() < 0) {
            return fail(errorText, "Fail to load data: the device cannot tell where the file ends");
        }
    } while (untilEnd && stream.remainingBytes() > 0);
    if (!stream.linkLoadedObjects()) {
        return fail(errorText, "Fail to load data: " + stream.errorText());
    }
    std::vector<kxPointer<kxObject>> typed;
    for (const kxPointer<kxRttiInterface>& object : loaded) {
        kxObject* result = DynamicCast<kxObject>(object.get());
        if (result == nullptr) {
            return fail(errorText, "Fail to load data: the stream does not hold a scene object");
        }
        typed.emplace_back(result);
    }
    objects.insert(objects.end(), typed.begin(), typed.end());
    return true;
}

}  // namespace sceneobjectfile
}  // namespace kx
