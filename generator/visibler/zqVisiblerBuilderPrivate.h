#pragma once
// The visibler builder's primitive container and hierarchy (shared by its three source files).

#include <cstdint>
#include <limits>
#include <vector>

#include "generator/visibler/zqVisiblerBuilder.h"
#include "kxCommonAddOns/kxGenericBVH.h"
#include "kxCommonAddOns/kxLinearGenericBVHBuilder.h"
#include "kxSystem/kxVariant.h"

namespace zqVisibler {

class zqVisiblerBuilderPrivate : public kxLinearGenericBVHBuilder::tPrimitiveContainerInterface {
public:
    const kxBBox& primitiveBox(uint32_t index) const override { return (*primitives)[index].box; }
    // A vector too long for 32 bits reports the largest count, which the builder refuses.
    uint32_t primitiveCount() const override {
        if (primitives == nullptr) return 0;
        return primitives->size() > std::numeric_limits<uint32_t>::max()
                   ? std::numeric_limits<uint32_t>::max()
                   : uint32_t(primitives->size());
    }

    const std::vector<VisiblerPrimitive>* primitives = nullptr;  // the caller's, set by generateVisiblers
    kxGenericBVH bvh;  // the visibler hierarchy, grown to the cut (nodes not split are leaves)
};

// Sets the value at the '.'-separated path to a copy of map, replacing what was there, and returns
// the map now stored there.
inline kx::kxVariant::kxVariantMapImpl& resetMapAtPath(kx::kxVariant::kxVariantMapImpl& statistics,
                                                       const char* path,
                                                       const kx::kxVariant::kxVariantMapImpl& map) {
    kx::kxVariant& value = statistics.editValuePath(path, kx::kxVariant(), '.');
    value = kx::kxVariant(map);
    return *value.editMap();
}

}  // namespace zqVisibler
