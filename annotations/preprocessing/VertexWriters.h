#pragma once
// Vertex layouts of the annotation buffers and the cursors that fill them. A writer creates its
// buffers (the vertices and indices it leaves unwritten are zeroed when it ends, so that vertices a
// section skips reach the GPU as zeros), stores them in the
// slots it is given and writes vertex after vertex; the caller sizes the buffers exactly
// beforehand, so writing checks nothing. writtenVertices / writtenIndices tell what was written.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "kxSvg/kxSvgItems.h"
#include "wm4/Wm4Vector2.h"
#include "wm4/Wm4Vector3.h"

namespace kx {
namespace annotation {

// Made once, shared by every writer. position 3, normal 3, texture set 0 of 3, fog 1, user unsigned set
// 0 of 1; textured adds texture set 1 of 2.
const kxAttributes& ShapeLayout();
const kxAttributes& TexturedLayout();
// position 3, texture set 0 of 3, fog 1, user unsigned set 0 of 1.
const kxAttributes& StaticLeaderLayout();
// position 3, normal 3, texture set 1 of 2, texture set 0 of 3, fog 1, user unsigned set 0 of 1.
const kxAttributes& DynamicLeaderLayout();

// Colour bytes of a parsed colour: clamped to 0..1, premultiplied by alpha, rounded half away.
void PremultipliedColorBytes(float red, float green, float blue, float alpha, uint8_t bytes[3]);

// 2 × 2 rotation of an angle, taken in double precision: (c, −s; s, c).
struct Rotation {
    explicit Rotation(float angle) : c(float(std::cos(double(angle)))), s(float(std::sin(double(angle)))) {}
    float c, s;
};

class VertexWriter {
public:
    // Creates the vertex buffer (and, with indexSlot, the 32-bit index buffer) into the slots.
    VertexWriter(const kxAttributes& layout, kxPointer<kxVertexBuffer>& vertexSlot, int vertexCount,
                 kxPointer<kxIndexBuffer>* indexSlot = nullptr, int indexCount = 0);
    // Zeroes the vertices and indices not written (the buffers are made unset: each written vertex
    // has every byte of its layout written).
    ~VertexWriter();
    VertexWriter(const VertexWriter&) = delete;
    VertexWriter& operator=(const VertexWriter&) = delete;

    const unsigned char* currentPosition() const { return mBase; }
    void advance() {
        mBase += mStride;
        ++mWritten;
    }
    void appendIndices(const std::vector<uint32_t>& indices, uint32_t base) {
        for (uint32_t index : indices) *mIndex++ = index + base;
    }
    int writtenVertices() const { return mWritten; }
    int writtenIndices() const { return mIndexBuffer ? int(mIndex - mIndexBuffer->GetData()) : 0; }
    const kxPointer<kxVertexBuffer>& vertexBuffer() const { return mBuffer; }

protected:
    void put(int offset, const float* values, int count) {
        if (offset >= 0) std::memcpy(mBase + offset, values, sizeof(float) * size_t(count));
    }
    void putUnsigned(int offset, uint32_t value) {
        if (offset >= 0) std::memcpy(mBase + offset, &value, sizeof(value));
    }
    void putCommon(const Wm4::Vector3<float>& position, const uint8_t colour[3], uint32_t zGroup, float fog) {
        const float xyz[3] = {position[0], position[1], position[2]};
        const float rgb[3] = {float(colour[0]) / 255.0f, float(colour[1]) / 255.0f,
                              float(colour[2]) / 255.0f};
        put(mPosition, xyz, 3);
        put(mColour, rgb, 3);
        put(mFog, &fog, 1);
        putUnsigned(mUser, zGroup);
    }

    kxPointer<kxVertexBuffer> mBuffer;
    kxPointer<kxIndexBuffer> mIndexBuffer;
    unsigned char* mBase = nullptr;
    uint32_t* mIndex = nullptr;
    size_t mStride = 0;
    int mWritten = 0;
    int mPosition = -1, mNormal = -1, mColour = -1, mTexture = -1, mFog = -1, mUser = -1;
};

// Content, frame and text-line vertices: points placed by the annotation's anchor, rotation and
// scale.
class ShapeVertexWriter : public VertexWriter {
public:
    ShapeVertexWriter(kxPointer<kxVertexBuffer>& vertexSlot, int vertexCount,
                      kxPointer<kxIndexBuffer>* indexSlot = nullptr, int indexCount = 0)
        : VertexWriter(ShapeLayout(), vertexSlot, vertexCount, indexSlot, indexCount) {}

    void writeVertex(const svg::Point2f& p, const Rotation& r, const Wm4::Vector3<float>& anchor,
                     const uint8_t colour[3], uint32_t zGroup, float scale, float fog);
    template <class Points>
    void writePoints(const Points& points, const Rotation& r, const Wm4::Vector3<float>& anchor,
                     const uint8_t colour[3], uint32_t zGroup, float scale, float fog) {
        for (const auto& p : points) {
            writeVertex(svg::Point2f{p.x, p.y}, r, anchor, colour, zGroup, scale, fog);
            advance();
        }
    }
};

// Glyph and raster quads: the shape vertex plus texture coordinates in the atlas or raster texture.
class TexturedVertexWriter : public VertexWriter {
public:
    TexturedVertexWriter(kxPointer<kxVertexBuffer>& vertexSlot, int vertexCount)
        : VertexWriter(TexturedLayout(), vertexSlot, vertexCount) {}

    void writeTexturedVertex(const svg::Point2f& p, const Rotation& r, const Wm4::Vector3<float>& anchor,
                             const uint8_t colour[3], const Wm4::Vector2<float>& texture, uint32_t zGroup,
                             float scale, float fog);
    // The four corners in order, texture (s, t), (s + ds, t), (s + ds, t + dt), (s, t + dt).
    void writeQuad(const svg::Point2f corners[4], const Wm4::Vector2<float>& origin,
                   const Wm4::Vector2<float>& extent, const Rotation& r, const Wm4::Vector3<float>& anchor,
                   const uint8_t colour[3], uint32_t zGroup, float scale, float fog);
};

class StaticLeaderWriter : public VertexWriter {
public:
    StaticLeaderWriter(kxPointer<kxVertexBuffer>& vertexSlot, int vertexCount,
                       kxPointer<kxIndexBuffer>& indexSlot, int indexCount)
        : VertexWriter(StaticLeaderLayout(), vertexSlot, vertexCount, &indexSlot, indexCount) {}

    void writeVertex(const Wm4::Vector3<float>& point, const uint8_t colour[3], uint32_t zGroup, float fog) {
        putCommon(point, colour, zGroup, fog);
    }
    void writePoints(const std::vector<Wm4::Vector3<float>>& points, const uint8_t colour[3], uint32_t zGroup,
                     float fog) {
        for (const Wm4::Vector3<float>& point : points) {
            writeVertex(point, colour, zGroup, fog);
            advance();
        }
    }
    void writeOffsetPoints(const std::vector<svg::Point2f>& points, const Wm4::Vector3<float>& origin,
                           const uint8_t colour[3], uint32_t zGroup, float fog) {
        for (const svg::Point2f& p : points) {
            writeVertex(Wm4::Vector3<float>(origin[0] + p.x, origin[1] + p.y, origin[2]), colour, zGroup,
                        fog);
            advance();
        }
    }
};

class DynamicLeaderWriter : public VertexWriter {
public:
    DynamicLeaderWriter(kxPointer<kxVertexBuffer>& vertexSlot, int vertexCount)
        : VertexWriter(DynamicLeaderLayout(), vertexSlot, vertexCount) {}

    void writeVertex(const Wm4::Vector3<float>& point, const Wm4::Vector2<float>& offset,
                     const Wm4::Vector3<float>& anchor, const uint8_t colour[3], uint32_t zGroup, float fog) {
        putCommon(point, colour, zGroup, fog);
        const float xyz[3] = {anchor[0], anchor[1], anchor[2]};
        const float uv[2] = {offset[0], offset[1]};
        put(mNormal, xyz, 3);
        put(mTexture, uv, 2);
    }
};

}  // namespace annotation
}  // namespace kx
