// A 4096 x 4096 screenshot at supersampling 2 (8192 x 8192 samples) split into tile jobs in the
// kernel's tile order. Per tile, a frame draws a procedural picture with identifiers into the
// outer tile (colour and id targets, what the G-buffer and lighting steps leave), then the tile
// machinery downscales it, reads it back and writes it into the final buffers (16 MiB of memory,
// the rest swapped). Rounds alternate LP_NUM_THREADS 8 and 2 in child processes; medians of the
// whole shot, of the frames and of the machinery per tile.
// Usage: benchTiledScreenshot [--rounds=N] [--size=N] [--limit=R]. Exits non-zero when a run fails
// or the machinery's overhead ((frame + machinery) / frame, at 8 threads) passes the limit (1.2).
#include <GL/glew.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "glcontext/HeadlessGLContext.h"
#include "jobrenderer/GLRendererResources.h"
#include "jobrenderer/kernel/ScreenshotTileLoop.h"
#include "jobrenderer/kernel/ScreenshotTileReadBack.h"
#include "kxSystem/kxResources.h"
#include "streaming/passes/zqScreenshotFrustumSplitter.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

GLuint compile(GLenum stage, const std::string& source) {
    const GLuint shader = glCreateShader(stage);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
        std::fprintf(stderr, "benchTiledScreenshot: %s\n", log);
    }
    return shader;
}

GLuint link(const std::string& vertex, const std::string& fragment, const char* out1) {
    const GLuint program = glCreateProgram();
    glAttachShader(program, compile(GL_VERTEX_SHADER, vertex));
    glAttachShader(program, compile(GL_FRAGMENT_SHADER, fragment));
    glBindFragDataLocation(program, 0, "fragColor");
    glBindFragDataLocation(program, 1, out1);
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    return ok ? program : 0;
}

std::string resource(const std::string& name) {
    std::string text;
    kx::rc::GetResource("#/" + name, text);
    return text;
}

// The frame's picture: shaded rings with an identifier per cell, from the sample's screen position.
const char* kFrameFragment = R"(#version 130
uniform vec2 uOrigin;
out vec4 fragColor;
out vec4 fragId;
void main() {
    vec2 p = uOrigin + gl_FragCoord.xy;
    float r = length(mod(p, 256.0) - 128.0) / 128.0;
    float shade = 0.5 + 0.5 * cos(r * 12.0);
    fragColor = vec4(shade, 0.6 * shade + 0.2, 1.0 - shade, 1.0);
    vec2 cell = floor(p / 64.0);
    float id = mod(cell.x + cell.y * 131.0, 65535.0) + 1.0;
    fragId = vec4(mod(id, 256.0), floor(id / 256.0), 0.0, 255.0) / 255.0;
}
)";

struct Figures {
    double total = 0, frames = 0, machinery = 0;
    size_t tiles = 0;
};

bool runShot(int size, Figures& figures) {
    tq::solvers::HeadlessGLContext context;
    context.setContextOptions(tq::solvers::GLCV_None, false);
    if (!context.initialize(64, 64, false)) {
        std::fprintf(stderr, "benchTiledScreenshot: no headless context\n");
        return false;
    }
    tq::solvers::registerGLRendererResources();
    std::string fragment = resource("Solver/slvDownscaling.frag");
    const std::string vertex = resource("PassThrough/PassThroughPositionTexCoord.vert");
    fragment.insert(fragment.find('\n') + 1, "#define WITH_ID_TEXTURE\n");
    const GLuint downscale = link(vertex, fragment, "fragId");
    const GLuint frame = link(vertex, kFrameFragment, "fragId");
    if (downscale == 0 || frame == 0) {
        std::fprintf(stderr, "benchTiledScreenshot: a program failed to link\n");
        return false;
    }
    kx::kxCamera camera;
    camera.setPerspective(27.0f, 1.0f, 1.0f, 2.0f);
    zq::zqScreenshotFrustumSplitter splitter;
    float aspect = 0.0f;
    if (!splitter.createJobs(size, size, zq::zqScreenshotFrustumSplitter::SSAA_2X, camera, false,
                             kx::kxCamera::CFP_HORIZONTAL, aspect, tq::solvers::compareTileJobs)) {
        return false;
    }
    tq::solvers::ScreenshotReadBackOptions options;
    options.width = options.height = uint32_t(size);
    options.supersampling = 2;
    options.maxTileWidth = uint32_t(splitter.getMaxTileWidth());
    options.maxTileHeight = uint32_t(splitter.getMaxTileHeight());
    options.border = uint32_t(splitter.getTileBorder());
    options.withIds = true;
    options.swapFolder = "/tmp";
    tq::solvers::ScreenshotTileReadBack readBack(options);

    // The frame's targets at the largest outer size.
    const int outerW = splitter.getMaxTileWidth() + 2 * splitter.getTileBorder() + 16;
    const int outerH = splitter.getMaxTileHeight() + 2 * splitter.getTileBorder() + 16;
    GLuint targets[2] = {0, 0}, framebuffer = 0, quad = 0, vertexArray = 0;
    glGenTextures(2, targets);
    for (GLuint t : targets) {
        glBindTexture(GL_TEXTURE_2D, t);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, outerW, outerH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, targets[0], 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, targets[1], 0);
    const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glDrawBuffers(2, buffers);
    const GLfloat corners[12] = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glGenBuffers(1, &quad);
    glBindBuffer(GL_ARRAY_BUFFER, quad);
    glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
    const GLint position = glGetAttribLocation(frame, "vertexPosition");

    const Clock::time_point start = Clock::now();
    bool ok = readBack.isValid();
    for (const zq::zqScreenshotJob* job = splitter.nextJob(); ok && job != nullptr;
         job = splitter.nextJob()) {
        // Outer textures of the job's size: the downscaler addresses them by that size.
        for (GLuint t : targets) {
            glBindTexture(GL_TEXTURE_2D, t);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, job->renderWidth, job->renderHeight, 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, nullptr);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        const Clock::time_point frameStart = Clock::now();
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, job->renderWidth, job->renderHeight);
        glUseProgram(frame);
        glUniform2f(glGetUniformLocation(frame, "uOrigin"), float(job->renderX), float(job->renderY));
        glBindVertexArray(vertexArray);
        glBindBuffer(GL_ARRAY_BUFFER, quad);
        glEnableVertexAttribArray(GLuint(position));
        glVertexAttribPointer(GLuint(position), 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glFinish();
        figures.frames += msSince(frameStart);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        const Clock::time_point tileStart = Clock::now();
        tq::solvers::ScreenshotDownscaleInputs inputs;
        inputs.color = targets[0];
        inputs.ids = targets[1];
        ok = readBack.readBackTile(*job, downscale, inputs, nullptr);
        figures.machinery += msSince(tileStart);
        ++figures.tiles;
    }
    kx::kxPointer<kx::kxImage> color, ids;
    ok = ok && readBack.finalBuffers().getFinalBuffer(color, tq::solvers::ScreenshotBufferKind::Color) &&
         readBack.finalBuffers().getFinalBuffer(ids, tq::solvers::ScreenshotBufferKind::Id);
    figures.total = msSince(start);
    glDeleteTextures(2, targets);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteBuffers(1, &quad);
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteProgram(downscale);
    glDeleteProgram(frame);
    return ok;
}

bool runChild(const char* self, int size, const char* threads, Figures& figures) {
    char path[] = "/tmp/benchtiledXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    close(fd);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "LP_NUM_THREADS=", 15) != 0) env.emplace_back(*e);
    }
    env.push_back(std::string("LP_NUM_THREADS=") + threads);
    env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
    env.push_back("MESA_SHADER_CACHE_DISABLE=true");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string child = "--child=" + std::string(path);
    std::string sizeArgument = "--size=" + std::to_string(size);
    std::string program = self;
    char* argv[] = {&program[0], &child[0], &sizeArgument[0], nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(path);
    const bool read = bool(in >> figures.total >> figures.frames >> figures.machinery >> figures.tiles);
    unlink(path);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && read;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    int size = 4096;
    double limit = 1.2;
    const char* childOutput = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
        if (std::strncmp(argv[i], "--size=", 7) == 0) size = std::max(64, std::atoi(argv[i] + 7));
        if (std::strncmp(argv[i], "--limit=", 8) == 0) limit = std::atof(argv[i] + 8);
        if (std::strncmp(argv[i], "--child=", 8) == 0) childOutput = argv[i] + 8;
    }
    if (childOutput != nullptr) {
        Figures figures;
        if (!runShot(size, figures)) return 1;
        std::ofstream out(childOutput);
        out << figures.total << " " << figures.frames << " " << figures.machinery << " " << figures.tiles
            << "\n";
        return out ? 0 : 1;
    }
    const char* threads[2] = {"8", "2"};
    std::vector<double> total[2], frames[2], machinery[2];
    size_t tiles = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int t = 0; t < 2; ++t) {
            Figures figures;
            if (!runChild(argv[0], size, threads[t], figures)) {
                std::fprintf(stderr, "benchTiledScreenshot: the run with LP_NUM_THREADS=%s failed\n",
                             threads[t]);
                return 1;
            }
            tiles = figures.tiles;
            total[t].push_back(figures.total);
            frames[t].push_back(figures.frames / double(figures.tiles));
            machinery[t].push_back(figures.machinery / double(figures.tiles));
        }
    }
    std::printf("%d x %d at supersampling 2, %zu tiles, %d rounds (medians)\n", size, size, tiles, rounds);
    for (int t = 0; t < 2; ++t) {
        std::printf("  LP_NUM_THREADS=%s: shot %.0f ms, frame %.2f ms/tile, machinery %.2f ms/tile\n",
                    threads[t], median(total[t]), median(frames[t]), median(machinery[t]));
    }
    const double scaling = median(total[0]) / median(total[1]);
    const double overhead = (median(frames[0]) + median(machinery[0])) / median(frames[0]);
    std::printf("  shot time 8 against 2 threads: %.2f (target <= 0.4)\n", scaling);
    std::printf("  (frame + machinery) / frame at 8 threads: %.2f (limit %.2f)\n", overhead, limit);
    return overhead <= limit ? 0 : 2;
}
