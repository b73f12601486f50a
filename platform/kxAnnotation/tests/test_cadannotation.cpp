/*
 * Checks that Vector3fToJson turns a float vector into a list of three real variants, in x, y, z
 * order.
 */
#include <gtest/gtest.h>

#include "kxAnnotation/kxCadAnnotation.h"

namespace {

TEST(kxCadAnnotation, Vector3fToJsonGivesThreeReals) {
    const kx::kxVariant::kxVariantListImpl list =
        kx::kxCadAnnotation::Vector3fToJson(Wm4::Vector3<float>(1.5f, -2, 0));
    // Stops the test on a wrong size, because the loop below indexes three elements.
    ASSERT_EQ(list.size(), 3u);
    const double expected[] = {1.5, -2.0, 0.0};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(list[i].isReal()) << i;
        EXPECT_EQ(list[i].toReal(), expected[i]);
    }
    const kx::kxVariant::kxVariantListImpl tenth =
        kx::kxCadAnnotation::Vector3fToJson(Wm4::Vector3<float>(0.1f, 0, 0));
    EXPECT_EQ(tenth[0].toReal(), static_cast<double>(0.1f));  // widened, not rounded to 0.1
}

}  // namespace
