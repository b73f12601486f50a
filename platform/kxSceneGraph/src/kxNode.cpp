/*
 * Builds the inner levels of the scene tree: a node holds its children through kxPointer, and each
 * attached child points back to the node as its parent. Dirty marking, world updates, visibility
 * collection, lookups and saving handle the node's own part and then recurse into the children in
 * list order. Loading reverses Save and comes back into kxNode::Load for nested nodes. Attach,
 * detach, clearing and destruction must keep the child list and the parent pointers in step.
 */
#include "kxSceneGraph/kxNode.h"

#include <algorithm>
#include <cmath>

#include "kxSceneGraph/kxBaseStream.h"
#include "kxSceneGraph/kxCamera.h"

namespace kx {

namespace {
// Nesting depth of the node records being loaded on this thread: a corrupt stream must not
// recurse without bound.
thread_local int tLoadDepth = 0;
constexpr int kMaxLoadDepth = 512;

// Counts one level for as long as Load is on the stack, so each early return also gives the level
// back.
struct DepthGuard {
    DepthGuard() { ++tLoadDepth; }
    ~DepthGuard() { --tLoadDepth; }
};
}  // namespace

const kxRtti kxNode::TYPE("kx.kxNode", &kxSpatial::TYPE);

kxNode::kxNode() = default;

// Children may outlive the node through other references, so their parent pointers are cleared
// before they can dangle.
kxNode::~kxNode() {
    for (kxPointer<kxSpatial>& child : mChildren) {
        if (child) {
            child->SetParent(nullptr);
        }
    }
}

// Returns the new child's index, or -1 for null or for a child that still has a parent. Moving a
// child therefore means detaching it first, which keeps a spatial from being listed under two
// nodes.
int kxNode::AttachChild(kxSpatial* child) {
    if (child == nullptr || child->GetParent() != nullptr) {
        return -1;
    }
    child->SetParent(this);
    mChildren.emplace_back(child);
    return int(mChildren.size()) - 1;
}

const kxRtti kxLODNode::TYPE("kx.kxLODNode", &kxNode::TYPE);

// Picks the first level whose switch distance exceeds the scaled camera distance, or -1 beyond the
// last one. With distances {10, 50} and scale 1, distance 30 gives level 1, exactly 10 also gives
// 1, and 60 gives -1; scale 2 turns 30 into 60 and so gives -1. Without a camera, policy or
// distances it falls back to level 0.
int kxLODNode::computeVisibleLOD(const kxCamera* camera, const kxLODPolicy* policy) const {
    if (GetQuantity() == 0) return -1;
    if (camera == nullptr || policy == nullptr || policy->switchDistances.empty()) return 0;
    const Wm4::Vector3<float> d = World.GetTranslate() - camera->getLocation();
    const float distance = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) * policy->scale;
    // Limits the result to valid child indices when there are more distances than children;
    // children beyond the distances are not chosen here.
    const size_t levels = std::min(policy->switchDistances.size(), size_t(GetQuantity()));
    for (size_t i = 0; i < levels; ++i) {
        if (distance < policy->switchDistances[i]) return int(i);
    }
    return -1;
}

void kxNode::removeAllChildren() {
    for (kxPointer<kxSpatial>& child : mChildren) {
        if (child) {
            child->SetParent(nullptr);
        }
    }
    mChildren.clear();
}

int kxNode::DetachChild(kxSpatial* child) {
    for (size_t i = 0; i < mChildren.size(); ++i) {
        if (mChildren[i].get() == child && child != nullptr) {
            // The parent is cleared before the erase, because erasing the pointer may release the
            // last reference to the child. Later children move down by one index.
            child->SetParent(nullptr);
            mChildren.erase(mChildren.begin() + long(i));
            return int(i);
        }
    }
    return -1;
}

void kxNode::setDirtyDown(bool boundOnly) {
    kxSpatial::setDirtyDown(boundOnly);
    for (kxPointer<kxSpatial>& child : mChildren) {
        child->setDirtyDown(boundOnly);
    }
}

void kxNode::Clean_Flags() {
    kxSpatial::Clean_Flags();
    for (kxPointer<kxSpatial>& child : mChildren) {
        child->Clean_Flags();
    }
}

void kxNode::GetVisibleSet(std::vector<kxSpatial*>& visible) {
    for (kxPointer<kxSpatial>& child : mChildren) {
        child->GetVisibleSet(visible);
    }
}

// A set mDirty[0] refreshes the whole subtree, whatever the children's own flags say. With only
// mDirty[1] set, this node's own data is left alone and each child decides for itself, after which
// the mark is cleared.
void kxNode::UpdateWorldData_Flags() {
    if (mDirty[0] != 0) {
        UpdateWorldData();
        return;
    }
    if (mDirty[1] == 0) {
        return;
    }
    for (kxPointer<kxSpatial>& child : mChildren) {
        child->UpdateWorldData_Flags();
    }
    mDirty[1] = 0;
}

void kxNode::UpdateWorldData() {
    kxSpatial::UpdateWorldData();
    for (kxPointer<kxSpatial>& child : mChildren) {
        child->UpdateWorldData();
    }
}

// Searches depth first, this node before its children, so the first match in that order wins when
// names repeat.
kxObject* kxNode::GetObjectByName(const std::string& name) {
    if (kxObject* found = kxObject::GetObjectByName(name)) {
        return found;
    }
    for (kxPointer<kxSpatial>& child : mChildren) {
        if (kxObject* found = child->GetObjectByName(name)) {
            return found;
        }
    }
    return nullptr;
}

void kxNode::GetAllObjectsByName(const std::string& name, std::vector<kxObject*>& objects) {
    kxObject::GetAllObjectsByName(name, objects);
    for (kxPointer<kxSpatial>& child : mChildren) {
        child->GetAllObjectsByName(name, objects);
    }
}

kxObject* kxNode::GetObjectByID(unsigned int id) {
    if (kxObject* found = kxObject::GetObjectByID(id)) {
        return found;
    }
    for (kxPointer<kxSpatial>& child : mChildren) {
        if (kxObject* found = child->GetObjectByID(id)) {
            return found;
        }
    }
    return nullptr;
}

// Writes the base data, a 32-bit child count and then the child records; Load relies on this
// order.
bool kxNode::Save(kxBaseStream& stream) const {
    const uint32_t count = uint32_t(mChildren.size());
    if (!kxSpatial::Save(stream) || !stream.writele(4, 1, &count)) {
        return false;
    }
    for (const kxPointer<kxSpatial>& child : mChildren) {
        if (!stream.SaveObject(*child)) {
            return false;
        }
    }
    return true;
}

// The guard counts this level before the test, so 512 nested nodes load and the 513th fails. On
// failure, children already attached stay with the node, and Factory discards them by deleting it.
bool kxNode::Load(kxBaseStream& stream) {
    DepthGuard depth;
    if (tLoadDepth > kMaxLoadDepth) {
        stream.setError("Fail to load node: nesting too deep");
        return false;
    }
    uint32_t count = 0;
    if (!kxSpatial::Load(stream) || !stream.readle(4, 1, &count) || !stream.canRead(8, int64_t(count))) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        kxRttiInterface* object = stream.LoadObject();
        kxSpatial* child = DynamicCast<kxSpatial>(object);
        if (child == nullptr) {
            // A null object means that LoadObject itself failed; only an object of the wrong type
            // has to be deleted and reported here.
            if (object != nullptr) {
                delete object;
                stream.setError("Fail to load node: child is not a spatial");
            }
            return false;
        }
        AttachChild(child);
    }
    return true;
}

kxRttiInterface* kxNode::Factory(kxBaseStream& stream) {
    kxNode* node = new kxNode();
    if (!node->Load(stream)) {
        delete node;
        return nullptr;
    }
    return node;
}

}  // namespace kx
