// Drives zq::zqGeometricDbCache::loadGeometricDbCacheFromData (the reader of the static files
// "materials", "sourcemodels" and "geometryinstances") over arbitrary bytes: u32 length a, u32
// length b (little-endian, cut to what follows), then a bytes of "materials", b of "sourcemodels"
// and the rest as "geometryinstances". A loaded database is walked in full (every placement and box
// float finite) and its material records decoded (zq::zqMirror::Db2Material).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "kxSceneGraph/kxPointer.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "skimwaveCore/zqMirror.h"

namespace {

uint32_t lengthAt(const uint8_t* data) {
    return uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    const char* bytes = reinterpret_cast<const char*>(data) + 8;
    const size_t left = size - 8;
    const size_t a = std::min<size_t>(lengthAt(data), left);
    const size_t b = std::min<size_t>(lengthAt(data + 4), left - a);
    zq::zqGeometricDbCache db;
    if (!db.loadGeometricDbCacheFromData(std::string(bytes, a), std::string(bytes + a, b),
                                         std::string(bytes + a + b, left - a - b), "fuzz/"))
        return 0;
    float sum = 0;
    for (uint32_t i = 0; i < db.getInstanceCount(); ++i) {
        const uint32_t id = db.getGeometryIdOfInstance(i);
        const float* box = db.getGeometryBox(id);
        const float* placement = db.getGeometryTransformation(id);
        if (!std::all_of(box, box + 6, [](float v) { return std::isfinite(v); }) ||
            !std::all_of(placement, placement + 12, [](float v) { return std::isfinite(v); }))
            __builtin_trap();
        sum += box[0] + placement[11];
    }
    sum += db.getGeometryBox(db.getMaxGeometryId() + 1) == nullptr ? 0.0f : 1.0f;
    for (uint32_t id = 0; id < db.getSourceModelCount(); ++id) {
        for (uint32_t material : db.getSourceModelMaterialTable(id)) sum += float(material);
    }
    for (zq::zqGeometricDbCache::SrcModelWithInstancesIterator it(db); it.isNext(); ++it) {
        for (uint32_t geometry : it.getInstances())
            sum += float(db.getGeometry(geometry)->sourceModelBuildId);
    }
    for (const auto& record : db.getMaterials()) {
        kx::kxPointer<kx::kxMaterialState> material(new kx::kxMaterialState());
        if (zq::zqMirror::Db2Material(reinterpret_cast<const uint8_t*>(record.record.data()),
                                      record.record.size(), *material))
            sum += material->Diffuse.R() + float(material->Glow);
    }
    return sum == 0.5f ? 1 : 0;
}
