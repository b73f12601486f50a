/*
 * Turns low-definition box records into two renderable geometries in two phases that must run in
 * order. The constructor walks the records, resolves each source model to a range of copied
 * instances and stops when the triangle budget cannot reach further. buildDynamicLowDefBoxes then
 * walks those copies, computing corners and normals once per record and writing one placed box per
 * shown instance into the occluder or non-occluder group. Both phases test the same loader state
 * bit and use the same 12 triangles per box, so a change to either rule must be made in both.
 */
#include "streaming/loader/zqDynamicLowDefUpdate.h"

#include <Wm5Box3.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "streaming/loader/zqGeometryFormat.h"

namespace zqLoader {

// Row f must stay paired with normal f of computeBoxNormals. Row 0 takes corners 1, 0, 3, 2, the
// ring at -E2, so its normal is -A2. With right-handed axes each row runs counterclockwise seen
// from outside.
const uint8_t kBoxFaceCorners[6][4] = {{1, 0, 3, 2}, {5, 1, 2, 6}, {0, 4, 7, 3},
                                       {4, 5, 6, 7}, {2, 3, 7, 6}, {0, 1, 5, 4}};

namespace {

using kx::kxAttributes;
using Vector = Wm4::Vector3<float>;

constexpr uint64_t kBoxTriangles = 12;
// Six faces of 4 vertices: a corner belongs to three faces with different normals, so the 8
// corners cannot be shared.
constexpr uint32_t kBoxVertices = 24;
constexpr uint32_t kBoxIndices = 36;

// The comparison is exact, so a matrix that is off by a rounding error takes the general path.
bool isIdentity(const float placement[12]) {
    static const float kIdentity[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    return std::equal(placement, placement + 12, kIdentity);
}

// M·v with M the nine floats after the translation, row by row.
Vector transform(const float placement[12], const Vector& v) {
    // The translation is left out so that normals can use this too; writeBoxVertices adds it for
    // corners only.
    const float* m = placement + 3;
    return Vector(m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
                  m[6] * v[0] + m[7] * v[1] + m[8] * v[2]);
}

// One group of boxes: vertex bytes, 32-bit indices and the running index template.
struct BoxGroup {
    std::vector<uint8_t> vertices;
    std::vector<uint32_t> indices;
    // Advances by 4 per face: 0 1 2 2 3 0, then 4 5 6 6 7 4, so the second box starts at 24. Each
    // group has its own, because each geometry numbers its vertices from 0.
    uint32_t pattern[6] = {0, 1, 2, 2, 3, 0};

    void release() {
        // Swapping with an empty temporary gives the memory back, where clear() would keep the
        // capacity.
        std::vector<uint8_t>().swap(vertices);
        std::vector<uint32_t>().swap(indices);
    }
    kx::kxPointer<kx::kxGeometry> makeGeometry(const BoxVertexWriter& writer) const {
        // A group that received no box yields a null pointer, not an empty geometry.
        if (vertices.empty() || indices.empty()) return kx::kxPointer<kx::kxGeometry>();
        kx::kxPointer<kx::kxIndexBuffer> ib =
            new kx::kxIndexBuffer(int(indices.size()), kx::kxIndexBuffer::IBT_32BIT);
        std::memcpy(ib->GetData(), indices.data(), indices.size() * sizeof(uint32_t));
        kx::kxPointer<kx::kxVertexBuffer> vb =
            new kx::kxVertexBuffer(writer.layout, int(vertices.size() / size_t(writer.stride)));
        std::memcpy(vb->GetData(), vertices.data(), vertices.size());
        return kx::kxPointer<kx::kxGeometry>(new kx::kxGeometry(vb.get(), ib.get()));
    }
};

}  // namespace

void computeBoxVertices(const zq::DynamicLowDef::ClientConnexityData& record, Vector corners[8]) {
    Wm5::Vector3<float> wm5Corners[8];
    record.box.toBox().toWm5().ComputeVertices(wm5Corners);
    for (int i = 0; i < 8; ++i) corners[i] = wm5Corners[i];
}

void computeBoxNormals(const zq::DynamicLowDef::ClientConnexityData& record, Vector normals[6]) {
    const Vector* axes = record.box.axes;
    normals[0] = -axes[2];
    normals[1] = axes[0];
    normals[2] = -axes[0];
    normals[3] = axes[2];
    normals[4] = axes[1];
    normals[5] = -axes[1];
}

bool BoxVertexWriter::setUp(uint32_t format) {
    if (format > zq::GeometryFormatCompact16Alt) return false;
    geometryFormat = format;
    kxAttributes floatLayout;
    floatLayout.SetPositionChannels(3);
    floatLayout.SetNormalChannels(3);
    floatLayout.SetFogChannels(1);
    if (format == zq::GeometryFormatFull) {
        floatLayout.SetTCoordChannels(0, 1);
    } else {
        floatLayout.SetUserChannels(kxAttributes::UC_UINT16, 1, 1);
    }
    const uint32_t normalFormat = zq::NormalFormatOfGeometry(format);
    // The layout starts with float normals and is then changed to the target normal format.
    // Offsets and stride are read only after that, since another normal size can move the other
    // channels.
    layout = floatLayout;
    // Receives the source offset, which goes unused: writeBoxVertices hands convertNormal a bare
    // float[3], not a whole float vertex.
    int floatNormal = 0;
    if (!zq::normalformat::UpdateVertexAttribute(layout, zq::NormalFloat, normalFormat) ||
        !zq::normalformat::GetMethodAndOffsets(floatLayout, zq::NormalFloat, layout, normalFormat,
                                               floatNormal, normalOffset, convertNormal))
        return false;
    stride = layout.GetVertexSize();
    positionOffset = layout.GetPositionOffset();
    fogOffset = layout.GetFogOffset();
    materialOffset = format == zq::GeometryFormatFull ? layout.GetTCoordOffset(0)
                                                      : layout.GetUserOffset(kxAttributes::UC_UINT16, 1);
    // A negative offset would make the writes land before the vertex, so such a layout is refused.
    return stride > 0 && positionOffset >= 0 && fogOffset >= 0 && materialOffset >= 0;
}

void writeBoxVertices(const BoxVertexWriter& writer, uint8_t* destination, const Vector corners[8],
                      const Vector normals[6], uint32_t geometryId, int32_t materialId,
                      const float placement[12]) {
    Vector placedCorners[8];
    Vector placedNormals[6];
    const bool identity = isIdentity(placement);
    for (int i = 0; i < 8; ++i) {
        placedCorners[i] =
            identity
                ? corners[i]
                : Vector(transform(placement, corners[i]) + Vector(placement[0], placement[1], placement[2]));
    }
    for (int f = 0; f < 6; ++f) placedNormals[f] = identity ? normals[f] : transform(placement, normals[f]);
    const float fog = float(geometryId);
    const float materialFloat = float(materialId);
    // Keeps the low 16 bits; a material id of -1 is stored as 65535.
    const uint16_t material16 = uint16_t(uint32_t(materialId) & 0xffffu);
    uint8_t* vertex = destination;
    for (int f = 0; f < 6; ++f) {
        const float normal[3] = {placedNormals[f][0], placedNormals[f][1], placedNormals[f][2]};
        for (int c = 0; c < 4; ++c) {
            const Vector& corner = placedCorners[kBoxFaceCorners[f][c]];
            const float position[3] = {corner[0], corner[1], corner[2]};
            std::memcpy(vertex + writer.positionOffset, position, sizeof(position));
            writer.convertNormal(reinterpret_cast<const unsigned char*>(normal),
                                 vertex + writer.normalOffset);
            if (writer.geometryFormat == zq::GeometryFormatFull) {
                std::memcpy(vertex + writer.materialOffset, &materialFloat, sizeof(materialFloat));
            } else {
                std::memcpy(vertex + writer.materialOffset, &material16, sizeof(material16));
            }
            std::memcpy(vertex + writer.fogOffset, &fog, sizeof(fog));
            vertex += writer.stride;
        }
    }
}

RequestContentDynamicGeometryUpdating::RequestContentDynamicGeometryUpdating(
    const InstancesOf& instancesOf, const PlacementOf& placementOf, const Records& records,
    const uint8_t* states, uint64_t count, uint64_t triangleBudget, uint32_t geometryFormat)
    : mRecordCount(records.size()), mGeometryFormat(geometryFormat), mTriangleBudget(triangleBudget) {
    // The record count is already set by the initializer list, so getStats reports it even when a
    // zero budget copies nothing.
    if (triangleBudget == 0) return;
    // The walk stops once the total would pass the budget: no more shown boxes than this are built.
    const uint64_t reachableBoxes = triangleBudget / kBoxTriangles + 1;
    // For a budget of 30 the limit is 30 / 12 + 1 = 3 boxes, while the worker stops after 2 (24 +
    // 12 > 30). For a budget of 5 both give 1. The copy therefore never falls short of what the
    // worker can build.
    uint64_t shownBoxes = 0;
    std::map<int32_t, std::pair<uint32_t, uint32_t>> copied;  // source model -> its instances
    for (const zq::DynamicLowDef::ClientConnexityData& record : records) {
        // Tested between records only, so the last record reached still gets its complete instance
        // list.
        if (shownBoxes >= reachableBoxes) break;
        auto found = copied.find(record.sourceModelId);
        if (found == copied.end()) {
            const std::vector<uint32_t>* instances = instancesOf(record.sourceModelId);
            // A null list is not remembered, so a later record of the same model asks again. An
            // empty list is remembered and its record kept with zero instances.
            if (instances == nullptr) continue;
            const uint32_t first = uint32_t(mInstances.size());
            for (uint32_t id : *instances) {
                const float* placement = placementOf(id);
                if (placement == nullptr || states == nullptr || id >= count) continue;
                Instance instance;
                instance.geometryId = id;
                instance.loaderState = states[id];
                std::copy(placement, placement + 12, instance.placement);
                mInstances.push_back(instance);
            }
            // The range is stored as an index and a count because mInstances may reallocate while
            // it grows. The count is taken after the loop, so skipped ids leave no gaps.
            found =
                copied
                    .emplace(record.sourceModelId, std::make_pair(first, uint32_t(mInstances.size()) - first))
                    .first;
        }
        mRecords.push_back({record, found->second.first, found->second.second});
        for (uint32_t i = 0; i < found->second.second; ++i) {
            // Bit 2 marks an instance that gets no box. It is copied but not counted; instances
            // shared by several records count once for each.
            if ((mInstances[found->second.first + i].loaderState & 2) == 0) ++shownBoxes;
        }
    }
}

RequestContentDynamicGeometryUpdating::~RequestContentDynamicGeometryUpdating() {
    mNonOccluderGeometry.reset();
    mOccluderGeometry.reset();
}

void RequestContentDynamicGeometryUpdating::getStats(uint64_t stats[4]) const {
    stats[0] = mOccluderTriangles;
    stats[1] = mNonOccluderTriangles;
    stats[2] = mTriangleTotal;
    stats[3] = mRecordCount;
}

void RequestContentDynamicGeometryUpdating::buildDynamicLowDefBoxes(
    const kx::kxCancelInterfaceReadOnly& cancel) {
    if (mTriangleBudget == 0) return;
    BoxVertexWriter writer;
    if (!writer.setUp(mGeometryFormat)) return;
    BoxGroup groups[2];  // occluders, non-occluders
    // Only a reservation, split evenly: a budget of 120 with 40 instances gives min(11, 40) = 11,
    // so each group gets room for 6 boxes. An uneven split just makes a vector grow.
    const uint64_t reservedBoxes = std::min<uint64_t>(mTriangleBudget / kBoxTriangles + 1, mInstances.size());
    for (BoxGroup& group : groups) {
        group.vertices.reserve(size_t(reservedBoxes / 2 + 1) * kBoxVertices * size_t(writer.stride));
        group.indices.reserve(size_t(reservedBoxes / 2 + 1) * kBoxIndices);
    }
    Vector corners[8];
    Vector normals[6];
    bool stop = false;
    for (const CopiedRecord& copied : mRecords) {
        const bool occluder = copied.record.flag;
        BoxGroup& group = groups[occluder ? 0 : 1];
        // The counters are added to and never reset, so this step is meant to run once per object.
        uint64_t& groupTriangles = occluder ? mOccluderTriangles : mNonOccluderTriangles;
        // Polled once per record; returning here leaves both geometries null.
        if (cancel.shouldCancel()) {
            for (BoxGroup& g : groups) g.release();
            return;
        }
        computeBoxVertices(copied.record, corners);
        computeBoxNormals(copied.record, normals);
        for (uint32_t i = 0; i < copied.instanceCount; ++i) {
            const Instance& instance = mInstances[copied.firstInstance + i];
            if ((instance.loaderState & 2) != 0) continue;
            mTriangleTotal += kBoxTriangles;
            groupTriangles += kBoxTriangles;
            for (int f = 0; f < 6; ++f) {
                group.indices.insert(group.indices.end(), group.pattern, group.pattern + 6);
                for (uint32_t& value : group.pattern) value += 4;
            }
            // The write address is formed after the resize, which may move the storage. The zero
            // fill gives defined values to bytes no channel writes.
            const size_t offset = group.vertices.size();
            group.vertices.resize(offset + size_t(kBoxVertices) * size_t(writer.stride), 0);
            writeBoxVertices(writer, group.vertices.data() + offset, corners, normals, instance.geometryId,
                             copied.record.materialId, instance.placement);
            // Looks one box ahead after writing the current one, so any non-zero budget yields at
            // least one box if an instance is shown.
            if (mTriangleTotal + kBoxTriangles > mTriangleBudget) {
                stop = true;
                break;
            }
        }
        if (stop || mTriangleTotal + kBoxTriangles > mTriangleBudget) break;
    }
    mOccluderGeometry = groups[0].makeGeometry(writer);
    mNonOccluderGeometry = groups[1].makeGeometry(writer);
}

}  // namespace zqLoader
