// drawGeometry against bare GL: 1,000,000 triangles into a 512 x 512 target, the same GL buffers and
// program, in 40 pairs of frames (either path first in turn) after one untimed pair; then 10,000
// captures of an unchanged render target (time per capture, framebuffer rebuilds counted). The
// frames of a pair follow each other, so they see the same machine load: the figure is the median
// of the pairs' ratios, beside the median frame times. Exits 1 when a run fails, 2 when an unchanged
// capture rebuilds its framebuffer, 3 when the ratio passes the limit (first argument, default 1.05).
#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kxBenchTargets.h"
#include "kxSceneGraph/kxGeometry.h"
#include "kxSceneGraph/kxRendererInterface.h"
#include "rendering/glcontext/HeadlessGLContext.h"
#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxGPURequests.h"
#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace {

// Positions go to gl_Position unchanged, so the grid built in main is given directly in clip
// coordinates and the program needs no matrix uniform. Both draw paths use this program.
const char* kVertex =
    "#version 330 compatibility\nin vec3 vertexPosition;\n"
    "void main() { gl_Position = vec4(vertexPosition, 1.0); }\n";
const char* kFragment =
    "#version 330 compatibility\nout vec4 fragColor;\nvoid main() { fragColor = vec4(1.0, 0.5, 0.0, 1.0); "
    "}\n";

// Wall time since start on a clock that never runs backwards. GL work counts only once it has
// completed, so the frame loop calls glFinish before reading it.
double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const double limit = argc > 1 ? std::atof(argv[1]) : 1.05;
    // Has to come before the context is created, since the GL driver reads it when it loads. The
    // last argument 0 keeps a value already set in the environment.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    tq::solvers::HeadlessGLContext context;
    context.setContextOptions(tq::solvers::GLCV_None, false);
    if (!context.initialize(64, 64, false)) {
        std::fprintf(stderr, "no headless GL context\n");
        return 1;
    }
    kx::registerIndexBufferGPURequestBuilders();
    kx::registerVertexBufferGPURequestBuilders();
    kx::kxGLRenderer renderer(nullptr);
    kx::kxRendererInterface::SetHardwareRenderer(&renderer);
    renderer.initializeHardwareRenderer();
    kx::kxShaderMgr* manager = kx::kxGLRenderer::GetShaderManager();
    std::unique_ptr<kx::kxShader> program(new kx::kxShader("benchFlat"));
    if (!program->loadFromSourceCode(kVertex, "", "", "", kFragment, manager, true, true, false)) {
        std::fprintf(stderr, "shader build failed\n");
        return 1;
    }
    // The raw pointer is taken before std::move hands the unique_ptr over; program must not be
    // used after that.
    kx::kxShader* shader = program.get();
    manager->registerShader(std::move(program), true);

    // A 1000 x 500 grid of quads: 1,000,000 triangles over the whole clip square.
    const int columns = 1000, rows = 500;
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    // Neighbouring quads share their corners: 1001 * 501 = 501,501 vertices.
    kx::kxPointer<kx::kxVertexBuffer> vertices(new kx::kxVertexBuffer(layout, (columns + 1) * (rows + 1)));
    // The layout holds nothing but three position floats, so vertex i starts at float 3 * i.
    // Another attribute in the layout would change that stride and break the indexing below.
    float* positions = reinterpret_cast<float*>(vertices->GetData());
    for (int y = 0; y <= rows; ++y) {
        for (int x = 0; x <= columns; ++x) {
            // Rows follow each other with x running fastest. The last vertex, x = 1000 and y =
            // 500, has number 500 * 1001 + 1000 = 501,500 and lands at (1, 1, 0).
            float* p = positions + 3 * (y * (columns + 1) + x);
            p[0] = -1.0f + 2.0f * float(x) / float(columns);
            p[1] = -1.0f + 2.0f * float(y) / float(rows);
            p[2] = 0.0f;
        }
    }
    kx::kxPointer<kx::kxIndexBuffer> indices(new kx::kxIndexBuffer(columns * rows * 6));
    uint32_t* index = indices->GetData();
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            // a and b are the lower corners of the quad, c and d those above them. For the first
            // quad they are 0, 1, 1001 and 1002, giving the triangles (0, 1, 1002) and (0, 1002,
            // 1001), both counter-clockwise.
            const uint32_t a = uint32_t(y * (columns + 1) + x), b = a + 1, c = a + uint32_t(columns) + 1,
                           d = c + 1;
            const uint32_t quad[6] = {a, b, d, a, d, c};
            std::memcpy(index, quad, sizeof(quad));
            index += 6;
        }
    }
    kx::kxPointer<kx::kxGeometry> geometry(new kx::kxGeometry(vertices, indices));
    // The upload has to succeed before the buffer names are read below, because the bare path
    // draws from these same GL buffers.
    if (!renderer.loadGPUData(vertices, false) || !renderer.loadGPUData(indices, false)) {
        std::fprintf(stderr, "upload failed\n");
        return 1;
    }
    const GLuint vbo = vertices->getBindable()->getCurrentIdentifier()->glName;
    const GLuint ibo = indices->getBindable()->getCurrentIdentifier()->glName;
    // The program has one vertex attribute, so the first location is the one the bare path feeds
    // with positions.
    const GLint location = shader->attribLocations[0];
    const GLsizei count = indices->GetIndexQuantity();

    kx::kxPointer<kx::FrameBufferObject> target(new kx::FrameBufferObject(true));
    kx::FBODescriptor descriptor(512, 512, kx::TT_Texture2D);
    descriptor.editColorDescriptors().push_back(
        kx::FBOColorDescriptor(kx::TM_Dynamic, false, kx::TextureInternalFormat(GL_RGBA8),
                               kx::TextureExternalFormat(GL_RGBA), kx::TextureType(GL_UNSIGNED_BYTE),
                               kx::TextureMagFilter(GL_NEAREST), kx::TextureMinFilter(GL_NEAREST), 0));
    descriptor.setDepthDescriptor(kx::FBOColorDescriptor(
        kx::TM_Dynamic, false, kx::TextureInternalFormat(GL_DEPTH24_STENCIL8),
        kx::TextureExternalFormat(GL_DEPTH_STENCIL), kx::TextureType(GL_UNSIGNED_INT_24_8),
        kx::TextureMagFilter(GL_NEAREST), kx::TextureMinFilter(GL_NEAREST), 0));
    // The descriptor stays unchanged from here on: the capture loop at the end sets it again and
    // expects no rebuild.
    target->setDescriptor(descriptor);

    const int pairs = 40;
    std::vector<double> rendererTimes, bareTimes, ratios;
    // Runs pairs + 1 times, as pair 0 is the warm-up whose times are dropped.
    for (int pair = 0; pair <= pairs; ++pair) {
        double times[2] = {0.0, 0.0};
        // Either path goes first in every other pair.
        for (int step = 0; step < 2; ++step) {
            // Pair 0 runs path 0 then 1, pair 1 runs path 1 then 0. Times are stored by path, not
            // by step, so the order does not matter to the ratio.
            const int path = (step + pair) % 2;
            const bool throughRenderer = path == 0;
            target->beginCapture(true, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            manager->use(shader);
            // Completes the clear and the program change, so that neither is charged to the path
            // timed next.
            glFinish();
            const auto start = std::chrono::steady_clock::now();
            if (throughRenderer) {
                renderer.enableVBuffer(vertices);
                renderer.enableIBuffer(indices);
                renderer.drawGeometry(geometry, 1);
                renderer.disableVBuffer(vertices);
                renderer.disableIBuffer();
            } else {
                glBindBuffer(GL_ARRAY_BUFFER, vbo);
                glEnableVertexAttribArray(GLuint(location));
                // The null pointer means offset 0 in the buffer bound to GL_ARRAY_BUFFER, so the
                // bind has to come first. The index pointer of glDrawElements depends on its own
                // binding in the same way.
                glVertexAttribPointer(GLuint(location), 3, GL_FLOAT, GL_FALSE, layout.GetVertexSize(),
                                      nullptr);
                glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
                glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, nullptr);
                glBindBuffer(GL_ARRAY_BUFFER, 0);
                glDisableVertexAttribArray(GLuint(location));
                glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
            }
            // Waits for the drawing itself; without it the clock would mostly measure how fast
            // commands are submitted.
            glFinish();
            times[path] = seconds(start);
            manager->use(nullptr);
            target->endCapture();
        }
        if (pair > 0) {  // the first pair warms both paths up
            rendererTimes.push_back(times[0]);
            bareTimes.push_back(times[1]);
            ratios.push_back(times[0] / times[1]);
        }
    }
    // Takes its values by copy, so sorting leaves the caller's vector alone. With 40 values it
    // averages sorted entries 19 and 20. The vector must not be empty.
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
    };
    // Tests the first and the last pixel, opposite corners of the target, so the grid must have
    // reached both. The pixels are read before endReadContent ends the access to them.
    const unsigned char* pixels = static_cast<const unsigned char*>(target->beginReadContent());
    const bool drawn =
        pixels != nullptr && pixels[0] == 255 && pixels[1] == 128 && pixels[4 * (512 * 512 - 1)] == 255;
    target->endReadContent();
    if (!drawn || glGetError() != GL_NO_ERROR) {
        std::fprintf(stderr, "the frames were not drawn\n");
        return 1;
    }
    std::printf("drawGeometry: %d frames of %d triangles, median %.3f s a frame\n", pairs, count / 3,
                median(rendererTimes));
    std::printf("bare GL:      %d frames of %d triangles, median %.3f s a frame\n", pairs, count / 3,
                median(bareTimes));
    kxbench::Targets targets;
    // Only the median of the pair ratios is held to the limit; the ratio of the two medians is
    // passed on without one.
    targets.atMost("drawGeometry / bare GL (median of frame pairs)", median(ratios), limit);
    targets.report("drawGeometry / bare GL (median frame times)", median(rendererTimes) / median(bareTimes));

    // Unchanged captures: the same textures every time, no framebuffer rebuild.
    const unsigned rebuilds = target->getRebuildCount();
    const int captures = 10000;
    // Sized before the loop, so that storing a time allocates nothing.
    std::vector<double> times(captures);
    for (int i = 0; i < captures; ++i) {
        const auto start = std::chrono::steady_clock::now();
        target->setDescriptor(descriptor);
        target->setDescriptorTextureSize(512, 512);
        target->lockTextures();
        target->bindFBO(false, 0);
        target->unbindFBO();
        target->releaseTextures();
        times[size_t(i)] = seconds(start);
    }
    // Sorting lets the percentiles be read by position: the median at 5,000, p99 at 9,900 and the
    // maximum last.
    std::sort(times.begin(), times.end());
    double total = 0.0;
    for (double t : times) {
        total += t;
    }
    const unsigned extraRebuilds = target->getRebuildCount() - rebuilds;
    std::printf(
        "captures: %d unchanged, mean %.2f us, median %.2f us, p99 %.2f us, max %.2f us, rebuilds %u\n",
        captures, 1e6 * total / captures, 1e6 * times[captures / 2], 1e6 * times[captures * 99 / 100],
        1e6 * times.back(), extraRebuilds);

    // Everything holding GL objects goes while the context still exists, and the buffers are
    // deleted before the renderer that deletes them is finalised.
    target.reset();
    geometry.reset();
    renderer.deleteGPUData(vertices);
    renderer.deleteGPUData(indices);
    renderer.finalizeHardwareRenderer();
    kx::kxRendererInterface::SetHardwareRenderer(nullptr);
    return targets.exitCode(extraRebuilds == 0 ? 0 : 2);
}
