/*
 * Draws the feature segments of a mesh as three flat SVG pictures, one for each pair of axes.
 * Three parallel trees are built in step: a root per projection, below it a group per primitive
 * type, then a group per primitive, then the lines. The iterator supplies a range of segment
 * numbers, which index both the segment buffer and the edge-kind list. The roots are handed to the
 * caller after the loops have finished.
 */
#include "kxFeatureOutlineSvg.h"

#include <memory>
#include <string>

namespace kx {

namespace {

std::shared_ptr<svg::Group> group(const std::string& id) {
    auto node = std::make_shared<svg::Group>();
    node->id = id;
    return node;
}

}  // namespace

bool CreateSvgFromFeatureMetadata(const kxPointer<kxVertexBuffer>& vertexBuffer,
                                  const kxFeatureMetadata& metadata, svg::ItemInterfacePointer& outXY,
                                  svg::ItemInterfacePointer& outYZ, svg::ItemInterfacePointer& outXZ) {
    const kxPointer<kxIndexBuffer> segments = metadata.getSegmentIBuffer();
    if (!vertexBuffer || !segments || segments->GetData() == nullptr) {
        return false;
    }
    std::shared_ptr<svg::Group> outputs[3] = {group(""), group(""), group("")};
    static const char* const kNames[3] = {"line", "arc", "other"};
    const uint32_t* index = segments->GetData();
    const uint32_t indexCount = uint32_t(segments->GetIndexQuantity());
    const uint32_t vertexCount = uint32_t(vertexBuffer->GetVertexQuantity());
    const std::vector<uint8_t>& kinds = metadata.getEdgeData();
    for (uint32_t type = 0; type < 3; ++type) {
        kxFeatureMetadata::Iterator it = metadata.getIterator(type);
        // A type without primitives gets no group in the drawings.
        if (it.atEnd()) continue;
        std::shared_ptr<svg::Group> typeGroups[3];
        for (int d = 0; d < 3; ++d) {
            typeGroups[d] = group(kNames[type]);
            outputs[d]->addChild(typeGroups[d]);
        }
        for (; !it.atEnd(); it.nextPrimitive()) {
            // The same id is used in the three drawings, so primitive number 4 of type 1 is
            // "arc_4" in each of them.
            const std::string id = std::string(kNames[type]) + "_" + std::to_string(it.primitiveNumber());
            std::shared_ptr<svg::Group> primitiveGroups[3];
            for (int d = 0; d < 3; ++d) {
                primitiveGroups[d] = group(id);
                typeGroups[d]->addChild(primitiveGroups[d]);
            }
            for (uint32_t s = it.firstSegment(); s < it.endSegment(); ++s) {
                // Segment s uses indices 2s and 2s + 1. With 10 indices segment 4 is the last to
                // fit; the loop can stop there because later segments lie even further out. A bad
                // vertex number below concerns one segment, so that case goes on to the next.
                if (2 * uint64_t(s) + 1 >= indexCount) break;
                const uint32_t a = index[2 * s];
                const uint32_t b = index[2 * s + 1];
                if (a >= vertexCount || b >= vertexCount) continue;
                const Wm4::Vector3<float>& pa = vertexBuffer->Position3(int(a));
                const Wm4::Vector3<float>& pb = vertexBuffer->Position3(int(b));
                std::string classes = "_" + std::to_string(a) + "-" + std::to_string(b) + "_";
                // The kind list may be shorter than the segment list; missing entries count as 0
                // and add no class. A kind of 3 sets both bits, as in "_3-7_ patch_contour
                // crease".
                const uint8_t kind = s < kinds.size() ? kinds[s] : 0;
                if (kind & 1) classes += " patch_contour";
                if (kind & 2) classes += " crease";
                // Each projection drops one coordinate without scaling or flipping: the point (1,
                // 2, 3) becomes (1, 2), (2, 3) and (1, 3).
                const float xy[4] = {pa[0], pa[1], pb[0], pb[1]};
                const float yz[4] = {pa[1], pa[2], pb[1], pb[2]};
                const float xz[4] = {pa[0], pa[2], pb[0], pb[2]};
                const float* projections[3] = {xy, yz, xz};
                for (int d = 0; d < 3; ++d) {
                    auto line = std::make_shared<svg::Line>(projections[d][0], projections[d][1],
                                                            projections[d][2], projections[d][3]);
                    line->classList = classes;
                    primitiveGroups[d]->addChild(line);
                }
            }
        }
    }
    outXY = outputs[0];
    outYZ = outputs[1];
    outXZ = outputs[2];
    return true;
}

}  // namespace kx
