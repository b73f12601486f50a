/*
 * Keeps the process-wide pointer to the hardware renderer and prepares buffer data on the CPU
 * side. Buffers can be filled from their resource files, duplicated, or have a transformation
 * written into their vertices. The last two need CPU data that is already loaded.
 */
#include "kxSceneGraph/kxRendererInterface.h"

#include "kxSceneGraph/kxBaseStream.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSystem/kxIoDeviceFileStream.h"

namespace kx {

namespace {

kxHardwareRendererInterface* sHardwareRenderer = nullptr;  // registered renderer, not owned

// Data already in memory counts as success without touching the file. Otherwise the file's object
// must have the same buffer type, and its data is handed over through takeCPUData.
template <class Buffer>
bool loadFromResource(Buffer* buffer) {
    if (buffer == nullptr) {
        return false;
    }
    if (buffer->isCPUDataLoaded()) {
        return true;
    }
    if (buffer->getResourceFilePath().empty()) {
        return false;
    }
    kxIoDeviceFileStream file(buffer->getResourceFilePath(), kxIoDevice::Read, false);
    if (!file.isOpen()) {
        return false;
    }
    kxBaseStream stream(file);
    // Holds the loaded object until return, so it is released on failure as well, including when
    // its type does not match.
    kxPointer<kxRttiInterface> loaded(stream.LoadObject());
    Buffer* source = DynamicCast<Buffer>(loaded.get());
    return source != nullptr && buffer->takeCPUData(*source);
}

}  // namespace

kxHardwareRendererInterface::kxHardwareRendererInterface(kxStatisticsCollector* collector)
    : mStatCollector(collector) {}

kxHardwareRendererInterface::~kxHardwareRendererInterface() {
    // Unregisters only itself; a renderer registered in its place stays registered.
    if (sHardwareRenderer == this) {
        sHardwareRenderer = nullptr;
    }
}

void kxHardwareRendererInterface::finalizeHardwareRenderer() {}

void kxRendererInterface::SetHardwareRenderer(kxHardwareRendererInterface* renderer) {
    sHardwareRenderer = renderer;
}

kxHardwareRendererInterface* kxRendererInterface::GetHardwareRenderer() { return sHardwareRenderer; }

// False means that no renderer is registered; true says only that the initialisation call was
// made.
bool kxRendererInterface::InitializeRenderer() {
    if (sHardwareRenderer == nullptr) {
        return false;
    }
    sHardwareRenderer->initializeHardwareRenderer();
    return true;
}

bool kxRendererInterface::LoadCPUData(kxVertexBuffer* buffer) { return loadFromResource(buffer); }

bool kxRendererInterface::LoadCPUData(kxIndexBuffer* buffer) { return loadFromResource(buffer); }

kxVertexBuffer* CloneVertexBuffer(const kxVertexBuffer* source) {
    if (source == nullptr || !source->isCPUDataLoaded()) {
        return nullptr;
    }
    return source->duplicate();
}

// Changes the buffer in place, so a second call applies the transformation again. Positions and
// normals are each handled only if they have exactly three channels.
void BakeFromTransformation(kxVertexBuffer* buffer, const kxGenericTransformation<float>& transformation) {
    if (buffer == nullptr || !buffer->isCPUDataLoaded() || transformation.IsIdentity()) {
        return;
    }
    const kxAttributes& attributes = buffer->GetAttributes();
    const bool positions = attributes.GetPositionChannels() == 3;
    const bool normals = attributes.GetNormalChannels() == 3;
    for (int i = 0; i < buffer->GetVertexQuantity(); ++i) {
        if (positions) {
            buffer->Position3(i) = transformation.ApplyForward(buffer->Position3(i), true);
        }
        if (normals) {
            buffer->Normal3(i) = transformation.ApplyNormal(buffer->Normal3(i));
        }
    }
}

}  // namespace kx
