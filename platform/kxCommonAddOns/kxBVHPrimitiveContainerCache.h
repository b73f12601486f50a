#pragma once
// A primitive container that computes every primitive box once, from a source object, and keeps
// them for the builder.
//
// The constructor calls computeBVHPrimitiveBoxes(const T& source, std::vector<kxBBox>& boxes), found
// by argument-dependent lookup next to T: it must fill boxes with one box per primitive, in
// primitive order. The source is not kept.

#include <cstdint>
#include <utility>
#include <vector>

#include "kxCommonAddOns/kxLinearGenericBVHBuilder.h"

template <class T>
class kxBVHPrimitiveContainerCache : public kxLinearGenericBVHBuilder::tPrimitiveContainerInterface {
public:
    explicit kxBVHPrimitiveContainerCache(const T& source) { computeBVHPrimitiveBoxes(source, mBoxes); }
    explicit kxBVHPrimitiveContainerCache(std::vector<kxBBox> boxes) : mBoxes(std::move(boxes)) {}

    const kxBBox& primitiveBox(uint32_t index) const override { return mBoxes[index]; }
    uint32_t primitiveCount() const override { return uint32_t(mBoxes.size()); }

    const std::vector<kxBBox>& getBoxes() const { return mBoxes; }

protected:
    std::vector<kxBBox> mBoxes;  // one box per primitive
};
