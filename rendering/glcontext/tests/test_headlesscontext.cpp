// The headless context on Mesa's software renderer, in this process and in child processes that
// start with their own EGL environment.
#include <EGL/egl.h>
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "rendering/glcontext/HeadlessGLContext.h"
#include "rendering/glcontext/testsupport/GLTestContext.h"

// POSIX leaves the declaration of environ to the program. runChild copies from it, so variables
// that earlier tests put in place with setenv reach the children too.
extern char** environ;

namespace {

using tq::solvers::HeadlessGLContext;

int countStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    int n = 0;
    for (const std::string& line : lines) n += line.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n;
}

// Runs one test of this program in a new process with extra environment; returns its log lines.
std::vector<std::string> runChild(const std::string& test, const std::vector<std::string>& extraEnv) {
    const kxtest::TempFolder tmp("kxglcontext");
    const std::string logPath = tmp.path("child.log");
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // This variable does two jobs: it lets the fixture's SetUp go on to the test body, and it
    // names the file that writeLines fills.
    env.push_back("KX_GLCONTEXT_CHILD_LOG=" + logPath);
    std::vector<char*> envp;
    // envp points into the strings of env, so env must be complete by now: a later push_back could
    // move the strings and leave these pointers dangling.
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=HeadlessContextChild." + test;
    std::string self = "/proc/self/exe";
    char* argv[] = {&self[0], &filter[0], nullptr};
    pid_t pid = 0;
    // In the spawned process this path still leads to the running program, so the child is the
    // same binary with a filter. EXPECT is used because ASSERT needs a function that returns void.
    EXPECT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<std::string> lines;
    std::ifstream in(logPath);
    std::string line;
    std::string current;
    // One entry a record: records are separated by a line holding only "\x1e".
    while (std::getline(in, line)) {
        // Only a separator stores a record: the lines a, b and a separator give one entry, a and b
        // joined by a newline. Lines after the last separator are dropped.
        if (line == "\x1e") {
            lines.push_back(current);
            current.clear();
        } else {
            // Joining with newlines restores a message of several lines. NoVendorLibrary depends
            // on this, since the prefix it looks for ends in a newline.
            current += current.empty() ? line : "\n" + line;
        }
    }
    return lines;
}

}  // namespace

TEST(HeadlessContext, VersionNumbersAndErrorTexts) {
    struct Case {
        uint32_t code;
        int major, minor;
    };
    // Code 3 stands for 3.0 and code 13 for 4.6. Codes 0 and 14, on either side of the listed
    // versions, must give -1 for both numbers.
    const Case cases[] = {{0, -1, -1}, {1, 2, 0},  {3, 3, 0},   {11, 4, 4},
                          {12, 4, 5},  {13, 4, 6}, {14, -1, -1}};
    for (const Case& c : cases) {
        int major = 0, minor = 0;
        HeadlessGLContext::getGLVersionNumbers(c.code, major, minor);
        EXPECT_EQ(major, c.major) << c.code;
        EXPECT_EQ(minor, c.minor) << c.code;
    }
    EXPECT_EQ(HeadlessGLContext::eglErrorToString(0x3000), "eglError EGL_SUCCESS");
    EXPECT_EQ(HeadlessGLContext::eglErrorToString(0x3008), "eglError EGL_BAD_DISPLAY");
    EXPECT_EQ(HeadlessGLContext::eglErrorToString(0x300E), "eglError EGL_CONTEXT_LOST");
    EXPECT_EQ(HeadlessGLContext::eglErrorToString(0x3010), "eglError UNKNOWN (0x3010)");
}

TEST(HeadlessContext, EmptyObject) {
    HeadlessGLContext context;
    EXPECT_FALSE(context.isInitialized());
    EXPECT_EQ(context.getWidth(), -1);
    context.release();
    EXPECT_EQ(context.getHeight(), -1);
    EXPECT_EQ(context.getGLConfiguration().mVersion, "Unknown");
}

TEST(HeadlessContext, DefaultDisplayFailsThenSurfacelessWorks) {
    kxtest::GLTestContext::setSoftwareRendererEnvironment();
    kxtest::LogCapture log;
    kx::kxLog::msInstance->setEnabled(kx::kxLogDebug, true);
    HeadlessGLContext context;
    ASSERT_TRUE(context.initialize(16, 16, false));
    tq::solvers::pinGLDrivers();
    kx::kxLog::msInstance->setEnabled(kx::kxLogDebug, false);
    EXPECT_TRUE(context.isInitialized());
    EXPECT_EQ(context.getWidth(), 16);
    EXPECT_GE(context.getGLConfiguration().mMajorVersion, 3);
    EXPECT_FALSE(context.getGLConfiguration().isOpenGLCoreProfile());
    EXPECT_EQ(countStartingWith(log.lines(), "DEBUG:eglCreateContext v4.4 compatibility profile"), 1);
    EXPECT_EQ(countStartingWith(log.lines(), "DEBUG:EGL initialized with version 1."), 1);
    bool sawPrevious = false;
    for (const std::string& line : log.lines()) {
        if (line.find("EGL initialized with version") != std::string::npos) {
            EXPECT_NE(line.find(" from EGL_PLATFORM_SURFACELESS_MESA"), std::string::npos) << line;
        }
        // rfind with position 0 tests only the start of the line. sawPrevious records that such a
        // line turned up, since the loop alone would pass without one.
        if (line.rfind("DEBUG:Previous EGL initializations failed with following errors :\n", 0) == 0) {
            sawPrevious = true;
            EXPECT_NE(line.find("EGL_DEFAULT_DISPLAY"), std::string::npos) << line;
        }
        if (line.rfind("DEBUG:OpenGL context capabilities : {", 0) == 0) {
            EXPECT_NE(line.find("\"coreprofile\":false"), std::string::npos);
        }
    }
    EXPECT_TRUE(sawPrevious);
    // A second initialize fails and leaves the object empty.
    EXPECT_FALSE(context.initialize(16, 16, false));
    EXPECT_FALSE(context.isInitialized());
    EXPECT_EQ(context.getWidth(), -1);
}

TEST(HeadlessContext, VersionRequests) {
    kxtest::GLTestContext::setSoftwareRendererEnvironment();
    {
        HeadlessGLContext context;
        context.setContextOptions(tq::solvers::GLCV_4_4, false);
        ASSERT_TRUE(context.initialize(16, 16, false));
        tq::solvers::pinGLDrivers();
        EXPECT_EQ(context.getGLConfiguration().mMajorVersion, 4);
        // The requested 4.4 is a minimum, and the renderer answers with 4.5. A request for 4.6
        // goes beyond that, which the last part of this test uses to make initialize fail.
        EXPECT_EQ(context.getGLConfiguration().mMinorVersion, 5);
        EXPECT_FALSE(context.getGLConfiguration().isOpenGLCoreProfile());
        // Options do not change while a context is held.
        context.setContextOptions(tq::solvers::GLCV_4_6, true);
        context.release();
        EXPECT_EQ(context.getGLConfiguration().mVersion, "Unknown");
        // The stored options still are 4.4 compatibility: a new initialize works.
        ASSERT_TRUE(context.initialize(8, 8, false));
        tq::solvers::pinGLDrivers();
    }
    // Capture starts only after the first context has gone out of scope, so the count below covers
    // just the failing initialize.
    kxtest::LogCapture log;
    HeadlessGLContext context;
    context.setContextOptions(tq::solvers::GLCV_4_6, false);
    EXPECT_FALSE(context.initialize(16, 16, false));
    EXPECT_FALSE(context.isInitialized());
    EXPECT_EQ(context.getWidth(), -1);
    EXPECT_EQ(countStartingWith(log.lines(), "WARNING:Fail to find a suitable EGL display \n"), 1);
}

TEST(HeadlessContext, ReleasingOneContextKeepsTheOtherDrawing) {
    kxtest::GLTestContext::setSoftwareRendererEnvironment();
    HeadlessGLContext first;
    HeadlessGLContext second;
    ASSERT_TRUE(first.initialize(8, 8, false));
    ASSERT_TRUE(second.initialize(8, 8, false));
    tq::solvers::pinGLDrivers();
    // Other contexts in this process, such as the shared one of GLTestContext, may hold the same
    // display, so the count serves as a baseline. With 3 holders here, 2 are expected after the
    // first release and 1 after the second.
    const int holders = HeadlessGLContext::GetDisplayHolderCount("EGL_PLATFORM_SURFACELESS_MESA");
    EXPECT_GE(holders, 2);
    first.release();
    EXPECT_EQ(HeadlessGLContext::GetDisplayHolderCount("EGL_PLATFORM_SURFACELESS_MESA"), holders - 1);
    // The second context stays current and its display alive: it draws.
    EXPECT_NE(eglGetCurrentContext(), EGL_NO_CONTEXT);
    // Reading back a cleared pixel shows that commands still reach a live framebuffer, which a
    // current context alone would not prove.
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char pixel[4] = {};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[1], 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    second.release();
    EXPECT_EQ(HeadlessGLContext::GetDisplayHolderCount("EGL_PLATFORM_SURFACELESS_MESA"), holders - 2);
}

// Children: they do their work only when started by runChild.
class HeadlessContextChild : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so an ordinary run of the whole
        // program reports these tests as skipped.
        if (std::getenv("KX_GLCONTEXT_CHILD_LOG") == nullptr) GTEST_SKIP() << "runs as a child process";
    }
    void writeLines(const std::vector<std::string>& lines) {
        std::ofstream out(std::getenv("KX_GLCONTEXT_CHILD_LOG"));
        // A separator line follows each record, which is what runChild splits on, so messages of
        // several lines stay whole. The variable is not null here because SetUp has checked it.
        for (const std::string& line : lines) out << line << "\n\x1e\n";
    }
};

TEST_F(HeadlessContextChild, Initialize) {
    kxtest::LogCapture log;
    kx::kxLog::msInstance->setEnabled(kx::kxLogDebug, true);
    HeadlessGLContext context;
    const bool ok = context.initialize(16, 16, false);
    tq::solvers::pinGLDrivers();
    std::vector<std::string> lines = log.lines();
    // The outcome travels as one more record and not as an assertion, because one parent test
    // expects success and the other failure.
    lines.push_back(ok ? "RESULT:true" : "RESULT:false");
    writeLines(lines);
}

TEST(HeadlessContext, SurfacelessPlatformFromTheEnvironment) {
    // The child does not set the software renderer variables itself, so the thread count is passed
    // here. With EGL_PLATFORM=surfaceless Mesa's default display needs no window system: the first
    // attempt succeeds and no earlier failures are logged.
    const std::vector<std::string> lines =
        runChild("Initialize", {"EGL_PLATFORM=surfaceless", "LP_NUM_THREADS=2"});
    EXPECT_EQ(countStartingWith(lines, "RESULT:true"), 1);
    EXPECT_EQ(countStartingWith(lines, "DEBUG:Previous EGL initializations failed"), 0);
    bool fromDefault = false;
    for (const std::string& line : lines) {
        fromDefault |= line.find("EGL initialized with version") != std::string::npos &&
                       line.find(" from EGL_DEFAULT_DISPLAY") != std::string::npos;
    }
    EXPECT_TRUE(fromDefault);
}

TEST(HeadlessContext, NoVendorLibrary) {
    // The folder exists but its missing subfolder is never created, so the EGL loader is pointed
    // at a vendor file it cannot open and no display is available.
    const kxtest::TempFolder folder("kxglcontext");
    const std::vector<std::string> lines =
        runChild("Initialize", {"__EGL_VENDOR_LIBRARY_FILENAMES=" + folder.path("missing/egl_vendor.json")});
    EXPECT_EQ(countStartingWith(lines, "RESULT:false"), 1);
    // ASSERT, because the loop below checks nothing when there is no warning. The loop then wants
    // all three attempted displays named in each warning line.
    ASSERT_EQ(countStartingWith(lines, "WARNING:Fail to find a suitable EGL display \n"), 1);
    for (const std::string& line : lines) {
        if (line.rfind("WARNING:", 0) == 0) {
            EXPECT_NE(line.find("EGL_DEFAULT_DISPLAY"), std::string::npos);
            EXPECT_NE(line.find("EGL_PLATFORM_SURFACELESS_MESA"), std::string::npos);
            EXPECT_NE(line.find("EGL_PLATFORM_X11_EXT"), std::string::npos);
        }
    }
}
