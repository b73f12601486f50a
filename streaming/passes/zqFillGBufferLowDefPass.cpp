/*
 * Draws low-definition models into an existing G-buffer through a frame buffer that refers to the
 * G-buffer's textures by lock name. The pipeline fills the descriptor inputs first, begin turns
 * them into this pass's own descriptor, and run sizes it to the viewport and draws between
 * beginCapture and endCapture. The program comes from a small cache indexed by the layer,
 * cut-plane and geometry-format flags. A flag passes from the first-pass instance to the later one
 * through pipeline variables, so the later instance can publish a result that the earlier one
 * already reached.
 */
#include "streaming/passes/zqFillGBufferLowDefPass.h"

#include <GL/glew.h>

#include "kxSceneGraph/kxGeometry.h"
#include "rendering/gpu/kxGPUTextureBuffer.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/geometry/zqVisualStateTable.h"
#include "streaming/passes/zqPassGLState.h"
#include "wm4/Wm4Matrix4.h"

namespace zq {

const kx::kxRtti zqFillGBufferLowDefPass::TYPE("zq.zqFillGBufferLowDefPass", &kx::kxOpenGLPass::TYPE);

namespace {

// Keeps the mode of the source attachment and takes the formats from the caller. Both names are
// set to the source's lock name, which ties the attachment to the texture the G-buffer already
// uses; with a name of its own the pass would not draw into that texture.
kx::FBOColorDescriptor Attachment(const kx::FBOColorDescriptor& source, unsigned internal, unsigned external,
                                  unsigned type) {
    kx::FBOColorDescriptor attachment(source.mode, true, kx::TextureInternalFormat(internal),
                                      kx::TextureExternalFormat(external), kx::TextureType(type),
                                      kx::TextureMagFilter(GL_NEAREST), kx::TextureMinFilter(GL_NEAREST), 0);
    attachment.textureName = source.lockName;
    attachment.lockName = source.lockName;
    return attachment;
}

// Uploads only buffers that have no GPU data yet, so repeated draws cost two checks. A geometry
// without a vertex or index buffer is accepted and that part is skipped.
void EnsureOnGPU(kx::kxGLRenderer& renderer, kx::kxGeometry& geometry) {
    if (kx::kxVertexBuffer* vertices = geometry.getVBuffer()) {
        if (!vertices->hasGPUData()) renderer.loadGPUData(vertices, true);
    }
    if (kx::kxIndexBuffer* indices = geometry.getIBuffer()) {
        if (!indices->hasGPUData()) renderer.loadGPUData(indices, true);
    }
}

}  // namespace

zqFillGBufferLowDefPass::zqFillGBufferLowDefPass(const std::string& name, const zqGeometryManager& manager,
                                                 const zqVisualStateTable& states, bool onlyLowDefinition,
                                                 bool first)
    : kx::kxOpenGLPass(name),
      geometryManager(manager),
      table(states),
      frameBuffer(new kx::FrameBufferObject(false)),
      variants(64, nullptr),
      firstPass(first),
      onlyLowDef(onlyLowDefinition) {
    frameBuffer->IncrementReferences();
}

zqFillGBufferLowDefPass::~zqFillGBufferLowDefPass() { frameBuffer->DecrementReferences(); }

// The pipeline receives the addresses of members, so the pass must stay in place while the
// pipeline uses them. A first-pass instance returns before the third input is resolved, which
// leaves firstPassResult null there; run tests firstPass before it reads that pointer.
void zqFillGBufferLowDefPass::inOutVariableResolution(kx::kxPipelineCompileContext* context) {
    kx::kxPipeline::ResolveInputVariable("GBufferDescriptor", "kxFBODescriptor const*", &gBuffer, context,
                                         false);
    kx::kxPipeline::ResolveInputVariable("GBufferDescriptorUpdate", "bool*", &gBufferUpdated, context, false);
    if (firstPass) {
        kx::kxPipeline::DeclareOutputVariable("IsRenderableSKWItemsFirstPass", "bool", &renderable, context);
        return;
    }
    kx::kxPipeline::ResolveInputVariable("IsRenderableSKWItemsFirstPass", "bool", &firstPassResult, context,
                                         false);
    kx::kxPipeline::DeclareOutputVariable("IsRenderableSKWItems", "bool", &renderable, context);
}

// Rebuilds the descriptor when the G-buffer reports an update, or when this frame buffer has no
// depth descriptor yet, as on the first call. A G-buffer with other than two or three colour
// attachments, or without depth, is not taken over, and the previous descriptor stays. The update
// flag is only read here, not reset.
void zqFillGBufferLowDefPass::begin(bool) {
    if (gBuffer == nullptr || gBufferUpdated == nullptr) return;
    const size_t colours = gBuffer->getColorDescriptors().size();
    if ((colours != 2 && colours != 3) || gBuffer->getDepthDescriptor() == nullptr) return;
    if (!*gBufferUpdated && frameBuffer->getDescriptor().getDepthDescriptor() != nullptr) return;
    // The size can stay 0 by 0 because run sets it from the viewport before each capture.
    kx::FBODescriptor descriptor(0, 0, kx::TT_Texture2D);
    for (const kx::FBOColorDescriptor& colour : gBuffer->getColorDescriptors()) {
        descriptor.editColorDescriptors().push_back(Attachment(colour, GL_RGBA16F, GL_RGBA, GL_FLOAT));
    }
    descriptor.setDepthDescriptor(Attachment(*gBuffer->getDepthDescriptor(), GL_DEPTH24_STENCIL8,
                                             GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8));
    frameBuffer->setDescriptor(descriptor);
}

void zqFillGBufferLowDefPass::run() {
    // Starts from false in a first-pass instance and from the earlier result otherwise. Example:
    // if the first pass published true and this one is a ghost pass without transparent items, the
    // return below still leaves true for the readers of the variable.
    renderable = firstPass ? false : (firstPassResult != nullptr && *firstPassResult);
    if (ghost && !table.hasTransparentItems()) return;
    // Set before any drawing, so the value does not tell whether drawGeometricModel found a model
    // or a program.
    renderable = true;
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr) return;
    frameBuffer->setDescriptorTextureSize(context->viewportSize[0], context->viewportSize[1]);
    frameBuffer->beginCapture(false, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawGeometricModel();
    frameBuffer->endCapture();
}

// Builds both texts in one fixed order, so equal flags give equal names. An opaque variant with
// cut planes and optimized set, on the base zqGBufferLowDef, is named
// zqGBufferLowDef_Opaque_cutplanes_optimizedVBO and gets the defines CUT_PLANES and OPTIMIZED_VBO.
// The opaque layer adds to the name but has no define. Earlier contents of both output strings are
// replaced.
void zqFillGBufferLowDefPass::VariantName(const std::string& base, bool ghostLayer, bool cutPlanes,
                                          bool groupedCutPlanes, bool onlyLowDefinition, bool optimized,
                                          std::string& name, std::string& defines) {
    name = base;
    defines.clear();
    if (ghostLayer) {
        name += "_Transparent";
        defines += "#define TRANSPARENT\n";
    } else {
        name += "_Opaque";
    }
    if (cutPlanes) {
        name += "_cutplanes";
        defines += "#define CUT_PLANES\n";
    }
    if (groupedCutPlanes) {
        name += "_groupedcutplanes";
        defines += "#define CUT_PLANES_GROUPED\n";
    }
    if (onlyLowDefinition) {
        name += "_onlyLowDef";
        defines += "#define ONLY_LOW_DEF\n";
    }
    if (optimized) {
        name += "_optimizedVBO";
        defines += "#define OPTIMIZED_VBO\n";
    }
}

kx::kxShader* zqFillGBufferLowDefPass::getShaderLowDef(bool ghostLayer, bool cutPlanes, bool groupedCutPlanes,
                                                       bool onlyLowDefinition) {
    // The format is read at each call and is part of the key, so a changed format selects another
    // variant without emptying the cache.
    const bool optimized = geometryManager.getGeometryFormat() != 0;
    // Opaque with cut planes and a non-zero format gives 2 + 16 = 18; all five flags give 31,
    // within the 64 entries. The base shader name is not in the key, so it must be settled before
    // the first variant is cached.
    const unsigned key = (ghostLayer ? 1u : 0u) | (cutPlanes ? 2u : 0u) | (groupedCutPlanes ? 4u : 0u) |
                         (onlyLowDefinition ? 8u : 0u) | (optimized ? 16u : 0u);
    if (variants[key] != nullptr) return variants[key];
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    kx::kxShaderMgr* shaders =
        context != nullptr ? context->shaderManager : kx::kxGLRenderer::GetShaderManager();
    if (shaders == nullptr) return nullptr;
    std::string name, defines;
    VariantName(baseShaderName, ghostLayer, cutPlanes, groupedCutPlanes, onlyLowDefinition, optimized, name,
                defines);
    kx::kxShader* shader = shaders->createShader(name, baseShaderName, defines, 0);
    variants[key] = shader;
    // The read modes are set once, when the variant is created, since later calls return from the
    // cache above. They apply only to the non-zero geometry format.
    if (shader != nullptr && optimized) {
        zqSetAttributeReadMode(*shader, "vertexUserShort0", 1);
        zqSetAttributeReadMode(*shader, "vertexUserUShort1", 2);
    }
    return shader;
}

// Leaves early, before any GL state is touched, when the context, renderer, program or models are
// missing. After that the order matters: uniforms go to the program in use, so it is activated
// before the first of them is sent.
void zqFillGBufferLowDefPass::drawGeometricModel() {
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    kx::kxGLRenderer* renderer = kx::kxGLRenderer::GetGLRenderer();
    if (context == nullptr || renderer == nullptr || context->shaderManager == nullptr) return;
    kx::kxShader* shader = getShaderLowDef(ghost, geometryManager.hasEnabledCutPlane(),
                                           geometryManager.hasGroupedCutPlane(), onlyLowDef);
    if (shader == nullptr) return;
    kx::kxGeometry* culled = geometryManager.getLowDefModel(zqGeometryManager::LD_CULLED);
    kx::kxGeometry* unculled = geometryManager.getLowDefModel(zqGeometryManager::LD_NOT_CULLED);
    kx::kxGeometry* dynamic = geometryManager.getDynamicLowDefModel(firstPass);
    // A first-pass instance needs at least one of three models; another instance draws the dynamic
    // model alone, so the static ones do not count for it.
    if (firstPass ? (culled == nullptr && unculled == nullptr && dynamic == nullptr) : dynamic == nullptr)
        return;

    zqPassGLState state;
    kx::kxShaderMgr& shaders = *context->shaderManager;
    zqActivateProgram(shaders, shader);
    if (context->camera != nullptr) {
        const Wm4::Matrix4<float>& view = context->camera->getViewMatrix();
        // View stands before projection, the order for row vectors. GL_FALSE hands the sixteen
        // floats over as they are stored.
        const Wm4::Matrix4<float> viewProjection = view * context->camera->getProjectionMatrix();
        Wm4::Matrix4<float> inverse = view.Inverse();
        glUniformMatrix4fv(shader->getUniformLocation("ModelViewProjMatrix"), 1, GL_FALSE,
                           static_cast<const float*>(viewProjection));
        glUniformMatrix4fv(shader->getUniformLocation("InvTransViewMatrix"), 1, GL_FALSE,
                           static_cast<const float*>(inverse));
        glUniformMatrix4fv(shader->getUniformLocation("ViewMatrix"), 1, GL_FALSE,
                           static_cast<const float*>(view));
        float frustum[6];
        context->camera->GetFrustum(frustum);
        // Sends an offset and a reciprocal range: entries 4 and 5 of 1 and 101 give 1 and 0.01. An
        // empty or negative range sends 0 as the scale instead of dividing by zero.
        const double range = double(frustum[5]) - double(frustum[4]);
        glUniform2f(shader->getUniformLocation("ViewSpaceZNormParameters"), frustum[4],
                    range > 0.0 ? float(1.0 / range) : 0.0f);
    }
    if (geometryManager.hasEnabledCutPlane()) {
        renderer->sendCutPlaneUniforms(&shaders, geometryManager.getCutPlaneList(),
                                       geometryManager.hasGroupedCutPlane());
    }
    const kx::kxGPUTextureBuffer& states = table.getGPUBuffer();
    // The shader gets the state texture's width and height along with the texture itself, which
    // sits on unit 0 to match the sampler value below.
    glUniform2f(shader->getUniformLocation("VSTSize"), float(states.getGPUTexWidth()),
                float(states.getGPUTexHeight()));
    kx::kxShader::BindOnly(0, GL_TEXTURE_2D, int(states.getGPUTexId()));
    glUniform1i(shader->getUniformLocation("VSTSampler"), 0);
    glEnable(GL_DEPTH_TEST);
    // Lets fragments through whose depth equals the one already stored; GL's default, less, would
    // reject them.
    glDepthFunc(GL_LEQUAL);
    if (context->wireframe) glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    // Culling is off as the base state and switched on only around the culled static part, so the
    // other models show both faces.
    glDisable(GL_CULL_FACE);
    if (firstPass && staticEnabled) {
        if (culled != nullptr) {
            glEnable(GL_CULL_FACE);
            glCullFace(GL_BACK);
            EnsureOnGPU(*renderer, *culled);
            renderer->drawBasicGeometry(culled);
            glDisable(GL_CULL_FACE);
        }
        if (unculled != nullptr) {
            EnsureOnGPU(*renderer, *unculled);
            renderer->drawBasicGeometry(unculled);
        }
    }
    if (dynamicEnabled && dynamic != nullptr) renderer->drawBasicGeometry(dynamic);
    // Polygon mode returns to fill before the texture and program are released, so wireframe does
    // not reach later draws.
    if (context->wireframe) glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    kx::kxShader::BindOnly(0, GL_TEXTURE_2D, 0);
    zqReleaseProgram(shaders);
}

void zqFillGBufferLowDefPass::end(bool flag, bool wait, bool check) {
    kx::kxOpenGLPass::end(flag, wait, check);
}

}  // namespace zq
