/*
 * Turns lists of boxes and lights into vertex buffers for two kinds of visibility test. For the
 * hierarchical Z test each item is one vertex with its centre, half extent and a position in a
 * result grid; for occlusion queries each box becomes 36 triangle vertices that can be drawn on
 * their own. Both read their lists from a base object whose change flags say what to look at
 * again. Hierarchical Z items are numbered static boxes first, then lights, then dynamic boxes,
 * and that number decides where a result lands.
 */
#include "rendering/passes/occlusion/kxOcclusionTestData.h"

#include <GL/glew.h>

#include <cstring>

#include "kxSceneGraph/kxLight.h"
#include "kxSceneGraph/kxLightNode.h"
#include "rendering/kxGLRenderer.h"

namespace kx {

namespace {
// The largest finite float below 2^127 (bit pattern 0x7EFFFFFF).
constexpr float kFarAway = 1.7014117e38f;
}  // namespace

// Until bounds are written the box is a single point far out on all three axes, so an unset box is
// not mistaken for one at the origin.
kxHBZ_AABB::kxHBZ_AABB() : center{kFarAway, kFarAway, kFarAway}, halfExtent{0.0f, 0.0f, 0.0f} {}

kxHBZ_AABB::~kxHBZ_AABB() = default;

std::vector<kxHBZ_AABB*>& kxTestData::editStaticBoxes(bool changed) {
    // The flag is only raised here: passing false gives write access without lowering an earlier
    // change.
    if (changed) mStaticChanged = true;
    return mStaticBoxes;
}

std::vector<kxHBZ_AABB*>& kxTestData::editDynamicBoxes(bool changed) {
    if (changed) mDynamicChanged = true;
    return mDynamicBoxes;
}

std::vector<kxLightNode*>& kxTestData::editAllLightNodes(bool changed) {
    if (changed) mLightsChanged = true;
    return mLightNodes;
}

kxHBZTestData::kxHBZTestData(const kxTestData& data, uint32_t resultWidth)
    : mBase(&data), mResultWidth(resultWidth == 0 ? 1 : resultWidth) {
    // One vertex holds eight floats: two for the grid position, three for the centre and three for
    // the half extent. writeVertex copies exactly these sizes.
    mAttributes.SetPositionChannels(2);
    mAttributes.SetTCoordChannels(0, 3);
    mAttributes.SetTCoordChannels(1, 3);
}

kxHBZTestData::~kxHBZTestData() = default;

bool kxHBZTestData::discardResults() {
    // Reading clears the flag, so a reallocation is reported to one caller only.
    const bool discard = mDiscard;
    mDiscard = false;
    return discard;
}

void kxHBZTestData::writeVertex(kxVertexBuffer& buffer, int vertex, uint32_t item, const float* centre,
                                const float* extent) {
    unsigned char* base = buffer.GetData() + size_t(vertex) * size_t(buffer.GetVertexSize());
    // x is the middle of the item's column scaled to -1..1, while y stays in rows. With a width of
    // 4, item 6 is in column 2 of row 1: x = 2.5 * 0.5 - 1 = 0.25 and y = 1.5.
    const float position[2] = {(float(item % mResultWidth) + 0.5f) * (2.0f / float(mResultWidth)) - 1.0f,
                               float(item / mResultWidth) + 0.5f};
    std::memcpy(base + mAttributes.GetPositionOffset(), position, sizeof(position));
    std::memcpy(base + mAttributes.GetTCoordOffset(0), centre, 3 * sizeof(float));
    std::memcpy(base + mAttributes.GetTCoordOffset(1), extent, 3 * sizeof(float));
}

void kxHBZTestData::updateVertexBuffer() {
    mTheoreticalCount = mBase->getMaxTotalItems();
    bool changed[3] = {mBase->hasStaticBoxesChanged(), mBase->hasDynamicBoxesChanged(),
                       mBase->hasLightNodesChanged()};
    kxPointer<kxVertexBuffer>* buffers[3] = {&mStaticItems, &mDynamicItems, &mLights};
    const size_t sizes[3] = {mBase->getStaticBoxes().size(), mBase->getDynamicBoxes().size(),
                             mBase->getAllLightNodes().size()};
    for (int list = 0; list < 3; ++list) {
        kxPointer<kxVertexBuffer>& buffer = *buffers[list];
        // A new count needs a new buffer with nothing written in it yet, so the list is treated as
        // changed even if its flag is down. Results still on their way were numbered for the old
        // list, hence the discard.
        if (sizes[list] != 0 && (!buffer || size_t(buffer->GetVertexQuantity()) != sizes[list])) {
            buffer = new kxVertexBuffer(mAttributes, int(sizes[list]));
            mDiscard = true;
            changed[list] = true;
        }
    }
    kxHardwareRendererInterface* renderer = kxRendererInterface::GetHardwareRenderer();
    const uint32_t staticCount = uint32_t(sizes[0]);
    if (changed[0] && mStaticItems) {
        const std::vector<kxHBZ_AABB*>& boxes = mBase->getStaticBoxes();
        for (uint32_t i = 0; i < staticCount; ++i)
            writeVertex(*mStaticItems, int(i), i, boxes[i]->center, boxes[i]->halfExtent);
        // The vertices were rewritten in system memory, so the outdated GPU copy is dropped.
        if (renderer != nullptr) renderer->deleteGPUData(mStaticItems.get());
    }
    const uint32_t lightCount = uint32_t(sizes[2]);
    if (changed[2] && mLights) {
        const std::vector<kxLightNode*>& nodes = mBase->getAllLightNodes();
        for (uint32_t j = 0; j < lightCount; ++j) {
            const kxLight* light = nodes[j] != nullptr ? nodes[j]->getLight() : nullptr;
            // A missing light still gets a vertex, a point at the origin, so that the items after
            // it keep their numbers.
            float centre[3] = {0.0f, 0.0f, 0.0f};
            float extent[3] = {0.0f, 0.0f, 0.0f};
            if (light != nullptr) {
                // The third attenuation value is the half extent on all axes, giving a cube around
                // the light: a value of 10 at x = 5 spans -5 to 15.
                const float range = light->getAttenuationData()[2];
                for (int a = 0; a < 3; ++a) {
                    centre[a] = light->position[a];
                    extent[a] = range;
                }
            }
            writeVertex(*mLights, int(j), staticCount + j, centre, extent);
        }
        if (renderer != nullptr) renderer->deleteGPUData(mLights.get());
    }
    if (changed[1] && mDynamicItems) {
        const std::vector<kxHBZ_AABB*>& boxes = mBase->getDynamicBoxes();
        bool moved = false;
        for (uint32_t d = 0; d < uint32_t(sizes[1]); ++d) {
            // hasMoved must run before the box is read, since an override may recompute the bounds
            // inside it. Boxes that did not move keep the vertex written earlier.
            if (boxes[d] == nullptr || !boxes[d]->hasMoved()) continue;
            // With 3 static boxes and 2 lights, dynamic box 0 is item 5, although it is vertex 0
            // of its own buffer.
            writeVertex(*mDynamicItems, int(d), staticCount + lightCount + d, boxes[d]->center,
                        boxes[d]->halfExtent);
            moved = true;
        }
        if (moved && renderer != nullptr) renderer->deleteGPUData(mDynamicItems.get());
    }
}

BakedAABB_VBO::BakedAABB_VBO(const std::vector<kxHBZ_AABB*>& boxes) : mBoxCount(boxes.size()) {
    kxAttributes attributes;
    attributes.SetPositionChannels(3);
    mBuffer = new kxVertexBuffer(attributes, int(36 * boxes.size()));
    // Corner c has bit 0 for +x, bit 1 for +y, bit 2 for +z; two triangles per face.
    static const int kFaces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1},
                                     {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
    int vertex = 0;
    for (const kxHBZ_AABB* box : boxes) {
        float corners[8][3];
        for (int c = 0; c < 8; ++c)
            for (int a = 0; a < 3; ++a) {
                // A null entry collapses to a point and rasterises nothing, but it keeps its 36
                // vertices so that box k still starts at 36 * k.
                const float centre = box != nullptr ? box->center[a] : kFarAway;
                const float extent = box != nullptr ? box->halfExtent[a] : 0.0f;
                // Corner 5 is binary 101: plus x, minus y, plus z.
                corners[c][a] = ((c >> a) & 1) != 0 ? centre + extent : centre - extent;
            }
        for (const int* face : kFaces) {
            // Splits the face along one diagonal: {0, 2, 6, 4} gives the triangles 0-2-6 and
            // 0-6-4.
            const int order[6] = {face[0], face[1], face[2], face[0], face[2], face[3]};
            for (int corner : order) {
                mBuffer->Position3(vertex++) =
                    Wm4::Vector3<float>(corners[corner][0], corners[corner][1], corners[corner][2]);
            }
        }
    }
}

BakedAABB_VBO::~BakedAABB_VBO() = default;

void BakedAABB_VBO::enableVBuffer(kxGLRenderer* renderer) const {
    if (renderer == nullptr) return;
    renderer->loadGPUData(mBuffer.get(), false);
    renderer->enableVBuffer(mBuffer.get());
}

void BakedAABB_VBO::disableVBuffer(kxGLRenderer* renderer) const {
    if (renderer != nullptr) renderer->disableVBuffer(mBuffer.get());
}

// enableVBuffer must come first, and k must be below the box count, which is not checked here. Box
// 2 starts at vertex 72.
void BakedAABB_VBO::renderAABB(unsigned long k) const { glDrawArrays(GL_TRIANGLES, GLint(36 * k), 36); }

kxOcclusionQueriesTestData::~kxOcclusionQueriesTestData() = default;

void kxOcclusionQueriesTestData::updateVertexBuffer() {
    const std::vector<kxHBZ_AABB*>& boxes = mBase->getStaticBoxes();
    if (mBoxes && !mBase->hasStaticBoxesChanged()) {
        return;
    }
    // The change flag stays raised until its owner consumes it: rebuild only when the boxes differ.
    std::vector<float> values;
    values.reserve(boxes.size() * 6);
    for (const kxHBZ_AABB* box : boxes) {
        const kxHBZ_AABB unset;
        const kxHBZ_AABB& b = box != nullptr ? *box : unset;
        values.insert(values.end(), b.center, b.center + 3);
        values.insert(values.end(), b.halfExtent, b.halfExtent + 3);
    }
    // Six floats are compared per box, so a different box count shows as a different length. A
    // null entry compares like a default box, which bakes to the same far point.
    if (mBoxes && values == mBakedValues) {
        return;
    }
    // This destroys the previous buffer, so a pointer taken from getOcclusionQueryVBO must be
    // fetched again after this call, as testVisibility does.
    mBoxes.reset(new BakedAABB_VBO(boxes));
    mBakedValues.swap(values);
}

}  // namespace kx
