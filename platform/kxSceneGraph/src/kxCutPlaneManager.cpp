/*
 * Creates cut planes that follow scene nodes and keeps their equations in step with those nodes.
 * Each entry pairs a plane with its holder, and the holder's cutPlanes list carries the same
 * plane, so creation and removal have to change both. On a controller update the equations are
 * recomputed from the holders' world transformations, and the engine's scene is flagged if one of
 * them moved. Planes can also share a group number, with 0 meaning ungrouped.
 */
#include "kxSceneGraph/kxCutPlaneManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxGenericPass.h"

namespace kx {

kxCutPlaneManager::~kxCutPlaneManager() { clearController(); }

void kxCutPlaneManager::ComputeEquation(const Wm4::Vector3<float>& point, const Wm4::Vector3<float>& normal,
                                        float equation[4]) {
    const float length = std::sqrt(normal.Dot(normal));
    // Written as a negated test so that a NaN length is caught too. A degenerate normal gives an
    // all-zero equation instead of a division by zero. Otherwise normal (0,0,2) and point (0,0,5)
    // give (0,0,1,-5), which is zero at the point.
    if (!(length > 0.0f) || !std::isfinite(length)) {
        std::fill(equation, equation + 4, 0.0f);
        return;
    }
    const Wm4::Vector3<float> unit = normal / length;
    equation[0] = unit[0];
    equation[1] = unit[1];
    equation[2] = unit[2];
    equation[3] = -unit.Dot(point);
}

bool kxCutPlaneManager::place(Entry& entry) {
    const kxGenericTransformation<float>& world = entry.holder->getWorldTransformation();
    float equation[4];
    // The holder's local origin is the point on the plane and its local x axis is the normal, so
    // moving or turning the holder moves the plane.
    ComputeEquation(world.ApplyForward(Wm4::Vector3<float>(0.0f, 0.0f, 0.0f), true),
                    world.ApplyForward(Wm4::Vector3<float>(1.0f, 0.0f, 0.0f), false), equation);
    // The comparison is bitwise: even a change from 0.0 to -0.0 counts as a move, while an
    // unchanged NaN does not.
    if (std::memcmp(equation, entry.plane->getPlaneEquation(), sizeof equation) == 0) return false;
    entry.plane->setPlaneEquation(equation[0], equation[1], equation[2], equation[3]);
    return true;
}

kxPointer<kxCutPlane> kxCutPlaneManager::createCutplane(kxScene* holder) {
    if (holder == nullptr || mEntries.size() >= kMaxCutPlanes) return nullptr;
    uint32_t id = 0;
    // Picks the smallest free id, so ids of removed planes are reused: with 0, 1 and 3 in use the
    // new plane gets 2.
    while (std::any_of(mEntries.begin(), mEntries.end(),
                       [id](const Entry& e) { return e.plane->getCutPlaneId() == id; })) {
        ++id;
    }
    kxPointer<kxCutPlane> plane(new kxCutPlane());
    plane->setCutPlaneId(id);
    plane->setCutPlaneGroupId(0);
    plane->setCutPlaneEnabled(true);
    mEntries.push_back({plane, kxPointer<kxScene>(holder)});
    place(mEntries.back());
    holder->cutPlanes.push_back(plane);
    return plane;
}

kxCutPlaneManager::Entry* kxCutPlaneManager::find(const kxCutPlane* plane) {
    for (Entry& entry : mEntries) {
        if (plane != nullptr && entry.plane.get() == plane) return &entry;
    }
    return nullptr;
}

kxScene* kxCutPlaneManager::getHolder(const kxCutPlane* plane) const {
    for (const Entry& entry : mEntries) {
        if (plane != nullptr && entry.plane.get() == plane) return entry.holder.get();
    }
    return nullptr;
}

bool kxCutPlaneManager::removeCutplane(const kxCutPlane* plane) {
    const Entry* entry = find(plane);
    if (entry == nullptr) return false;
    std::vector<kxPointer<kxCutPlane>>& list = entry->holder->cutPlanes;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [plane](const kxPointer<kxCutPlane>& p) { return p.get() == plane; }),
               list.end());
    // The entry goes last because it supplies the holder whose list is edited above.
    mEntries.erase(mEntries.begin() + (entry - mEntries.data()));
    return true;
}

bool kxCutPlaneManager::groupCutPlanes(const std::vector<kxPointer<kxCutPlane>>& planes) {
    for (size_t i = 0; i < planes.size(); ++i) {
        // Unknown, null or repeated planes are refused before a group number is written, so a
        // failed call changes nothing.
        if (find(planes[i].get()) == nullptr) return false;
        for (size_t j = 0; j < i; ++j) {
            if (planes[j].get() == planes[i].get()) return false;
        }
    }
    uint32_t group = 0;
    if (planes.size() >= 2) {
        auto taken = [&](uint32_t candidate) {
            for (const Entry& entry : mEntries) {
                const bool listed =
                    std::any_of(planes.begin(), planes.end(),
                                [&](const kxPointer<kxCutPlane>& p) { return p.get() == entry.plane.get(); });
                // Listed planes do not block a number, as they are about to leave their group. If
                // A and B hold group 1, grouping A with C yields 2 because B still uses 1, but
                // grouping A with B again yields 1.
                if (!listed && entry.plane->getCutPlaneGroupId() == candidate) return true;
            }
            return false;
        };
        for (uint32_t candidate = 1; candidate <= kMaxGroups && group == 0; ++candidate) {
            if (!taken(candidate)) group = candidate;
        }
        if (group == 0) return false;
    }
    for (const kxPointer<kxCutPlane>& plane : planes) plane->setCutPlaneGroupId(group);
    return true;
}

void kxCutPlaneManager::updateController(void* renderingContext) {
    bool changed = false;
    // place() stands first so that the short circuit cannot skip it once a change has been seen.
    for (Entry& entry : mEntries) changed = place(entry) || changed;
    auto* context = static_cast<kxGenericRenderingContext*>(renderingContext);
    if (!changed || context == nullptr) return;
    if (kxScene* root = context->getEngine().getScene())
        root->raiseUpdateFlags(kxScene::UPDATE_CUT_PLANES | 1u);
}

void kxCutPlaneManager::clearController() {
    while (!mEntries.empty()) removeCutplane(mEntries.back().plane.get());
}

}  // namespace kx
