/*
 * Keeps the renderer's state between frames: view records by slot, the groups they point into,
 * four framebuffers, shader pointers and the preprocessor. Code that has a slot number goes
 * through slotRecord, which yields null where there is nothing to draw from. After a view's data
 * is rebuilt, uploadViewBuffers replaces its vertex data on the GPU. The framebuffers exchange
 * textures by name: a descriptor requests one name and locks its result under another, so the
 * strings set in initializeFramebuffers link the passes.
 */
#pragma once
// The private state of kxGLCadAnnotationRenderer, shared by its slot bookkeeping and its drawing.

#include <GL/glew.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "annotations/rendering/kxGLCadAnnotationRenderer.h"
#include "rendering/gpu/kxGPUTextureBuffer.h"
#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/shaders/kxShader.h"

namespace kx {

namespace annotation_detail {

using ViewGroups = std::map<const kxCadAnnotationView*, std::set<uint32_t>>;

// Ties one slot to its preprocessed data and to its entry in the group map. The map iterator
// survives inserting or erasing other entries, but erasing this entry leaves it dangling, so the
// record must stop using it first.
struct ViewSubClassData {
    ViewSubClassData(kxCadAnnotationView* view, uint32_t index, ViewGroups::iterator entry)
        : viewIndex(index), group(entry), data(view, index) {}

    uint32_t viewIndex;
    ViewGroups::iterator group;
    annotation::PreprocessedViewData data;
    bool needsReprocessing = false;
};

// Nearest filtering returns stored texels unblended. Picking values depend on that: a linear mix
// of 4 and 8 would read as 6, a different value.
inline FBOColorDescriptor attachment(uint32_t internalFormat, uint32_t externalFormat, uint32_t type,
                                     const std::string& request, const std::string& lock) {
    FBOColorDescriptor descriptor(TM_Dynamic, true, TextureInternalFormat(internalFormat),
                                  TextureExternalFormat(externalFormat), TextureType(type),
                                  TextureMagFilter(GL_NEAREST), TextureMinFilter(GL_NEAREST), 0);
    descriptor.textureName = request;
    descriptor.lockName = lock;
    return descriptor;
}

inline FBOColorDescriptor colorAttachment(const std::string& request, const std::string& lock) {
    return attachment(GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, request, lock);
}
inline FBOColorDescriptor pickingAttachment(const std::string& request, const std::string& lock) {
    return attachment(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, request, lock);
}
inline FBOColorDescriptor zGroupAttachment(const std::string& request, const std::string& lock) {
    return attachment(GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, request, lock);
}
// The packed 24/8 type is valid only with GL_DEPTH_STENCIL, so these three formats have to change
// together.
inline FBOColorDescriptor depthStencilAttachment(const std::string& request, const std::string& lock) {
    return attachment(GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, request, lock);
}

}  // namespace annotation_detail

class kxGLCadAnnotationRenderer::Private {
public:
    using ViewSubClassData = annotation_detail::ViewSubClassData;
    using ViewGroups = annotation_detail::ViewGroups;

    Private(const CadAnnotationRendererInterface& renderer, const AnnotationRendererCallbacks& callbacks)
        : instanceStates(kxGPUTextureBuffer::CC_2, kxGPUTextureBuffer::GT_U8, kxGPUTextureBuffer::BA_8,
                         kxGPUTextureBuffer::GB_UNPACK_BUFFER),
          preprocessor(renderer, callbacks) {}

    // Reloads the vertex buffers a rebuilt view draws from; the index buffers load at their first draw.
    static void uploadViewBuffers(annotation::PreprocessedViewData& data, kxGLRenderer* glRenderer) {
        // Without a renderer nothing is uploaded, and the call returns silently.
        if (glRenderer == nullptr) return;
        auto reload = [glRenderer](const kxPointer<kxVertexBuffer>& buffer) {
            if (!buffer) return;
            // The old GPU copy is dropped before loading, so a rebuilt buffer cannot keep drawing
            // its previous contents.
            glRenderer->deleteGPUData(buffer.get());
            glRenderer->loadGPUData(buffer.get(), true);
        };
        // The list holds addresses, which avoids copying the smart pointers; any of them may be
        // null, and reload skips those.
        for (const kxPointer<kxVertexBuffer>* buffer :
             {&data.contentVertices, &data.glyphVertices, &data.staticLeaderVertices,
              &data.staticLeaderFillVertices, &data.dynamicLeaderVertices, &data.rasterVertices}) {
            reload(*buffer);
        }
        for (const auto& entry : data.contentStrokes) reload(entry.second.vertices);
        for (const auto& entry : data.annotations) {
            reload(entry.second.frameFillVertices);
            reload(entry.second.frameBorderVertices);
        }
    }

    // Null means either a slot past the end or an empty one: with three entries, slot 3 gives
    // null, as does slot 1 if its pointer was reset. The record stays owned by views.
    ViewSubClassData* slotRecord(unsigned slot) const {
        return slot < views.size() ? views[slot].get() : nullptr;
    }

    // Created once: later texture-source names do not change the descriptions.
    void initializeFramebuffers() {
        // The first pointer stands for all four, so they must be created together.
        if (firstFrameFbo) return;
        firstFrameFbo = kxPointer<FrameBufferObject>(new FrameBufferObject(false));
        nextFrameFbo = kxPointer<FrameBufferObject>(new FrameBufferObject(false));
        contentFbo = kxPointer<FrameBufferObject>(new FrameBufferObject(false));
        leaderFbo = kxPointer<FrameBufferObject>(new FrameBufferObject(false));
        const std::string none, color = "ANNOT_COLOR", picking = "ANNOT_PICKING_ID",
                                zGroups = "ANNOT_FRAME_ZGROUPS", depth = "ANNOT_FRAME_DEPTH";

        FBODescriptor frame(0, 0, TT_Texture2D);
        frame.editColorDescriptors() = {annotation_detail::colorAttachment(none, color),
                                        annotation_detail::pickingAttachment(none, picking),
                                        annotation_detail::zGroupAttachment(none, zGroups)};
        frame.setDepthDescriptor(annotation_detail::depthStencilAttachment(none, depth));
        firstFrameFbo->setDescriptor(frame);
        // The same description is reused with each request name set to its lock name: color now
        // asks for ANNOT_COLOR, the name firstFrameFbo locks, so later frames continue on those
        // textures.
        for (FBOColorDescriptor& descriptor : frame.editColorDescriptors())
            descriptor.textureName = descriptor.lockName;
        frame.editDepthDescriptor()->textureName = depth;
        nextFrameFbo->setDescriptor(frame);

        // Requests and locks the same names, so leaders draw over the existing frame images; the
        // z-group texture is not attached.
        FBODescriptor leader(0, 0, TT_Texture2D);
        leader.editColorDescriptors() = {annotation_detail::colorAttachment(color, color),
                                         annotation_detail::pickingAttachment(picking, picking)};
        leader.setDepthDescriptor(annotation_detail::depthStencilAttachment(depth, depth));
        leaderFbo->setDescriptor(leader);

        // Starts from the shared frame textures but locks the results under the names the three
        // targets have at this moment.
        FBODescriptor content(0, 0, TT_Texture2D);
        content.editColorDescriptors() = {
            annotation_detail::colorAttachment(color, colorTarget.getName()),
            annotation_detail::pickingAttachment(picking, pickingIdTarget.getName())};
        content.setDepthDescriptor(annotation_detail::depthStencilAttachment(depth, depthTarget.getName()));
        contentFbo->setDescriptor(content);
    }

    // Not owned: the shader manager keeps its shaders. Null until the first frame.
    kxShader* frameShader = nullptr;
    kxShader* contentShader = nullptr;
    kxShader* textShader = nullptr;
    kxShader* rasterShader = nullptr;
    kxShader* staticLeaderShader = nullptr;
    kxShader* dynamicLeaderShader = nullptr;
    kxPointer<FrameBufferObject> firstFrameFbo, nextFrameFbo, contentFbo, leaderFbo;
    kxGPUTextureBuffer instanceStates;
    AnnotationTextureSource colorTarget, pickingIdTarget, depthTarget;
    uint32_t priorityLevelMask = 0;
    // Declared before views, so it is destroyed after the records whose iterators point into it.
    ViewGroups viewGroups;
    // The position is the slot number. Erasing an element would shift later slots away from their
    // stored viewIndex, whereas growth moves only the pointers and leaves record addresses valid.
    std::vector<std::unique_ptr<ViewSubClassData>> views;
    annotation::CadAnnotationViewPreprocessor preprocessor;
};

}  // namespace kx
