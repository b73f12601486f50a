/*
 * Checks the boxes that kxBoundingVolume builds from vertex ranges, other boxes and single points.
 * Four fixed points supply the data, and the last checks compare the centre, half extents and
 * radius with the corners of the same box.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kxSceneGraph/kxBoundingVolume.h"

namespace {

using Vec = Wm4::Vector3<float>;

TEST(kxBoundingVolume, BoxesOfVertexRangesAndTheirUnion) {
    kx::kxAttributes attributes;
    attributes.SetPositionChannels(3);
    // The extra channel makes a vertex wider than its 12 position bytes, so reading positions as
    // if tightly packed would give wrong corners.
    attributes.SetFogChannels(1);
    kx::kxVertexBuffer buffer(attributes, 4);
    const float points[4][3] = {{0, 0, 0}, {2, -1, 5}, {-3, 4, 1}, {10, 10, 10}};
    for (int i = 0; i < 4; ++i) {
        std::memcpy(buffer.GetData() + size_t(i) * size_t(attributes.GetVertexSize()), points[i], 12);
    }
    kx::kxBoundingVolume all;
    all.computeFromData(buffer);
    ASSERT_FALSE(all.isEmpty());
    EXPECT_EQ(all.getMin(), Vec(-3, -1, 0));
    EXPECT_EQ(all.getMax(), Vec(10, 10, 10));

    kx::kxBoundingVolume middle;
    // The end is exclusive: only vertices 1 and 2 count, and (10, 10, 10) stays out.
    middle.computeFromDataBox(buffer, 1, 3);
    EXPECT_EQ(middle.getMin(), Vec(-3, -1, 1));
    EXPECT_EQ(middle.getMax(), Vec(2, 4, 5));

    kx::kxBoundingVolume none;
    none.computeFromDataBox(buffer, 2, 2);
    EXPECT_TRUE(none.isEmpty());
    none.computeFromDataBox(buffer, 3, 99);  // clamped
    EXPECT_EQ(none.getMin(), Vec(10, 10, 10));

    kx::kxBoundingVolume grown;
    // Adding an empty box must not pull in the origin.
    grown.growToContainBox(kx::kxBoundingVolume());
    EXPECT_TRUE(grown.isEmpty());
    grown.growToContainBox(middle);
    grown.growToContainPoint(Vec(0, 0, -7));
    EXPECT_EQ(grown.getMin(), Vec(-3, -1, -7));
    EXPECT_EQ(grown.getMax(), Vec(2, 4, 5));

    // The culler's form of the same box: centre, half extents, sphere radius.
    EXPECT_EQ(grown.center, Vec(-0.5f, 1.5f, -1.0f));
    // The corners (-3, -1, -7) and (2, 4, 5) are 5, 5 and 12 apart, which halves to 2.5, 2.5 and
    // 6.
    EXPECT_EQ(grown.halfExtents, Vec(2.5f, 2.5f, 6.0f));
    EXPECT_FLOAT_EQ(grown.radius, std::sqrt(2.5f * 2.5f * 2 + 36.0f));
    EXPECT_LT(kx::kxBoundingVolume().radius, 0.0f);
}

}  // namespace
