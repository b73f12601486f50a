#include "kxSceneGraph/kxRendererInterface.h"

namespace kx {

namespace {
kxHardwareRendererInterface* sHardwareRenderer = nullptr;  // registered renderer, not owned
}  // namespace

kxHardwareRendererInterface::kxHardwareRendererInterface(kxStatisticsCollector* collector)
    : mStatCollector(collector) {}

kxHardwareRendererInterface::~kxHardwareRendererInterface() {
    if (sHardwareRenderer == this) {
        sHardwareRenderer = nullptr;
    }
}

void kxHardwareRendererInterface::finalizeHardwareRenderer() {}

void kxRendererInterface::SetHardwareRenderer(kxHardwareRendererInterface* renderer) {
    sHardwareRenderer = renderer;
}

kxHardwareRendererInterface* kxRendererInterface::GetHardwareRenderer() { return sHardwareRenderer; }

bool kxRendererInterface::InitializeRenderer() {
    if (sHardwareRenderer == nullptr) {
        return false;
    }
    sHardwareRenderer->initializeHardwareRenderer();
    return true;
}

}  // namespace kx
