// 100,000 instances of a 100-triangle mesh through the instanced batch context (per-draw instance
// matrices sent by its item callback) against bare glDrawElementsInstanced calls with the same
// program, the same buffers and the same uniform uploads.
#include <cstdio>
#include <memory>
#include <vector>

#include "BenchRenderPasses.h"
#include "kxSceneGraph/kxGeometry.h"
#include "rendering/kxBatchContexts.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace kxbench {

namespace {

// The grid below hard-codes 400 columns and 250 rows, whose product is this count, so a change
// here needs those divisors changed too.
constexpr uint32_t kInstances = 100000;
constexpr int kTriangles = 100;
constexpr int kSize = 256;

// gl_InstanceID restarts at 0 for every draw, so each draw must first upload its own matrices from
// element 0 on. The array length has to agree with the 128 that caps the instances per draw in
// RunInstanced.
const char* kVertex =
    "#version 330 compatibility\nin vec3 vertexPosition;\nuniform mat4 instances[128];\nuniform mat4 "
    "ViewProjection;\nvoid main() { gl_Position = ViewProjection * instances[gl_InstanceID] * "
    "vec4(vertexPosition, 1.0); }\n";
const char* kFragment =
    "#version 330 compatibility\nuniform vec4 tint;\nout vec4 color;\nvoid main() { color = tint; }\n";

struct InstanceData {
    std::vector<float> matrices;  // 16 floats per instance, column-major
    // GL silently ignores uniform uploads to location -1, so the default draws nothing useful
    // until the linked program has been queried.
    GLint location = -1;          // "instances[0]"
    uint32_t maxPerDraw = 128;
};
// Gives the item callback, which has no parameter for it, access to the data. It points at a local
// of RunInstanced, so it is valid only while that function runs and is cleared before the final
// returns.
InstanceData* gInstances = nullptr;

// The item callback: the matrices of the current draw's instances.
void SendInstances(kx::kxOpenGLPassRenderingContext*, kx::kxRenderableSpatial*, unsigned&,
                   kx::kxBatchData* batchData) {
    // The cast is unchecked: it relies on the batch data handed to batch.draw being a
    // kxInstanciedBatchData.
    const kx::kxInstanciedBatchData* range = static_cast<const kx::kxInstanciedBatchData*>(batchData);
    // Uploads to whichever program is current. With 128 instances per draw, the second draw has
    // firstInstance 128 and reads from float 2048.
    glUniformMatrix4fv(gInstances->location, GLsizei(range->instanceCount), GL_FALSE,
                       gInstances->matrices.data() + size_t(range->firstInstance) * 16u);
}

// Vertices zigzag between two rows, so vertex 5 lies at (0.0008, 0.004). Each triangle shares two
// vertices with the one before it, which is why 100 triangles need only 102 vertices.
kx::kxGeometry* MakeStrip() {
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    kx::kxVertexBuffer* vertices = new kx::kxVertexBuffer(layout, kTriangles + 2);
    for (int v = 0; v < kTriangles + 2; ++v) {
        vertices->Position3(v) = Wm4::Vector3<float>(0.0004f * float(v / 2), 0.004f * float(v % 2), 0.0f);
    }
    // The strip is written out as a plain triangle list, 300 indices ending with 99, 100, 101.
    // They are 32-bit, as the GL_UNSIGNED_INT of the bare draw requires.
    kx::kxIndexBuffer* indices = new kx::kxIndexBuffer(3 * kTriangles);
    uint32_t* out = indices->GetData();
    for (int t = 0; t < kTriangles; ++t) {
        *out++ = uint32_t(t);
        *out++ = uint32_t(t + 1);
        *out++ = uint32_t(t + 2);
    }
    return new kx::kxGeometry(vertices, indices);
}

}  // namespace

int RunInstanced(const Options& options) {
    kx::kxGLRenderer* renderer = kx::kxGLRenderer::GetGLRenderer();
    kx::kxShaderMgr* manager = kx::kxGLRenderer::GetShaderManager();
    std::unique_ptr<kx::kxShader> program(new kx::kxShader("benchInstances"));
    if (!program->loadFromSourceCode(kVertex, "", "", "", kFragment, manager, true, true, false)) {
        std::fprintf(stderr, "shader build failed\n");
        return 1;
    }
    // Taken before the move below, which leaves the unique_ptr empty.
    kx::kxShader* shader = program.get();
    manager->registerShader(std::move(program), true);

    // A grid of instances over clip space, one translation matrix each.
    InstanceData data;
    data.matrices.resize(size_t(kInstances) * 16u, 0.0f);
    for (uint32_t i = 0; i < kInstances; ++i) {
        float* m = &data.matrices[size_t(i) * 16u];
        // Column-major order puts the translation in elements 12 to 14. Instance 401 is column 1
        // of row 1, so it moves to (-0.995, -0.992).
        m[0] = m[5] = m[10] = m[15] = 1.0f;
        m[12] = -1.0f + 2.0f * float(i % 400u) / 400.0f;
        m[13] = -1.0f + 2.0f * float(i / 400u) / 250.0f;
    }
    data.location = glGetUniformLocation(shader->getProgramId(), "instances[0]");
    gInstances = &data;

    kx::kxPointer<kx::kxGeometry> strip(MakeStrip());
    renderer->loadGPUData(strip->getVBuffer(), true);
    renderer->loadGPUData(strip->getIBuffer(), true);
    kx::kxInstanciedBatchRenderContext batch;
    batch.shader = shader;
    batch.renderables.push_back(strip.get());
    batch.setInstanceNumber(kInstances);
    // At least 1, because the bare loop advances by this value and the draw count divides by it.
    data.maxPerDraw = std::max(batch.getMaxInstancesPerBatch(), 1u);
    // Both variants must split the instances alike, so a cap applied here is also set on the
    // batch.
    if (data.maxPerDraw > 128u) {
        data.maxPerDraw = 128u;  // the shader's array
        batch.setMaxInstancesPerBatch(128u);
    }
    kx::kxInstanciedBatchData range(4224);

    IdleEngine engine;
    kx::kxOpenGLPassRenderingContext context(engine);
    context.shaderManager = manager;
    GLuint texture = 0, fbo = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    // The framebuffer stays bound through all timed frames, so both variants render to the same
    // small target.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glViewport(0, 0, kSize, kSize);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Frame-level uniforms, set the same way for both variants.
    auto frameUniforms = [&]() {
        // glUniform calls act on the current program, hence the bind first. It is unbound again
        // afterwards, so the bare frame has to bind it once more.
        glUseProgram(shader->getProgramId());
        glUniformMatrix4fv(glGetUniformLocation(shader->getProgramId(), "ViewProjection"), 1, GL_FALSE,
                           identity);
        glUniform4f(glGetUniformLocation(shader->getProgramId(), "tint"), 0.2f, 0.6f, 0.9f, 1.0f);
        glUseProgram(0);
    };
    auto engineFrame = [&]() {
        glClear(GL_COLOR_BUFFER_BIT);
        frameUniforms();
        batch.draw(&context, &SendInstances, nullptr, &range);
    };
    const GLint position = shader->attribLocations[0];
    // Read after loadGPUData, so that the bare loop draws from the very buffers the batch uses.
    const GLuint vertexName = strip->getVBuffer()->getBindable()->getCurrentIdentifier()->glName;
    const GLuint indexName = strip->getIBuffer()->getBindable()->getCurrentIdentifier()->glName;
    auto bareFrame = [&]() {
        glClear(GL_COLOR_BUFFER_BIT);
        frameUniforms();
        glUseProgram(shader->getProgramId());
        glBindBuffer(GL_ARRAY_BUFFER, vertexName);
        glEnableVertexAttribArray(GLuint(position));
        // The 12-byte stride is three packed floats, matching the position-only layout of
        // MakeStrip.
        glVertexAttribPointer(GLuint(position), 3, GL_FLOAT, GL_FALSE, 12, nullptr);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexName);
        for (uint32_t first = 0; first < kInstances; first += data.maxPerDraw) {
            // The last draw takes the remainder: at 128 per draw, 781 full draws cover 99,968
            // instances and leave 32.
            const uint32_t count = std::min(data.maxPerDraw, kInstances - first);
            glUniformMatrix4fv(data.location, GLsizei(count), GL_FALSE,
                               data.matrices.data() + size_t(first) * 16u);
            glDrawElementsInstanced(GL_TRIANGLES, 3 * kTriangles, GL_UNSIGNED_INT, nullptr, GLsizei(count));
        }
        glDisableVertexAttribArray(GLuint(position));
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glUseProgram(0);
    };
    TimeFrame(engineFrame);  // warm-up: GPU objects and program state
    TimeFrame(bareFrame);
    // The engine frame is variant A and the bare frame B, so a ratio above 1 means the batch
    // context costs more.
    const Medians m = Alternate(options.rounds, engineFrame, bareFrame);
    const GLenum error = glGetError();
    const double ratio = m.cpuA / m.cpuB;
    // Rounds up to count the partial last draw: 100,000 at 128 gives 782.
    const uint32_t draws = (kInstances + data.maxPerDraw - 1) / data.maxPerDraw;
    std::printf(
        "instanced: %u instances x %d triangles at %d x %d, %u draws of at most %u, %d rounds (medians)\n",
        kInstances, kTriangles, kSize, kSize, draws, data.maxPerDraw, options.rounds);
    std::printf("  instanced batch context:      %8.2f ms/frame wall, %8.2f ms processor\n", m.wallA * 1000.0,
                m.cpuA * 1000.0);
    std::printf("  bare glDrawElementsInstanced: %8.2f ms/frame wall, %8.2f ms processor\n", m.wallB * 1000.0,
                m.cpuB * 1000.0);
    std::printf("  ratio context / bare (processor time): %.3f (limit %.2f); wall clock %.3f\n", ratio,
                options.limit, m.wallA / m.wallB);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &texture);
    gInstances = nullptr;
    // Checked only after the report and the cleanup, so a GL error still prints the timings but
    // fails the run whatever the ratio.
    if (error != GL_NO_ERROR) {
        std::fprintf(stderr, "GL error 0x%x\n", error);
        return 1;
    }
    return ratio <= options.limit ? 0 : kExitMissed;
}

}  // namespace kxbench
