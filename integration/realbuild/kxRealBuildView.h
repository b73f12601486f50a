#pragma once
// A view of the middle of a build, as the rendering tests on the fixture build take it: the box of
// the 10th to 90th percentiles of the geometry boxes' centres, widened by half a median box size,
// seen in a 40-degree perspective from the front right, above; its up vector is the z axis made
// orthogonal to the direction. The fixture's own placements put a few large boxes far from the rest,
// which a view of every box would shrink to a few pixels.

#include <algorithm>
#include <cmath>
#include <vector>

#include "skimwaveCore/zqGeometricDbCache.h"
#include "wm4/Wm4Vector3.h"

namespace kxtest {
namespace realbuild {

struct View {
    Wm4::Vector3<float> centre, location, direction, up;
    float radius = 0.0f;      // half the diagonal of the middle's box
    float halfAngle = 20.0f;  // degrees, both ways from the direction
    bool valid = false;       // false for a database without geometry
};

inline View middleView(const zq::zqGeometricDbCache& db) {
    View view;
    std::vector<float> centres[3], sizes;
    for (uint32_t instance = 0; instance < db.getInstanceCount(); ++instance) {
        const float* box = db.getGeometryBox(db.getGeometryIdOfInstance(instance));
        if (box == nullptr) continue;
        for (int c = 0; c < 3; ++c) centres[c].push_back(0.5f * (box[c] + box[3 + c]));
        sizes.push_back(std::max({box[3] - box[0], box[4] - box[1], box[5] - box[2]}));
    }
    if (sizes.empty()) return view;
    std::sort(sizes.begin(), sizes.end());
    const float margin = sizes[sizes.size() / 2] * 0.5f;
    Wm4::Vector3<float> low, high;
    for (int c = 0; c < 3; ++c) {
        std::sort(centres[c].begin(), centres[c].end());
        low[c] = centres[c][centres[c].size() / 10] - margin;
        high[c] = centres[c][centres[c].size() * 9 / 10] + margin;
    }
    view.centre = (low + high) * 0.5f;
    view.radius = std::max(1e-3f, (high - low).Length() * 0.5f);
    Wm4::Vector3<float> away(1.0f, -1.4f, 0.9f);
    away.Normalize();
    const float distance = view.radius / std::sin(view.halfAngle * float(M_PI) / 180.0f) * 1.05f;
    view.location = view.centre + away * distance;
    view.direction = away * -1.0f;
    const Wm4::Vector3<float> z(0.0f, 0.0f, 1.0f);
    view.up = z - view.direction * view.direction.Dot(z);
    view.up.Normalize();
    view.valid = true;
    return view;
}

}  // namespace realbuild
}  // namespace kxtest
