#pragma once
// Grouping node: an ordered list of child spatials, one reference held per child.

#include <vector>

#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxSpatial.h"

namespace kx {

class kxNode : public kxSpatial {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    kxNode();
    ~kxNode() override;

    int GetQuantity() const { return int(mChildren.size()); }
    kxSpatial* GetChild(int i) const {
        return i >= 0 && i < GetQuantity() ? mChildren[size_t(i)].get() : nullptr;
    }
    // Appends the child and becomes its parent; returns its position, -1 for null or a child that
    // already has a parent.
    int AttachChild(kxSpatial* child);
    // Detaches the child (its parent link cleared); returns its former position or -1.
    int DetachChild(kxSpatial* child);
    // Detaches every child.
    void removeAllChildren();

    void Clean_Flags() override;
    void GetVisibleSet(std::vector<kxSpatial*>& visible) override;
    void setDirtyDown(bool boundOnly) override;
    void UpdateWorldData() override;
    // The node's own change updates the subtree; otherwise only children with pending changes.
    void UpdateWorldData_Flags() override;

    kxObject* GetObjectByName(const std::string& name) override;
    void GetAllObjectsByName(const std::string& name, std::vector<kxObject*>& objects) override;
    kxObject* GetObjectByID(unsigned int id) override;

    // Record after the kxSpatial record: child count (u32), then each child as a stream object.
    bool Load(kxBaseStream& stream) override;
    bool Save(kxBaseStream& stream) const override;

    static kxRttiInterface* Factory(kxBaseStream& stream);

private:
    std::vector<kxPointer<kxSpatial>> mChildren;  // in attachment order
};

class kxCamera;

// How level-of-detail nodes pick a level: level i while the camera's distance to the node's world
// origin, times scale, is below switchDistances[i]; no level beyond the last distance. Without
// distances the finest level is always chosen.
class kxLODPolicy {
public:
    std::vector<float> switchDistances;  // ascending
    float scale = 1.0f;
};

// Level-of-detail node: its children are the levels, the first one the finest.
class kxLODNode : public kxNode {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    // The level to show for camera under policy, or -1 for none (no children, or farther than the
    // last distance). Without camera or policy: level 0 when there is one.
    int computeVisibleLOD(const kxCamera* camera, const kxLODPolicy* policy) const;
};

}  // namespace kx
