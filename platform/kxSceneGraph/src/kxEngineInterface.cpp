#include "kxSceneGraph/kxEngineInterface.h"

namespace kx {

kxEngineInterface::kxEngineInterface()
    : mViewportOrigin(0, 0), mViewportSize(800, 600), mContextSize(800, 600) {}

kxEngineInterface::~kxEngineInterface() = default;

kxPipeline* kxEngineInterface::newPipeline() {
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
    onRenderingModeChange();
    return true;
}

void kxEngineInterface::postDraw() {
    if (mScene) {
        mScene->Clean_Flags();
    }
}

bool kxEngineInterface::updateEngine() {
    if (!isReady()) {
        return false;
    }
    storeGLAttribs();
    const bool drawn = preDraw();
    if (drawn) {
        privateDraw();
        postDraw();
        ++mFrameCount;
        mRedrawRequested = false;
    }
    restoreGLAttribs();
    return drawn;
}

}  // namespace kx
