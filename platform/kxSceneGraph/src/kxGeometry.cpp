/*
 * Keeps what meshes and lines share, which is a vertex buffer, an index buffer and a model bound,
 * along with their streaming and copying. After positions change, UpdateMS renews the bound, then
 * the normals and tangent space if asked, and last marks the object dirty. Mesh normals are built
 * from the triangles that GetTriangle decodes. Lines stream their own fields after the shared
 * ones, so Save and Load must keep the same order.
 */
#include "kxSceneGraph/kxGeometry.h"

#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

#include "kxSceneGraph/kxBaseGeometry.h"
#include "kxSceneGraph/kxBaseStream.h"
#include "kxSceneGraph/kxLine.h"
#include "kxSceneGraph/kxSceneContent.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/kxConcurrentPool.h"

namespace kx {

// kxLine hangs off kxBaseGeometry, not kxGeometry, so a line is not a kxGeometry to the type
// system although both share the buffers.
const kxRtti kxBaseGeometry::TYPE("kx.kxBaseGeometry", &kxRenderableSpatial::TYPE);
const kxRtti kxGeometry::TYPE("kx.kxGeometry", &kxBaseGeometry::TYPE);
const kxRtti kxTriMesh::TYPE("kx.kxTriMesh", &kxGeometry::TYPE);
const kxRtti kxLine::TYPE("kx.kxLine", &kxBaseGeometry::TYPE);

// ---- kxBaseGeometry

kxBaseGeometry::kxBaseGeometry(kxVertexBuffer* vertexBuffer, kxIndexBuffer* indexBuffer)
    : VBuffer(vertexBuffer), IBuffer(indexBuffer) {}

kxBaseGeometry::~kxBaseGeometry() = default;

// Both pointers are tested before the attributes are read. The vertex count is not looked at, so a
// buffer with no vertices still passes.
bool kxBaseGeometry::checkRenderable() const {
    return VBuffer && IBuffer && VBuffer->GetAttributes().GetPositionChannels() >= 3;
}

// Appends to the list without clearing it, and leaves out a buffer that is not set. The pointers
// are plain ones: the geometry's own references keep the buffers alive.
void kxBaseGeometry::getResources(std::vector<kxObject*>& resources) const {
    if (VBuffer) resources.push_back(VBuffer.get());
    if (IBuffer) resources.push_back(IBuffer.get());
}

void kxBaseGeometry::UpdateMS(bool updateNormals, bool updateTangentSpace, int flags) {
    UpdateMS(updateNormals, updateTangentSpace, flags, nullptr);
}

namespace {

// Vertices from which the model bound is computed on a pool.
constexpr int kSpreadBoundFrom = 1 << 16;

// The box of positions [first, last), each axis kept as a value is strictly below its minimum or
// above its maximum, from +inf and -inf: a NaN never enters, and of equal values (-0 and +0) the
// first stays.
struct PositionBox {
    // Starting inside out makes an untouched box harmless: merging it changes nothing, as +inf is
    // below no minimum and -inf above no maximum.
    float min[3] = {INFINITY, INFINITY, INFINITY};
    float max[3] = {-INFINITY, -INFINITY, -INFINITY};

    // A point is a box whose low and high corners coincide.
    void add(const float* p) { merge(p, p); }
    void merge(const float* low, const float* high) {
        for (int i = 0; i < 3; ++i) {
            if (low[i] < min[i]) min[i] = low[i];
            if (high[i] > max[i]) max[i] = high[i];
        }
    }
};

}  // namespace

void kxBaseGeometry::UpdateMS(bool updateNormals, bool updateTangentSpace, int flags, ConcurrentPool* pool) {
    // A minimum above the maximum marks an empty bound. It stays that way when there is no vertex
    // buffer, no vertex, or fewer than three position channels.
    for (int i = 0; i < 3; ++i) {
        mBoundMin[i] = 1.0f;
        mBoundMax[i] = -1.0f;
    }
    const kxVertexBuffer* vb = VBuffer.get();
    if (vb != nullptr && vb->GetAttributes().GetPositionChannels() >= 3 && vb->GetVertexQuantity() > 0) {
        // The box of the positions from the first one on: ranges of the others in turn, each kept
        // where it is strictly beyond, as one pass over them keeps each vertex.
        const int count = vb->GetVertexQuantity();
        // With fewer than 65536 vertices the given pool is left unused.
        ConcurrentPool* const runner =
            pool != nullptr && count >= kSpreadBoundFrom ? concurrent::SpreadingPool(pool) : nullptr;
        const size_t ranges = concurrent::SpreadRanges(runner);
        std::vector<PositionBox> boxes(ranges);
        // The ranges cover count - 1 items because vertex 0 seeds the final box, so item v stands
        // for vertex v + 1. Each range writes only boxes[r], which is why no lock is needed.
        concurrent::MapRanges(runner, ranges, size_t(count - 1), [&](size_t r, size_t first, size_t last) {
            for (size_t v = first; v < last; ++v) boxes[r].add(&vb->Position3(int(v + 1))[0]);
        });
        PositionBox box;
        // With x values 2, 5 and -1, the box starts as 2..2, the ranges contribute -1..5, and the
        // merged bound is -1..5. A single vertex gives a bound of zero size.
        for (int i = 0; i < 3; ++i) box.min[i] = box.max[i] = vb->Position3(0)[i];
        // Merged in range order, so that among equal values the earliest vertex wins, however many
        // ranges there were.
        for (const PositionBox& part : boxes) box.merge(part.min, part.max);
        for (int i = 0; i < 3; ++i) {
            mBoundMin[i] = box.min[i];
            mBoundMax[i] = box.max[i];
        }
    }
    if (updateNormals) {
        UpdateModelNormals(flags);
    }
    if (updateTangentSpace) {
        UpdateModelTangentSpace(flags);
    }
    // Reached on each call, even when the bound stayed empty, and only after the bound and normals
    // have their new values.
    setDirtyDown(true);
    propagateDirtyUp();
}

// The vertex buffer goes first, and kxBaseGeometryLoad reads in the same order. Either buffer may
// be unset.
bool kxBaseGeometry::kxBaseGeometrySave(kxBaseStream& stream) const {
    return impl::SaveOptionalObject(stream, VBuffer.get()) && impl::SaveOptionalObject(stream, IBuffer.get());
}

bool kxBaseGeometry::kxBaseGeometryLoad(kxBaseStream& stream) {
    return impl::LoadOptionalMember(stream, VBuffer, "geometry vertex buffer") &&
           impl::LoadOptionalMember(stream, IBuffer, "geometry index buffer");
}

// Needs an existing target that is a kxBaseGeometry, since it creates none itself; kxLine::Clone
// makes the object before calling here. The buffers and states are shared with the copy, not
// duplicated, so a later write to a vertex shows in both geometries.
bool kxBaseGeometry::Clone(kxRttiInterface*& target) const {
    kxBaseGeometry* copy = DynamicCast<kxBaseGeometry>(target);
    if (copy == nullptr || !kxRenderableSpatial::Clone(target)) {
        return false;
    }
    if (copy != this) {
        copy->TextureState = TextureState.get();
        copy->VBuffer = VBuffer.get();
        copy->IBuffer = IBuffer.get();
        copy->MaterialState = MaterialState.get();
        for (int i = 0; i < 3; ++i) {
            copy->mBoundMin[i] = mBoundMin[i];
            copy->mBoundMax[i] = mBoundMax[i];
        }
    }
    return true;
}

// ---- kxGeometry, kxTriMesh

const float* kxGeometry::getWorldMatrix() const {
    // Rebuilt from World on each call into a member array. The returned pointer stays valid as
    // long as the geometry does, but the next call overwrites what it points at.
    GetRowVectorMatrix(World, mWorldMatrix);
    return mWorldMatrix;
}

kxGeometry::kxGeometry(kxVertexBuffer* vertexBuffer, kxIndexBuffer* indexBuffer)
    : kxBaseGeometry(vertexBuffer, indexBuffer) {}

kxGeometry::~kxGeometry() = default;

// Builds an empty object and lets Load fill it. A failed load deletes the half-filled object, so
// the caller gets either a complete geometry or null.
kxRttiInterface* kxGeometry::Factory(kxBaseStream& stream) {
    kxGeometry* geometry = new kxGeometry(nullptr, nullptr);
    if (!geometry->Load(stream)) {
        delete geometry;
        return nullptr;
    }
    return geometry;
}

kxTriMesh::kxTriMesh(kxVertexBuffer* vertexBuffer, kxIndexBuffer* indexBuffer)
    : kxGeometry(vertexBuffer, indexBuffer) {}

kxTriMesh::~kxTriMesh() = default;

// Returns false and leaves v0, v1 and v2 untouched when i is out of range or the indices are not
// in memory. The vertex numbers are not compared with the vertex count, so the caller has to do
// that, as UpdateModelNormals does.
bool kxTriMesh::GetTriangle(int i, uint32_t& v0, uint32_t& v1, uint32_t& v2) const {
    if (i < 0 || i >= GetTriangleQuantity() || IBuffer->GetRawData() == nullptr) {
        return false;
    }
    // GetData yields null for indices that are not held as 32-bit, which selects the 16-bit path
    // below.
    if (const uint32_t* wide = IBuffer->GetData()) {
        const uint32_t* indices = wide + size_t(i) * 3;
        v0 = indices[0];
        v1 = indices[1];
        v2 = indices[2];
        return true;
    }
    uint16_t indices[3];
    // Three 2-byte indices make 6 bytes per triangle, so triangle 2 starts at byte 12.
    std::memcpy(indices, static_cast<const unsigned char*>(IBuffer->GetRawData()) + size_t(i) * 6, 6);
    v0 = indices[0];
    v1 = indices[1];
    v2 = indices[2];
    return true;
}

// Gives each vertex the normalized sum of the normals of its triangles. The cross products are
// added unnormalized, and since their length is twice the triangle's area, large triangles weigh
// more.
void kxTriMesh::UpdateModelNormals(int /*flags*/) {
    kxVertexBuffer* vb = VBuffer.get();
    if (vb == nullptr || vb->GetAttributes().GetNormalChannels() < 3 ||
        vb->GetAttributes().GetPositionChannels() < 3) {
        return;
    }
    const int vertexCount = vb->GetVertexQuantity();
    std::vector<double> sums(size_t(vertexCount) * 3, 0.0);
    uint32_t a, b, c;
    for (int t = 0; t < GetTriangleQuantity(); ++t) {
        if (!GetTriangle(t, a, b, c) || a >= uint32_t(vertexCount) || b >= uint32_t(vertexCount) ||
            c >= uint32_t(vertexCount)) {
            continue;  // a foreign index is skipped, never followed
        }
        const Wm4::Vector3<float>& p0 = vb->Position3(int(a));
        const Wm4::Vector3<float>& p1 = vb->Position3(int(b));
        const Wm4::Vector3<float>& p2 = vb->Position3(int(c));
        // The first operand is widened so that the subtraction itself runs in double.
        const double e1[3] = {double(p1[0]) - p0[0], double(p1[1]) - p0[1], double(p1[2]) - p0[2]};
        const double e2[3] = {double(p2[0]) - p0[0], double(p2[1]) - p0[1], double(p2[2]) - p0[2]};
        // For corners (0,0,0), (1,0,0) and (0,1,0) this gives (0,0,1): counterclockwise corners
        // face the viewer. Swapping two corners flips the sign.
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        for (uint32_t v : {a, b, c}) {
            for (int i = 0; i < 3; ++i) sums[size_t(v) * 3 + size_t(i)] += n[i];
        }
    }
    for (int v = 0; v < vertexCount; ++v) {
        const double* s = &sums[size_t(v) * 3];
        const double len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
        Wm4::Vector3<float>& normal = vb->Normal3(v);
        for (int i = 0; i < 3; ++i) {
            // A vertex that no triangle uses, or whose sum cancels out, gets a zero normal instead
            // of a division by zero. A NaN length also fails the comparison and ends as zero.
            normal[i] = len > 0.0 ? float(s[i] / len) : 0.0f;
        }
    }
}

kxRttiInterface* kxTriMesh::Factory(kxBaseStream& stream) {
    kxTriMesh* mesh = new kxTriMesh(nullptr, nullptr);
    if (!mesh->Load(stream)) {
        delete mesh;
        return nullptr;
    }
    return mesh;
}

// ---- kxLine

kxLine::kxLine(kxVertexBuffer* vertexBuffer, kxIndexBuffer* indexBuffer, bool isStrip)
    : kxBaseGeometry(vertexBuffer, indexBuffer), mColor(0.0f, 0.0f, 0.0f), mStrip(isStrip) {}

namespace {
// Three position channels are the least that checkRenderable and UpdateMS accept.
kxVertexBuffer* positionBuffer(int count) {
    kxAttributes attributes;
    attributes.SetPositionChannels(3);
    return new kxVertexBuffer(attributes, count);
}
}  // namespace

// The indices start as zeros, so the caller has to write them as well as the positions.
kxLine::kxLine(int vertexCount, int indexCount, bool isStrip)
    : kxLine(positionBuffer(vertexCount), new kxIndexBuffer(indexCount, kxIndexBuffer::IBT_32BIT), isStrip) {}

kxLine::kxLine(int count) : kxLine(count, count, true) {}

kxLine::~kxLine() = default;

// In a strip each index after the first adds a segment, otherwise each pair makes one. Five
// indices give 4 segments as a strip and 2 as pairs, where the odd last index is ignored.
int kxLine::GetSegmentQuantity() const {
    const int indices = IBuffer ? IBuffer->GetIndexQuantity() : 0;
    if (mStrip) {
        return indices > 1 ? indices - 1 : 0;
    }
    return indices / 2;
}

void kxLine::updateObjectDescription(std::string& text) const {
    std::ostringstream out;
    out << GetType().GetName() << " segments=" << GetSegmentQuantity() << " strip=" << (mStrip ? 1 : 0)
        << " width=" << mWidth;
    text += out.str();
}

bool kxLine::Save(kxBaseStream& stream) const {
    const uint8_t strip = mStrip ? 1 : 0;
    const float color[3] = {mColor[0], mColor[1], mColor[2]};
    return kxBaseGeometry::Save(stream) && stream.writele(1, 1, &strip) && stream.writele(4, 3, color) &&
           stream.writele(4, 1, &mWidth);
}

bool kxLine::Load(kxBaseStream& stream) {
    uint8_t strip = 0;
    // Strip flag and color are read into locals, so these two members keep their old values when a
    // read fails.
    float color[3];
    if (!kxBaseGeometry::Load(stream) || !stream.readle(1, 1, &strip) || !stream.readle(4, 3, color) ||
        !stream.readle(4, 1, &mWidth)) {
        return false;
    }
    mStrip = strip != 0;
    mColor = Wm4::ColorRGB(color[0], color[1], color[2]);
    return true;
}

bool kxLine::Clone(kxRttiInterface*& target) const {
    // A null target asks for a new line; a given one must already be a kxLine, which also makes
    // the static_cast below valid.
    if (target == nullptr) {
        target = new kxLine(nullptr, nullptr, false);
    } else if (DynamicCast<kxLine>(target) == nullptr) {
        return false;
    }
    if (!kxBaseGeometry::Clone(target)) {
        return false;
    }
    kxLine* copy = static_cast<kxLine*>(target);
    copy->mColor = mColor;
    copy->mWidth = mWidth;
    copy->mStrip = mStrip;
    copy->mAlpha = mAlpha;
    copy->mDrawMethod = mDrawMethod;
    return true;
}

kxRttiInterface* kxLine::Factory(kxBaseStream& stream) {
    kxLine* line = new kxLine(nullptr, nullptr, false);
    if (!line->Load(stream)) {
        delete line;
        return nullptr;
    }
    return line;
}

}  // namespace kx
