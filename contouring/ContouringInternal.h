#pragma once
// Helpers shared by the contouring sources; not exported.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxVertexBuffer.h"

namespace ctr {
namespace impl {

// Direct view of the positions (and normals) of a vertex buffer.
class VertexView {
public:
    explicit VertexView(const kx::kxVertexBuffer& buffer)
        : mData(buffer.GetData()),
          mStride(size_t(buffer.GetVertexSize())),
          mPosition(buffer.GetAttributes().GetPositionOffset()),
          mNormal(buffer.GetAttributes().GetNormalOffset()),
          mCount(uint32_t(buffer.GetVertexQuantity())) {}

    uint32_t count() const { return mCount; }
    const float* position(uint32_t i) const {
        return reinterpret_cast<const float*>(mData + size_t(i) * mStride + size_t(mPosition));
    }
    const float* normal(uint32_t i) const {
        return reinterpret_cast<const float*>(mData + size_t(i) * mStride + size_t(mNormal));
    }

private:
    const unsigned char* mData;
    size_t mStride;
    int mPosition;
    int mNormal;
    uint32_t mCount;
};

// A layout whose positions can be read as three floats.
inline bool hasPositions(const kx::kxVertexBuffer& buffer) {
    return buffer.GetAttributes().GetPositionChannels() >= 3 &&
           buffer.GetAttributes().GetPositionOffset() >= 0;
}

// Normals are read as three floats, so a layout with fewer than three normal channels counts as one
// without normals.
inline bool hasNormals(const kx::kxVertexBuffer& buffer) {
    return buffer.GetAttributes().GetNormalChannels() >= 3 && buffer.GetAttributes().GetNormalOffset() >= 0;
}

// True when the first `count` indices of buffer are 32-bit and below vertexCount.
inline bool indicesBelow(const kx::kxIndexBuffer& buffer, size_t count, uint32_t vertexCount) {
    const uint32_t* indices = buffer.GetData();
    if (count == 0) {
        return true;
    }
    if (indices == nullptr) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        if (indices[i] >= vertexCount) {
            return false;
        }
    }
    return true;
}

// Three-way float comparison usable by sorts: a NaN orders after every number and equal to other
// NaNs, so that the order stays strict and weak whatever the data.
inline int compareForSort(float a, float b) {
    if (a < b) return -1;
    if (a > b) return 1;
    if (a == b) return 0;
    const bool nanA = std::isnan(a), nanB = std::isnan(b);
    if (nanA && nanB) return 0;
    return nanA ? 1 : -1;
}

inline bool samePoint(const float* a, const float* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// Sign of p/q - r/s for q, s > 0 and p, r >= 0, by exact cross-multiplication.
inline int compareFractions(int64_t p, int64_t q, int64_t r, int64_t s) {
    const unsigned __int128 left = (unsigned __int128)uint64_t(p) * uint64_t(s);
    const unsigned __int128 right = (unsigned __int128)uint64_t(r) * uint64_t(q);
    return left < right ? -1 : (left > right ? 1 : 0);
}

}  // namespace impl
}  // namespace ctr
