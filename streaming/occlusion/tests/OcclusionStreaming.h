#pragma once
// A streamed build whose visibility comes from the occlusion manager, for the fixture-build test and
// the demo's sample program:
//   - CameraInsideBuild places a perspective camera inside the box of every geometry, at the grid
//     point farthest from every geometry box, looking along the box's longest axis;
//   - OcclusionStreaming builds the pipeline G-buffer -> low- and high-definition fills -> occlusion
//     results, opaque, ghost and download passes on an engine (with the debug tail: depth copy,
//     lights, BRDF, its image in 8 bits and the visibler debug overlay when asked), runs frames with the
//     controllers in the engine's order (occlusion manager, geometry manager, visual state table), and
//     single-steps the loader client's hooks on the calling thread in the request engine's order (retrieval,
//     status, build, then per request update, worker step, main-thread step).
// GL context thread only; the engine must have both catalogs.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kxSceneGraph/kxResourceController.h"
#include "rendering/passes/deferred/kxLightVisibilityPass.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "streaming/loader/zqLoaderRequest.h"
#include "streaming/loader/zqResourceRequestClient.h"
#include "streaming/occlusion/tqOcclusionManager.h"
#include "streaming/occlusion/tqOcclusionPasses.h"
#include "streaming/passes/tests/TiledScreenshot.h"
#include "streaming/passes/tqCopyDepthPass.h"
#include "streaming/passes/zqFillGBufferLowDefPass.h"
#include "streaming/passes/zqVisiblersRenderingPass.h"

namespace zqtest {

// The union of the build's geometry boxes (minimum x, y, z, maximum x, y, z); false without any.
inline bool BuildBox(const zq::zqGeometricDbCache& db, float out[6]) {
    for (int a = 0; a < 3; ++a) out[a] = 1e30f, out[3 + a] = -1e30f;
    bool any = false;
    for (uint32_t instance = 0; instance < db.getInstanceCount(); ++instance) {
        const float* box = db.getGeometryBox(db.getGeometryIdOfInstance(instance));
        if (box == nullptr) continue;
        any = true;
        for (int a = 0; a < 3; ++a) {
            out[a] = std::min(out[a], box[a]);
            out[3 + a] = std::max(out[3 + a], box[3 + a]);
        }
    }
    return any;
}

// A 70-degree perspective from inside the build's box that looks at the build's middle (the median
// of the geometry boxes' centres) through one of its large geometry boxes: for the eight largest
// boxes by volume, largest first, the eye on the line from the middle through the box's centre,
// beyond the box at 1.5, 2, 3 or 4 times its half diagonal from its centre; the first place inside
// the build's box and outside every geometry box is taken. False when there is none.
inline bool CameraInsideBuild(const zq::zqGeometricDbCache& db, kx::kxCamera& camera, float aspect) {
    float whole[6];
    if (!BuildBox(db, whole)) return false;
    std::vector<const float*> boxes;
    std::vector<float> centres[3];
    for (uint32_t instance = 0; instance < db.getInstanceCount(); ++instance) {
        const float* box = db.getGeometryBox(db.getGeometryIdOfInstance(instance));
        if (box == nullptr) continue;
        boxes.push_back(box);
        for (int a = 0; a < 3; ++a) centres[a].push_back((box[a] + box[3 + a]) * 0.5f);
    }
    Wm4::Vector3<float> middle;
    for (int a = 0; a < 3; ++a) {
        std::nth_element(centres[a].begin(), centres[a].begin() + long(centres[a].size() / 2),
                         centres[a].end());
        middle[a] = centres[a][centres[a].size() / 2];
    }
    auto volume = [](const float* box) {
        return double(box[3] - box[0]) * double(box[4] - box[1]) * double(box[5] - box[2]);
    };
    std::vector<const float*> largest = boxes;
    std::stable_sort(largest.begin(), largest.end(),
                     [&](const float* x, const float* y) { return volume(x) > volume(y); });
    largest.resize(std::min<size_t>(largest.size(), 8));
    auto free = [&](const Wm4::Vector3<float>& p) {
        for (int a = 0; a < 3; ++a) {
            if (p[a] < whole[a] || p[a] > whole[3 + a]) return false;
        }
        for (const float* box : boxes) {
            if (p[0] >= box[0] && p[0] <= box[3] && p[1] >= box[1] && p[1] <= box[4] && p[2] >= box[2] &&
                p[2] <= box[5])
                return false;
        }
        return true;
    };
    float diagonal = 0.0f;
    for (int a = 0; a < 3; ++a) diagonal += (whole[3 + a] - whole[a]) * (whole[3 + a] - whole[a]);
    diagonal = std::max(std::sqrt(diagonal), 1e-3f);
    for (const float* box : largest) {
        const Wm4::Vector3<float> low(box[0], box[1], box[2]), high(box[3], box[4], box[5]);
        const Wm4::Vector3<float> centre = (low + high) * 0.5f;
        const float half = (high - low).Length() * 0.5f;
        Wm4::Vector3<float> away = centre - middle;
        if (half <= 0.0f || away.Length() <= half) continue;  // the middle is in or near the box
        away.Normalize();
        for (float factor : {1.5f, 2.0f, 3.0f, 4.0f}) {
            const Wm4::Vector3<float> eye = centre + away * (factor * half);
            if (!free(eye)) continue;
            Wm4::Vector3<float> direction = middle - eye;
            direction.Normalize();
            const Wm4::Vector3<float> up =
                std::fabs(direction[2]) < 0.9f ? Wm4::Vector3<float>(0, 0, 1) : Wm4::Vector3<float>(0, 1, 0);
            camera.setFrame(eye, direction, up);
            camera.setPerspective(70.0f, aspect, 0.01f * half, 2.0f * diagonal);
            return true;
        }
    }
    return false;
}

// Declares "OcclusionManager" (type text "tqOcclusionManager") for the passes after it.
class OcclusionManagerPass : public kx::kxOpenGLPass {
public:
    explicit OcclusionManagerPass(tq::OcclusionManager& occlusion)
        : kx::kxOpenGLPass("occlusionManager"), manager(occlusion) {}
    void run() override {}
    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override {
        kx::kxPipeline::DeclareOutputVariable("OcclusionManager", tq::OcclusionManager::kTypeText, &manager,
                                              context);
    }

private:
    tq::OcclusionManager& manager;
};

// The BRDF's lit image (16-bit float) copied into an 8-bit image locked under "OUT_TEXTURE", the
// image the visibler debug overlay draws over.
class LitImageBytesPass : public kx::kxOpenGLPass {
public:
    explicit LitImageBytesPass(kx::kxOpenGLPassBRDF& lit)
        : kx::kxOpenGLPass("litImageBytes"), brdf(lit), frameBuffer(new kx::FrameBufferObject(false)) {
        kx::FBODescriptor descriptor(0, 0, kx::TT_Texture2D);
        kx::FBOColorDescriptor colour(kx::TM_Dynamic, true, kx::TextureInternalFormat(GL_RGBA8),
                                      kx::TextureExternalFormat(GL_RGBA), kx::TextureType(GL_UNSIGNED_INT),
                                      kx::TextureMagFilter(GL_LINEAR), kx::TextureMinFilter(GL_LINEAR), 0);
        colour.lockName = "OUT_TEXTURE";
        descriptor.editColorDescriptors().push_back(colour);
        descriptor.setDepthDescriptor(kx::FBOColorDescriptor(
            kx::TM_Dynamic, true, kx::TextureInternalFormat(GL_DEPTH_COMPONENT24),
            kx::TextureExternalFormat(GL_DEPTH_COMPONENT), kx::TextureType(GL_UNSIGNED_BYTE),
            kx::TextureMagFilter(GL_NEAREST), kx::TextureMinFilter(GL_NEAREST), 0));
        frameBuffer->setDescriptor(descriptor);
    }
    void run() override {
        kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
        kx::FrameBufferObject* lit = brdf.getAccumLightingFBO();
        if (context == nullptr || lit == nullptr || lit->getGLName() == 0) return;
        const int width = context->contextSize[0], height = context->contextSize[1];
        frameBuffer->setDescriptorTextureSize(width, height);
        GLint read = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        frameBuffer->beginCapture(false, 0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, lit->getGLName());
        glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        frameBuffer->endCapture();
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
    }
    kx::FrameBufferObject* getFBO() const { return frameBuffer.get(); }

private:
    kx::kxOpenGLPassBRDF& brdf;
    kx::kxPointer<kx::FrameBufferObject> frameBuffer;
};

class OcclusionStreaming {
public:
    // environment, renderingShaders: the BRDF's environment map folder and rendering's catalog
    // folder, used by the debug tail only (debugTail false leaves them unread).
    OcclusionStreaming(kx::kxOpenGLEngine& engine, zq::zqGeometryManager& manager,
                       zq::zqVisualStateTable& table, tq::OcclusionManager& occlusion, int width, int height,
                       bool debugTail, const std::string& environment = "",
                       const std::string& renderingShaders = "")
        : mEngine(engine),
          mManager(manager),
          mTable(table),
          mOcclusion(occlusion),
          mScene(new kx::kxScene()),
          mCameraNode(new kx::kxCameraNode(new kx::kxCamera())) {
        kx::kxLight* key = new kx::kxLight(kx::kxLight::LT_DIRECTIONAL);
        key->direction = Wm4::Vector3<float>(-0.3f, 0.5f, -1.0f);
        key->intensity = 0.9f;
        mScene->AttachChild(new kx::kxLightNode(key));
        mScene->ambientColor = Wm4::ColorRGB(0.3f, 0.3f, 0.3f);
        engine.setScene(mScene.get());
        engine.setCameraNode(mCameraNode.get());
        kx::kxPipeline* pipeline = engine.newPipeline();
        engine.resizeContext(Wm4::Vector2<int>(width, height));
        engine.setViewport(Wm4::Vector2<int>(0, 0), Wm4::Vector2<int>(width, height));
        pipeline->addPass(new OcclusionManagerPass(occlusion));
        gbuffer = new tq::CreateGBufferPass("gbuffer");
        kx::GBufferFormat format;
        format.channels = {{kx::TM_Static, "GBUFFER_NORMAL_3_MAT_1"},
                           {kx::TM_Static, "GBUFFER_OBJID_3_MAT_1"}};
        format.depthMode = kx::TM_Static;
        format.depthName = "GBUFFER_DEPTH";
        gbuffer->setFormat(format);
        gbuffer->setClear(true);
        pipeline->addPass(gbuffer);
        pipeline->addPass(new zq::zqFillGBufferLowDefPass("lowdef", manager, table, false, true));
        pipeline->addPass(new zq::zqFillGBufferHighDefPass("highdef", manager, table,
                                                           zq::zqFillGBufferHighDefPass::Mode::GBuffer));
        pipeline->addPass(new tq::OcclusionResultsPass("occlusionResults"));
        pipeline->addPass(new tq::OcclusionOpaquePass("occlusionOpaque"));
        pipeline->addPass(new tq::OcclusionGhostPass("occlusionGhost"));
        pipeline->addPass(new tq::OcclusionDownloadPass("occlusionDownload"));
        if (debugTail) {
            pipeline->addPass(new tq::client::CopyDepthPass("depthCopy"));
            pipeline->addPass(new kx::kxLightVisibilityPass("lights"));
            brdf = new StreamingBRDFPass(gbuffer, environment, renderingShaders);
            pipeline->addPass(brdf);
            bytes = new LitImageBytesPass(*brdf);
            pipeline->addPass(bytes);
            visiblers = new zq::zqVisiblersRenderingPass("visiblers");
            pipeline->addPass(visiblers);
        }
    }

    kx::kxCamera& camera() { return *mCameraNode->getCamera(); }
    void setCamera(const kx::kxCamera& from) {
        camera().setFrame(from.getLocation(), from.getViewDirection(), from.getUpVector());
        float frustum[6];
        from.GetFrustum(frustum);
        camera().setFrustum(frustum, from.isPerspective());
    }

    // One frame: the pipeline, then the controllers.
    bool frame() {
        mTable.updateController(nullptr);
        if (!mEngine.updateEngine()) return false;
        mOcclusion.updateController(mEngine.getPassContext());
        mManager.updateController(mEngine.getPassContext());
        return true;
    }

    // The loader's hooks once in the request engine's order; the requests built are run to their
    // end. Returns the number of load and unload requests run.
    size_t loaderStep(zqLoader::ResourceRequestClient& client) {
        bool changed = false;
        mTable.updateTable(changed);
        client.getBWList().updateFromVisualState(mTable, 0xFF);
        client.mainthread_retrieveData(&mEngine);
        bool available = false, moving = false;
        client.schedulingthread_getClientStatus(available, moving);
        std::vector<kx::kxRequestInterface*> built;
        client.schedulingthread_buildRequests(built);
        size_t loads = 0;
        for (kx::kxRequestInterface* request : built) {
            auto* r = static_cast<zqLoader::Request*>(request);
            loads +=
                r->getType() == zqLoader::Request::LOAD || r->getType() == zqLoader::Request::UNLOAD ? 1 : 0;
            client.schedulingthread_updateRequest(r);
            r->execute(&mWorker);
            while (!r->mainthread_execute()) {
            }
            r->onFinished(false);
            delete r;
        }
        return loads;
    }

    // Frames with the loader's hooks until the manager is validated (mode 3), the loader is up to
    // date with the manager's set and nothing was loaded or unloaded for a second; false after the
    // given seconds or a failed frame. modes collects the manager's modes as they change.
    bool settle(zqLoader::ResourceRequestClient& client, int seconds, std::vector<int>* modes = nullptr) {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        auto quiet = start;
        while (Clock::now() - start < std::chrono::seconds(seconds)) {
            if (!frame()) return false;
            ++mFrames;
            const int mode = mOcclusion.getVisibilityMode();
            if (modes != nullptr && (modes->empty() || modes->back() != mode)) modes->push_back(mode);
            const bool fresh = mOcclusion.visibilityHasChanged();
            if (loaderStep(client) != 0 || fresh) quiet = Clock::now();
            zqLoader::RequestContentProcessedVisibilityInfo info{kx::Stamp(0)};
            bool upToDate = false;
            client.getLastProcessedInfo(info, upToDate);
            if (mode == 3 && upToDate && Clock::now() - quiet > std::chrono::seconds(1)) return true;
        }
        return false;
    }
    size_t getFrameCount() const { return mFrames; }

    // The G-buffer's depth texture (empty before the first frame).
    kx::TextureReference depth() const {
        return gbuffer->getFBO() != nullptr ? gbuffer->getFBO()->getBoundDepthTexture()
                                            : kx::TextureReference();
    }
    // The lit image with the visibler overlay, RGBA8 rows bottom-up (debug tail only).
    std::vector<unsigned char> debugImage() const {
        std::vector<unsigned char> bytesOut;
        if (bytes == nullptr) return bytesOut;
        const kx::TextureReference texture = bytes->getFBO()->getBoundTexture(0);
        if (!texture.isValid()) return bytesOut;
        const kx::TextureDescriptor& d = texture.getDescriptor();
        bytesOut.resize(size_t(d.width) * size_t(d.height) * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, texture.getTextureId());
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytesOut.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        for (size_t i = 3; i < bytesOut.size(); i += 4) bytesOut[i] = 255;
        return bytesOut;
    }
    zq::zqVisiblersRenderingPass* getVisiblersPass() const { return visiblers; }

private:
    kx::kxOpenGLEngine& mEngine;
    zq::zqGeometryManager& mManager;
    zq::zqVisualStateTable& mTable;
    tq::OcclusionManager& mOcclusion;
    kx::kxPointer<kx::kxScene> mScene;
    kx::kxPointer<kx::kxCameraNode> mCameraNode;
    kx::kxRC_WorkingThreadContext mWorker{0};
    size_t mFrames = 0;
    tq::CreateGBufferPass* gbuffer = nullptr;
    StreamingBRDFPass* brdf = nullptr;
    LitImageBytesPass* bytes = nullptr;
    zq::zqVisiblersRenderingPass* visiblers = nullptr;
};

}  // namespace zqtest
