/*
 * Builds default weights for the simplifier as a vertex buffer holding a single vertex whose float
 * channels are all 1. An attribute set is first turned into a vertex layout, and the layout
 * overload then allocates the vertex and fills it attribute by attribute.
 */
#include "kxSimplification/MultiPassSimplification.h"

#include <cstring>

namespace MultiPassSimplification {

tAttributeSet NormalsOnly() {
    tAttributeSet attributes;
    attributes.normals = true;
    return attributes;
}

tAttributeSet NormalsAndTCoords() {
    tAttributeSet attributes;
    attributes.normals = true;
    attributes.textureCoordinates = true;
    return attributes;
}

namespace {

void fillFloats(unsigned char* vertex, int offset, int channels) {
    // A negative offset stands for an attribute the layout does not have; writing there would land
    // before the vertex.
    if (offset < 0) {
        return;
    }
    const float one = 1.0f;
    for (int c = 0; c < channels; ++c) {
        std::memcpy(vertex + offset + 4 * c, &one, sizeof(one));
    }
}

}  // namespace

kx::kxPointer<kx::kxVertexBuffer> CreateDefaultWeights(const kx::kxAttributes& layout) {
    // A layout without positions yields null, so callers must check the result.
    if (!layout.HasPosition()) {
        return nullptr;
    }
    kx::kxPointer<kx::kxVertexBuffer> weights = new kx::kxVertexBuffer(layout, 1);
    unsigned char* vertex = weights->GetData();
    fillFloats(vertex, layout.GetPositionOffset(), layout.GetPositionChannels());
    fillFloats(vertex, layout.GetNormalOffset(), layout.GetNormalChannels());
    fillFloats(vertex, layout.GetFogOffset(), layout.GetFogChannels());
    for (int unit = 0; unit < layout.GetMaxColors(); ++unit) {
        fillFloats(vertex, layout.GetColorOffset(unit), layout.GetColorChannels(unit));
    }
    for (int unit = 0; unit < layout.GetMaxTCoords(); ++unit) {
        fillFloats(vertex, layout.GetTCoordOffset(unit), layout.GetTCoordChannels(unit));
    }
    return weights;
}

// Positions are always included. With normals and texture coordinates the vertex has 3 + 3 + 2 = 8
// channels set to 1.
kx::kxPointer<kx::kxVertexBuffer> CreateDefaultWeights(const tAttributeSet& attributes) {
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    if (attributes.normals) {
        layout.SetNormalChannels(3);
    }
    if (attributes.textureCoordinates) {
        layout.SetTCoordChannels(0, 2);
    }
    return CreateDefaultWeights(layout);
}

}  // namespace MultiPassSimplification
