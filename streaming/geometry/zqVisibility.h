#pragma once
// Visibility sets: what a visibility producer hands to the loader client. The visible items
// (visibler indexes with producer flags), the camera and viewport they were seen from, the stamps
// of the set and of the visibler list, and the tests that produced them. Plain value types.

#include <cstdint>
#include <vector>

#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxStamp.h"

namespace zqLoader {

enum VisibilityTestFlagValue : uint8_t { VTF_OPAQUE = 1, VTF_GHOST = 2 };

class VisibilityTestFlags {
public:
    VisibilityTestFlags() = default;
    VisibilityTestFlags& operator|=(VisibilityTestFlagValue value) {
        mBits = uint8_t(mBits | value);
        return *this;
    }
    // Whether any bit of value is set.
    bool operator&(VisibilityTestFlagValue value) const { return (mBits & value) != 0; }
    bool operator==(const VisibilityTestFlags& other) const { return mBits == other.mBits; }
    bool operator!=(const VisibilityTestFlags& other) const { return mBits != other.mBits; }
    bool isGhostOnly() const { return mBits == VTF_GHOST; }
    bool isOpaqueOnly() const { return mBits == VTF_OPAQUE; }
    bool isOpaqueAndGhost() const { return mBits == (VTF_OPAQUE | VTF_GHOST); }
    uint8_t getBits() const { return mBits; }
    static VisibilityTestFlags FromBooleans(bool opaque, bool ghost);

private:
    uint8_t mBits = 0;
};

// One visible item, two 32-bit words. Compared and ordered by the visibler index alone.
struct VisibilityInfo {
    uint32_t visiblerIndex = 0;
    uint32_t flags = 0;  // meaning set by the producer

    bool operator==(const VisibilityInfo& other) const { return visiblerIndex == other.visiblerIndex; }
    bool operator<(const VisibilityInfo& other) const { return visiblerIndex < other.visiblerIndex; }
    // Strictly greater: equal indexes give false.
    bool operator>=(const VisibilityInfo& other) const { return visiblerIndex > other.visiblerIndex; }
};
static_assert(sizeof(VisibilityInfo) == 8, "two 32-bit words");

class Visibility {
public:
    Visibility();
    ~Visibility();
    Visibility(const Visibility& other);
    // Self-assignment does nothing; the camera is cloned into this set's camera.
    Visibility& operator=(const Visibility& other);

    // Takes other's items, stamps and flags by swapping (no element copy) and copies its viewport
    // and camera; other is left with this set's previous items, stamps and flags.
    void stoleContent(Visibility& other);
    // Back to the defaults; the item storage is released.
    void clear();

    // Items (same length, then byte for byte), viewport, strict camera frame and frustum, test
    // flags; the stamps are not compared.
    bool operator==(const Visibility& other) const;
    bool operator!=(const Visibility& other) const { return !(*this == other); }

    std::vector<VisibilityInfo> items;
    kx::kxCamera camera;
    uint32_t viewportWidth = 18;
    uint32_t viewportHeight = 18;
    kx::Stamp stamp = kx::Stamp(0);          // identity of this set
    kx::Stamp visiblerStamp = kx::Stamp(0);  // the visibler list the indexes refer to
    VisibilityTestFlags testFlags;
};

}  // namespace zqLoader
