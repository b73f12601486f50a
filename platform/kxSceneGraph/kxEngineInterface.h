#pragma once
// The engine framework: an engine draws a scene seen through a camera node with a pass pipeline
// into a viewport of its context, and owns the frame loop.
//
// Frame loop (updateEngine): nothing without a scene and a camera node (isReady); otherwise every
// installed controller's updateController (in controller-value order, with getControllerContext),
// then the frame decision: with the draw policy in force (setNbDrawAfterLastChange of 0 or more), a
// frame is drawn only when a redraw was requested, the scene's update flags are not clear, or draws
// after the last change remain; otherwise the update recycles the last draw (hasRecycledLastDraw) and
// draws nothing. A drawn frame: each controller's beforeDraw, storeGLAttribs, then preDraw; when it
// succeeds privateDraw and postDraw; restoreGLAttribs in every case. postDraw clears the scene's
// update flags. Every call runs on the thread of the GL context.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "kxSceneGraph/kxGenericControllerInterface.h"
#include "kxSceneGraph/kxGenericPass.h"
#include "kxSceneGraph/kxImage.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxRendererInterface.h"
#include "kxSceneGraph/kxScene.h"
#include "kxSceneGraph/kxStamp.h"
#include "wm4/Wm4Vector2.h"

namespace kx {

class kxPickingListener;
class kxVisibleSetProducer;

class kxEngineInterface {
public:
    kxEngineInterface();
    kxEngineInterface(const kxEngineInterface&) = delete;
    kxEngineInterface& operator=(const kxEngineInterface&) = delete;
    virtual ~kxEngineInterface();

    // A new empty pipeline that becomes the engine's (the engine holds a reference).
    virtual kxPipeline* newPipeline();
    virtual bool needOpenGL() const { return false; }
    // Takes a reference (null releases it) and raises the scene's geometry and camera flags.
    virtual void setScene(kxScene* scene);
    virtual void computeScene() {}
    // Takes a reference; raises the scene's camera flag.
    virtual void setCameraNode(kxCameraNode* node);
    virtual bool isReady() const { return mScene && mCameraNode; }
    virtual void resizeContext(const Wm4::Vector2<int>& size) { mContextSize = size; }
    virtual const Wm4::Vector2<int>& getContextSize() const { return mContextSize; }
    virtual void getContextSize(int& width, int& height) const;
    virtual void setViewport(const Wm4::Vector2<int>& origin, const Wm4::Vector2<int>& size);
    virtual void getViewport(Wm4::Vector2<int>& origin, Wm4::Vector2<int>& size) const;
    virtual void getViewport(int* values) const;
    // The renderable under a pixel; 0 (none) in the framework.
    virtual uint64_t getPickedItem(int x, int y, kxPickingListener* listener, bool first, bool second,
                                   void* data) const;
    // Stores the mode and calls onRenderingModeChange; false for an empty name.
    virtual bool setRenderingMode(std::string mode);
    virtual void updateRenderingModes() {}
    virtual void requestRedraw() { mRedrawRequested = true; }
    virtual bool initializeEngine() { return false; }
    virtual bool screenShot(kxPointer<kxImage>& image) {
        (void)image;
        return false;
    }
    virtual void storeGLAttribs() {}
    virtual void restoreGLAttribs() {}
    virtual void privateUpdateScene() {}
    virtual bool privateRestorePreviousFrame() { return false; }
    virtual bool preDraw() { return getPipeline() != nullptr; }
    virtual void privateDraw() {}
    virtual void postDraw();
    virtual void onRenderingModeChange() {}
    virtual bool tryToRestorePreviousFrame() { return false; }

    // The frame loop; false when the engine is not ready, recycled the last draw or preDraw refused
    // the frame.
    bool updateEngine();
    // The last updateEngine drew nothing because nothing had changed.
    bool hasRecycledLastDraw() const { return mRecycledLastDraw; }

    // Controllers (not owned; removed before they are destroyed). A second installation of one
    // controller changes nothing; removing one that is not installed answers false.
    void installController(kxGenericControllerInterface* controller);
    bool removeController(kxGenericControllerInterface* controller);
    bool hasController(const kxGenericControllerInterface* controller) const;
    const std::vector<kxGenericControllerInterface*>& getControllers() const { return mControllers; }
    // What the controllers receive as rendering context; null in the framework.
    virtual void* getControllerContext() { return nullptr; }

    // Frame policy. true: a frame is computed only once the previous one was consumed
    // (setFrameConsumed); false (the default): whether or not. nbDraw: frames drawn after the last
    // change; negative (the default): a frame at every update.
    void setComputeFrameOnlyIfPreviousWasConsumed(bool onlyIfConsumed) { mOnlyIfConsumed = onlyIfConsumed; }
    bool getComputeFrameOnlyIfPreviousWasConsumed() const { return mOnlyIfConsumed; }
    void setFrameConsumed() { mFrameConsumed = true; }
    void setNbDrawAfterLastChange(int nbDraw) { mNbDrawAfterLastChange = nbDraw; }
    int getNbDrawAfterLastChange() const { return mNbDrawAfterLastChange; }

    // Visible-set producers of the engine's views (not owned).
    void addVisibleSetProducer(kxVisibleSetProducer* producer);
    const std::vector<kxVisibleSetProducer*>& getVisibleSetProducers() const { return mProducers; }
    // Forgets them; with clearSets their visible sets are emptied first.
    void clearVisibleSetProducers(bool clearSets);

    kxScene* getScene() const { return mScene.get(); }
    kxCameraNode* getCameraNode() const { return mCameraNode.get(); }
    kxPipeline* getPipeline() const { return mPipeline.get(); }
    void setPipeline(kxPipeline* pipeline) { mPipeline = pipeline; }
    bool getWireframe() const { return mWireframe; }
    void setWireframe(bool on) { mWireframe = on; }
    bool getBackFaceCulling() const { return mBackFaceCulling; }
    void setBackFaceCulling(bool on) { mBackFaceCulling = on; }
    const std::string& getRenderingMode() const { return mRenderingMode; }
    kxStatisticsCollector* getStatCollector() { return &mStatistics; }
    void setUseViewGlContext(bool use) { mUseViewGlContext = use; }
    bool getUseViewGlContext() const { return mUseViewGlContext; }
    bool isRedrawRequested() const { return mRedrawRequested; }
    uint64_t getFrameCount() const { return mFrameCount; }
    // A stamp this engine never gave before, greater than every earlier one; never 0. Any thread.
    Stamp generateStamp() { return mNextStamp.fetch_add(1, std::memory_order_relaxed); }
    // The last stamp generateStamp handed out (0 before the first); nothing is drawn. Any thread.
    Stamp getCurrentStamp() const { return mNextStamp.load(std::memory_order_relaxed) - 1; }

protected:
    kxPointer<kxScene> mScene;            // released by the destructor
    kxPointer<kxCameraNode> mCameraNode;  // released by the destructor

private:
    kxPointer<kxPipeline> mPipeline;
    Wm4::Vector2<int> mViewportOrigin;
    Wm4::Vector2<int> mViewportSize;
    Wm4::Vector2<int> mContextSize;
    bool mWireframe = false;
    bool mBackFaceCulling = true;
    bool mUseViewGlContext = false;
    bool mRedrawRequested = false;  // cleared by each drawn frame
    std::string mRenderingMode;
    kxStatisticsCollector mStatistics;
    uint64_t mFrameCount = 0;                                 // frames drawn by updateEngine
    std::atomic<Stamp> mNextStamp{1};                         // the next stamp generateStamp hands out
    std::vector<kxGenericControllerInterface*> mControllers;  // by controller value, then installation
    std::vector<kxVisibleSetProducer*> mProducers;
    bool mOnlyIfConsumed = false;
    bool mFrameConsumed = true;  // the last drawn frame was consumed (always without the policy)
    int mNbDrawAfterLastChange = -1;
    int mDrawsLeft = 0;              // frames still drawn after the last change
    bool mRecycledLastDraw = false;  // the last update drew nothing for want of a change
};

}  // namespace kx
