/*
 * Draws a scene's helper primitives with named shaders into the pass's own framebuffer, from lists
 * that outlive a frame. begin must precede run in a frame: it refills the lists when the root's
 * dirty bits ask for it and fits the framebuffer to the viewport, while run reads both. The refill
 * walks the visible tree, sorts geometries by type and then lets the registered callbacks add
 * their own. run draws cubes, client geometries, lines and points in that order with depth testing
 * off, so what comes later covers what came before. Matrices multiply as row vectors, world first,
 * then view, then projection.
 */
#include "rendering/passes/overlay/kx2DPrimitivesPass.h"

#include <GL/glew.h>

#include <algorithm>
#include <limits>

#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxDynamic2DGrid.h"
#include "kxSceneGraph/kxLine.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxPoint.h"
#include "kxSceneGraph/kxRendererInterface.h"
#include "kxSceneGraph/kxSelectionCube.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/passes/fx/kxFXPassSupport.h"
#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace kx {

const kxRtti kx2DPrimitivesPass::TYPE("kx.kx2DPrimitivesPass", &kxOpenGLPass::TYPE);
const Wm4::ColorRGB kx2DPrimitivesPass::msDefaultEdgeColor(0.0f, 0.0f, 0.0f);
std::vector<kx2DPrimitivesPass::AnalyseFunction> kx2DPrimitivesPass::msAnalyseFunctions;

namespace {

constexpr unsigned kCaptureMask = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT;
constexpr uint8_t kExcludedBit = 4;
constexpr float kFarAway = 1.7014117e38f;  // float bits 0x7EFFFFFF

Wm4::Matrix4<float> WorldMatrix(const kxSpatial& spatial) {
    Wm4::Matrix4<float> world;
    spatial.getWorldTransformation().GetHomogeneous(world);
    return world;
}

Wm4::Matrix4<float> Product(const Wm4::Matrix4<float>& a, const Wm4::Matrix4<float>& b) {
    return Wm4::Matrix4<float>(a * b);
}

// The pointer leads into the matrix itself. For a temporary, as in Data(Product(a, b)), it is
// valid until the end of the full expression, which is enough for a uniform call but not for
// storing it.
const float* Data(const Wm4::Matrix4<float>& matrix) { return static_cast<const float*>(matrix); }

// Selects a catalog shader by name and makes it the active program; false (nothing active) when
// it is missing or its program did not build.
bool Select(kxShaderMgr& manager, const char* name) {
    kxShader* shader = manager.get(name);
    if (!FX::IsUsable(shader)) {
        if (shader == nullptr) manager.use(name);  // the manager's "is missing" line
        // Leaves no earlier program active. The line loop relies on this: a line without a shader
        // name of its own is drawn with the current program, and must be skipped when the last
        // selection failed.
        FX::ReleaseShader(manager);
        return false;
    }
    FX::ActivateShader(manager, shader);
    return true;
}

// The depth texture on unit 0 as "DepthTexture".
void SendDepth(const kxShaderMgr& manager, const TextureReference& depth) {
    // Without a depth texture nothing is bound and no uniform is sent; the callers go on and draw
    // all the same.
    if (!depth.isValid()) return;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GLenum(depth.getDescriptor().target), depth.getTextureId());
    FX::SetUniform1i(manager, "DepthTexture", 0);
}

void SendColor(const kxShaderMgr& manager, const char* name, const Wm4::ColorRGB& color) {
    const float values[3] = {color[0], color[1], color[2]};
    FX::SetUniform3f(manager, name, values);
}

// A line's parent origin in view space, w = 1; the largest float in all four when w is 0.
void LineCentre(const kxSpatial& parent, const Wm4::Matrix4<float>& view, float centre[4]) {
    // Row 3 of the product is where the parent's origin (0, 0, 0, 1) lands. A row of (2, 4, -6, 2)
    // gives the centre (1, 2, -3, 1).
    const Wm4::Matrix4<float> toView = Product(WorldMatrix(parent), view);
    const float w = toView(3, 3);
    if (w == 0.0f) {
        std::fill(centre, centre + 4, std::numeric_limits<float>::max());
        return;
    }
    for (int i = 0; i < 3; ++i) centre[i] = toView(3, i) / w;
    centre[3] = 1.0f;
}

const char* LineShader(const kxLine& line) {
    switch (line.getDrawMethod()) {
        case 0:
            return "lines";
        case 1:
            return "linesDash";
        case 2:
            return "linesDashDepth";
        case 3:
            return "linesBackFaced";
        // Vertex colours count only with four channels in colour set 0. A line without a vertex
        // buffer, or with three channels, takes the other shader.
        case 4: {
            const kxVertexBuffer* vertices = line.getVBuffer();
            const bool colored = vertices != nullptr && vertices->GetAttributes().GetColorChannels(0) == 4;
            return colored ? "linesVertexColor" : "linesDepthCulled";
        }
        // Null tells run to keep the program that is already active.
        default:
            return nullptr;
    }
}

}  // namespace

kx2DPrimitivesPass::kx2DPrimitivesPass(const std::string& name)
    : kxOpenGLPass(name), framebuffer(new FrameBufferObject(false)) {
    // This reference is counted by hand, unlike those in the kxPointer lists, and the destructor
    // gives it back.
    framebuffer->IncrementReferences();
    // Built once so that run can pass c_str() for each face without composing strings. run indexes
    // this array by face, so kFaceCount must not exceed six.
    for (int i = 0; i < 6; ++i) colorNames[i] = "colors[" + std::to_string(i) + "]";
}

kx2DPrimitivesPass::~kx2DPrimitivesPass() { framebuffer->DecrementReferences(); }

// Refusing duplicates keeps each callback to one call per collection and makes a single unregister
// enough to remove it.
bool kx2DPrimitivesPass::RegisterAnalyseFunction(AnalyseFunction function) {
    if (function == nullptr || std::find(msAnalyseFunctions.begin(), msAnalyseFunctions.end(), function) !=
                                   msAnalyseFunctions.end()) {
        return false;
    }
    msAnalyseFunctions.push_back(function);
    return true;
}

bool kx2DPrimitivesPass::UnregisterAnalyseFunction(AnalyseFunction function) {
    const auto found = std::find(msAnalyseFunctions.begin(), msAnalyseFunctions.end(), function);
    if (found == msAnalyseFunctions.end()) {
        return false;
    }
    msAnalyseFunctions.erase(found);
    return true;
}

// The low two bits hold the culling mode and bit 2 excludes whatever the mode. State 0 passes here
// and in IsPointDrawable, state 2 passes only here, and state 4 fails in both although its mode is
// 0.
bool kx2DPrimitivesPass::IsDrawable(const kxSpatial* spatial) {
    const uint8_t state = spatial->getDisplayState();
    return (state & kExcludedBit) == 0 && (state & 3) != kxSpatial::CULL_ALWAYS;
}

bool kx2DPrimitivesPass::IsPointDrawable(const kxSpatial* spatial) {
    const uint8_t state = spatial->getDisplayState();
    return (state & kExcludedBit) == 0 && (state & 3) == kxSpatial::CULL_DYNAMIC;
}

// The first matching type wins and an object enters at most one list, so the order of the tests
// matters for a type that derives from another one tested here. A geometry of none of these types
// is ignored.
void kx2DPrimitivesPass::classify(kxSpatial* spatial) {
    if (!spatial->IsDerived(kxBaseGeometry::TYPE)) return;
    if (spatial->IsDerived(kxSelectionCube::TYPE)) {
        cubes.emplace_back(static_cast<kxSelectionCube*>(spatial));
    } else if (spatial->IsDerived(kxPoint::TYPE)) {
        points.emplace_back(static_cast<kxPoint*>(spatial));
    } else if (spatial->IsDerived(kxDynamic2DGrid::TYPE)) {
        grids.emplace_back(static_cast<kxDynamic2DGrid*>(spatial));
    } else if (spatial->IsDerived(kxLine::TYPE)) {
        lines.emplace_back(static_cast<kxLine*>(spatial));
    }
}

void kx2DPrimitivesPass::walk(kxSpatial* spatial) {
    if (!spatial->IsDerived(kxNode::TYPE)) return;
    const kxNode* node = static_cast<const kxNode*>(spatial);
    for (int i = 0; i < node->GetQuantity(); ++i) {
        kxSpatial* child = node->GetChild(i);
        // A hidden child is dropped with its whole subtree, even if nodes further down are visible
        // themselves.
        if (child == nullptr || !IsDrawable(child)) continue;
        classify(child);
        walk(child);
    }
}

// Clearing the lists first releases the references held since the last collection. A hidden root
// leaves them empty, yet the callbacks still run.
void kx2DPrimitivesPass::collect(kxSpatial* root) {
    lines.clear();
    cubes.clear();
    grids.clear();
    points.clear();
    if (IsDrawable(root)) {
        classify(root);
        walk(root);
    }
    // The callbacks come last so that they can read the lists just filled. They must not register
    // or unregister functions from inside the call, since that changes the vector being iterated.
    // As the geometry batch survives collections, a callback that adds to it has to deal with its
    // own earlier entries.
    for (AnalyseFunction function : msAnalyseFunctions) function(this, root);
}

void kx2DPrimitivesPass::prepareFramebuffer(const kxOpenGLPassRenderingContext& context) {
    const int width = context.viewportSize[0];
    const int height = context.viewportSize[1];
    // With a depth descriptor already present only the size follows the viewport; otherwise the
    // whole description is set anew.
    if (framebuffer->getDescriptor().getDepthDescriptor() != nullptr) {
        framebuffer->setDescriptorTextureSize(width, height);
        return;
    }
    FBODescriptor descriptor = FX::OutputDescriptor(FX::ImageFormat::RGBA8, width, height, "OUT_TEXTURE");
    descriptor.editColorDescriptors()[0].textureName = "OUT_TEXTURE";
    framebuffer->setDescriptor(descriptor);
}

void kx2DPrimitivesPass::begin(bool flag) {
    kxOpenGLPass::begin(flag);
    kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr) {
        return;
    }
    kxSpatial* root = rootNode != nullptr ? static_cast<kxSpatial*>(rootNode) : context->scene;
    // One common bit is enough: a dirty word of 0x40 starts a collection, 0x80 keeps the old
    // lists. Setting another root node does not by itself rebuild them; the new root's own bits
    // decide.
    if (root != nullptr && (root->getDirtyWord(0) & kCollectMask) != 0) {
        collect(root);
    }
    prepareFramebuffer(*context);
}

void kx2DPrimitivesPass::computeNearProjMatrix(const kxCamera* camera,
                                               Wm4::Matrix4<float>& projection) const {
    if (camera == nullptr) {
        projection.MakeIdentity();
        return;
    }
    float frustum[6];
    camera->GetFrustum(frustum);
    const bool perspective = camera->isPerspective();
    // The side planes are measured at the near distance, so moving that distance must scale them
    // alike to keep the field of view. With a near distance of 0.1 and a near plane value of 1 the
    // ratio is 10, and a right edge of 0.05 becomes 0.5. An orthographic frustum has the same
    // extent at any distance and stays as it is; a near distance of 0 would divide by zero and is
    // left unscaled.
    if (perspective && frustum[4] != 0.0f) {
        const float ratio = nearPlaneValue / frustum[4];
        for (int i = 0; i < 4; ++i) frustum[i] *= ratio;
    }
    frustum[4] = nearPlaneValue;
    frustum[5] = kFarAway;
    // A temporary camera builds the matrix, so the caller's camera is not touched; the result is
    // copied out before the pointer releases it.
    kxPointer<kxCamera> nearCamera(new kxCamera());
    nearCamera->setFrustum(frustum, perspective);
    projection = nearCamera->getProjectionMatrix();
}

// Draws from the lists that begin left behind. The checks on context, shader manager, camera and
// renderer come before any GL state is changed, so an early return leaves nothing to undo.
void kx2DPrimitivesPass::run() {
    kxOpenGLPassRenderingContext* context = getCurrentContext();
    kxGLRenderer* renderer = kxGLRenderer::GetGLRenderer();
    if (context == nullptr || context->shaderManager == nullptr || context->camera == nullptr ||
        renderer == nullptr) {
        return;
    }
    kxShaderMgr& manager = *context->shaderManager;
    const kxCamera* camera = context->camera;
    // Grids are only brought up to date for this camera; the draws below do not use their list.
    for (const kxPointer<kxDynamic2DGrid>& grid : grids) grid->refreshGeometry(camera);

    TextureManager* pool =
        context->textureManager != nullptr ? context->textureManager : kxGLRenderer::GetTextureManager();
    TextureReference depth;
    // Without a pool the reference stays invalid: SendDepth then does nothing and the points get
    // no InvDepthSize.
    if (pool != nullptr) {
        TextureDescriptor description;
        description.mode = TM_Static;
        description.width = context->viewportSize[0];
        description.height = context->viewportSize[1];
        description.internalFormat = TextureInternalFormat(GL_DEPTH24_STENCIL8);
        description.externalFormat = TextureExternalFormat(GL_DEPTH_STENCIL);
        description.type = TextureType(GL_UNSIGNED_INT_24_8);
        // Nearest filtering hands the shaders a stored depth. Linear filtering would mix
        // neighbours across an outline, turning 0.2 and 0.8 into 0.5, a depth at which neither
        // surface lies.
        description.magFilter = TextureMagFilter(GL_NEAREST);
        description.minFilter = TextureMinFilter(GL_NEAREST);
        description.contextSized = true;
        depth = pool->requestNamedTexture("GBUFFER_DEPTH", description);
    }

    FX::GLStateGuard state;
    // Hidden parts are left to the shaders, which get the scene depth as a texture. With the fixed
    // test on, such fragments could be discarded before they were blended.
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    // No path from here to endCapture returns, so each capture is closed. An early exit added in
    // between would have to end it too.
    framebuffer->beginCapture(false, kCaptureMask);
    const Wm4::Matrix4<float>& view = camera->getViewMatrix();
    const Wm4::Matrix4<float>& projectionMatrix = camera->getProjectionMatrix();
    Wm4::Matrix4<float> nearProjection;
    computeNearProjMatrix(camera, nearProjection);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);

    if (!cubes.empty()) {
        // Holds two matrices per drawn cube, the camera projection at 2i and the near projection
        // at 2i + 1, where i counts in drawn and not in cubes. With cubes A, B and C and B hidden,
        // drawn is A, C and the matrices of C are at 2 and 3.
        cubeMatrices.clear();
        cubeMatrices.reserve(2 * cubes.size());
        std::vector<kxSelectionCube*> drawn;
        if (Select(manager, "selectionCubes")) {
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            for (const kxPointer<kxSelectionCube>& entry : cubes) {
                kxSelectionCube* cube = entry.get();
                // The lists may be older than this frame, so visibility is tested again before
                // drawing. This looks at the primitive's own state; that of its ancestors counted
                // when it was collected.
                if (!IsDrawable(cube)) continue;
                const Wm4::Matrix4<float> worldView = Product(WorldMatrix(*cube), view);
                cubeMatrices.push_back(Product(worldView, projectionMatrix));
                cubeMatrices.push_back(Product(worldView, nearProjection));
                drawn.push_back(cube);
                FX::SetUniformMatrix4(manager, "TransMatrix", Data(cubeMatrices[cubeMatrices.size() - 2]));
                FX::SetUniformMatrix4(manager, "TransNearMatrix", Data(cubeMatrices.back()));
                for (int face = 0; face < kxSelectionCube::kFaceCount; ++face) {
                    SendColor(manager, colorNames[face].c_str(), cube->getFaceColor(face));
                }
                SendDepth(manager, depth);
                FX::SetUniform1f(manager, "frontTransparency", cube->getFrontDepthFaceTransparency());
                FX::SetUniform1f(manager, "backTransparency", cube->getBackDepthFaceTransparency());
                renderer->drawBasicGeometry(cube);
            }
            glDisable(GL_BLEND);
        }
        // Edges, when their program is there, with the matrices stored for each drawn cube.
        for (size_t i = 0; i < drawn.size() && Select(manager, "linesDashDepth"); ++i) {
            // Edges follow in a loop of their own, after the faces of the last cube, so that no
            // cube's faces cover another's edges. If the face shader was unavailable, drawn is
            // empty and no edges appear either.
            FX::SetUniformMatrix4(manager, "TransMatrix", Data(cubeMatrices[2 * i]));
            FX::SetUniformMatrix4(manager, "TransNearMatrix", Data(cubeMatrices[2 * i + 1]));
            SendDepth(manager, depth);
            SendColor(manager, "edgeColor", drawn[i]->getEdgeColor());
            renderer->drawGeometry(drawn[i]->VBuffer, drawn[i]->getEdgeIndexBuffer(), GL_LINES);
        }
    }

    if (!geometryBatch.empty() && Select(manager, "basicGeometry")) {
        for (const kxPointer<kxBaseGeometry>& entry : geometryBatch) {
            kxBaseGeometry* geometry = entry.get();
            if (geometry == nullptr || !IsDrawable(geometry)) continue;
            const Wm4::Matrix4<float> worldView = Product(WorldMatrix(*geometry), view);
            // TransMatrix carries the near projection here, while cubes, lines and points send the
            // camera's own under that name. These geometries are therefore clipped at the near
            // plane value instead of the camera's near distance.
            const Wm4::Matrix4<float> transform = Product(worldView, nearProjection);
            FX::SetUniformMatrix4(manager, "MVMatrix", Data(worldView));
            FX::SetUniformMatrix4(manager, "TransMatrix", Data(transform));
            // Normals and planes need the inverse transpose to stay perpendicular under uneven
            // scaling: where positions scale by (2, 1, 1), normals scale by (0.5, 1, 1).
            const Wm4::Matrix4<float> inverseTranspose(transform.Inverse().Transpose());
            FX::SetUniformMatrix4(manager, "TransMatrixInvTrans", Data(inverseTranspose));
            const kxMaterialState* material = geometry->getMaterialState();
            SendColor(manager, "edgeColor", material != nullptr ? material->Diffuse : msDefaultEdgeColor);
            renderer->drawBasicGeometry(geometry);
        }
    }

    if (!lines.empty()) {
        glEnable(GL_BLEND);
        // Alpha has factors of its own so that coverage adds up: 0.5 drawn over 0.5 gives 0.5 +
        // 0.5 * 0.5 = 0.75. With GL_SRC_ALPHA for alpha as well it would stay at 0.5.
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        for (const kxPointer<kxLine>& entry : lines) {
            kxLine* line = entry.get();
            if (!IsDrawable(line)) continue;
            const char* name = LineShader(*line);
            if (name != nullptr && !Select(manager, name)) continue;
            // Matters for lines without a shader name, which reach this point without a selection
            // and may find no program active.
            if (!FX::IsUsable(manager.getCurrent())) continue;
            glLineWidth(line->getWidth());
            // Only this draw method uses the parent's centre; a line without a parent sends no
            // lineCenter.
            if (line->getDrawMethod() == 3 && line->GetParent() != nullptr) {
                float centre[4];
                LineCentre(*line->GetParent(), view, centre);
                FX::SetUniform4f(manager, "lineCenter", centre);
            }
            const Wm4::Matrix4<float> worldView = Product(WorldMatrix(*line), view);
            FX::SetUniformMatrix4(manager, "TransMatrix", Data(Product(worldView, projectionMatrix)));
            FX::SetUniformMatrix4(manager, "MVMatrix", Data(worldView));
            FX::SetUniformMatrix4(manager, "TransNearMatrix", Data(Product(worldView, nearProjection)));
            SendColor(manager, "edgeColor", line->getColor());
            SendDepth(manager, depth);
            renderer->drawGeometry(line->VBuffer, line->IBuffer, line->isStrip() ? GL_LINE_STRIP : GL_LINES);
        }
        glDisable(GL_BLEND);
        // The width is global GL state and still holds the last line's value.
        glLineWidth(1.0f);
    }

    if (!points.empty() && Select(manager, "points")) {
        // Lets the vertex shader set the point size; without it GL ignores gl_PointSize and uses
        // the fixed size.
        glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
        for (const kxPointer<kxPoint>& entry : points) {
            kxPoint* point = entry.get();
            if (!IsPointDrawable(point)) continue;
            FX::SetUniform1f(manager, "PointWidth", point->getWidth());
            SendColor(manager, "PointColorVisible", point->getVisibleColor());
            SendColor(manager, "PointColorHided", point->getHiddenColor());
            const Wm4::Matrix4<float> worldView = Product(WorldMatrix(*point), view);
            FX::SetUniformMatrix4(manager, "TransMatrix", Data(Product(worldView, projectionMatrix)));
            if (depth.isValid()) {
                const TextureDescriptor& size = depth.getDescriptor();
                // The size comes from the texture actually obtained, not from the viewport. For a
                // width of 800 the shader gets 0.00125, the step of one texel in texture
                // coordinates.
                FX::SetUniform2f(manager, "InvDepthSize", 1.0f / float(size.width),
                                 1.0f / float(size.height));
                SendDepth(manager, depth);
            }
            renderer->drawGeometry(point->VBuffer, point->IBuffer, GL_POINTS);
        }
        glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
    }

    framebuffer->endCapture();
    // Unit 0 may still hold the scene depth. Unbinding it and releasing the program keeps both
    // from leaking into whatever draws next.
    kxShader::BindOnly(0, GL_TEXTURE_2D, 0);
    FX::ReleaseShader(manager);
}

}  // namespace kx
