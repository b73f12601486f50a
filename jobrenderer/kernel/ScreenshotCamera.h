#pragma once
// The screenshot's camera fitted to the scene's depth range, and the small texts of the tile log
// and dumps.

#include <cstdint>
#include <string>
#include <vector>

#include "wm4/Wm4Vector3.h"

namespace kx {
class kxCamera;
}

namespace tq {
namespace solvers {

// The eight world-space corners of a visibler's oriented box.
struct ScreenshotBoxCorners {
    Wm4::Vector3<float> corners[8];
};

// The depth range along the view direction of the boxes that meet the camera's four side planes
// (near and far are not tested; a box wholly behind the eye is left out); a box reaching behind the
// eye, or around it, gives near 0. Returns the number of boxes kept; 0 leaves near and far at 0.
size_t visibleDepthRange(const kx::kxCamera& camera, const std::vector<ScreenshotBoxCorners>& boxes,
                         float& nearDistance, float& farDistance);

// visibleNear and visibleFar: the depth range of the visible content (far 0 when nothing is
// visible: near 1, far 2). near = max(visibleNear, minNear); far = near + 1 when not beyond it. A
// perspective camera keeps its angles (lateral extents scaled by near / its near); with its near,
// or the new one, at 0 nothing changes and the result is false. An orthographic camera keeps its
// lateral extents.
bool fitCameraDepthRange(kx::kxCamera& camera, float visibleNear, float visibleFar, float minNear);

// folder joined with the stamp as 8 digits (leading zeros), "_" and name.
std::string makeDebugDumpPath(const std::string& folder, uint64_t stamp, const std::string& name);

// "[a,b,c]"; "[]" when empty.
std::string formatVisiblerList(const std::vector<uint32_t>& visiblers);

// Removes from the sorted list every item equal to one of the sorted range [first, last).
void removeVisibilityInfos(std::vector<uint32_t>& sorted, const uint32_t* first, const uint32_t* last);

}  // namespace solvers
}  // namespace tq
