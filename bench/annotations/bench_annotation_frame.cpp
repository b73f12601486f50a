// One frame of 10,000 framed annotations (a filled square and a stroked border each, levels 1 to 3)
// through the renderer as the annotation pass calls it, against bare GL drawing the same buffers with
// the same programs into a framebuffer of the same attachments: the same draw calls, uniforms looked
// up once, no state update, texture pool or state restore. Both end with glFinish; rounds alternate,
// medians and their ratio are tested against the target (1.2 or less).

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "annotations/rendering/kxGLCadAnnotationRenderer.h"
#include "kxBenchTargets.h"
#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxRendererInterface.h"
#include "kxSvg/kxSvgDriver.h"
#include "rendering/glcontext/HeadlessGLContext.h"
#include "rendering/gpu/kxGPUTextureBuffer.h"
#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxGPURequests.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace {

using namespace kx;

// The views are filled in whole blocks of kPerView, here 10000 / 500 = 20 views. Keep this a
// multiple of kPerView: the division drops a remainder, while the printed result would still name
// the full count.
constexpr int kAnnotations = 10000;
constexpr int kPerView = 500;
// An odd count gives median() a true middle value: with 9 rounds it takes index 4 of the sorted
// times.
constexpr int kRounds = 9;
// Side length in pixels of the bare target and of the viewport given to the renderer. The two must
// agree, since the picture check compares both textures byte by byte at the same index.
constexpr int kSize = 512;

class IdleEngine : public kxEngineInterface {};

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, so the caller's order survives the sort. The list must not be empty; for an even
// count the upper of the two middle values is returned.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Gives 0 when the resource has no current GL name, and binding 0 unbinds the target. The bare
// frame therefore depends on the renderer's first pass having created the buffers.
GLuint glName(kxDynamicLoadingResource* resource) {
    const kxResourceIdentifier* identifier = resource->getBindable()->getCurrentIdentifier();
    return identifier != nullptr ? identifier->glName : 0;
}

// The attribute arrays of an annotation vertex buffer for a program, as the renderer enables them.
void bindAttributes(GLuint program, const kxVertexBuffer& buffer) {
    const kxAttributes& layout = buffer.GetAttributes();
    const GLsizei stride = layout.GetVertexSize();
    struct Array {
        const char* name;
        int offset, channels;
        GLenum type;
    };
    // Names, channel counts and types must match what the shaders declare and how the buffers are
    // laid out. The unsigned integer goes through glVertexAttribPointer without normalising, so
    // the shader receives it as a float: 7 arrives as 7.0.
    const Array arrays[] = {
        {"vertexPosition", layout.GetPositionOffset(), 3, GL_FLOAT},
        {"vertexNormal", layout.GetNormalOffset(), 3, GL_FLOAT},
        {"vertexTCoord0", layout.GetTCoordOffset(0), 3, GL_FLOAT},
        {"vertexTCoord1", layout.GetTCoordOffset(1), 2, GL_FLOAT},
        {"vertexFog", layout.GetFogOffset(), 1, GL_FLOAT},
        {"vertexUserUInt0", layout.GetUserOffset(kxAttributes::UC_UINT32, 0), 1, GL_UNSIGNED_INT}};
    // Has to come before the loop, because glVertexAttribPointer records whichever buffer is bound
    // at the time of the call. The cast is there only because glName takes a non-const pointer.
    glBindBuffer(GL_ARRAY_BUFFER, glName(const_cast<kxVertexBuffer*>(&buffer)));
    for (const Array& a : arrays) {
        const GLint location = glGetAttribLocation(program, a.name);
        // A location of -1 means the program has no such active attribute, and a negative offset
        // is taken as the layout lacking that channel. Either way the array stays disabled.
        if (location < 0 || a.offset < 0) continue;
        glEnableVertexAttribArray(GLuint(location));
        glVertexAttribPointer(GLuint(location), a.channels, a.type, GL_FALSE, stride,
                              reinterpret_cast<const void*>(intptr_t(a.offset)));
    }
}

// Disables the arrays that bindAttributes may have enabled, so that a later draw with another
// program or buffer does not read through stale pointers. Both functions ask for the locations
// again on each draw, so that cost is part of the bare time.
void unbindAttributes(GLuint program) {
    for (const char* name : {"vertexPosition", "vertexNormal", "vertexTCoord0", "vertexTCoord1", "vertexFog",
                             "vertexUserUInt0"}) {
        const GLint location = glGetAttribLocation(program, name);
        if (location >= 0) glDisableVertexAttribArray(GLuint(location));
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Draws one indexed mesh with 32-bit indices. The program must already be in use and its uniforms
// set; a null vertex or index buffer means there is nothing to draw and is skipped.
void drawElements(GLuint program, const kxPointer<kxVertexBuffer>& vertices,
                  const kxPointer<kxIndexBuffer>& indices, GLenum mode) {
    if (!vertices || !indices) return;
    bindAttributes(program, *vertices);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, glName(indices.get()));
    // With an element buffer bound, the null pointer is a byte offset of zero into it, not a
    // client address.
    glDrawElements(mode, indices->GetIndexQuantity(), GL_UNSIGNED_INT, nullptr);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    unbindAttributes(program);
}

// The bare frame's own target: colour, picking, z-groups and depth-stencil textures.
struct BareTarget {
    // These names are owned here and deleted in the destructor, so a GL context must be current
    // for the object's whole life, and it is handed on by reference.
    GLuint fbo = 0, textures[4] = {0, 0, 0, 0};
    BareTarget() {
        glGenTextures(4, textures);
        const GLenum formats[4][3] = {{GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE},
                                      {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
                                      {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE},
                                      {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8}};
        for (int i = 0; i < 4; ++i) {
            glBindTexture(GL_TEXTURE_2D, textures[i]);
            // The default minifying filter expects mipmaps. With only level 0 allocated, the
            // texture would be incomplete and the content pass could not sample the z-groups from
            // it.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            // A null data pointer allocates storage with undefined contents; bareFrame clears all
            // attachments before drawing.
            glTexImage2D(GL_TEXTURE_2D, 0, GLint(formats[i][0]), kSize, kSize, 0, formats[i][1],
                         formats[i][2], nullptr);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        for (int i = 0; i < 3; ++i)
            glFramebufferTexture2D(GL_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + i), GL_TEXTURE_2D,
                                   textures[i], 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, textures[3], 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    ~BareTarget() {
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(4, textures);
    }
};

// Holds a program name and its uniform locations. A uniform that the program lacks gets location
// -1, which the glUniform calls silently ignore, so one type serves both the frame and the content
// program.
struct Program {
    GLuint id;
    GLint viewProj, plane, stateTexture, stateSize, priority, zGroups, viewport, dashes, dashCount;
    explicit Program(const kxShader* shader) : id(shader->getProgramId()) {
        viewProj = glGetUniformLocation(id, "uViewProjMatrix");
        plane = glGetUniformLocation(id, "uPlaneMatrix");
        stateTexture = glGetUniformLocation(id, "uStateTexture");
        stateSize = glGetUniformLocation(id, "uStateTextureSize");
        priority = glGetUniformLocation(id, "uCurrentPriority");
        zGroups = glGetUniformLocation(id, "uZGroupTestTexture");
        viewport = glGetUniformLocation(id, "uViewportSize");
        dashes = glGetUniformLocation(id, "uDashArray");
        dashCount = glGetUniformLocation(id, "uDashArraySize");
    }
    // Sets the uniforms that stay constant through a pass. glUseProgram comes first because
    // glUniform calls act on the program in use. The state texture goes to unit 0, which is left
    // active; the z-groups sampler points at unit 1, which bareFrame fills only before the
    // contents.
    void use(const float* viewProjection, const kxGPUTextureBuffer& states) const {
        static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        glUseProgram(id);
        glUniformMatrix4fv(viewProj, 1, GL_FALSE, viewProjection);
        glUniformMatrix4fv(plane, 1, GL_FALSE, kIdentity);
        glUniform2f(stateSize, float(states.getGPUTexWidth()), float(states.getGPUTexHeight()));
        glUniform2f(viewport, float(kSize), float(kSize));
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, states.getGPUTexId());
        glUniform1i(stateTexture, 0);
        glUniform1i(zGroups, 1);
    }
};

// The renderer's frame redone in plain GL over the renderer's own buffers and programs.
void bareFrame(kxGLCadAnnotationRenderer& renderer, const std::vector<uint32_t>& slots,
               const std::vector<int>& levels, const kxCamera& camera, const BareTarget& target,
               const Program& frame, const Program& content) {
    // Entries of slots and levels correspond by index, and each slot must still hold data in the
    // renderer, as the returned pointers are used without a check.
    const float* viewProjection = static_cast<const float*>(camera.getViewProjectionMatrix());
    const kxGPUTextureBuffer& states = renderer.getInstanceStates();
    glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
    const GLenum buffers[3] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2};
    // Draw buffers belong to the bound framebuffer, and the previous frame left only two enabled.
    // All three must be back before glClear, which would otherwise leave the old z-groups in
    // place.
    glDrawBuffers(3, buffers);
    glViewport(0, 0, kSize, kSize);
    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    // glClear obeys the write masks. The content pass of the previous frame ended with depth
    // writes off and stencil mask 4, so both masks are opened again before clearing.
    glDepthMask(GL_TRUE);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(7);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    frame.use(viewProjection, states);
    for (int level = 3; level >= 1; --level) {
        // The test passes where the level is greater than the low two stencil bits, then stores
        // level | 4. Level 3 over a cleared pixel: 3 > 0, stores 7. Level 2 on that pixel: 2 > 3
        // fails; elsewhere it stores 6. This is why levels run from high to low. Equal levels fail
        // too, so the first one drawn keeps the pixel, and a border only lands where its own fill
        // did not.
        glStencilFunc(GL_GREATER, level | 4, 3);
        glUniform1f(frame.priority, float(level));
        for (size_t i = 0; i < slots.size(); ++i) {
            if (levels[i] != level) continue;
            const annotation::PreprocessedViewData* data = renderer.getSlotData(slots[i]);
            for (const auto& entry : data->annotations) {
                drawElements(frame.id, entry.second.frameFillVertices, entry.second.frameFillIndices,
                             GL_TRIANGLES);
                drawElements(frame.id, entry.second.frameBorderVertices, entry.second.frameBorderIndices,
                             GL_LINES);
            }
        }
    }
    // Contents read the z-groups: the colour attachments go down to two, as in the content framebuffer.
    glDrawBuffers(2, buffers);
    // Contents neither test nor write depth; from here the stencil alone decides where they land.
    glDepthFunc(GL_ALWAYS);
    glDepthMask(GL_FALSE);
    glStencilMask(4);
    // Only bit 4 is compared, so contents pass where any frame was drawn (5, 6 or 7) and fail on a
    // cleared 0. The replace operation writes back the bit that is already set, which leaves the
    // stencil unchanged.
    glStencilFunc(GL_EQUAL, 4, 4);
    content.use(viewProjection, states);
    // The z-groups texture was a draw target during the frame pass, so it is bound for sampling
    // only now that it is no longer written. Unit 0 becomes active again afterwards.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, target.textures[2]);
    glActiveTexture(GL_TEXTURE0);
    const float zeros[6] = {};
    for (uint32_t slot : slots) {
        const annotation::PreprocessedViewData* data = renderer.getSlotData(slot);
        // The dash uniforms are set once for each slot and hold for its fills and all its strokes.
        glUniform1fv(content.dashes, 6, zeros);
        glUniform1i(content.dashCount, 0);
        drawElements(content.id, data->contentVertices, data->contentIndices, GL_TRIANGLES);
        for (const auto& stroke : data->contentStrokes) {
            drawElements(content.id, stroke.second.vertices, stroke.second.indices, GL_LINES);
        }
    }
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Builds the content that all annotations share: a 4 by 3 outline without fill, and a filled 2 by
// 1 rectangle inside it.
svg::ItemInterfacePointer squareWithBorder() {
    const std::string text = R"(<svg xmlns="http://www.w3.org/2000/svg">)"
                             R"(<rect x="0" y="0" width="4" height="3" fill="none" stroke="black"/>)"
                             R"(<rect x="1" y="1" width="2" height="1" fill="red"/></svg>)";
    svg::ItemInterfacePointer item;
    std::string message;
    svg::ReadSvgText(text.data(), text.size(), item, message);
    return item;
}

}  // namespace

// Returns 1 when setup fails, nothing is drawn, the pictures disagree or GL reports an error. The
// time ratio is not part of this status; it goes to targets.
int runFrameBenchmark(kxbench::Targets& targets) {
    // Must precede context creation to have effect. The final 0 keeps a value already present in
    // the environment, so a caller can still choose otherwise.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    tq::solvers::HeadlessGLContext glContext;
    glContext.setContextOptions(tq::solvers::GLCV_None, false);
    if (!glContext.initialize(64, 64, false)) {
        std::fprintf(stderr, "no headless GL context\n");
        return 1;
    }
    registerIndexBufferGPURequestBuilders();
    registerVertexBufferGPURequestBuilders();
    registerTextureGPURequestBuilders();
    int status = 0;
    {
        // The inner scope makes the renderers, the bare target and the other GL owners go away
        // while glContext, declared outside it, still exists.
        std::unique_ptr<kxGLRenderer> glRenderer(new kxGLRenderer(nullptr));
        kxRendererInterface::SetHardwareRenderer(glRenderer.get());
        glRenderer->initializeHardwareRenderer();
        kxShaderMgr* shaders = kxGLRenderer::GetShaderManager();
        shaders->setShaderFolder(KX_RENDERING_SHADER_CATALOG);
        if (!shaders->parseAndAnalyzeCatalogFile(std::string(KX_RENDERING_SHADER_CATALOG) + "catalog.json")) {
            std::fprintf(stderr, "the shader catalog does not build\n");
            return 1;
        }
        kxCamera camera;
        const float extent = 400.0f;
        // The camera looks down the z axis from the middle of the anchor grid, which spans 0 to
        // 396 in x and 3 to 399 in y.
        camera.setFrame(Wm4::Vector3<float>(extent / 2, extent / 2, 50), Wm4::Vector3<float>(0, 0, -1),
                        Wm4::Vector3<float>(0, 1, 0));
        camera.setOrthographic(extent / 2, extent / 2, 1, 100);
        IdleEngine engine;
        kxOpenGLPassRenderingContext context(engine);
        context.shaderManager = shaders;
        context.textureManager = kxGLRenderer::GetTextureManager();
        context.camera = &camera;
        context.viewportSize = context.contextSize = Wm4::Vector2<int>(kSize, kSize);

        auto renderer = std::make_unique<kxGLCadAnnotationRenderer>(kxPointer<kxNode>(new kxNode()),
                                                                    AnnotationRendererCallbacks());
        const svg::ItemInterfacePointer content = squareWithBorder();
        std::vector<uint32_t> slots;
        std::vector<int> levels;
        kxGenericTransformation<float> identity;
        identity.MakeIdentity();
        for (int v = 0; v < kAnnotations / kPerView; ++v) {
            kxPointer<kxCadAnnotationView> view(new kxCadAnnotationView());
            view->SetName("bench" + std::to_string(v));
            for (int i = 0; i < kPerView; ++i) {
                const int n = v * kPerView + i;
                kxPointer<kxCadAnnotation> annotation(new kxCadAnnotation());
                annotation->setContent(content);
                // The casts wrap modulo 256 to vary the colours: n = 7 gives red 259 - 256 = 3 and
                // green 77.
                annotation->setColor(uint8_t(n * 37), uint8_t(n * 11), 200);
                // A grid of 100 columns, 4 units apart, with five slightly different depths. For n
                // = 1234: column 34 and row 12, so x = 136, y = 51 and z = 0.04. The row relies on
                // integer division.
                annotation->setAnchor(Wm4::Vector3<float>(float(n % 100) * 4.0f, float(n / 100) * 4.0f + 3.0f,
                                                          float(n % 5) * 0.01f));
                view->editAnnotations().push_back(annotation);
            }
            // Levels cycle 1, 2, 3 by view. The push comes first because the next statement reads
            // levels.back(), and it keeps levels in step with slots.
            levels.push_back(1 + v % 3);
            const uint32_t instance = renderer->addViewInstance(view, identity, uint8_t(levels.back()));
            slots.push_back(renderer->getViewInstanceMap().at(instance)->slot);
        }
        BareTarget target;
        bool rendered = false;
        auto pass = [&]() {
            // The release and the texture source setup lie inside the timed call, so their cost
            // counts towards the renderer.
            kxGLRenderer::GetTextureManager()->releaseAllDynamicTextures();
            renderer->setTextureSources(AnnotationTextureSource("BENCH_COLOR"),
                                        AnnotationTextureSource("BENCH_ID"),
                                        AnnotationTextureSource("BENCH_DEPTH"));
            renderer->renderAnnotations(&context, rendered);
            // Waits until the GL has finished drawing; without it the clock would mostly measure
            // how fast commands are queued.
            glFinish();
        };
        pass();  // programs, textures and buffers made once
        if (!rendered) {
            std::fprintf(stderr, "the renderer drew nothing\n");
            status = 1;
        } else {
            // Looked up after the untimed first pass, so neither program lookup nor uniform
            // queries enter the measured rounds.
            const Program frame(shaders->get("annotationShape_Frame"));
            const Program contentProgram(shaders->get("annotationShape_Content"));
            std::vector<double> viaRenderer, bare;
            for (int round = 0; round < kRounds; ++round) {
                auto start = std::chrono::steady_clock::now();
                pass();
                viaRenderer.push_back(seconds(start));
                start = std::chrono::steady_clock::now();
                bareFrame(*renderer, slots, levels, camera, target, frame, contentProgram);
                glFinish();
                bare.push_back(seconds(start));
            }
            // Both drew the same picture.
            auto pixels = [](GLuint texture) {
                // Four bytes per pixel, so the texture read must be exactly kSize square for the
                // readback to fit.
                std::vector<unsigned char> rgba(size_t(kSize) * kSize * 4);
                glBindTexture(GL_TEXTURE_2D, texture);
                glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
                glBindTexture(GL_TEXTURE_2D, 0);
                return rgba;
            };
            const TextureReference drawn = renderer->getContentFbo()->getBoundTexture(0);
            // An invalid reference falls back to texture 0, which has no image here, so the buffer
            // stays zero and the coverage check below reports failure.
            const std::vector<unsigned char> a = pixels(drawn.isValid() ? drawn.getTextureId() : 0),
                                             c = pixels(target.textures[0]);
            size_t differing = 0, covered = 0;
            for (size_t i = 0; i < a.size(); i += 4) {
                // Alpha is left out of the comparison; only red, green and blue count.
                differing += (a[i] != c[i] || a[i + 1] != c[i + 1] || a[i + 2] != c[i + 2]) ? 1 : 0;
                covered += (a[i] | a[i + 1] | a[i + 2]) != 0 ? 1 : 0;
            }
            std::printf("frame pixels covered %zu, differing from bare GL %zu\n", covered, differing);
            // Up to half a percent may differ: 262144 pixels / 200 = 1310. An empty picture fails
            // as well, since two blank images would otherwise agree perfectly.
            if (covered == 0 || differing > a.size() / 4 / 200) status = 1;
            const double r = median(viaRenderer), b = median(bare);
            std::printf(
                "frame of %d annotations at %d x %d: renderer median %.4f s, bare GL %.4f s, ratio %.2f\n",
                kAnnotations, kSize, kSize, r, b, r / b);
            targets.atMost("annotation frame: renderer / bare GL", r / b, 1.2);
            // GL keeps an error recorded until it is queried, so this can catch one raised well
            // before the last call.
            if (glGetError() != GL_NO_ERROR) status = 1;
        }
        // Teardown order matters: the annotation renderer goes first, while the hardware renderer
        // still works, and the global pointer is cleared before glRenderer is destroyed at the end
        // of the scope.
        renderer.reset();
        glRenderer->finalizeHardwareRenderer();
        kxRendererInterface::SetHardwareRenderer(nullptr);
    }
    return status;
}
