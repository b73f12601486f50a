/*
 * Holds the scene, camera, viewport and pipeline of a renderer and decides for each update whether
 * a new frame has to be drawn. An update first runs the controllers, then looks for changes, and
 * finally draws between hooks that save and restore GL state. Update flags on the scene carry
 * changes from setters and controllers to that decision and are cleaned after drawing.
 */
#include "kxSceneGraph/kxEngineInterface.h"

#include <algorithm>

#include "kxSceneGraph/kxResourceController.h"

namespace kx {

kxEngineInterface::kxEngineInterface()
    : mViewportOrigin(0, 0), mViewportSize(800, 600), mContextSize(800, 600) {}

kxEngineInterface::~kxEngineInterface() = default;

kxPipeline* kxEngineInterface::newPipeline() {
    // mPipeline holds the new object, and the returned pointer gives the caller plain access to
    // it. An earlier pipeline loses the engine's reference here.
    mPipeline = new kxPipeline();
    return mPipeline.get();
}

void kxEngineInterface::setScene(kxScene* scene) {
    mScene = scene;
    if (scene != nullptr) {
        scene->raiseUpdateFlags(kxSpatial::DIRTY_GEOMETRY | kxScene::UPDATE_CAMERA);
    }
}

void kxEngineInterface::setCameraNode(kxCameraNode* node) {
    mCameraNode = node;
    if (mScene) {
        mScene->raiseUpdateFlags(kxScene::UPDATE_CAMERA);
    }
}

void kxEngineInterface::getContextSize(int& width, int& height) const {
    width = mContextSize[0];
    height = mContextSize[1];
}

void kxEngineInterface::setViewport(const Wm4::Vector2<int>& origin, const Wm4::Vector2<int>& size) {
    mViewportOrigin = origin;
    mViewportSize = size;
}

void kxEngineInterface::getViewport(Wm4::Vector2<int>& origin, Wm4::Vector2<int>& size) const {
    origin = mViewportOrigin;
    size = mViewportSize;
}

// The caller provides room for four ints, filled as origin x, origin y, width, height.
void kxEngineInterface::getViewport(int* values) const {
    values[0] = mViewportOrigin[0];
    values[1] = mViewportOrigin[1];
    values[2] = mViewportSize[0];
    values[3] = mViewportSize[1];
}

uint64_t kxEngineInterface::getPickedItem(int /*x*/, int /*y*/, kxPickingListener* /*listener*/,
                                          bool /*first*/, bool /*second*/, void* /*data*/) const {
    return 0;
}

bool kxEngineInterface::setRenderingMode(std::string mode) {
    if (mode.empty()) {
        return false;
    }
    mRenderingMode = std::move(mode);
    // Called after the mode is stored, so the hook can already read the new value.
    onRenderingModeChange();
    return true;
}

void kxEngineInterface::postDraw() {
    if (mScene) {
        mScene->Clean_Flags();
    }
}

// Returns true only if a frame was drawn. On false, mRecycledLastDraw tells a deliberately skipped
// frame from an engine that was not ready or a preDraw() that failed.
bool kxEngineInterface::updateEngine() {
    mRecycledLastDraw = false;
    if (!isReady()) {
        return false;
    }
    // A controller may remove itself or install another one: a copy is walked.
    const std::vector<kxGenericControllerInterface*> controllers = mControllers;
    void* context = getControllerContext();
    for (kxGenericControllerInterface* controller : controllers) {
        controller->updateController(context);
    }
    // Evaluated after the controllers have run, so flags they raise count for this same frame.
    const bool changed =
        mRedrawRequested ||
        (mScene && (mScene->getUpdateFlags() != 0 || mScene->getAccumulatedUpdateFlags() != 0));
    if (mNbDrawAfterLastChange >= 0) {
        if (changed) {
            // The frame showing the change is counted as well: with mNbDrawAfterLastChange at 2, a
            // change allows three draws before frames are skipped. A negative value turns the
            // countdown off.
            mDrawsLeft = mNbDrawAfterLastChange + 1;
        }
        // With the countdown on, an unconsumed frame blocks drawing even after a change; without
        // it, a change overrides that wait.
        if (mDrawsLeft <= 0 || (mOnlyIfConsumed && !mFrameConsumed)) {
            mRecycledLastDraw = true;
            return false;
        }
        --mDrawsLeft;
    } else if (mOnlyIfConsumed && !mFrameConsumed && !changed) {
        mRecycledLastDraw = true;
        return false;
    }
    for (kxGenericControllerInterface* controller : controllers) {
        // Skips controllers that were removed during the update pass above. Those installed
        // meanwhile are not in the copy and join at the next update.
        if (hasController(controller)) {
            controller->beforeDraw(context);
        }
    }
    storeGLAttribs();
    const bool drawn = preDraw();
    if (drawn) {
        privateDraw();
        postDraw();
        ++mFrameCount;
        // Reset only after a successful draw, so a request survives a failed preDraw().
        mRedrawRequested = false;
        mFrameConsumed = !mOnlyIfConsumed;
    }
    restoreGLAttribs();
    return drawn;
}

void kxEngineInterface::installController(kxGenericControllerInterface* controller) {
    if (controller == nullptr || hasController(controller)) {
        return;
    }
    const auto after =
        std::upper_bound(mControllers.begin(), mControllers.end(), controller,
                         [](const kxGenericControllerInterface* a, const kxGenericControllerInterface* b) {
                             return a->getControllerValue() < b->getControllerValue();
                         });
    mControllers.insert(after, controller);
}

bool kxEngineInterface::removeController(kxGenericControllerInterface* controller) {
    const auto at = std::find(mControllers.begin(), mControllers.end(), controller);
    if (at == mControllers.end()) {
        return false;
    }
    // Erases only the pointer; the controller itself is not deleted.
    mControllers.erase(at);
    return true;
}

bool kxEngineInterface::hasController(const kxGenericControllerInterface* controller) const {
    return std::find(mControllers.begin(), mControllers.end(), controller) != mControllers.end();
}

void kxEngineInterface::addVisibleSetProducer(kxVisibleSetProducer* producer) {
    if (producer != nullptr &&
        std::find(mProducers.begin(), mProducers.end(), producer) == mProducers.end()) {
        mProducers.push_back(producer);
    }
}

void kxEngineInterface::clearVisibleSetProducers(bool clearSets) {
    if (clearSets) {
        for (kxVisibleSetProducer* producer : mProducers) {
            producer->editVisibleSet().clear();
        }
    }
    mProducers.clear();
}

}  // namespace kx
