#pragma once
// How many instances use a geometry: set on a geometry and the nodes below it, read by the
// simplification when it weighs the meshes by their uses.

#include <cstdint>

#include "kxSceneGraph/kxMetadataInterface.h"

namespace kx {

class kxInstanceCounterMetadata : public kxMetadataInterface {
public:
    static constexpr uint32_t MetadataTypeId = 13;
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    explicit kxInstanceCounterMetadata(int64_t count = 1)
        : kxMetadataInterface(MetadataTypeId), mCount(count) {}
    ~kxInstanceCounterMetadata() override;

    int64_t getCount() const { return mCount; }
    void setCount(int64_t count) { mCount = count; }

private:
    int64_t mCount;  // instances of the geometry
};

}  // namespace kx
