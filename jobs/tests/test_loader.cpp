// The plug-in loader, each case in a process of its own (the loader acts once per process).
#include <cstdlib>

#include "JobsTestSupport.h"

namespace {

std::string probe(const std::string& variant, const std::string& calls) {
    return jobstest::shell(std::string(KX_TASKWELL_PROBE) + " " + KX_TASKWELL_PLUGINS + "/" + variant + " " +
                           calls + " 2>&1");
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The number after "mapped: ", -1 without the line.
int mappedAfterStop(const std::string& out) {
    const size_t at = out.find("\nmapped: ");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 9);
}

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

TEST(PluginLoader, StaysMappedAfterTheStop) {
    // The stop calls the terminate entry and closes the handle; the module, its solver factories and
    // its one-time block (which a leak check at exit would report if the module were unmapped) stay.
    const struct {
        const char* variant;
        bool mapped;
        const char* factories;
    } cases[] = {
        {"good", true, "factories: 1 2 3\n"},
        {"badversion", true, "factories:\n"},
        {"absent", false, "factories:\n"},
    };
    for (const auto& c : cases) {
        const std::string out = probe(c.variant, "system 2");
        EXPECT_EQ(mappedAfterStop(out) > 0, c.mapped) << c.variant << ": " << out;
        EXPECT_TRUE(has(out, c.factories)) << c.variant << ": " << out;
        EXPECT_FALSE(has(out, "LeakSanitizer")) << c.variant << ": " << out;
    }
}

TEST(PluginLoader, LoadAfterARestartDoesNothing) {
    // The library stopped and started again: the second load neither opens nor initialises the
    // plug-in again, the first load's solvers stay registered, and the second stop does not call the
    // terminate entry again.
    const std::string out = probe("good", "none 1 restart system 0");
    EXPECT_TRUE(has(out, "types: 1\nreport:\n")) << out;
    EXPECT_EQ(occurrences(out, "plugin terminated (resources /nowhere)"), 1) << out;
    EXPECT_GT(mappedAfterStop(out), 0) << out;
    EXPECT_TRUE(has(out, "factories: 1\n")) << out;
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
