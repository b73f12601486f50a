#pragma once
// What the engine calls on a controller: once per engine update updateController (with the
// engine's rendering context), beforeDraw when the update draws a frame, clearController when the
// engine drops its content, and the pipeline and enabling hooks. Every slot but updateController
// and clearController has an empty default.
//
// The controller value orders an engine's controllers: lower values are called first, equal ones in
// installation order.

#include <climits>

namespace kx {

class kxGenericControllerInterface {
public:
    static constexpr int kDefaultControllerValue = INT_MAX;

    virtual ~kxGenericControllerInterface() = default;
    virtual void updateController(void* renderingContext) = 0;
    virtual void beforeDraw(void* /*renderingContext*/) {}
    virtual void clearController() = 0;
    virtual void newPipeline(void* /*pipeline*/) {}
    virtual void setVisibleProducter(void* /*producer*/) {}
    virtual void setControllerEnabled(bool /*enabled*/) {}

    int getControllerValue() const { return controllerValue; }
    // Set it before the controller is installed: the engine sorts at installation.
    void setControllerValue(int value) { controllerValue = value; }

protected:
    int controllerValue = kDefaultControllerValue;
};

}  // namespace kx
