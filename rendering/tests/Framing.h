#pragma once
// A perspective view fitted to points: seen from a given side, the camera as far forward as the
// points allow, their extent centred in the picture with a margin of a twentieth of each half angle,
// near and far planes around them. The samples frame their pictures on their content with it.

#include <algorithm>
#include <cmath>
#include <vector>

#include "kxSceneGraph/kxCamera.h"

namespace kxtest {

// away: from the content towards the camera; up: the picture's up (not along away); fovY in degrees.
// Without points the camera is left as it is; false then.
inline bool FrameOnPoints(const std::vector<Wm4::Vector3<float>>& points, Wm4::Vector3<float> away,
                          const Wm4::Vector3<float>& up, float fovY, float aspect, kx::kxCamera& camera) {
    if (points.empty()) return false;
    away.Normalize();
    const Wm4::Vector3<float> forward = away * -1.0f;
    Wm4::Vector3<float> right = forward.Cross(up);
    right.Normalize();
    const Wm4::Vector3<float> upright = right.Cross(forward);
    const float ty = 0.95f * std::tan(0.5f * fovY * float(M_PI) / 180.0f), tx = ty * aspect;
    // In the camera's axes a point (x, y, z) is inside when |x - cx| <= tx (z - cz), and so for y.
    float a = -1e30f, b = 1e30f, c = -1e30f, d = 1e30f;
    for (const Wm4::Vector3<float>& p : points) {
        const float x = right.Dot(p), y = upright.Dot(p), z = forward.Dot(p);
        a = std::max(a, x - tx * z);
        b = std::min(b, x + tx * z);
        c = std::max(c, y - ty * z);
        d = std::min(d, y + ty * z);
    }
    const float depth = std::min((b - a) / (2.0f * tx), (d - c) / (2.0f * ty));
    const Wm4::Vector3<float> location =
        right * (0.5f * (a + b)) + upright * (0.5f * (c + d)) + forward * depth;
    float nearest = 1e30f, farthest = 0.0f;
    for (const Wm4::Vector3<float>& p : points) {
        nearest = std::min(nearest, forward.Dot(p - location));
        farthest = std::max(farthest, forward.Dot(p - location));
    }
    farthest = std::max(farthest, 1e-3f);
    camera.setFrame(location, forward, up);
    camera.setPerspective(fovY, aspect, std::max(1e-4f * farthest, 0.9f * nearest), 1.1f * farthest);
    return true;
}

}  // namespace kxtest
