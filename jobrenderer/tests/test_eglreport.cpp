// EGL report: displays, platforms and devices as the EGL library answers, with the entry points given.
#include <EGL/egl.h>
#include <GL/glew.h>
#include <gtest/gtest.h>

#include "rendering/glcontext/HeadlessGLContext.h"
#include "rendering/glcontext/testsupport/GLTestContext.h"

namespace {

using tq::solvers::HeadlessGLContext;
using Map = kx::kxVariant::kxVariantMapImpl;

// Leaves an EGL error pending on this thread before it returns EGL_FALSE, so the report has a real
// error code to turn into the expected text.
unsigned failingQuery(int32_t, void**, int32_t*) {
    eglGetPlatformDisplay(0x1234, nullptr, nullptr);  // sets EGL_BAD_PARAMETER
    return EGL_FALSE;
}
// Succeeds with a count of zero, which sets "no devices" apart from "the query failed".
unsigned emptyQuery(int32_t, void**, int32_t* count) {
    *count = 0;
    return EGL_TRUE;
}
const char* fakeDriver(void*) { return "fake"; }

TEST(EGLReport, DevicesFollowTheQueryEntryPoint) {
    KX_REQUIRE_GL();  // the driver stays mapped for the leak check
    const struct {
        HeadlessGLContext::QueryDevicesFn query;
        const char* expected;  // null: a null variant; "": an empty list
    } kCases[] = {{nullptr, nullptr},
                  {failingQuery, "eglQueryDevicesEXT : eglError EGL_BAD_PARAMETER"},
                  {emptyQuery, ""}};
    for (const auto& c : kCases) {
        const Map report = HeadlessGLContext::queryEGLDisplays(nullptr, c.query);
        const kx::kxVariant& devices = report.at("devices");
        // The outcome decides the type: null without an entry point, a list on success, a text on
        // failure. The null test comes first because the next branch reads the character that
        // expected points to.
        if (c.expected == nullptr) {
            EXPECT_TRUE(devices.isNull());
        } else if (*c.expected == '\0') {
            ASSERT_TRUE(devices.isList());
            EXPECT_TRUE(devices.toList()->empty());
        } else {
            EXPECT_EQ(devices.toString(), c.expected);
        }
        // Checked in every round, since the platforms must not depend on how the device query
        // went. A size of four with all four keys found rules out any further key.
        const Map& platforms = *report.at("platforms").toMap();
        EXPECT_EQ(platforms.size(), 4u);
        for (const char* key : {"EGL_PLATFORM_GBM_MESA", "EGL_PLATFORM_WAYLAND_EXT", "EGL_PLATFORM_X11_EXT",
                                "EGL_PLATFORM_SURFACELESS_MESA"}) {
            EXPECT_EQ(platforms.count(key), 1u) << key;
        }
    }
}

TEST(EGLReport, DisplayInformation) {
    KX_REQUIRE_GL();
    EXPECT_EQ(HeadlessGLContext::queryEGLDisplayInfo(nullptr, EGL_NO_DISPLAY).at("error").toString(),
              "EGL_NO_DISPLAY");
    EGLDisplay display = eglGetPlatformDisplay(0x31DD, nullptr, nullptr);
    ASSERT_NE(display, EGL_NO_DISPLAY);
    const Map withDriver = HeadlessGLContext::queryEGLDisplayInfo(fakeDriver, display);
    EXPECT_EQ(withDriver.at("Driver").toString(), "fake");
    const Map info = HeadlessGLContext::queryEGLDisplayInfo(nullptr, display);
    // The key is expected even without an entry point, with null as its value; at() would throw if
    // it were missing.
    EXPECT_TRUE(info.at("Driver").isNull());
    EXPECT_FALSE(info.at("Vendor").toString().empty());
    // With position 0, rfind is a starts-with test: "1.5" passes, "11.5" does not.
    EXPECT_EQ(info.at("Version").toString().rfind("1.", 0), 0u);
    ASSERT_TRUE(info.at("Extensions").isList());
    EXPECT_FALSE(info.at("Extensions").toList()->empty());
    // EGL returns its extensions as one space-separated string. An empty word would come from a
    // doubled or trailing space, a word with a space from a missed split.
    for (const auto& word : *info.at("Extensions").toList()) {
        EXPECT_FALSE(word.toString().empty());
        EXPECT_EQ(word.toString().find(' '), std::string::npos);
    }
}

// The report never ends a display that a context holds: the context still draws afterwards.
TEST(EGLReport, HeldDisplayStaysUsable) {
    KX_REQUIRE_GL();
    Map capabilities;
    // A value of another type is put in first, so the isMap check below proves that the report
    // replaces an existing entry.
    capabilities["EGL"] = kx::kxVariant(std::string("replaced"));
    HeadlessGLContext::reportEGLCapabilities(capabilities);
    ASSERT_TRUE(capabilities["EGL"].isMap());
    EXPECT_EQ(capabilities["EGL"].toMap()->count("default_display"), 1u);
    EXPECT_NE(eglGetCurrentContext(), EGL_NO_CONTEXT);
    EXPECT_NE(glGetString(GL_VERSION), nullptr);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
