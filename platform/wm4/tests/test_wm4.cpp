/*
 * Pins down the basic maths types that other code may read as raw memory: their sizes, component
 * order and constants. It also covers how matrix inversion treats singular input, how the bounded
 * copy limits its length, and how colours are combined and brought into range. The tests share no
 * state, and the size checks already fail at compile time.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "wm4/Wm4ColorRGBA.h"
#include "wm4/Wm4Matrix2.h"
#include "wm4/Wm4Matrix3.h"
#include "wm4/Wm4Matrix4.h"
#include "wm4/Wm4Plane3.h"
#include "wm4/Wm4Quaternion.h"
#include "wm4/Wm4Vector2.h"
#include "wm4/Wm4Vector4.h"

namespace {

TEST(Wm4Layout, ComponentsInMemoryOrder) {
    static_assert(sizeof(Wm4::Vector3<float>) == 12, "three floats");
    static_assert(sizeof(Wm4::Vector3<double>) == 24, "three doubles");
    static_assert(sizeof(Wm4::Plane3<float>) == 16, "normal then constant");
    static_assert(sizeof(Wm4::Quaternion<double>) == 32, "four doubles");
    static_assert(sizeof(Wm4::Matrix4<float>) == 64, "sixteen floats");
    static_assert(sizeof(Wm4::ColorRGB) == 12 && sizeof(Wm4::ColorRGBA) == 16, "float channels");

    const Wm4::Quaternion<float> q(1.0f, 2.0f, 3.0f, 4.0f);
    // Reading through a raw pointer checks the order in memory, which the named accessors alone
    // could not show.
    const float* qs = reinterpret_cast<const float*>(&q);
    EXPECT_EQ(qs[0], 1.0f);  // w first
    EXPECT_EQ(q.W(), 1.0f);
    EXPECT_EQ(q.Z(), 4.0f);

    const Wm4::Plane3<double> plane(Wm4::Vector3<double>(0.0, 1.0, 0.0), 5.0);
    const double* ps = reinterpret_cast<const double*>(&plane);
    EXPECT_EQ(ps[1], 1.0);
    EXPECT_EQ(ps[3], 5.0);

    const Wm4::Matrix3<float> m(1, 2, 3, 4, 5, 6, 7, 8, 9);
    EXPECT_EQ(m(1, 0), 4.0f);  // row-major
    EXPECT_EQ(static_cast<const float*>(m)[1], 2.0f);
}

TEST(Wm4Constants, AsTheKitDefinesThem) {
    EXPECT_EQ(Wm4::Vector3<float>::ZERO, Wm4::Vector3<float>(0, 0, 0));
    EXPECT_EQ(Wm4::Vector3<double>::ONE, Wm4::Vector3<double>(1, 1, 1));
    EXPECT_EQ(Wm4::Matrix3<double>::IDENTITY, Wm4::Matrix3<double>(1, 0, 0, 0, 1, 0, 0, 0, 1));
    EXPECT_EQ(Wm4::Matrix4<float>::IDENTITY(2, 2), 1.0f);
    EXPECT_EQ(Wm4::Math<float>::MAX_REAL, FLT_MAX);
    EXPECT_EQ(Wm4::Math<double>::MAX_REAL, DBL_MAX);
    EXPECT_GT(Wm4::Math<float>::ZERO_TOLERANCE, 0.0f);
}

TEST(Wm4Matrix, InverseUsesTheZeroTolerance) {
    // Three arguments fill the diagonal, so the inverse is simply the reciprocals 0.5, 0.25 and 2.
    const Wm4::Matrix3<double> diag(2.0, 4.0, 0.5);
    EXPECT_EQ(diag.Inverse(), Wm4::Matrix3<double>(0.5, 0.25, 2.0));
    const double tiny = Wm4::Math<double>::ZERO_TOLERANCE;
    // The determinant here equals the tolerance exactly and still counts as singular, so the
    // inverse is zero; only a larger magnitude is inverted.
    EXPECT_EQ(Wm4::Matrix3<double>(tiny, 1.0, 1.0).Inverse(), Wm4::Matrix3<double>::ZERO);
    EXPECT_EQ(Wm4::Matrix3<float>(1, 2, 3, 2, 4, 6, 0, 0, 1).Inverse(), Wm4::Matrix3<float>::ZERO);
    EXPECT_EQ(Wm4::Matrix2<float>(2.0f, 4.0f).Inverse(), Wm4::Matrix2<float>(0.5f, 0.25f));
    EXPECT_EQ(Wm4::Matrix4<double>::IDENTITY * 0.0, Wm4::Matrix4<double>(Wm4::Matrix4<double>::ZERO));
    EXPECT_EQ(Wm4::Matrix4<double>(Wm4::Matrix4<double>::ZERO).Inverse(), Wm4::Matrix4<double>::ZERO);
    EXPECT_EQ(Wm4::Matrix4<double>(Wm4::Matrix4<double>::IDENTITY).Inverse(), Wm4::Matrix4<double>::IDENTITY);
}

TEST(Wm4System, MemcpyCopiesAtMostTheDestination) {
    struct Case {
        size_t dstSize;
        size_t srcSize;
        bool copied;
        const char* expected;
    };
    const Case cases[] = {
        {4, 4, true, "abcd...."},
        {2, 8, true, "ab......"},
        {8, 3, true, "abc....."},
        {0, 4, false, "........"},
        {4, 0, false, "........"},
    };
    for (const Case& c : cases) {
        // The dots show which bytes were left alone. With sizes 2 and 8 only "ab" is written, and
        // the ninth byte keeps the terminator that EXPECT_STREQ needs.
        char dst[9] = "........";
        const char* src = "abcdefgh";
        void* result = Wm4::System::Memcpy(dst, c.dstSize, src, c.srcSize);
        EXPECT_EQ(result != nullptr, c.copied);
        EXPECT_STREQ(dst, c.expected);
    }
    char same[5] = "wxyz";
    // Source and destination are the same buffer, an overlap that the copy must allow.
    EXPECT_EQ(Wm4::System::Memcpy(same, 4, same, 4), same);
    EXPECT_STREQ(same, "wxyz");
    EXPECT_EQ(Wm4::System::Memcpy(nullptr, 4, same, 4), nullptr);
}

TEST(Wm4Color, ChannelsAndArithmetic) {
    Wm4::ColorRGB rgb;
    EXPECT_EQ(rgb, Wm4::ColorRGB::BLACK);
    rgb = Wm4::ColorRGB(0.5f, 2.0f, -1.0f);
    EXPECT_EQ(rgb * 2.0f, Wm4::ColorRGB(1.0f, 4.0f, -2.0f));
    Wm4::ColorRGB clamped = rgb;
    clamped.Clamp();
    EXPECT_EQ(clamped, Wm4::ColorRGB(0.5f, 1.0f, 0.0f));
    // The largest channel is 4, whose reciprocal 0.25 is exact in binary, so exact comparison
    // works.
    Wm4::ColorRGB scaled(1.0f, 4.0f, 2.0f);
    scaled.ScaleByMax();
    EXPECT_EQ(scaled, Wm4::ColorRGB(0.25f, 1.0f, 0.5f));

    Wm4::ColorRGBA rgba(0.1f, 0.2f, 0.3f, 0.4f);
    EXPECT_EQ(rgba.A(), 0.4f);
    EXPECT_EQ(rgba[2], 0.3f);
    EXPECT_NE(rgba, Wm4::ColorRGBA::WHITE);
    // The sum has alpha 1 only if a default colour starts with alpha 0, unlike BLACK, whose alpha
    // is 1.
    EXPECT_EQ(Wm4::ColorRGBA() + Wm4::ColorRGBA::WHITE, Wm4::ColorRGBA(1, 1, 1, 1));
    EXPECT_EQ(Wm4::ColorRGBA::INVALID.R(), -1.0f);
}

}  // namespace
