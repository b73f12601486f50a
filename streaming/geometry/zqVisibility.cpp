/*
 * Gives a visibility set its copying, content transfer, reset and comparison. Copy construction
 * goes through assignment, and the operations that replace the camera do so by cloning into the
 * existing object. A new field has to be handled in assignment, transfer and clear alike, and in
 * the comparison if it affects equality.
 */
#include "streaming/geometry/zqVisibility.h"

#include <cstring>
#include <utility>

namespace zqLoader {

namespace {
void cloneCamera(const kx::kxCamera& from, kx::kxCamera& to) {
    kx::kxRttiInterface* target = &to;
    from.Clone(target);
}
}  // namespace

VisibilityTestFlags VisibilityTestFlags::FromBooleans(bool opaque, bool ghost) {
    VisibilityTestFlags flags;
    if (opaque) flags |= VTF_OPAQUE;
    if (ghost) flags |= VTF_GHOST;
    return flags;
}

Visibility::Visibility() = default;
Visibility::~Visibility() = default;

Visibility::Visibility(const Visibility& other) { *this = other; }

Visibility& Visibility::operator=(const Visibility& other) {
    if (this == &other) return *this;
    viewportWidth = other.viewportWidth;
    viewportHeight = other.viewportHeight;
    items.assign(other.items.begin(), other.items.end());
    cloneCamera(other.camera, camera);
    stamp = other.stamp;
    visiblerStamp = other.visiblerStamp;
    testFlags = other.testFlags;
    return *this;
}

void Visibility::stoleContent(Visibility& other) {
    if (this == &other) return;
    viewportWidth = other.viewportWidth;
    viewportHeight = other.viewportHeight;
    cloneCamera(other.camera, camera);
    // Items, stamps and flags are exchanged, so the other set receives this one's former values,
    // while its viewport and camera stay as they were.
    items.swap(other.items);
    std::swap(stamp, other.stamp);
    std::swap(visiblerStamp, other.visiblerStamp);
    std::swap(testFlags, other.testFlags);
}

void Visibility::clear() {
    viewportWidth = 18;
    viewportHeight = 18;
    const kx::kxCamera fresh;
    cloneCamera(fresh, camera);
    // Swapping with an empty temporary releases the storage, which a plain clear of the vector
    // would keep.
    std::vector<VisibilityInfo>().swap(items);
    stamp = kx::Stamp(0);
    visiblerStamp = kx::Stamp(0);
    testFlags = VisibilityTestFlags();
}

bool Visibility::operator==(const Visibility& other) const {
    // Equal sizes are also what makes the byte comparison below valid for both arrays. The two
    // stamps take no part in equality.
    if (items.size() != other.items.size()) return false;
    if (viewportWidth != other.viewportWidth || viewportHeight != other.viewportHeight) return false;
    if (!camera.isCameraFrameStrictlyEqual(other.camera) ||
        !camera.isCameraFrustumStrictlyEqual(other.camera)) {
        return false;
    }
    if (testFlags != other.testFlags) return false;
    return items.empty() ||
           std::memcmp(items.data(), other.items.data(), items.size() * sizeof(VisibilityInfo)) == 0;
}

}  // namespace zqLoader
