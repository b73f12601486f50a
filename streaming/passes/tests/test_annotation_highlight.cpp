// The annotation highlight's load-time defaults and pulse, against values worked out by hand from
// 239/255, 214/255, 71/255 and the single-precision pi.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "streaming/passes/tqAnnotationHighlight.h"

namespace {

TEST(AnnotationHighlight, DefaultsAndPulse) {
    const float pulse = tq::AnnotationHighlight::defaultPulseTime();
    uint32_t bits = 0;
    // Comparing the copied bytes checks the exact bit pattern; a float comparison with a tolerance
    // would also accept a neighbouring value.
    std::memcpy(&bits, &pulse, 4);
    EXPECT_EQ(bits, 0x4482E653u) << "the single-precision 1047.1976, not 1047.1975512";

    const bool yes = true, no = false;
    struct Case {
        const char* what;
        bool stopped;
        // Three states: null for no input, or a pointer to a false or a true flag.
        const bool* allow;
        int64_t time;
        float r, g, b;
    };
    // The first three rows share the frozen factor 0.8. At t = 0 the factor is 1.3: red 0.9372549
    // * 1.3 + 0.2 = 1.418 and green 1.091 are clamped to 1, while blue 0.2784314 * 1.3 = 0.3619608
    // is not.
    const Case cases[] = {
        {"stopped", true, &yes, 0, 0.9498039f, 0.6713725f, 0.2227451f},
        {"no input", false, nullptr, 0, 0.9498039f, 0.6713725f, 0.2227451f},
        {"input false", false, &no, 123456, 0.9498039f, 0.6713725f, 0.2227451f},
        {"t = 0", false, &yes, 0, 1.0f, 1.0f, 0.3619608f},
        {"near k = 0.3", false, &yes, 1571, 0.4811765f, 0.2517647f, 0.0835294f},  // |cos(1.571)| = 0.0002
    };
    for (const Case& c : cases) {
        const Wm4::ColorRGB colour =
            tq::AnnotationHighlight::computeHighlightColor(c.stopped, c.allow, c.time);
        // The last row's expectations use exactly 0.3, so the leftover cosine of 0.0002 shifts red
        // by about 0.00019, inside the tolerance.
        EXPECT_NEAR(colour[0], c.r, 4e-4f) << c.what;
        EXPECT_NEAR(colour[1], c.g, 4e-4f) << c.what;
        EXPECT_NEAR(colour[2], c.b, 4e-4f) << c.what;
    }
    // Frozen: exactly the values of the frozen factor 0.79999995.
    const Wm4::ColorRGB frozen = tq::AnnotationHighlight::computeHighlightColor(true, nullptr, 0);
    EXPECT_FLOAT_EQ(frozen[0], 0.9372549f * 0.79999995f + 0.2f);
    EXPECT_FLOAT_EQ(frozen[1], 0.8392157f * 0.79999995f);
}

}  // namespace
