/*
 * Draws a full-screen quad that reads the packed G-buffer textures and writes instance
 * identifiers, optional vectorization data and a depth copy into the pass's own frame buffer.
 * inOutVariableResolution binds the pipeline inputs, begin sets up or resizes the target, and run
 * looks up the textures by name, picks one of two programs and draws. All of run's early returns
 * come before its first GL state change. From there a zqPassGLState guard covers the drawing until
 * the function ends.
 */
#include "streaming/passes/zqUnpackIDPass.h"

#include <GL/glew.h>

#include "kxSystem/kxLogObject.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"
#include "skimwaveCore/zqUnit.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/passes/zqPassGLState.h"

namespace zq {

const kx::kxRtti UnpackIDPass::TYPE("zq.UnpackIDPass", &kx::kxOpenGLPass::TYPE);

namespace {

kx::FBOColorDescriptor Attachment(unsigned internal, unsigned external, unsigned type, const char* lockName) {
    // Nearest filtering matters because the texels hold packed identifiers, and blending two of
    // them would give a value that belongs to neither.
    kx::FBOColorDescriptor attachment(kx::TM_Dynamic, true, kx::TextureInternalFormat(internal),
                                      kx::TextureExternalFormat(external), kx::TextureType(type),
                                      kx::TextureMagFilter(GL_NEAREST), kx::TextureMinFilter(GL_NEAREST), 0);
    attachment.lockName = lockName;
    return attachment;
}

// A static, context-sized 2D request of the context size with the attachment's formats and filters.
kx::TextureDescriptor Request(const kx::FBOColorDescriptor& attachment, int width, int height) {
    kx::TextureDescriptor descriptor;
    descriptor.mode = kx::TM_Static;
    descriptor.width = width;
    descriptor.height = height;
    descriptor.internalFormat = attachment.internalFormat;
    descriptor.externalFormat = attachment.externalFormat;
    descriptor.type = attachment.type;
    descriptor.magFilter = attachment.magFilter;
    descriptor.minFilter = attachment.minFilter;
    descriptor.contextSized = true;
    return descriptor;
}

}  // namespace

UnpackIDPass::UnpackIDPass(const std::string& name, const zqGeometryManager& manager)
    : kx::kxOpenGLPass(name), target(new kx::FrameBufferObject(false)), geometryManager(manager) {
    // The pass holds one reference for its whole lifetime; the destructor gives it back.
    target->IncrementReferences();
}

UnpackIDPass::~UnpackIDPass() { target->DecrementReferences(); }

double UnpackIDPass::DepthThresholdNorm(uint32_t buildUnit, double nearDistance, double farDistance) {
    const double range = farDistance - nearDistance;
    // Written as a negated comparison so that a NaN range also gives 0.0, like an empty or
    // reversed one.
    if (!(range > 0.0)) return 0.0;
    // Ten millimetres in build units as a fraction of the depth range. For a build in millimetres
    // with near 100 and far 1100 this is 10 / 1000 = 0.01.
    return zqUnit::Convert(10.0, zqUnit::Millimeter, buildUnit) / range;
}

void UnpackIDPass::inOutVariableResolution(kx::kxPipelineCompileContext* context) {
    kx::kxPipeline::ResolveInputVariable("WithVectorizationData", "bool*", &vectorization, context, true);
    kx::kxPipeline::ResolveInputVariable("GBufferDescriptor", "kxFBODescriptor const*", &gBuffer, context,
                                         false);
}

void UnpackIDPass::begin(bool) {
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr) return;
    const int width = context->contextSize[0], height = context->contextSize[1];
    // A depth descriptor shows that the target has already been set up. Later calls only change
    // its size, so the set of attachments is settled by the first call that has a context.
    if (target->getDescriptor().getDepthDescriptor() != nullptr) {
        target->setDescriptorTextureSize(width, height);
        return;
    }
    kx::FBODescriptor descriptor(width, height, kx::TT_Texture2D);
    descriptor.editColorDescriptors().push_back(
        Attachment(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, "UNPACKED_INSTANCE_IDS"));
    if (withVectorization()) {
        descriptor.editColorDescriptors().push_back(
            Attachment(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, "UNPACKED_VECTORIZATION_DATA"));
    }
    descriptor.setDepthDescriptor(
        Attachment(GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE, "DEPTH_COPY"));
    target->setDescriptor(descriptor);
}

void UnpackIDPass::run() {
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    kx::kxGLRenderer* renderer = kx::kxGLRenderer::GetGLRenderer();
    kx::TextureManager* textures = kx::kxGLRenderer::GetTextureManager();
    if (context == nullptr || context->shaderManager == nullptr || renderer == nullptr ||
        textures == nullptr || gBuffer == nullptr || gBuffer->getColorDescriptors().empty() ||
        gBuffer->getDepthDescriptor() == nullptr) {
        return;
    }
    const int width = context->contextSize[0], height = context->contextSize[1];
    const bool vectors = withVectorization();
    const kx::FBOColorDescriptor& first = gBuffer->getColorDescriptors()[0];
    kx::TextureDescriptor depthRequest = Request(*gBuffer->getDepthDescriptor(), width, height);
    // Depth is read unblended whatever filters the G-buffer descriptor asks for.
    depthRequest.magFilter = kx::TextureMagFilter(GL_NEAREST);
    depthRequest.minFilter = kx::TextureMinFilter(GL_NEAREST);
    // Units 0 to 3: "IDTexture", "DepthTexture", "FeaturesDataTexture", "NormalTexture".
    kx::TextureReference inputs[4];
    // The colour inputs are all requested with the formats of the G-buffer's first colour
    // attachment.
    inputs[0] = textures->requestNamedTexture("GBUFFER_OBJID_3_MAT_1", Request(first, width, height));
    inputs[1] = textures->requestNamedTexture("GBUFFER_DEPTH", depthRequest);
    if (vectors) {
        inputs[2] = textures->requestNamedTexture("GBUFFER_VIEWZNORM_1_NA_1_FEATURE_1_NA_1",
                                                  Request(first, width, height));
        inputs[3] = textures->requestNamedTexture("GBUFFER_NORMAL_3_MAT_1", Request(first, width, height));
    }
    // Only identifiers and depth are required. A missing feature or normal texture is passed over
    // in the binding loop, and the larger program still runs.
    if (!inputs[0].isValid() || !inputs[1].isValid()) return;
    kx::kxShaderMgr& shaders = *context->shaderManager;
    const char* const programName = vectors ? "zqUnpackIDAndVectorizationData" : "zqUnpackID";
    kx::kxShader* program = shaders.get(programName);
    if (program == nullptr) {
        // The flag limits the warning to one per pass object, as run would otherwise repeat it on
        // each execution.
        if (!missingProgramLogged) {
            KX_LOG_WARNING("gl") << "Pass '" << GetName() << "' unpacks nothing: no program '" << programName
                                 << "'";
            missingProgramLogged = true;
        }
        return;
    }

    // Must come before the program and depth changes, or the guard would record this pass's values
    // instead of the caller's.
    zqPassGLState state;
    zqActivateProgram(shaders, program);
    // GL writes depth only while the depth test is enabled, so the test is switched on and
    // GL_ALWAYS lets every fragment through. The depth mask is set before beginCapture because a
    // GL depth clear obeys it too.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);
    glDepthMask(GL_TRUE);
    target->beginCapture(false, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    static const char* const kSamplers[4] = {"IDTexture", "DepthTexture", "FeaturesDataTexture",
                                             "NormalTexture"};
    for (int unit = 0; unit < 4; ++unit) {
        if (!inputs[unit].isValid()) continue;
        kx::kxShader::BindOnly(unit, int(inputs[unit].getDescriptor().target),
                               int(inputs[unit].getTextureId()));
        // Sampler uniforms take the unit number, not the texture name. glUniform calls act on the
        // program in use, so activation has to come first.
        glUniform1i(program->getUniformLocation(kSamplers[unit]), unit);
    }
    if (vectors) {
        // Size of one pixel in texture coordinates: about 0.00052 by 0.00093 at 1920 x 1080.
        glUniform2f(program->getUniformLocation("PixelStep"), float(1.0 / width), float(1.0 / height));
        // Without a camera the two uniforms below are not set, and the program keeps the values it
        // last had.
        if (context->camera != nullptr) {
            const float* inverse = static_cast<const float*>(context->camera->getInverseProjectionMatrix());
            glUniformMatrix4fv(program->getUniformLocation("cameraProjectionInverse"), 1, GL_FALSE, inverse);
            float frustum[6];
            context->camera->GetFrustum(frustum);
            const double threshold = DepthThresholdNorm(geometryManager.getBuildProperties().getBuildUnit(),
                                                        double(frustum[4]), double(frustum[5]));
            glUniform1f(program->getUniformLocation("uDepthThresholdNorm"), float(threshold));
        }
    }
    renderer->drawFullScreenTextureQuad(context);
    // All four units are cleared, including those the loop above skipped, so no G-buffer texture
    // stays bound there as a 2D texture.
    for (int unit = 3; unit >= 0; --unit) kx::kxShader::BindOnly(unit, GL_TEXTURE_2D, 0);
    target->endCapture();
    // The manager forgets the program first; then the guard goes out of scope and rebinds the one
    // in use on entry.
    zqReleaseProgram(shaders);
}

void UnpackIDPass::end(bool flag, bool wait, bool check) { kx::kxOpenGLPass::end(flag, wait, check); }

}  // namespace zq
