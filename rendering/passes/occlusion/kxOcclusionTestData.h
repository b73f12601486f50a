#pragma once
// What the occlusion tests test: axis-aligned boxes (static and dynamic) and light nodes, with a
// change flag per list, and the two GPU views of such a set: one point per item for hierarchical-Z
// tests, and twelve triangles per static box for occlusion queries.
//
// Items are numbered static boxes first (item i = static box i), then the lights (S + j), then the
// dynamic boxes (S + L + d). The views hold plain pointers to the set and must not outlive it.
// GL work runs on the thread that holds the context.

#include <cstdint>
#include <memory>
#include <vector>

#include "kxSceneGraph/kxAttributes.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxVertexBuffer.h"

namespace kx {

class kxGLRenderer;
class kxLightNode;

// A box to test. A new box sits at 1.7014117e38 on every axis with no extent, outside any view.
class kxHBZ_AABB {
public:
    kxHBZ_AABB();
    virtual ~kxHBZ_AABB();
    // Whether the box was recomputed since the last call; a plain box never moves.
    virtual bool hasMoved() { return false; }

    float center[3];
    float halfExtent[3];
};

class kxTestData {
public:
    kxTestData() = default;

    const std::vector<kxHBZ_AABB*>& getStaticBoxes() const { return mStaticBoxes; }
    const std::vector<kxHBZ_AABB*>& getDynamicBoxes() const { return mDynamicBoxes; }
    const std::vector<kxLightNode*>& getAllLightNodes() const { return mLightNodes; }
    // The list for editing; with true its change flag is raised.
    std::vector<kxHBZ_AABB*>& editStaticBoxes(bool changed);
    std::vector<kxHBZ_AABB*>& editDynamicBoxes(bool changed);
    std::vector<kxLightNode*>& editAllLightNodes(bool changed);
    bool hasStaticBoxesChanged() const { return mStaticChanged; }
    bool hasDynamicBoxesChanged() const { return mDynamicChanged; }
    bool hasLightNodesChanged() const { return mLightsChanged; }
    void markChangesAsConsumed() { mStaticChanged = mDynamicChanged = mLightsChanged = false; }
    uint32_t getMaxTotalItems() const {
        return uint32_t(mStaticBoxes.size() + mLightNodes.size() + mDynamicBoxes.size());
    }

private:
    std::vector<kxHBZ_AABB*> mStaticBoxes;   // not owned
    std::vector<kxHBZ_AABB*> mDynamicBoxes;  // not owned
    std::vector<kxLightNode*> mLightNodes;   // not owned
    bool mStaticChanged = false;
    bool mDynamicChanged = false;
    bool mLightsChanged = false;
};

// One point per item, placed on the item's texel of a result texture resultWidth items wide:
// position (((n mod W) + 0.5) * 2 / W - 1, (n div W) + 0.5), texture coordinate 0 the box centre,
// 1 its half extent.
class kxHBZTestData {
public:
    kxHBZTestData(const kxTestData& data, uint32_t resultWidth);
    ~kxHBZTestData();
    kxHBZTestData(const kxHBZTestData&) = delete;
    kxHBZTestData& operator=(const kxHBZTestData&) = delete;

    // Rebuilds a list's buffer when its size changed (raising the discard flag) and rewrites the
    // contents of changed lists; dynamic boxes only where hasMoved answers true.
    void updateVertexBuffer();
    // The discard flag, cleared.
    bool discardResults();
    uint32_t getTheoriticalHeight() const { return mTheoreticalCount / mResultWidth + 1; }
    uint32_t getResultWidth() const { return mResultWidth; }
    const kxTestData& getBaseData() const { return *mBase; }
    const kxPointer<kxVertexBuffer>& getStaticItemListVBO() const { return mStaticItems; }
    const kxPointer<kxVertexBuffer>& getDynamicItemListVBO() const { return mDynamicItems; }
    const kxPointer<kxVertexBuffer>& getStaticLightListVBO() const { return mLights; }
    const kxAttributes& getAttributes() const { return mAttributes; }

private:
    void writeVertex(kxVertexBuffer& buffer, int vertex, uint32_t item, const float* centre,
                     const float* extent);

    const kxTestData* mBase;
    kxAttributes mAttributes;
    kxPointer<kxVertexBuffer> mStaticItems;
    kxPointer<kxVertexBuffer> mDynamicItems;
    kxPointer<kxVertexBuffer> mLights;
    bool mDiscard = true;
    uint32_t mResultWidth;
    uint32_t mTheoreticalCount = 0;
};

// Twelve triangles (36 positions) per box, read once at construction.
class BakedAABB_VBO {
public:
    explicit BakedAABB_VBO(const std::vector<kxHBZ_AABB*>& boxes);
    ~BakedAABB_VBO();
    BakedAABB_VBO(const BakedAABB_VBO&) = delete;
    BakedAABB_VBO& operator=(const BakedAABB_VBO&) = delete;

    void enableVBuffer(kxGLRenderer* renderer) const;
    void disableVBuffer(kxGLRenderer* renderer) const;
    // Draws box k (vertices 36k to 36k + 35).
    void renderAABB(unsigned long k) const;
    const kxVertexBuffer* getVertexBuffer() const { return mBuffer.get(); }
    size_t getBoxCount() const { return mBoxCount; }

private:
    kxPointer<kxVertexBuffer> mBuffer;
    size_t mBoxCount;
};

class kxOcclusionQueriesTestData {
public:
    explicit kxOcclusionQueriesTestData(const kxTestData& data) : mBase(&data) {}
    ~kxOcclusionQueriesTestData();
    kxOcclusionQueriesTestData(const kxOcclusionQueriesTestData&) = delete;
    kxOcclusionQueriesTestData& operator=(const kxOcclusionQueriesTestData&) = delete;

    const kxTestData& getBaseData() const { return *mBase; }
    // May be null.
    const BakedAABB_VBO* getOcclusionQueryVBO() const { return mBoxes.get(); }
    // A new box buffer from the current static boxes when they are flagged changed and differ from
    // the baked ones (or none was built yet).
    void updateVertexBuffer();

private:
    const kxTestData* mBase;
    std::unique_ptr<BakedAABB_VBO> mBoxes;
    std::vector<float> mBakedValues;  // centre and half extent per baked box
};

}  // namespace kx
