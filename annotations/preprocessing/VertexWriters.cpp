/*
 * Lays out and fills the interleaved vertex buffers used for shapes, textured quads and leaders. A
 * layout fixes which channels a vertex has; the VertexWriter constructor allocates a buffer for
 * it, hands that buffer to the caller's slot at once and remembers the channel offsets. The
 * derived writers then rotate, scale and anchor points straight into buffer memory, vertex after
 * vertex. The destructor zeroes what was left unwritten, so a buffer's contents are settled only
 * once its writer is gone.
 */
#include "annotations/preprocessing/VertexWriters.h"

#include <algorithm>

#include "wm4/Wm4ColorRGBA.h"

namespace kx {
namespace annotation {

namespace {

// Colour travels as three floats in texture coordinate set 0, which is why real texture
// coordinates sit in set 1. The z-group takes an unsigned integer user channel, so it isn't
// rounded as a float could be.
kxAttributes commonLayout(bool normal, bool texture) {
    kxAttributes layout;
    layout.SetPositionChannels(3);
    if (normal) layout.SetNormalChannels(3);
    layout.SetTCoordChannels(0, 3);
    if (texture) layout.SetTCoordChannels(1, 2);
    layout.SetFogChannels(1);
    layout.SetUserChannels(kxAttributes::UC_UINT32, 0, 1);
    return layout;
}

// Halves round up, so 127.5 gives 128. The argument order of std::max matters: a NaN compares
// false and yields 0.
uint8_t roundedByte(float value) { return uint8_t(std::lround(std::min(255.0f, std::max(0.0f, value)))); }

}  // namespace

// Built on the first call and kept for the program's life, so the reference may be held.
const kxAttributes& ShapeLayout() {
    static const kxAttributes layout = commonLayout(true, false);
    return layout;
}
const kxAttributes& TexturedLayout() {
    static const kxAttributes layout = commonLayout(true, true);
    return layout;
}
const kxAttributes& StaticLeaderLayout() {
    static const kxAttributes layout = commonLayout(false, false);
    return layout;
}
const kxAttributes& DynamicLeaderLayout() {
    static const kxAttributes layout = commonLayout(true, true);
    return layout;
}

// Values above 1 are cut before multiplying: red 2 with alpha 0.5 gives 128, not 255. Alpha itself
// isn't returned.
void PremultipliedColorBytes(float red, float green, float blue, float alpha, uint8_t bytes[3]) {
    Wm4::ColorRGBA colour(red, green, blue, alpha);
    colour.Clamp();
    bytes[0] = roundedByte(colour.A() * colour.R() * 255.0f);
    bytes[1] = roundedByte(colour.A() * colour.G() * 255.0f);
    bytes[2] = roundedByte(colour.A() * colour.B() * 255.0f);
}

VertexWriter::VertexWriter(const kxAttributes& layout, kxPointer<kxVertexBuffer>& vertexSlot, int vertexCount,
                           kxPointer<kxIndexBuffer>* indexSlot, int indexCount) {
    // A channel the layout lacks has a negative offset, which the tests below rely on.
    mStride = size_t(layout.GetVertexSize());
    mPosition = layout.GetPositionOffset();
    mNormal = layout.GetNormalOffset();
    mColour = layout.GetTCoordOffset(0);
    mTexture = layout.GetTCoordOffset(1);
    mFog = layout.GetFogOffset();
    mUser = layout.GetUserOffset(kxAttributes::UC_UINT32, 0);
    // A layout with bytes the writers leave alone is made zeroed.
    const size_t written =
        sizeof(float) * size_t((mPosition >= 0 ? 3 : 0) + (mNormal >= 0 ? 3 : 0) + (mColour >= 0 ? 3 : 0) +
                               (mTexture >= 0 ? 2 : 0) + (mFog >= 0 ? 1 : 0) + (mUser >= 0 ? 1 : 0));
    // The byte sum alone isn't enough: two normal channels and four colour channels add up to the
    // same size as three and three, so channel counts are compared too. Only a complete layout may
    // start with unset memory.
    const bool complete = written == mStride && layout.GetPositionChannels() == 3 &&
                          (mNormal < 0 || layout.GetNormalChannels() == 3) &&
                          (mColour < 0 || layout.GetTCoordChannels(0) == 3) &&
                          (mTexture < 0 || layout.GetTCoordChannels(1) == 2) &&
                          (mFog < 0 || layout.GetFogChannels() == 1);
    mBuffer = kxPointer<kxVertexBuffer>(complete ? kxVertexBuffer::createUnset(layout, vertexCount)
                                                 : new kxVertexBuffer(layout, vertexCount));
    // Slot and writer share the buffer, so it outlives the writer.
    vertexSlot = mBuffer;
    mBase = mBuffer->GetData();
    if (indexSlot != nullptr) {
        mIndexBuffer = kxPointer<kxIndexBuffer>(kxIndexBuffer::createUnset(indexCount));
        *indexSlot = mIndexBuffer;
        mIndex = mIndexBuffer->GetData();
    }
}

// Both cursors stand behind the last element written. With 12 indices reserved and 9 written, the
// last three become 0, 0, 0: a triangle without area instead of stray vertex numbers.
VertexWriter::~VertexWriter() {
    if (mBase != nullptr) {
        unsigned char* end = mBuffer->GetData() + mBuffer->GetDataSize();
        if (mBase < end) std::memset(mBase, 0, size_t(end - mBase));
    }
    if (mIndex != nullptr) {
        uint32_t* end = mIndexBuffer->GetData() + mIndexBuffer->GetIndexQuantity();
        if (mIndex < end) std::memset(mIndex, 0, sizeof(uint32_t) * size_t(end - mIndex));
    }
}

// Rotates, then scales, then moves to the anchor, whose z is kept. With c = 0, s = 1, scale 3 and
// anchor (10, 5), point (2, 0) lands on (10, 11).
void ShapeVertexWriter::writeVertex(const svg::Point2f& p, const Rotation& r,
                                    const Wm4::Vector3<float>& anchor, const uint8_t colour[3],
                                    uint32_t zGroup, float scale, float fog) {
    const Wm4::Vector3<float> position(anchor[0] + scale * (r.c * p.x - r.s * p.y),
                                       anchor[1] + scale * (r.s * p.x + r.c * p.y), anchor[2]);
    putCommon(position, colour, zGroup, fog);
    // The normal channel carries the anchor point, not a direction; it must not be normalised.
    const float xyz[3] = {anchor[0], anchor[1], anchor[2]};
    put(mNormal, xyz, 3);
}

void TexturedVertexWriter::writeTexturedVertex(const svg::Point2f& p, const Rotation& r,
                                               const Wm4::Vector3<float>& anchor, const uint8_t colour[3],
                                               const Wm4::Vector2<float>& texture, uint32_t zGroup,
                                               float scale, float fog) {
    const Wm4::Vector3<float> position(anchor[0] + scale * (r.c * p.x - r.s * p.y),
                                       anchor[1] + scale * (r.s * p.x + r.c * p.y), anchor[2]);
    putCommon(position, colour, zGroup, fog);
    const float xyz[3] = {anchor[0], anchor[1], anchor[2]};
    const float uv[2] = {texture[0], texture[1]};
    put(mNormal, xyz, 3);
    put(mTexture, uv, 2);
}

// Corners must go round the quad, starting at the one that gets the texture origin. With origin
// (0.25, 0.5) and extent (0.5, 0.25), corners[2] gets (0.75, 0.75).
void TexturedVertexWriter::writeQuad(const svg::Point2f corners[4], const Wm4::Vector2<float>& origin,
                                     const Wm4::Vector2<float>& extent, const Rotation& r,
                                     const Wm4::Vector3<float>& anchor, const uint8_t colour[3],
                                     uint32_t zGroup, float scale, float fog) {
    // What writeTexturedVertex writes, with the values the four corners share made once.
    const float u[4] = {origin[0], origin[0] + extent[0], origin[0] + extent[0], origin[0]};
    const float v[4] = {origin[1], origin[1], origin[1] + extent[1], origin[1] + extent[1]};
    const float rgb[3] = {float(colour[0]) / 255.0f, float(colour[1]) / 255.0f, float(colour[2]) / 255.0f};
    const float normal[3] = {anchor[0], anchor[1], anchor[2]};
    for (int k = 0; k < 4; ++k) {
        const svg::Point2f& p = corners[k];
        const float xyz[3] = {anchor[0] + scale * (r.c * p.x - r.s * p.y),
                              anchor[1] + scale * (r.s * p.x + r.c * p.y), anchor[2]};
        const float uv[2] = {u[k], v[k]};
        // These writes bypass putCommon, so a channel added there has to be added here as well.
        put(mPosition, xyz, 3);
        put(mColour, rgb, 3);
        put(mFog, &fog, 1);
        putUnsigned(mUser, zGroup);
        put(mNormal, normal, 3);
        put(mTexture, uv, 2);
        advance();
    }
}

}  // namespace annotation
}  // namespace kx
