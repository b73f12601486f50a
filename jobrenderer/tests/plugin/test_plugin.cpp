// The module as the job library's loader sees it: opened with dlopen, driven through its three entries.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kxAnnotation/kxAnnotationLibrary.h"
#include "kxSystem/kxResources.h"
#include "kxSystem/kxSystem.h"
#include "kxSystem/kxVariant.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "rendering/glcontext/testsupport/GLTestContext.h"

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;
using VersionFn = const char* (*)();
using InitializeFn = bool (*)(const std::string&, bool, bool, Map*, bool);
using TerminateFn = bool (*)();

// Built on getline, so a separator at the end adds no item, while two separators in a row give an
// empty one: "a\nb\n" yields two items, "a  b" split at blanks yields "a", "" and "b". Empty text
// yields no items.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> items;
    std::stringstream stream(text);
    for (std::string item; std::getline(stream, item, separator);) items.push_back(item);
    return items;
}

// Returns the command's standard output only. Standard error is not captured, and the exit status
// that pclose reports is dropped with the pipe, so a command that fails looks like one that
// printed little or nothing. Callers have to judge the text itself.
std::string run(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    char buffer[4096];
    // Appends by count rather than as a C string, so short reads and zero bytes both come through
    // intact; a count of 0 (end of output or a read error) ends the loop.
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe.get())) > 0;) out.append(buffer, n);
    return out;
}

// A file that cannot be opened gives an empty string, the same as an empty file. Binary mode keeps
// the bytes unchanged for the comparison with the embedded text.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// googletest builds a new fixture, with a new scratch folder, for each test, but the module stays
// mapped, so its static state carries over between tests run in one process. A test must therefore
// match its successful starts with as many terminations, or the next one begins with the module
// still running.
class Plugin : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before the libraries are loaded, so that the settings are already in place
        // whenever they read the environment.
        kxtest::GLTestContext::setSoftwareRendererEnvironment();
        // The module's displays end with eglTerminate, which unloads the EGL vendor library and the
        // driver: loaded here first and kept mapped, so that a leak check at exit can name their own
        // allocations (the driver's are suppressed by module).
        dlopen("libEGL_mesa.so.0", RTLD_NOW | RTLD_NODELETE);
        // The results of these preloads are not checked: where a path does not exist, dlopen
        // returns null and the test goes on without that library kept mapped.
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        dlopen("/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
        // Kept mapped (as its libraries) to the end, so that a leak check at exit can name their frames.
        mHandle = dlopen(KX_JOBRENDERER_MODULE, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        // A fatal failure here skips the test body but not TearDown, which is why TearDown checks
        // the handle for null. dlerror is evaluated only when the assertion fails.
        ASSERT_NE(mHandle, nullptr) << dlerror();
        // dlsym finds the entries by their plain names and knows nothing of their types. The casts
        // must agree with the module's own declarations: a changed parameter list still resolves
        // and goes wrong only at the call.
        mVersion = reinterpret_cast<VersionFn>(dlsym(mHandle, "getVersionTaskwellGLRenderer"));
        mInitialize = reinterpret_cast<InitializeFn>(dlsym(mHandle, "initializeTaskwellGLRenderer"));
        mTerminate = reinterpret_cast<TerminateFn>(dlsym(mHandle, "terminateTaskwellGLRenderer"));
        ASSERT_TRUE(mVersion && mInitialize && mTerminate);
    }
    void TearDown() override {
        if (mHandle != nullptr) dlclose(mHandle);
    }
    // A resources folder of the test's own, filled by the install script.
    std::string installedResources(const std::string& name) {
        // Different names give separate folders within one test, as the missing-catalog test needs
        // for its broken and its complete set. The quotes keep a path with blanks in one piece. A
        // failing script marks the test as failed but still returns the folder.
        const std::string folder = mTmp.path(name);
        EXPECT_EQ(std::system(("sh '" KX_JOBRENDERER_INSTALL_SCRIPT "' '" + folder + "' >/dev/null").c_str()),
                  0);
        return folder;
    }
    kxtest::TempFolder mTmp{"kxplugin"};
    void* mHandle = nullptr;
    VersionFn mVersion = nullptr;
    InitializeFn mInitialize = nullptr;
    TerminateFn mTerminate = nullptr;
};

TEST_F(Plugin, VersionTextAndOnlyTheEntriesExported) {
    EXPECT_STREQ(mVersion(), "4.1.24.7186 #9a016eff14406b1e");
    // Reads the dynamic symbol table, defined symbols only and demangled, so imports do not count
    // as exports.
    const std::string symbols = run("nm -D --defined-only -C '" KX_JOBRENDERER_MODULE "'");
    ASSERT_FALSE(symbols.empty());
    std::set<std::string> exported;
    for (const std::string& line : split(symbols, '\n')) {
        const auto parts = split(line, ' ');
        if (parts.size() < 3) continue;
        // The name is everything after the second blank, not the third item, because demangled
        // names hold blanks themselves. In "0000000000001139 T A::f(bool, bool)" the blanks are at
        // 16 and 18, so the name starts at 19 and keeps its ", bool)".
        const std::string name = line.substr(line.find(' ', line.find(' ') + 1) + 1);
        if (name.find("TaskwellGLRenderer::Version::") == 0) continue;
        exported.insert(name);
    }
    // Compares whole sets, so an extra export fails the test just as a missing entry does.
    EXPECT_EQ(exported, (std::set<std::string>{"getVersionTaskwellGLRenderer", "initializeTaskwellGLRenderer",
                                               "terminateTaskwellGLRenderer"}))
        << symbols;
    EXPECT_NE(symbols.find("TaskwellGLRenderer::Version::GetDescStringMajorMinorReleaseRevision(bool, bool)"),
              std::string::npos);
}

TEST_F(Plugin, FullReportFromTheSoftwareRenderer) {
    const std::string resources = installedResources("report");
    Map report;
    // The map is filled beforehand to show how a start treats existing entries: the string under
    // "Vulkan" must give way to a map, while "Other", which is no section of the report, must
    // survive.
    report["Vulkan"] = kx::kxVariant(std::string("not a map"));
    report["Other"] = kx::kxVariant(std::string("kept"));
    ASSERT_TRUE(mInitialize(resources, true, true, &report, true));
    ASSERT_TRUE(report["OpenGL"].isMap());
    const Map& gl = *report["OpenGL"].toMap();
    EXPECT_NE(gl.at("gpu").toString().find("llvmpipe"), std::string::npos) << gl.at("gpu").toString();
    ASSERT_TRUE(report["EGL"].isMap());
    const Map& egl = *report["EGL"].toMap();
    const Map& surfaceless = *egl.at("platforms").toMap()->at("EGL_PLATFORM_SURFACELESS_MESA").toMap();
    EXPECT_EQ(surfaceless.count("error"), 0u);
    ASSERT_TRUE(surfaceless.at("Apis").isList());
    bool openGL = false;
    for (const auto& api : *surfaceless.at("Apis").toList()) openGL = openGL || api.toString() == "OpenGL";
    EXPECT_TRUE(openGL);
    for (const auto& word : *surfaceless.at("Extensions").toList()) EXPECT_FALSE(word.toString().empty());
    ASSERT_TRUE(report["OpenCL"].isMap());
    const auto& platforms = *report["OpenCL"].toMap()->at("platforms").toList();
    bool pocl = false;
    // Looks for the platform by name at any position, since a machine may offer further OpenCL
    // platforms in any order.
    for (const auto& p : platforms)
        pocl = pocl || p.toMap()->at("name").toString() == "Portable Computing Language";
    EXPECT_TRUE(pocl);
    EXPECT_TRUE(report["Vulkan"].isMap());
    EXPECT_EQ(report["Other"].toString(), "kept");

    // A second start is a no-op: no entry written, the first folder kept.
    Map second;
    EXPECT_TRUE(mInitialize(mTmp.path("absent"), true, true, &second, true));
    EXPECT_TRUE(second.empty());
    // Starts are counted. Two have succeeded, so the first termination leaves the sources
    // registered and only the second removes them.
    EXPECT_TRUE(mTerminate());
    std::string text;
    EXPECT_TRUE(kx::rc::GetResource("#/zqGraphics/zqLayerMix.frag", text));  // one start left
    EXPECT_TRUE(mTerminate());
    EXPECT_FALSE(kx::rc::GetResource("#/zqGraphics/zqLayerMix.frag", text));
}

TEST_F(Plugin, ReportEntriesFollowTheFlags) {
    const std::string resources = installedResources("flags");
    Map report;
    ASSERT_TRUE(mInitialize(resources, false, false, &report, true));
    // Uses count because looking an entry up with brackets would create it and hide its absence.
    EXPECT_EQ(report.count("OpenGL"), 0u);
    EXPECT_EQ(report.count("EGL"), 0u);
    EXPECT_EQ(report.count("OpenCL"), 1u);
    EXPECT_EQ(report.count("Vulkan"), 1u);
    EXPECT_TRUE(mTerminate());
    // No report map asked for: nothing fails.
    ASSERT_TRUE(mInitialize(resources, true, true, nullptr, true));
    EXPECT_TRUE(mTerminate());
}

// The sources the module embeds, in registration order.
const char* const kEmbeddedNames[] = {
    "#/Common/RenderToScreen.frag",
    "#/Common/computePosition.frag",
    "#/Common/cutplane.inc",
    "#/FX/PostProcess/AA/smoothAA.frag",
    "#/FX/PostProcess/AA/smoothAA.vert",
    "#/Occlusion/HbzFirstLevel.frag",
    "#/Occlusion/HbzLastLevel.frag",
    "#/Occlusion/HbzMidLevels.frag",
    "#/Occlusion/OcclusionCulling.frag",
    "#/Occlusion/OcclusionCulling.vert",
    "#/Occlusion/OcclusionQuery.frag",
    "#/Occlusion/OcclusionQuery.vert",
    "#/PassThrough/PassThroughPositionTexCoord.vert",
    "#/Solver/screenshotExtractTile.frag",
    "#/Solver/screenshotRenderToScreen2D.frag",
    "#/Solver/slvBlinnPhong.frag",
    "#/Solver/slvCopyFeatureFlag2GBuffer.frag",
    "#/Solver/slvDownscaling.frag",
    "#/Solver/slvEdgeDetect.frag",
    "#/Solver/slvFlatShading.frag",
    "#/Solver/slvLDOccluder.frag",
    "#/Solver/slvLDOccluder.vert",
    "#/Solver/slvMixLDAndHDDepth.frag",
    "#/Solver/slvShadingMaterialUtils.inc",
    "#/zqGraphics/zqGBufferGeometric.frag",
    "#/zqGraphics/zqGBufferGeometricHighDef.vert",
    "#/zqGraphics/zqGBufferId.inc",
    "#/zqGraphics/zqGBufferVisiblersDebugAccumulate.frag",
    "#/zqGraphics/zqGBufferVisiblersDebugAccumulate.vert",
    "#/zqGraphics/zqGBufferVisiblersDebugBlend.frag",
    "#/zqGraphics/zqLayerMix.frag",
    "#/zqGraphics/zqLayerMix.vert",
    "#/zqGraphics/zqUnpackID.frag",
};

// The folders whose files are embedded as they stand (no copies).
const char* const kShaderFolders[] = {"/rendering/shaders/catalog/", "/streaming/shaders/catalog/",
                                      "/jobrenderer/shaders/"};

TEST_F(Plugin, ResourcesAreTheSourceFilesWithTheirDigests) {
    const std::string resources = installedResources("digests");
    // The system's start count is compared with this earlier value rather than with zero, so
    // starts made outside the module do not disturb the check.
    const int systemStarts = kx::getKxSystemInitCount();
    ASSERT_TRUE(mInitialize(resources, false, false, nullptr, false));
    EXPECT_TRUE(kx::isKxAnnotationLibraryInitialized());
    std::vector<std::string> files, names;
    for (const std::string& line : split(readFile(KX_JOBRENDERER_RESOURCE_LIST), '\n')) {
        // Each line is "<name> <path>", cut at the first blank: the path may hold blanks, the name
        // may not. In a line starting "#/Common/cutplane.inc " the blank is at 21, so the name is
        // the first 21 characters. Lines without a blank are skipped.
        const size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        names.push_back(line.substr(0, blank));
        files.push_back(line.substr(blank + 1));
    }
    ASSERT_EQ(files.size(), names.size());
    // Order counts as well as content, so a source added, removed or moved needs the same change
    // in the table above. An unreadable list gives no names and stops here, before the loop could
    // pass without checking anything.
    ASSERT_EQ(names, std::vector<std::string>(std::begin(kEmbeddedNames), std::end(kEmbeddedNames)));
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(names[i]);
        // The file is <one of the shader folders><name without "#/">.
        const std::string relative = names[i].substr(2);
        bool inShaderFolder = false;
        for (const char* folder : kShaderFolders) {
            const std::string tail = folder + relative;
            // Only the end of the path is compared, as the root differs between machines. The size
            // test comes first because the subtraction would wrap on a shorter path. For
            // "Common/cutplane.inc" the tail under "/jobrenderer/shaders/" is 21 + 19 = 40
            // characters, so a path of 50 is compared from position 10.
            inShaderFolder |= files[i].size() > tail.size() &&
                              files[i].compare(files[i].size() - tail.size(), tail.size(), tail) == 0;
        }
        EXPECT_TRUE(inShaderFolder) << files[i];
        std::string text, digest;
        ASSERT_TRUE(kx::rc::GetResource(names[i], text));
        EXPECT_EQ(text, readFile(files[i]));
        ASSERT_TRUE(kx::rc::GetResourceDigest(names[i], digest));
        // The expected digest comes from the system's own tool, independent of the code under
        // test. cut keeps the 64 hexadecimal digits and drops the file name, and tr removes the
        // newline, so the module's digest must be the bare lower-case text.
        EXPECT_EQ(digest, run("sha256sum '" + files[i] + "' | cut -c1-64 | tr -d '\\n'"));
        // The three includes carry no version line; the others 120 or 130.
        const bool include = names[i].size() > 4 && names[i].compare(names[i].size() - 4, 4, ".inc") == 0;
        if (include) {
            EXPECT_EQ(text.find("#version"), std::string::npos);
        } else {
            EXPECT_TRUE(text.rfind("#version 130", 0) == 0 || text.rfind("#version 120", 0) == 0);
        }
    }
    EXPECT_TRUE(mTerminate());
    EXPECT_FALSE(kx::isKxAnnotationLibraryInitialized());
    // One termination must undo what the one start did to the shared libraries: the annotation
    // library is down again and the system's count is back at its earlier value.
    EXPECT_EQ(kx::getKxSystemInitCount(), systemStarts);
    std::string text;
    EXPECT_FALSE(kx::rc::GetResource(names.front(), text));
}

TEST_F(Plugin, MissingCatalogFailsCleanly) {
    const std::string resources = installedResources("missing");
    // Removes the catalog from this test's installed copy only, so the folder installed further
    // down is complete.
    std::remove((resources + "/shaders_catalog/SolverShaders.json").c_str());
    kxtest::LogCapture log;
    Map report;
    EXPECT_FALSE(mInitialize(resources, true, true, &report, true));
    // A failed start must leave the caller's map untouched, although both flags and a map were
    // passed.
    EXPECT_TRUE(report.empty());
    int critical = 0;
    for (const std::string& line : log.lines()) {
        // Lines of other levels are ignored; exactly one critical line is expected, and it must
        // give the full path of the absent catalog.
        if (line.rfind("CRITICAL:", 0) != 0) continue;
        ++critical;
        EXPECT_NE(line.find(resources + "/shaders_catalog/SolverShaders.json"), std::string::npos) << line;
    }
    EXPECT_EQ(critical, 1);
    std::string text;
    // The failed start must also leave no sources registered and no annotation library running,
    // since no successful start exists for a termination to undo.
    EXPECT_FALSE(kx::rc::GetResource("#/Solver/slvBlinnPhong.frag", text));
    EXPECT_FALSE(kx::isKxAnnotationLibraryInitialized());
    // Nothing to stop; a later start with the catalogs works.
    EXPECT_TRUE(mTerminate());
    // The failed start and the unmatched termination must not have upset the start count: this
    // start has to register the sources again.
    ASSERT_TRUE(mInitialize(installedResources("complete"), false, false, nullptr, false));
    EXPECT_TRUE(kx::rc::GetResource("#/Solver/slvBlinnPhong.frag", text));
    EXPECT_TRUE(mTerminate());
}

}  // namespace
