/*
 * Keeps one closed box mesh per visibler next to a visibility bit of the same index, and blends
 * the meshes whose bit is set into the pass's own frame buffer. The update methods only change
 * these two lists and the count of ignored items, so their effect shows at the next run. A frame
 * needs begin before run, because the frame buffer descriptor starts at size 0 by 0 and gets the
 * viewport size there. The drawing program is created when first needed, once a context with a
 * shader manager exists.
 */
#include "streaming/passes/zqVisiblersRenderingPass.h"

#include <GL/glew.h>

#include "kxSceneGraph/kxAttributes.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "kxSystem/kxLogObject.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"
#include "streaming/passes/zqPassGLState.h"

namespace zq {

const kx::kxRtti zqVisiblersRenderingPass::TYPE("zq.zqVisiblersRenderingPass", &kx::kxOpenGLPass::TYPE);

namespace {

// Corner signs per vertex and the twelve triangles, clockwise seen from outside.
const int kSigns[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                          {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
// The winding has to agree with the glFrontFace call in run. Triangle 0, 1, 2 lies on the -z side
// and runs counterclockwise seen from +z, hence clockwise from outside.
const uint32_t kTriangles[36] = {0, 1, 2, 2, 3, 0, 4, 0, 3, 3, 7, 4, 1, 5, 6, 6, 2, 1,
                                 5, 4, 7, 7, 6, 5, 3, 2, 6, 6, 7, 3, 4, 5, 1, 1, 0, 4};

kx::FBOColorDescriptor Named(unsigned internal, unsigned external, unsigned type, unsigned filter,
                             const char* name) {
    kx::FBOColorDescriptor d(kx::TM_Dynamic, true, kx::TextureInternalFormat(internal),
                             kx::TextureExternalFormat(external), kx::TextureType(type),
                             kx::TextureMagFilter(filter), kx::TextureMinFilter(filter), 0);
    d.textureName = d.lockName = name;
    return d;
}

}  // namespace

zqVisiblersRenderingPass::zqVisiblersRenderingPass(const std::string& name)
    : kx::kxOpenGLPass(name), frameBuffer(new kx::FrameBufferObject(false)) {
    kx::FBODescriptor descriptor(0, 0, kx::TT_Texture2D);
    descriptor.editColorDescriptors().push_back(
        Named(GL_RGBA8, GL_RGBA, GL_UNSIGNED_INT, GL_LINEAR, "OUT_TEXTURE"));
    descriptor.setDepthDescriptor(
        Named(GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE, GL_NEAREST, "DEPTH_COPY"));
    frameBuffer->setDescriptor(descriptor);
}

zqVisiblersRenderingPass::~zqVisiblersRenderingPass() = default;

// New entries take the next free indexes: with 3 boxes present, a list of 2 becomes boxes 3 and 4.
// Both lists grow by one per entry, which keeps a box and its bit aligned.
void zqVisiblersRenderingPass::updateVisiblers(const std::vector<kxBBox>& list) {
    boxes.reserve(list.size());
    visible.reserve(list.size());
    for (const kxBBox& source : list) {
        kx::kxAttributes layout;
        layout.SetPositionChannels(3);
        layout.SetNormalChannels(3);
        kx::kxPointer<kx::kxVertexBuffer> vertices = new kx::kxVertexBuffer(layout, 8);
        const Wm4::Box3<float> box = source.convert();
        for (int k = 0; k < 8; ++k) {
            Wm4::Vector3<float> corner = box.Center;
            // Walks from the center along the box's own axes, so rotated boxes work too. Corner 6
            // has signs 1, 1, 1 and adds all three half extents; corner 0 subtracts them.
            for (int a = 0; a < 3; ++a) corner = corner + box.Axis[a] * (float(kSigns[k][a]) * box.Extent[a]);
            vertices->Position3(k) = corner;
        }
        kx::kxPointer<kx::kxIndexBuffer> indices = new kx::kxIndexBuffer(36);
        for (int i = 0; i < 36; ++i) indices->GetData()[i] = kTriangles[i];
        kx::kxPointer<kx::kxGeometry> geometry = new kx::kxGeometry(vertices.get(), indices.get());
        geometry->UpdateMS(true, false, -2);
        boxes.push_back(geometry);
        visible.push_back(true);
    }
}

// Rebuilds every bit from scratch, so nothing carries over from the previous set and duplicate
// items do no harm. With 3 boxes and items 0, 2 and 5, the bits become true, false, true and
// ignoredItems becomes 1.
void zqVisiblersRenderingPass::updateVisibleSet(const zqLoader::Visibility& set) {
    visible.assign(boxes.size(), false);
    ignoredItems = 0;
    for (const zqLoader::VisibilityInfo& item : set.items) {
        if (item.visiblerIndex < visible.size()) {
            visible[item.visiblerIndex] = true;
        } else {
            ++ignoredItems;
        }
    }
}

void zqVisiblersRenderingPass::resetVisibleSet() {
    visible.assign(boxes.size(), true);
    ignoredItems = 0;
}

kx::kxShader* zqVisiblersRenderingPass::getAccumulationShader() {
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    // A null result is not remembered as final: the next call tries again, while a shader once
    // obtained is reused.
    if (accumulation == nullptr && context != nullptr && context->shaderManager != nullptr) {
        accumulation = context->shaderManager->createShader("zqGBufferVisiblersDebugAccumulateCustom",
                                                            "zqGBufferVisiblersDebugAccumulate",
                                                            "#define ACCUMULATION_AMOUNT 0.2\n", 0);
    }
    return accumulation;
}

kx::kxShader* zqVisiblersRenderingPass::getBlendShader() {
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (blend == nullptr && context != nullptr && context->shaderManager != nullptr) {
        blend = context->shaderManager->get("zqGBufferVisiblersDebugBlend");
    }
    return blend;
}

void zqVisiblersRenderingPass::begin(bool) {
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr) return;
    frameBuffer->setDescriptorTextureSize(context->viewportSize[0], context->viewportSize[1]);
}

void zqVisiblersRenderingPass::run() {
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    kx::kxGLRenderer* renderer = kx::kxGLRenderer::GetGLRenderer();
    if (context == nullptr || renderer == nullptr || context->shaderManager == nullptr) return;
    // The count is not cleared here, so the warning repeats on each run until updateVisibleSet or
    // resetVisibleSet changes it.
    if (ignoredItems > 0) {
        KX_LOG_WARNING("occlusion") << "Visibler debug pass '" << GetName() << "' ignores " << ignoredItems
                                    << " visible items past its " << boxes.size() << " boxes";
    }
    kx::kxShader* shader = getAccumulationShader();
    if (shader == nullptr) return;
    zqPassGLState state;
    kx::kxShaderMgr& shaders = *context->shaderManager;
    // Must come before the uniform calls, since glUniformMatrix4fv writes to the program currently
    // in use.
    zqActivateProgram(shaders, shader);
    if (context->camera != nullptr) {
        const Wm4::Matrix4<float>& view = context->camera->getViewMatrix();
        const Wm4::Matrix4<float> viewProjection = view * context->camera->getProjectionMatrix();
        const Wm4::Matrix4<float> inverse = view.Inverse();
        glUniformMatrix4fv(shader->getUniformLocation("ModelViewProjMatrix"), 1, GL_FALSE,
                           static_cast<const float*>(viewProjection));
        glUniformMatrix4fv(shader->getUniformLocation("InvTransViewMatrix"), 1, GL_FALSE,
                           static_cast<const float*>(inverse));
    }
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    // Depth is tested but not written, so a near box cannot hide a farther one and both get
    // blended. At alpha 0.2, two layers cover 1 - 0.8 * 0.8 = 0.36 of the background.
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Culling drops the far sides of a box; otherwise they would blend as well and a single box
    // would look like two overlapping ones.
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CW);
    frameBuffer->beginCapture(false, 0);
    for (size_t i = 0; i < boxes.size(); ++i) {
        if (i < visible.size() && visible[i]) renderer->drawBasicGeometry(boxes[i].get());
    }
    frameBuffer->endCapture();
    zqReleaseProgram(shaders);
}

}  // namespace zq
