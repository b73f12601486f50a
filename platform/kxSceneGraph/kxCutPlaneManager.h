#pragma once
// The cut planes of a scene, at most kMaxCutPlanes at a time. Each plane has an identifier of its
// own (0 to 15: its bit in the items' exclusion masks), a group (0: it cuts alone; 1 to kMaxGroups:
// the planes of the group cut together, a point only where all of them reject it) and a holder: the
// scene node in whose cut-plane list it lies and whose world placement places it, the plane through
// the world translation with the normalised first column of the world matrix as normal (a zero
// column gives the equation 0, 0, 0, 0, which cuts nothing). The equation a x + b y + c z + d keeps
// the side where it is positive; it is computed when the plane is created and again at every
// controller update, which raises kxScene::UPDATE_CUT_PLANES and the redraw bit on the engine's scene
// when one changed.
//
// The engine's thread (the GL context's), no lock.

#include <cstdint>
#include <vector>

#include "kxSceneGraph/kxCutPlane.h"
#include "kxSceneGraph/kxGenericControllerInterface.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxScene.h"

namespace kx {

class kxCutPlaneManager : public kxGenericControllerInterface {
public:
    static constexpr uint32_t kMaxCutPlanes = 16;
    static constexpr uint32_t kMaxGroups = 7;

    kxCutPlaneManager() = default;
    ~kxCutPlaneManager() override;
    kxCutPlaneManager(const kxCutPlaneManager&) = delete;
    kxCutPlaneManager& operator=(const kxCutPlaneManager&) = delete;

    // A new enabled plane, in no group, appended to holder's cut-plane list, its equation from the
    // holder's world placement as it stands (update the holder's world data first); the manager
    // keeps a reference to the holder. Null when kMaxCutPlanes planes exist or holder is null.
    kxPointer<kxCutPlane> createCutplane(kxScene* holder);
    // Takes the plane out of its holder's list and frees its identifier (and its group, when it was
    // the group's last plane); false for a plane the manager does not hold.
    bool removeCutplane(const kxCutPlane* plane);
    // The planes cut together from now on: two or more get a group of their own, a group number no
    // other plane has; one plane (or none) leaves its group for group 0. False, nothing changed, for
    // a plane the manager does not hold, one listed twice, or when the kMaxGroups numbers are taken.
    bool groupCutPlanes(const std::vector<kxPointer<kxCutPlane>>& planes);
    // The holder of a plane of this manager, else null.
    kxScene* getHolder(const kxCutPlane* plane) const;
    uint32_t getCutPlaneCount() const { return uint32_t(mEntries.size()); }

    // renderingContext: a kxGenericRenderingContext (or null: no flag is raised).
    void updateController(void* renderingContext) override;
    // Removes every plane.
    void clearController() override;

    // The equation of the plane through point with normal (normalised here), the kept side where the
    // normal points; all four zero for a zero or non-finite normal.
    static void ComputeEquation(const Wm4::Vector3<float>& point, const Wm4::Vector3<float>& normal,
                                float equation[4]);

private:
    struct Entry {
        kxPointer<kxCutPlane> plane;
        kxPointer<kxScene> holder;
    };
    Entry* find(const kxCutPlane* plane);
    // Recomputes the plane's equation from its holder; true when it changed.
    static bool place(Entry& entry);

    std::vector<Entry> mEntries;  // in creation order
};

}  // namespace kx
