// 10,000 geometries of 100 triangles, each with its own material and placement, drawn through a batch
// render context with the classic item callback, against a bare GL loop that computes and sets the
// same uniforms and draws the same GL buffers. Prints frames per second of both and their ratio;
// exits non-zero when a run fails or the ratio passes the limit (first argument, default 1.2).
#include <GL/glew.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxGeometry.h"
#include "rendering/glcontext/HeadlessGLContext.h"
#include "rendering/kxBatchContexts.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxGPURequests.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace {

// The terms multiplied by 0.0 add nothing to shade for finite matrices. They make the shader refer
// to ViewMatrix and InvTransViewMatrix, as a uniform that is not active has location -1 and
// setting it does nothing.
const char* kVertex =
    "#version 330 compatibility\nin vec3 vertexPosition;\nuniform mat4 TransMatrix;\nuniform mat4 "
    "WorldMatrix;\nuniform mat4 ViewMatrix;\nuniform mat4 InvTransViewMatrix;\nuniform vec3 CameraPos;\n"
    "out float shade;\nvoid main() {\n  vec4 w = WorldMatrix * vec4(vertexPosition, 1.0);\n"
    "  shade = length(CameraPos - w.xyz) * 0.001 + ViewMatrix[3].x * 0.0 + InvTransViewMatrix[3].x * 0.0;\n"
    "  gl_Position = TransMatrix * vec4(vertexPosition, 1.0);\n}\n";
// Reads the remaining uniforms that bareUniforms sets, so each of them has a use in the program.
const char* kFragment =
    "#version 330 compatibility\nuniform vec4 diffuseMat;\nuniform vec4 specularMat;\nuniform vec4 "
    "emissiveMat;\nuniform float glow;\nuniform float VertexColorBlendAmount;\nuniform float "
    "worldNormalizeValue;\nuniform int ExcludedCutPlaneFlags;\nin float shade;\nout vec4 color;\n"
    "void main() { color = diffuseMat + specularMat * 0.1 + emissiveMat * glow + vec4(shade) + "
    "vec4(VertexColorBlendAmount * worldNormalizeValue) + vec4(float(ExcludedCutPlaneFlags & 1)); }\n";

// Each frame draws 10,000 items of 100 triangles, one million triangles in 10,000 separate draw
// calls.
constexpr int kGeometries = 10000;
constexpr int kTriangles = 100;
constexpr int kFrames = 10;

// Adds nothing to its base; it exists because the pass context is constructed with an engine.
class IdleEngine : public kx::kxEngineInterface {};

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Multiplies 4x4 matrices stored row by row. For row vectors a is applied first, then b. out must
// not overlap a or b, since it is written while both are still being read.
void multiply(const float* a, const float* b, float* out) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a[4 * r + k] * b[4 * k + c];
            out[4 * r + c] = sum;
        }
}

// Builds a flat band of triangles from two rows of vertices. The result has no owner yet, so the
// caller puts it in a kxPointer.
kx::kxGeometry* makeGeometry(int index) {
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    kx::kxVertexBuffer* vertices = new kx::kxVertexBuffer(layout, kTriangles + 2);
    for (int v = 0; v < kTriangles + 2; ++v) {
        // Even vertices lie on the lower row and odd ones on the upper: vertices 0 to 3 are (0,0),
        // (0,0.01), (0.01,0) and (0.01,0.01).
        vertices->Position3(v) = Wm4::Vector3<float>(0.01f * float(v / 2), 0.01f * float(v % 2), 0.0f);
    }
    kx::kxIndexBuffer* indices = new kx::kxIndexBuffer(3 * kTriangles);
    uint32_t* out = indices->GetData();
    // Triangle t joins vertices t, t+1 and t+2, so 100 triangles need 102 vertices. The indices
    // are written out as a plain list of 300, which suits GL_TRIANGLES.
    for (int t = 0; t < kTriangles; ++t) {
        *out++ = uint32_t(t);
        *out++ = uint32_t(t + 1);
        *out++ = uint32_t(t + 2);
    }
    kx::kxGeometry* geometry = new kx::kxGeometry(vertices, indices);
    const float shade = float(index % 256) / 255.0f;
    // Each geometry has its own material object, so consecutive items do not share one.
    geometry->setMaterialState(new kx::kxMaterialState(Wm4::ColorRGB(shade, 1.0f - shade, 0.5f)));
    kx::kxGenericTransformation<float> placed;
    // Places the items on a 100 by 100 grid: index 250 is column 50 of row 2, at x = 0, y = -0.96,
    // z = -2.
    placed.SetTranslate(
        Wm4::Vector3<float>(-1.0f + 0.02f * float(index % 100), -1.0f + 0.02f * float(index / 100), -2.0f));
    geometry->World = placed;
    return geometry;
}

// The uniforms of the classic item callback, computed and set with plain GL calls.
void bareUniforms(const kx::kxShader& shader, const kx::kxGeometry& geometry, const kx::kxCamera& camera,
                  const GLint* locations) {
    const kx::kxMaterialState* m = geometry.getMaterialState();
    // The index into locations follows the names array in main; the two orders must change
    // together. The fourth component carries a further scalar of the material.
    glUniform4f(locations[0], m->Diffuse[0], m->Diffuse[1], m->Diffuse[2], m->Alpha);
    glUniform4f(locations[1], m->Specular[0], m->Specular[1], m->Specular[2], m->Shininess);
    glUniform4f(locations[2], m->Emissive[0], m->Emissive[1], m->Emissive[2], m->SpecularLevel);
    glUniform1f(locations[3], m->Glow != 0 ? 1.0f : 0.0f);
    glUniform1f(locations[4], geometry.vertexColorBlendAmount);
    glUniform1f(locations[5], 1.0f);
    float world[16];
    kx::GetRowVectorMatrix(geometry.World, world);
    float worldView[16], product[16];
    // The row-vector order is world, view, projection. TransMatrix gets the full product,
    // ViewMatrix the world-view product and WorldMatrix the placement alone.
    multiply(world, static_cast<const float*>(camera.getViewMatrix()), worldView);
    multiply(worldView, static_cast<const float*>(camera.getProjectionMatrix()), product);
    // No transpose is asked for: a row-vector matrix stored by rows has the same memory layout as
    // the column-vector matrix that GL reads by columns.
    glUniformMatrix4fv(locations[6], 1, GL_FALSE, product);
    glUniformMatrix4fv(locations[7], 1, GL_FALSE, worldView);
    const Wm4::Vector3<float>& eye = camera.getLocation();
    glUniform3f(locations[8], eye[0], eye[1], eye[2]);
    glUniformMatrix4fv(locations[9], 1, GL_FALSE, world);
    // The camera frame relative to the item: a translation-only placement keeps the axes.
    float inverse[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Row r takes component r of the right, up and view vectors, then the eye position minus the
    // item's translation. An eye at z = 0 and an item at z = -2 give 2 in the last entry of row 2.
    for (int r = 0; r < 3; ++r) {
        inverse[4 * r + 0] = camera.getRightVector()[r];
        inverse[4 * r + 1] = camera.getUpVector()[r];
        inverse[4 * r + 2] = camera.getViewDirection()[r];
        inverse[4 * r + 3] = eye[r] - geometry.World.GetTranslate()[r];
    }
    glUniformMatrix4fv(locations[10], 1, GL_FALSE, inverse);
    // Moves bits 4 to 19 of the flags into the low half and sets the whole upper half: 0x120
    // becomes 0xFFFF0012.
    glUniform1i(locations[11], int32_t(((geometry.renderFlags >> 4) & 0xFFFFu) | 0xFFFF0000u));
    (void)shader;
}

}  // namespace

int main(int argc, char** argv) {
    const double limit = argc > 1 ? std::atof(argv[1]) : 1.2;
    // The last argument 0 keeps a value already present in the environment. The variable must be
    // set before the context is created.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    tq::solvers::HeadlessGLContext context;
    context.setContextOptions(tq::solvers::GLCV_None, false);
    // All GL work below needs this context. It is declared before the renderer and so destroyed
    // after it.
    if (!context.initialize(64, 64, false)) {
        std::fprintf(stderr, "no headless GL context\n");
        return 1;
    }
    kx::registerIndexBufferGPURequestBuilders();
    kx::registerVertexBufferGPURequestBuilders();
    kx::registerTextureGPURequestBuilders();
    std::unique_ptr<kx::kxGLRenderer> renderer(new kx::kxGLRenderer(nullptr));
    kx::kxRendererInterface::SetHardwareRenderer(renderer.get());
    renderer->initializeHardwareRenderer();
    kx::kxShaderMgr* manager = kx::kxGLRenderer::GetShaderManager();
    std::unique_ptr<kx::kxShader> program(new kx::kxShader("benchItem"));
    if (!program->loadFromSourceCode(kVertex, "", "", "", kFragment, manager, true, true, false)) {
        std::fprintf(stderr, "shader build failed\n");
        return 1;
    }
    // The plain pointer is taken before ownership moves to the manager; program is empty after the
    // move, and both drawing loops use this pointer.
    kx::kxShader* shader = program.get();
    manager->registerShader(std::move(program), true);

    std::vector<kx::kxPointer<kx::kxGeometry>> geometries;
    kx::kxBatchRenderContext batch;
    batch.shader = shader;
    for (int i = 0; i < kGeometries; ++i) {
        geometries.emplace_back(makeGeometry(i));
        // Both buffers are loaded before any frame, as the bare loop looks up their GL names
        // directly.
        renderer->loadGPUData(geometries.back()->getVBuffer(), true);
        renderer->loadGPUData(geometries.back()->getIBuffer(), true);
        batch.renderables.push_back(geometries.back().get());
    }
    kx::kxPointer<kx::kxCamera> camera(new kx::kxCamera());
    IdleEngine engine;
    kx::kxOpenGLPassRenderingContext passContext(engine);
    passContext.shaderManager = manager;
    passContext.camera = camera.get();
    // The small viewport keeps pixel work low, so the per-item cost weighs more in the result.
    passContext.setViewport(Wm4::Vector2<int>(64, 64), true, Wm4::Vector2<int>(0, 0));

    auto engineFrame = [&]() {
        glClear(GL_COLOR_BUFFER_BIT);
        batch.draw(&passContext, &kx::kxGLRenderer::PreClassicPass, nullptr, nullptr);
        // Waits until the drawing has finished; otherwise the timer could stop while commands are
        // still queued.
        glFinish();
    };
    const char* names[12] = {
        "diffuseMat",          "specularMat",          "emissiveMat", "glow",      "VertexColorBlendAmount",
        "worldNormalizeValue", "TransMatrix",          "ViewMatrix",  "CameraPos", "WorldMatrix",
        "InvTransViewMatrix",  "ExcludedCutPlaneFlags"};
    GLint locations[12];
    // Locations are looked up once, outside the timed frames.
    for (int i = 0; i < 12; ++i) locations[i] = glGetUniformLocation(shader->getProgramId(), names[i]);
    const GLint position = shader->attribLocations[0];
    auto bareFrame = [&]() {
        glClear(GL_COLOR_BUFFER_BIT);
        glUseProgram(shader->getProgramId());
        for (const kx::kxPointer<kx::kxGeometry>& geometry : geometries) {
            glBindBuffer(GL_ARRAY_BUFFER,
                         geometry->getVBuffer()->getBindable()->getCurrentIdentifier()->glName);
            glEnableVertexAttribArray(GLuint(position));
            // The stride of 12 bytes is three floats, as the vertex layout holds positions only.
            glVertexAttribPointer(GLuint(position), 3, GL_FLOAT, GL_FALSE, 12, nullptr);
            bareUniforms(*shader, *geometry, *camera, locations);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER,
                         geometry->getIBuffer()->getBindable()->getCurrentIdentifier()->glName);
            glDrawElements(GL_TRIANGLES, 3 * kTriangles, GL_UNSIGNED_INT, nullptr);
        }
        // Unbinds what the loop used, so the engine frame that follows does not start with this
        // loop's buffers or program.
        glDisableVertexAttribArray(GLuint(position));
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glUseProgram(0);
        glFinish();
    };
    engineFrame();  // warm-up: GPU objects and program state
    bareFrame();
    double engineTime = 0.0, bareTime = 0.0;
    // The two loops alternate frame by frame, so a slow change in machine load affects both
    // totals.
    for (int frame = 0; frame < kFrames; ++frame) {
        auto start = std::chrono::steady_clock::now();
        engineFrame();
        engineTime += seconds(start);
        start = std::chrono::steady_clock::now();
        bareFrame();
        bareTime += seconds(start);
    }
    // GL keeps an error flag until it is read, so this one call also notices errors raised in
    // earlier frames. It is read before the cleanup.
    const GLenum error = glGetError();
    // Above 1 the engine is slower: 2.2 s against 2.0 s gives 1.1, which passes the default limit.
    const double ratio = engineTime / bareTime;
    std::printf("batch of %d geometries x %d triangles, own materials, %d frames\n", kGeometries, kTriangles,
                kFrames);
    std::printf("  engine (batch + PreClassicPass): %.2f frames/s\n", kFrames / engineTime);
    std::printf("  bare GL loop:                    %.2f frames/s\n", kFrames / bareTime);
    std::printf("  ratio engine / bare: %.3f (limit %.2f)\n", ratio, limit);
    // Geometries are released first, while the renderer is still registered and the GL context
    // exists; then the renderer is finalized.
    geometries.clear();
    batch.renderables.clear();
    renderer->finalizeHardwareRenderer();
    kx::kxRendererInterface::SetHardwareRenderer(nullptr);
    if (error != GL_NO_ERROR) {
        std::fprintf(stderr, "GL error 0x%x\n", error);
        return 1;
    }
    return ratio <= limit ? 0 : 1;
}
