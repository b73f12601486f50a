#pragma once
// What the engine calls on a controller: once per frame updateController (with the engine's
// rendering context), beforeDraw, clearController when the engine drops its content, and the
// pipeline and enabling hooks. Every slot but updateController and clearController has an empty
// default.

namespace kx {

class kxGenericControllerInterface {
public:
    virtual ~kxGenericControllerInterface() = default;
    virtual void updateController(void* renderingContext) = 0;
    virtual void beforeDraw(void* /*renderingContext*/) {}
    virtual void clearController() = 0;
    virtual void newPipeline(void* /*pipeline*/) {}
    virtual void setVisibleProducter(void* /*producer*/) {}
    virtual void setControllerEnabled(bool /*enabled*/) {}
};

}  // namespace kx
