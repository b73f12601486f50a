// Drives kx::kxBaseStream::LoadObject (scene object files: nodes, geometries, meshes, buffers,
// metadata and shared arrays through their registered factories) over arbitrary bytes: up to eight
// objects, then linkLoadedObjects. The first input byte chooses a device that knows its size or one
// that does not.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSceneGraph/kxBaseStream.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxSceneContent.h"
#include "kxSceneGraph/kxTSharedArray.h"

namespace {
template <class T>
void registerArray() {
    kx::kxRttiInterface::RegisterFactoryFunction(std::string(kx::kxTSharedArray<T>::TYPE.GetName()),
                                                 &kx::kxTSharedArray<T>::Factory);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = [] {
        kx::RegisterSceneContentFactories();
        kx::kxTSharedArray<Wm4::Vector3<float>>::RegisterFactory();
        kx::kxTSharedArray<Wm4::Vector3<double>>::RegisterFactory();
        // The other element kinds, as a reader of shared arrays would register them.
        registerArray<float>();
        registerArray<int>();
        registerArray<Wm4::Plane3<double>>();
        registerArray<Wm4::Quaternion<float>>();
        registerArray<Wm4::ColorRGBA>();
        return true;
    }();
    (void)registered;
    if (size < 1) return 0;
    std::vector<char> bytes(data + 1, data + size);
    std::unique_ptr<kx::kxIoDevice> device;
    if (data[0] & 1) {
        device.reset(new kx::kxIoDeviceByteContainer<std::vector<char>>(bytes, false, kx::kxIoDevice::Read));
    } else {
        device.reset(new kx::kxIoDeviceByteContainerReadOnly(bytes.data(), bytes.size()));
    }
    kx::kxBaseStream stream(*device);
    std::vector<kx::kxPointer<kx::kxRttiInterface>> objects;
    for (int i = 0; i < 8 && stream.good(); ++i) {
        kx::kxPointer<kx::kxRttiInterface> object = stream.LoadObject();
        if (!object) break;
        objects.push_back(object);
    }
    (void)stream.linkLoadedObjects();
    return 0;
}
