// The plug-in loader, each case in a process of its own (the loader acts once per process).
#include "JobsTestSupport.h"

namespace {

std::string probe(const std::string& variant, const std::string& calls) {
    return jobstest::shell(std::string(KX_TASKWELL_PROBE) + " " + KX_TASKWELL_PLUGINS + "/" + variant + " " +
                           calls + " 2>&1");
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(PluginLoader, WorkerWithOpenGLGetsEveryTypeAndNoReport) {
    const std::string out = probe("good", "system 2");
    EXPECT_TRUE(has(out, "types: 1 2 3\nreport:\n")) << out;
    EXPECT_TRUE(has(out, "plugin terminated")) << out;
}

TEST(PluginLoader, WithoutOpenGLOnlyTheGeometricExport) {
    const std::string out = probe("good", "none 2");
    EXPECT_TRUE(has(out, "types: 1\n")) << out;
}

TEST(PluginLoader, SecondCallDoesNothing) {
    const std::string out = probe("good", "none 1 system 0");
    EXPECT_TRUE(has(out, "types: 1\nreport:\n")) << out;
}

TEST(PluginLoader, SystemInfoReportsWithoutSolvers) {
    const std::string out = probe("good", "system 0");
    EXPECT_TRUE(has(out, "types:\nreport: OpenCL OpenGL Vulkan\n")) << out;
}

TEST(PluginLoader, RefusedPluginsRegisterNothing) {
    const struct {
        const char* variant;
        const char* text;
    } cases[] = {
        {"badversion",
         "CRITICAL Fail to load TaskwellGLRenderer wrong version, got '4.1.24.7185 #9a016eff14406b1e' "
         "expected "
         "'4.1.24.7186 #9a016eff14406b1e'"},
        {"nocommit",
         "CRITICAL Fail to load TaskwellGLRenderer wrong version, got '4.1.24.7186' expected "
         "'4.1.24.7186 #9a016eff14406b1e'"},
        {"missingentry", "CRITICAL Failed to resolve symbols from the 2D export module at runtime"},
        {"absent", "CRITICAL Failed to load the 2D export module '"},
    };
    for (const auto& c : cases) {
        const std::string out = probe(c.variant, "system 2");
        EXPECT_TRUE(has(out, c.text)) << out;
        EXPECT_TRUE(has(out, "types:\n")) << out;
        // Never initialised: the stop does not call the terminate entry.
        EXPECT_FALSE(has(out, "plugin terminated")) << out;
    }
}

TEST(PluginLoader, OpensByAbsolutePathOnly) {
    // A plug-in on the loader's search path is not taken: the library's own folder is asked, where
    // the job renderer plug-in of the build lies (it starts on the shader catalogs beside it and,
    // unlike the stand-in, stops without a word).
    const std::string out = jobstest::shell("LD_LIBRARY_PATH=" + std::string(KX_TASKWELL_PLUGINS) + "/good " +
                                            KX_TASKWELL_PROBE + " '' system 2 2>&1");
    EXPECT_TRUE(has(out, "types: 1 2 3\nreport:")) << out;
    EXPECT_FALSE(has(out, "plugin terminated")) << out;
}

}  // namespace
