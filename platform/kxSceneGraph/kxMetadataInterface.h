#pragma once
// Base of the metadata objects a spatial carries in its metadata list. Every metadata class has a
// static MetadataTypeId and hands it to this base; a spatial holds at most one entry per type id.

#include <cstdint>

#include "kxSceneGraph/kxObject.h"

namespace kx {

class kxMetadataInterface : public kxObject {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    explicit kxMetadataInterface(uint32_t typeId) : mMetadataTypeId(typeId) {}

    uint32_t GetMetadataTypeId() const { return mMetadataTypeId; }

private:
    uint32_t mMetadataTypeId;  // MetadataTypeId of the concrete class
};

}  // namespace kx
