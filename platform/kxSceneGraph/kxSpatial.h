#pragma once
// Scene node with a placement: local and world transformations, the dirty words, the parent link
// and the metadata list.
//
// Dirty words: word 0 holds the node's own pending changes (DIRTY_* bits), word 1 the changes
// pending in the node or below it. setLocalTransformation and setWorldTransformation mark the node
// with setDirtyDown(false), then OR word 0 into word 1 and into both words of every ancestor;
// updateWorldData recomputes world transformations downwards and clears the words.
//
// Metadata list: references to kxMetadataInterface objects, at most one per type id; the list holds
// one reference per entry.

#include <cstdint>
#include <memory>
#include <vector>

#include "kxSceneGraph/kxMetadataInterface.h"
#include "kxSceneGraph/kxObject.h"
#include "wm4/kxGenericTransformation.h"

namespace kx {

class kxSpatial : public kxObject {
public:
    enum DirtyBits : uint32_t { DIRTY_TRANSFORM = 1u, DIRTY_BOUND = 2u, DIRTY_GEOMETRY = 4u };

    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    kxSpatial();
    ~kxSpatial() override;

    // Public so that placements can be copied without the dirty propagation of the setters.
    kxGenericTransformation<float> Local;
    kxGenericTransformation<float> World;

    void setLocalTransformation(const kxGenericTransformation<float>& transformation);
    void setWorldTransformation(const kxGenericTransformation<float>& transformation);
    const kxGenericTransformation<float>& getLocalTransformation() const { return Local; }
    const kxGenericTransformation<float>& getWorldTransformation() const { return World; }

    // Change notification: setDirtyDown(false), then word 0 ORed into word 1 and into both words of
    // every ancestor. Not thread-safe: ancestors are shared.
    void markChanged() {
        setDirtyDown(false);
        propagateDirtyUp();
    }

    // Display state; its two low bits are the culling mode: 0 decided by the view, 1 always culled
    // (a hidden object), 2 never culled. Not part of the stream record.
    enum CullingMode : uint8_t { CULL_DYNAMIC = 0, CULL_ALWAYS = 1, CULL_NEVER = 2 };
    uint8_t getDisplayState() const { return mDisplayState; }
    void setDisplayState(uint8_t state) { mDisplayState = state; }

    // Change-flag word: what changed in the node since the one who changed it cleared it (the scene
    // graph never clears it itself). The occlusion boxes follow a node while any of CHANGE_MOVED is
    // set.
    enum ChangeBits : uint16_t {
        CHANGE_TRANSFORM = 0x1u,
        CHANGE_BOUND = 0x2u,
        CHANGE_GEOMETRY = 0x40u,
        CHANGE_CHILDREN = 0x400u,
        CHANGE_MOVED = 0x443u,
    };
    uint16_t getChangeFlags() const { return mChangeFlags; }
    void raiseChangeFlags(uint16_t bits) { mChangeFlags = uint16_t(mChangeFlags | bits); }
    void clearChangeFlags() { mChangeFlags = 0; }
    // An animated node moves from frame to frame by itself (its occlusion boxes are dynamic).
    bool isAnimated() const { return mAnimated; }
    void setAnimated(bool animated) { mAnimated = animated; }

    kxSpatial* GetParent() const { return mParent; }
    void SetParent(kxSpatial* parent) { mParent = parent; }  // the parent node's business
    uint32_t getDirtyWord(int index) const { return mDirty[index & 1]; }

    // Scene slots, in this order: Clean_Flags, GetVisibleSet, setDirtyDown, UpdateWorldData,
    // UpdateWorldData_Flags, UpdateWorldBound, checkRenderable, getResources.

    // Clears both dirty words (nodes: of the whole subtree).
    virtual void Clean_Flags();
    // Appends the renderable spatials of the subtree to visible (no culling here).
    virtual void GetVisibleSet(std::vector<kxSpatial*>& visible);
    // Marks the node (and, for nodes, its subtree): boundOnly marks the bound only.
    virtual void setDirtyDown(bool boundOnly);
    // World = parent's world after Local (Local alone at a root); clears the dirty words.
    virtual void UpdateWorldData();
    // UpdateWorldData where the dirty words say something changed (the subtree word for nodes).
    virtual void UpdateWorldData_Flags();
    virtual void UpdateWorldBound() {}
    // True for objects that can be drawn (geometries with their buffers).
    virtual bool checkRenderable() const { return false; }
    // Appends the shared resources (buffers) the object draws from.
    virtual void getResources(std::vector<kxObject*>& /*resources*/) const {}

    // Replaces the entry of the same type id, or appends; takes a reference. Null is ignored.
    void setMetadata(kxMetadataInterface* metadata);
    uint32_t getMetadataCount() const { return mMetadataCount; }
    kxMetadataInterface* getMetadataAt(uint32_t index) const {
        return index < mMetadataCount ? mMetadata[index] : nullptr;
    }
    // First entry whose type id is T::MetadataTypeId, or null.
    template <class T>
    T* getMetadata() const {
        kxMetadataInterface* entry = findMetadata(T::MetadataTypeId);
        return entry != nullptr ? static_cast<T*>(entry) : nullptr;
    }
    // Removes the entry of T's type id, if any: the others keep order and references; an emptied
    // list holds no storage.
    template <class T>
    void clearMetadata() {
        removeMetadata(T::MetadataTypeId);
    }
    void clearAllMetadata();

    // Record after the kxObject record: local and world transformations (15 floats and 3 flag
    // bytes each), then the metadata count (u32) and each entry as a stream object.
    bool Load(kxBaseStream& stream) override;
    bool Save(kxBaseStream& stream) const override;
    // Copies placements and metadata references (shared, not copied) into a kxSpatial target.
    bool Clone(kxRttiInterface*& target) const override;

protected:
    void propagateDirtyUp();
    uint32_t mDirty[2] = {0, 0};

private:
    kxMetadataInterface* findMetadata(uint32_t typeId) const;
    void removeMetadata(uint32_t typeId);

    kxSpatial* mParent = nullptr;          // not owned; set by kxNode
    uint8_t mDisplayState = CULL_DYNAMIC;  // culling mode in the two low bits
    uint16_t mChangeFlags = 0;             // ChangeBits
    bool mAnimated = false;
    std::unique_ptr<kxMetadataInterface*[]> mMetadata;  // one reference per entry
    uint32_t mMetadataCount = 0;                        // entries in mMetadata
};

bool SaveTransformation(kxBaseStream& stream, const kxGenericTransformation<float>& transformation);
bool LoadTransformation(kxBaseStream& stream, kxGenericTransformation<float>& transformation);

}  // namespace kx
