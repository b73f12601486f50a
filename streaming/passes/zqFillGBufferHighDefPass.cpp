/*
 * Draws source models into the G-buffer, cut-plane edges into an image of their own, or
 * feature-line flags that end up in the G-buffer, depending on the mode. begin builds and sizes
 * the targets from the resolved pipeline variables and has to come before run. run binds the
 * target, picks the shader variant, fills a DrawState and hands it to drawInstanced or
 * drawPerInstance. Both paths filter instances through listInstances, which reads the visual state
 * table and writes scratch arrays that the next set overwrites. Feature flags are drawn to a
 * separate target first and merged by copyFeatures.
 */
#include "streaming/passes/zqFillGBufferHighDefPass.h"

#include <GL/glew.h>

#include "kxSceneGraph/kxGeometry.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "rendering/gpu/kxGPUTextureBuffer.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"
#include "skimwaveCore/zqUnit.h"
#include "streaming/geometry/zqVisualStateTable.h"
#include "streaming/passes/zqPassGLState.h"

namespace zq {

const kx::kxRtti zqFillGBufferHighDefPass::TYPE("zq.zqFillGBufferHighDefPass", &kx::kxOpenGLPass::TYPE);

namespace {

constexpr unsigned kCaptureMask = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT;

// Dynamic, context-sized attachment with nearest filtering. It sets no names; begin adds them for
// the edge image.
kx::FBOColorDescriptor Attachment(unsigned internal, unsigned external, unsigned type) {
    return kx::FBOColorDescriptor(kx::TM_Dynamic, true, kx::TextureInternalFormat(internal),
                                  kx::TextureExternalFormat(external), kx::TextureType(type),
                                  kx::TextureMagFilter(GL_NEAREST), kx::TextureMinFilter(GL_NEAREST), 0);
}

// The G-buffer's attachment, context-sized, naming the G-buffer's texture.
kx::FBOColorDescriptor Follow(const kx::FBOColorDescriptor& source) {
    kx::FBOColorDescriptor attachment(source.mode, true, source.internalFormat, source.externalFormat,
                                      source.type, source.magFilter, source.minFilter, 0);
    // The lock name, not the source's texture name, identifies the texture the G-buffer holds, so
    // this target draws into that one.
    attachment.textureName = source.lockName;
    attachment.lockName = source.lockName;
    return attachment;
}

// Has to match the element width of the buffer, or glDrawElements would read the indices wrongly.
// Whatever is not IBT_32BIT is taken as 16 bits: 36 such indices are 72 bytes.
GLenum IndexType(const kx::kxIndexBuffer& indices) {
    return indices.GetIndexType() == kx::kxIndexBuffer::IBT_32BIT ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
}

}  // namespace

// What one run's draws share.
struct zqFillGBufferHighDefPass::DrawState {
    kx::kxOpenGLPassRenderingContext* context = nullptr;
    kx::kxGLRenderer* renderer = nullptr;
    kx::kxShaderMgr* shaders = nullptr;
    kx::kxShader* program = nullptr;
    // CPU copy of the state table, one byte per instance id. Null is accepted; listInstances then
    // takes every state as 0.
    const uint8_t* states = nullptr;
    uint32_t stateCount = 0;
    bool drawOnlyOnce = false;
    // Set for each record before setFaces reads it.
    bool culling = false;
    // The winding last given to glFrontFace. It starts at the value run sets before drawing, which
    // lets setFaces skip calls that change nothing.
    GLenum frontFace = GL_CCW;
    // One geometry reused by the per-instance path, which swaps the buffers in it from record to
    // record.
    kx::kxPointer<kx::kxGeometry> geometry;
    // Points to a local of run, so it is valid during the draws alone and is nulled after them.
    zqInstanciedBatchData* batchData = nullptr;
    kx::TextureReference objectIds, viewDepths;
};

zqFillGBufferHighDefPass::zqFillGBufferHighDefPass(const std::string& name, zqGeometryManager& manager,
                                                   zqVisualStateTable& states, Mode passMode)
    : kx::kxOpenGLPass(name),
      geometryManager(manager),
      table(states),
      gBufferTarget(new kx::FrameBufferObject(false)),
      mode(passMode) {
    // One reference is held on each target until the destructor. The flag target exists in
    // Features mode only; the edge target is created in begin.
    gBufferTarget->IncrementReferences();
    if (mode == Mode::Features) {
        featuresTarget = new kx::FrameBufferObject(false);
        featuresTarget->IncrementReferences();
    }
}

zqFillGBufferHighDefPass::~zqFillGBufferHighDefPass() {
    gBufferTarget->DecrementReferences();
    if (featuresTarget != nullptr) featuresTarget->DecrementReferences();
    if (cutPlaneEdgesTarget != nullptr) cutPlaneEdgesTarget->DecrementReferences();
}

// Hook with an empty body. It receives ids, their count and a flag: true for instances of source
// models with loading errors, false for those listed for drawing.
void zqFillGBufferHighDefPass::onDrawInstances(const int*, unsigned int, bool) {}

// Packs the flags into the conditions that select a variant, together with the mode and the
// geometry format. Without a context a null shader manager is passed on, and run draws nothing if
// the result is null.
kx::kxShader* zqFillGBufferHighDefPass::getShaderHighDef(bool instancing, bool transparent, bool cutPlanes,
                                                         bool groupedCutPlanes, bool extendedGBuffer) {
    Conditions conditions;
    conditions.instancing = instancing;
    conditions.transparent = transparent;
    conditions.cutPlanes = cutPlanes;
    conditions.groupedCutPlanes = groupedCutPlanes;
    conditions.extendedGBuffer = extendedGBuffer;
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    kx::kxShaderMgr* shaders = context != nullptr ? context->shaderManager : nullptr;
    return zqHighDefShaderVariants::getShaderHighDef(shaders, mode, geometryManager.getGeometryFormat(),
                                                     conditions);
}

// The lookup results are not kept; begin tests the two pointers instead.
void zqFillGBufferHighDefPass::inOutVariableResolution(kx::kxPipelineCompileContext* context) {
    kx::kxPipeline::ResolveInputVariable("GBufferDescriptor", "kxFBODescriptor const*", &gBuffer, context,
                                         false);
    kx::kxPipeline::ResolveInputVariable("GBufferDescriptorUpdate", "bool*", &gBufferUpdated, context, false);
}

// Prepares the targets for run. The costly part, new descriptors, happens on a reported layout
// change or at first use; the size is refreshed on each call that gets past the checks.
void zqFillGBufferHighDefPass::begin(bool) {
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr || gBuffer == nullptr || gBufferUpdated == nullptr) return;
    const size_t colours = gBuffer->getColorDescriptors().size();
    // Two or three colour attachments plus depth are accepted. The third one makes run ask for the
    // extended shader variant.
    if ((colours != 2 && colours != 3) || gBuffer->getDepthDescriptor() == nullptr) return;
    if (*gBufferUpdated || gBufferTarget->getDescriptor().getDepthDescriptor() == nullptr) {
        kx::FBODescriptor descriptor(0, 0, kx::TT_Texture2D);
        for (const kx::FBOColorDescriptor& colour : gBuffer->getColorDescriptors()) {
            descriptor.editColorDescriptors().push_back(Follow(colour));
        }
        descriptor.setDepthDescriptor(Follow(*gBuffer->getDepthDescriptor()));
        gBufferTarget->setDescriptor(descriptor);
        const kx::FBOColorDescriptor depth =
            Attachment(GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE);
        if (mode == Mode::CutPlaneEdges) {
            // The new object gets its reference before the old one is released, and the member is
            // replaced at once, so it never points to a released target.
            kx::FrameBufferObject* edges = new kx::FrameBufferObject(false);
            edges->IncrementReferences();
            if (cutPlaneEdgesTarget != nullptr) cutPlaneEdgesTarget->DecrementReferences();
            cutPlaneEdgesTarget = edges;
            kx::FBODescriptor edgesDescriptor(0, 0, kx::TT_Texture2D);
            kx::FBOColorDescriptor out = Attachment(GL_RGBA16F, GL_RGBA, GL_FLOAT);
            // Looked up and locked under one name, so the edges land on the image known to other
            // passes as "OUT_TEXTURE". Its depth is separate from the G-buffer's.
            out.textureName = out.lockName = "OUT_TEXTURE";
            edgesDescriptor.editColorDescriptors().push_back(out);
            edgesDescriptor.setDepthDescriptor(depth);
            cutPlaneEdgesTarget->setDescriptor(edgesDescriptor);
        }
        if (featuresTarget != nullptr) {
            kx::FBODescriptor featuresDescriptor(0, 0, kx::TT_Texture2D);
            // A single 8-bit channel holds the flag that copyFeatures later samples.
            featuresDescriptor.editColorDescriptors().push_back(Attachment(GL_R8, GL_RED, GL_UNSIGNED_BYTE));
            featuresDescriptor.setDepthDescriptor(depth);
            featuresTarget->setDescriptor(featuresDescriptor);
            if (context->shaderManager != nullptr) {
                featureCopyProgram = context->shaderManager->get("slvCopyFeatureFlag2GBuffer");
            }
        }
    }
    // Outside the rebuild, so a resized viewport takes effect even when the G-buffer's layout is
    // unchanged.
    const int width = context->viewportSize[0], height = context->viewportSize[1];
    gBufferTarget->setDescriptorTextureSize(width, height);
    if (cutPlaneEdgesTarget != nullptr) cutPlaneEdgesTarget->setDescriptorTextureSize(width, height);
    if (featuresTarget != nullptr) featuresTarget->setDescriptorTextureSize(width, height);
}

// Sizes both scratch arrays to the largest instance set of any source model. Must run before
// listInstances, which caps its loop at this size.
void zqFillGBufferHighDefPass::resizeScratch() {
    const uint32_t largest = geometryManager.getMaxInstancePerSourceModel();
    if (idScratch.size() == largest) return;
    // Swapping with a fresh vector also gives memory back when the maximum shrinks; resize would
    // keep the old capacity.
    std::vector<int>(largest, 0).swap(idScratch);
    std::vector<Wm4::Matrix4<float>>(largest, Wm4::Matrix4<float>()).swap(matrixScratch);
    // An id takes 4 bytes and a matrix 16 floats, 68 bytes per instance: a maximum of 1000
    // instances is logged as 68000 bytes in short form.
    KX_LOG_DEBUG("memory") << "zqFillGBufferHighDefPass temp buffers use "
                           << kx::kxStringUtils::humanizeNumberGeneric(
                                  (uint64_t(idScratch.size()) + 16 * uint64_t(matrixScratch.size())) * 4, 3,
                                  1, true, true, false)
                           << "B of memory";
}

// Writes the ids of the instances this pass shows, packed from index 0, and returns how many there
// are. Matrices are copied to the same index when asked for, so entry k of both arrays belongs to
// one instance. The result holds until the next call.
uint32_t zqFillGBufferHighDefPass::listInstances(const zqGeometryManager::InstanceSet& set,
                                                 const uint8_t* states, bool withMatrices) {
    const zqGeometryManager::InstancesOfSourceModel& instances = set.instances;
    const uint32_t count = std::min<uint32_t>(instances.getCount(), uint32_t(idScratch.size()));
    const int* ids = instances.getIds();
    // Ids run from 0 to the table's maximum, hence the plus one: with a maximum of 9, id 9 is read
    // and id 10 is not.
    const uint32_t stateCount = uint32_t(table.getMaxGeomId()) + 1;
    uint32_t listed = 0;
    for (uint32_t j = 0; j < count; ++j) {
        if (mode == Mode::CutPlaneEdges && j < set.cutPlaneClasses.size() && set.cutPlaneClasses[j] == 2)
            continue;
        const int id = ids[j];
        // A negative id, one beyond the table or a missing table gives state 0, neither selected
        // nor transparent, so the instance is shown in the non-ghost pass.
        const uint8_t state = states != nullptr && id >= 0 && uint32_t(id) < stateCount ? states[id] : 0;
        const bool selected = (state & 2) != 0, transparent = (state & 4) != 0;
        // The two conditions are exact opposites, so an instance belongs to either the ghost or
        // the non-ghost pass. State 4 (transparent) goes to the ghost; state 6 (transparent and
        // selected) and state 0 go to the other.
        const bool shown = ghost ? (!selected && transparent) : (selected || !transparent);
        if (!shown) continue;
        idScratch[listed] = id;
        if (withMatrices) matrixScratch[listed] = instances.getMatrices()[j];
        ++listed;
    }
    return listed;
}

// Chooses the culled side through the winding, as glCullFace stays at GL_BACK. Mirroring reverses
// the winding of a triangle, so it flips the choice: cull mode 1 gives GL_CW for direct instances
// and GL_CCW for mirrored ones, mode 2 the reverse.
void zqFillGBufferHighDefPass::setFaces(DrawState& draw, uint8_t cullMode, bool mirrored) {
    if (!draw.culling) return;
    const bool clockwise = (cullMode == 1) != mirrored;
    const GLenum wanted = clockwise ? GL_CW : GL_CCW;
    if (wanted != draw.frontFace) {
        glFrontFace(wanted);
        draw.frontFace = wanted;
    }
}

// Hardware path: one draw call covers a whole instance set. Direct and mirrored instances are
// separate sets because the winding cannot change within a call.
void zqFillGBufferHighDefPass::drawInstanced(DrawState& draw) {
    const bool features = mode == Mode::Features;
    for (zqGeometryManager::SourceModelGeometry* record :
         geometryManager.getDrawableSourceModelGeometries()) {
        const uint8_t cullMode = record->getCullMode();
        draw.culling = cullMode == 1 || cullMode == 2;
        if (draw.culling) {
            glEnable(GL_CULL_FACE);
        } else {
            glDisable(GL_CULL_FACE);
        }
        for (int s = 0; s < 2; ++s) {
            zqGeometryManager::InstanceSet* set =
                s == 0 ? record->directInstances.get() : record->mirroredInstances.get();
            if (set == nullptr) continue;
            // Triangles and feature lines have marks of their own here, so under draw-only-once
            // drawing one does not hold back the other.
            uint8_t& mark = features ? set->featuresDrawnOnce : set->drawnOnce;
            if (draw.drawOnlyOnce && mark != 0) continue;
            mark = 1;
            const uint32_t count = set->instances.getCount();
            if (count == 0) continue;
            // Tells whether anything in the set is shown and which ids to report; the matrices are
            // not needed because the instance data comes from the set's vertex array.
            const uint32_t listed = listInstances(*set, draw.states, false);
            if (listed == 0) continue;
            if (features) {
                if (!record->featureVertexBuffer || !record->featureIndexBuffer) continue;
                set->bindInstancedVertexArray(record->featureVertexBuffer, record->featureIndexBuffer,
                                              draw.program, draw.renderer, true);
                glBindVertexArray(set->vertexArrays[zqGeometryManager::InstanceSet::FEATURES]);
                glDrawElementsInstanced(GL_LINES, record->featureIndexBuffer->GetIndexQuantity(),
                                        IndexType(*record->featureIndexBuffer), nullptr, GLsizei(count));
                continue;
            }
            if (!record->vertexBuffer || !record->indexBuffer) continue;
            set->bindInstancedVertexArray(record->vertexBuffer, record->indexBuffer, draw.program,
                                          draw.renderer, false);
            setFaces(draw, cullMode, s == 1);
            glBindVertexArray(set->vertexArrays[zqGeometryManager::InstanceSet::TRIANGLES]);
            const int indexCount = record->indexBuffer->GetIndexQuantity();
            // Draws the full count, not the listed one. With 10 instances of which 7 are listed,
            // 10 are submitted and counted, while the hook is told of 7.
            glDrawElementsInstanced(GL_TRIANGLES, indexCount, IndexType(*record->indexBuffer), nullptr,
                                    GLsizei(count));
            ++drawnInstanceSets;
            ++drawCalls;
            drawnInstances += count;
            // Three indices per triangle: 36 indices and 10 instances add 120.
            drawnTriangles += uint32_t(indexCount / 3) * count;
            onDrawInstances(idScratch.data(), listed, false);
        }
    }
    // The vertex array goes first. The element buffer binding is part of its state, so unbinding
    // that buffer earlier would strip the indices from the last array used.
    glBindVertexArray(0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Path without hardware instancing, also used for cut-plane edges. It submits just the listed
// instances, one per draw call, with matrix and id taken from the scratch arrays.
void zqFillGBufferHighDefPass::drawPerInstance(DrawState& draw) {
    const bool features = mode == Mode::Features;
    // Matches the counters below, which add one draw call per listed instance.
    batch.setMaxInstancesPerBatch(1);
    for (zqGeometryManager::SourceModelGeometry* record :
         geometryManager.getDrawableSourceModelGeometries()) {
        const uint8_t cullMode = record->getCullMode();
        draw.culling = cullMode == 1 || cullMode == 2;
        if (draw.culling) {
            glEnable(GL_CULL_FACE);
        } else {
            glDisable(GL_CULL_FACE);
        }
        for (int s = 0; s < 2; ++s) {
            zqGeometryManager::InstanceSet* set =
                s == 0 ? record->directInstances.get() : record->mirroredInstances.get();
            if (set == nullptr || set->instances.getCount() == 0) continue;
            if (draw.drawOnlyOnce && set->drawnOnce != 0) continue;
            set->drawnOnce = 1;
            // An empty list is skipped right after this, which also keeps matrixScratch[0] from
            // being read when the arrays are empty.
            const uint32_t listed = listInstances(*set, draw.states, true);
            if (listed == 0) continue;
            if (features) {
                // Feature lines of each listed instance, one line draw per instance.
                if (!record->featureVertexBuffer || !record->featureIndexBuffer) continue;
                onDrawInstances(idScratch.data(), listed, false);
                kx::kxVertexBuffer* vertices = record->featureVertexBuffer.get();
                kx::kxIndexBuffer* indices = record->featureIndexBuffer.get();
                zqActivateProgram(*draw.shaders, draw.program);
                // Points at the first of the packed matrices, which lie one after the other in the
                // vector. Resizing the scratch while drawing would leave this pointer dangling.
                draw.batchData->matrices = static_cast<const float*>(matrixScratch[0]);
                draw.batchData->ids = idScratch.data();
                draw.renderer->enableVBuffer(vertices);
                draw.renderer->enableIBuffer(indices);
                unsigned counter = 0;
                for (uint32_t k = 0; k < listed; ++k) {
                    // Selects entry k of the scratch arrays; PreInstancePass has to see it before
                    // the draw that uses it.
                    draw.batchData->firstInstance = k;
                    draw.batchData->instanceCount = 1;
                    PreInstancePass(draw.context, nullptr, counter, draw.batchData);
                    glDrawElements(GL_LINES, indices->GetIndexQuantity(), IndexType(*indices), nullptr);
                }
                draw.renderer->disableVBuffer(vertices);
                draw.renderer->disableIBuffer();
                drawnInstanceSets += 1;
                drawnInstances += listed;
                drawCalls += listed;
                continue;
            }
            if (!record->vertexBuffer || !record->indexBuffer) continue;
            const int indexCount = record->indexBuffer->GetIndexQuantity();
            drawnInstanceSets += 1;
            drawnInstances += listed;
            drawCalls += listed;
            drawnTriangles += uint32_t(indexCount / 3) * listed;
            // Reassigned only when the buffer differs, as for the mirrored set of a record whose
            // direct set was just drawn.
            if (draw.geometry->VBuffer.get() != record->vertexBuffer.get())
                draw.geometry->VBuffer = record->vertexBuffer;
            if (draw.geometry->IBuffer.get() != record->indexBuffer.get())
                draw.geometry->IBuffer = record->indexBuffer;
            batch.renderables[0] = draw.geometry.get();
            batch.setInstanceNumber(listed);
            draw.batchData->matrices = static_cast<const float*>(matrixScratch[0]);
            draw.batchData->ids = idScratch.data();
            setFaces(draw, cullMode, s == 1);
            onDrawInstances(idScratch.data(), listed, false);
            batch.draw(draw.context, &zqHighDefShaderVariants::PreInstancePass, nullptr, draw.batchData);
        }
    }
    // Makes this program current again, whatever the last batch draw left bound.
    zqActivateProgram(*draw.shaders, draw.program);
}

// Gives the feature program what it needs to compare lines with the scene: two G-buffer textures,
// a depth offset and the data to rebuild a view ray per pixel. The program must be active, since
// the uniforms go to the current one.
void zqFillGBufferHighDefPass::featureInputs(DrawState& draw) {
    kx::TextureManager* textures = kx::kxGLRenderer::GetTextureManager();
    kx::kxOpenGLPassRenderingContext& context = *draw.context;
    if (textures != nullptr && !gBuffer->getColorDescriptors().empty()) {
        // Both textures are requested with the format and filters of the first colour attachment.
        const kx::FBOColorDescriptor& first = gBuffer->getColorDescriptors()[0];
        kx::TextureDescriptor request;
        request.mode = kx::TM_Static;
        request.width = context.viewportSize[0];
        request.height = context.viewportSize[1];
        request.internalFormat = first.internalFormat;
        request.externalFormat = first.externalFormat;
        request.type = first.type;
        request.magFilter = first.magFilter;
        request.minFilter = first.minFilter;
        request.contextSized = true;
        draw.objectIds = textures->requestNamedTexture("GBUFFER_OBJID_3_MAT_1", request);
        draw.viewDepths = textures->requestNamedTexture("GBUFFER_VIEWZNORM_1_NA_1_FEATURE_1_NA_1", request);
    }
    kx::kxShader& program = *draw.program;
    if (draw.objectIds.isValid()) {
        kx::kxShader::BindOnly(1, int(draw.objectIds.getDescriptor().target),
                               int(draw.objectIds.getTextureId()));
        glUniform1i(program.getUniformLocation("ObjectIDTexture"), 1);
    }
    program.setSampler(2, "TriangleIDTexture", draw.viewDepths);
    glUniform2f(program.getUniformLocation("ScreenSize"), float(context.viewportSize[0]),
                float(context.viewportSize[1]));
    if (context.camera == nullptr) return;
    float frustum[6];
    context.camera->GetFrustum(frustum);
    // An offset of 0.05 mm expressed in the build unit; for a model built in metres that is
    // 0.00005.
    const double offset = zqUnit::Convert(double(0.05f), zqUnit::Millimeter,
                                          geometryManager.getBuildProperties().getBuildUnit());
    const double range = double(frustum[5]) - double(frustum[4]);
    glUniform1f(program.getUniformLocation("uZOffset"), float(offset));
    // The same offset as a fraction of the depth range: 0.05 over a range of 100 gives 0.0005. An
    // empty or inverted range sends 0 instead of dividing by it.
    glUniform1f(program.getUniformLocation("uZOffsetNormalized"),
                float(range > 0 ? offset * (1.0 / range) : 0.0));
    // Size of a pixel on the frustum's plane: a width from -4 to 4 over 800 pixels gives 0.01.
    const float dx = (frustum[1] - frustum[0]) / float(context.viewportSize[0]);
    const float dy = (frustum[3] - frustum[2]) / float(context.viewportSize[1]);
    // With perspective, rays share the eye as origin and the step changes their direction.
    // Otherwise they are parallel and the step moves the origin, which starts at the centre of the
    // first pixel: -3.995 in the example above. The last component of the update info tells the
    // shader which case applies.
    if (context.camera->isPerspective()) {
        glUniform3f(program.getUniformLocation("uPickRayOrigin"), 0.0f, 0.0f, 0.0f);
        glUniform3f(program.getUniformLocation("uPickRayDir"), frustum[0], frustum[2], frustum[4]);
        glUniform3f(program.getUniformLocation("uPickRayUpdateInfo"), dx, dy, 1.0f);
    } else {
        glUniform3f(program.getUniformLocation("uPickRayOrigin"), frustum[0] + dx / 2, frustum[2] + dy / 2,
                    0.0f);
        glUniform3f(program.getUniformLocation("uPickRayDir"), 0.0f, 0.0f, 1.0f);
        glUniform3f(program.getUniformLocation("uPickRayUpdateInfo"), dx, dy, 0.0f);
    }
}

// Merges the flag image into the G-buffer with a full-screen quad. It also ends the use of the
// flag target, so run calls it even when no line was drawn.
void zqFillGBufferHighDefPass::copyFeatures(kx::kxGLRenderer* renderer) {
    // The flag texture must stop being the render target before it is sampled.
    featuresTarget->unbindFBO();
    gBufferTarget->beginCapture(false, kCaptureMask);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    // Object ids and the second attachment stay untouched; of the third, only blue and alpha can
    // be written, so its red and green survive the quad.
    glColorMaski(0, GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glColorMaski(1, GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glColorMaski(2, GL_FALSE, GL_FALSE, GL_TRUE, GL_TRUE);
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (featureCopyProgram != nullptr && context->shaderManager != nullptr && renderer != nullptr) {
        zqActivateProgram(*context->shaderManager, featureCopyProgram);
        const kx::TextureReference flags = featuresTarget->getBoundTexture(0);
        if (flags.isValid()) {
            kx::kxShader::BindOnly(0, GL_TEXTURE_2D, int(flags.getTextureId()));
            glUniform1i(featureCopyProgram->getUniformLocation("FeaturesInfoTexture"), 0);
        }
        renderer->drawFullScreenTextureQuad(context);
        kx::kxShader::BindOnly(0, GL_TEXTURE_2D, 0);
        zqReleaseProgram(*context->shaderManager);
    }
    gBufferTarget->endCapture();
    // Colour masks also apply to later clears and draws, so all three attachments are opened
    // again.
    for (GLuint i = 0; i < 3; ++i) glColorMaski(i, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    // Pairs with lockTextures in run and has to wait until the quad has read the texture.
    featuresTarget->releaseTextures();
}

// Draws one frame for the pass's mode. Once the target is bound, the function runs through to the
// end, because each mode has a closing step there that must happen whether or not anything was
// drawn.
void zqFillGBufferHighDefPass::run() {
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr || context->shaderManager == nullptr) return;
    if (mode == Mode::CutPlaneEdges &&
        (!geometryManager.hasEnabledCutPlane() || !geometryManager.isDrawCutPlaneEdges())) {
        return;
    }
    // The ghost pass lists transparent instances only, so without such items there is nothing to
    // do.
    if (ghost && !table.hasTransparentItems()) return;
    resizeScratch();
    // Declared ahead of the run's first GL change and destroyed when the function returns, so its
    // lifetime spans all of them.
    zqPassGLState state;
    DrawState draw;
    draw.context = context;
    draw.renderer = kx::kxGLRenderer::GetGLRenderer();
    draw.shaders = context->shaderManager;
    const kx::kxGPUTextureBuffer& stateTexture = table.getGPUBuffer();
    draw.states = static_cast<const uint8_t*>(stateTexture.getData());

    if (mode == Mode::CutPlaneEdges) {
        // The image is drawn over; the target's own depth starts cleared so that the edges pass
        // the depth test.
        cutPlaneEdgesTarget->beginCapture(false, kCaptureMask);
        // glClear leaves depth alone while the depth mask is off.
        glDepthMask(GL_TRUE);
        glClear(GL_DEPTH_BUFFER_BIT);
    } else if (mode == Mode::Features) {
        // Locked until copyFeatures has sampled the flags. The zero clear colour means "no
        // feature" wherever no line is drawn.
        featuresTarget->lockTextures();
        featuresTarget->setClearColor(Wm4::ColorRGBA(0, 0, 0, 0));
        featuresTarget->bindFBO(true, kCaptureMask);
    } else {
        gBufferTarget->beginCapture(false, kCaptureMask);
    }
    // Cut-plane edges take the per-instance path even where instancing is available, since
    // listInstances drops single instances by their cut-plane class and the instanced draw would
    // submit them all.
    const bool instancing = mode != Mode::CutPlaneEdges && geometryManager.isHardwareInstancingEnabled() &&
                            geometryManager.isHardwareInstancingSupported();
    const bool extended = gBufferTarget->getDescriptor().getColorDescriptors().size() > 2;
    draw.program = getShaderHighDef(instancing, ghost, geometryManager.hasEnabledCutPlane(),
                                    geometryManager.hasGroupedCutPlane(), extended);
    draw.drawOnlyOnce = geometryManager.isDrawSourceModelOnlyOnce();
    // Instances with loading errors are reported here even if there is no program or nothing
    // drawable.
    for (zqGeometryManager::SourceModelGeometry* record :
         geometryManager.getLoadingErrorSourceModelGeometries()) {
        for (const zqGeometryManager::InstanceSet* set :
             {record->directInstances.get(), record->mirroredInstances.get()}) {
            if (set != nullptr) onDrawInstances(set->instances.getIds(), set->instances.getCount(), true);
        }
    }
    draw.geometry = new kx::kxGeometry(nullptr, nullptr);
    // Counters describe this run and are added up by the draw methods.
    drawnInstanceSets = drawnInstances = drawCalls = drawnTriangles = 0;
    // Without a program, a renderer or geometry the drawing is skipped, but the target is still
    // closed below.
    if (draw.program != nullptr && !geometryManager.getDrawableSourceModelGeometries().empty() &&
        draw.renderer != nullptr) {
        kx::kxShader& program = *draw.program;
        zqActivateProgram(*draw.shaders, draw.program);
        if (context->camera != nullptr) {
            glUniformMatrix4fv(program.getUniformLocation("ViewMatrix"), 1, GL_FALSE,
                               static_cast<const float*>(context->camera->getViewMatrix()));
            glUniformMatrix4fv(program.getUniformLocation("ProjMatrix"), 1, GL_FALSE,
                               static_cast<const float*>(context->camera->getProjectionMatrix()));
        }
        if (geometryManager.hasEnabledCutPlane()) {
            draw.renderer->sendCutPlaneUniforms(draw.shaders, geometryManager.getCutPlaneList(),
                                                geometryManager.hasGroupedCutPlane());
        }
        // The table's texture size, sent along with the sampler so that the shader can turn an id
        // into a texel position.
        glUniform2f(program.getUniformLocation("VSTSize"), float(stateTexture.getGPUTexWidth()),
                    float(stateTexture.getGPUTexHeight()));
        kx::kxShader::BindOnly(0, GL_TEXTURE_2D, int(stateTexture.getGPUTexId()));
        glUniform1i(program.getUniformLocation("VSTSampler"), 0);
        if (context->camera != nullptr) {
            float frustum[6];
            context->camera->GetFrustum(frustum);
            // Start and inverse length of the depth range, which map it to 0..1: with 1 and 101
            // the shader gets 1 and 0.01, so depth 51 becomes 0.5.
            const double range = double(frustum[5]) - double(frustum[4]);
            // Sent to every layout: the fragment stage's depth also decides the feature test.
            glUniform2f(program.getUniformLocation("ViewSpaceZNormParameters"), frustum[4],
                        float(range > 0 ? 1.0 / range : 0.0));
        }
        batch.renderables.assign(1, nullptr);
        batch.shader = draw.program;
        // Lives on the stack of this block; the draw methods reach it through draw.batchData.
        zqInstanciedBatchData batchData(zqInstanciedBatchData::kBatchKind);
        batchData.matricesLocation = program.getUniformLocation("InstanceModelMatrices");
        batchData.idsLocation = program.getUniformLocation("InstanceModelIds");
        batchData.instanced = instancing;
        draw.batchData = &batchData;

        glEnable(GL_DEPTH_TEST);
        if (mode == Mode::CutPlaneEdges) {
            glLineWidth(2.0f);
            // Lets fragments at equal depth pass, where GL_LESS would reject them.
            glDepthFunc(GL_LEQUAL);
        } else if (mode == Mode::Features) {
            glLineWidth(featureWidth);
            // The flag target's depth holds no scene, so the fixed depth test is of no use; the
            // program works from the G-buffer textures bound by featureInputs.
            glDisable(GL_DEPTH_TEST);
            glDepthMask(GL_FALSE);
            featureInputs(draw);
        } else {
            glDepthFunc(GL_LESS);
        }
        // A known starting point: setFaces relies on GL_BACK being culled and on GL_CCW matching
        // draw.frontFace.
        glDisable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glFrontFace(GL_CCW);
        if (context->wireframe) glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        if (instancing) {
            drawInstanced(draw);
        } else {
            drawPerInstance(draw);
        }
        if (draw.frontFace != GL_CCW) glFrontFace(GL_CCW);
        // Unbound so that no later pass samples these textures by accident or renders into one
        // still bound.
        kx::kxShader::BindOnly(0, GL_TEXTURE_2D, 0);
        if (mode == Mode::Features) {
            kx::kxShader::BindOnly(2, GL_TEXTURE_2D, 0);
            kx::kxShader::BindOnly(1, GL_TEXTURE_2D, 0);
        }
        if (context->wireframe) glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glDisable(GL_CULL_FACE);
        zqReleaseProgram(*draw.shaders);
        draw.batchData = nullptr;
    }
    // Drops the reused geometry and with it the references to the last record's buffers.
    draw.geometry = nullptr;
    if (mode == Mode::CutPlaneEdges) {
        cutPlaneEdgesTarget->endCapture();
    } else if (mode == Mode::GBuffer) {
        gBufferTarget->endCapture();
    } else {
        copyFeatures(draw.renderer);
    }
}

// The captures were closed in run, which leaves only the base's part.
void zqFillGBufferHighDefPass::end(bool flag, bool wait, bool check) {
    kx::kxOpenGLPass::end(flag, wait, check);
}

}  // namespace zq
