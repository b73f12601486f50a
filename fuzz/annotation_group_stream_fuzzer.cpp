// Drives zq::GeometryDriverHelper::loadData over arbitrary bytes with the annotation classes
// registered: the annotation group stream of a build (compressed form "ZQSZ", or a plain scene object
// file "ZQSO") holding a node with annotation views, annotations, SVG content and captures whose
// references are linked after the load. The first input byte chooses a device that knows its size or
// one that does not, and strict or lenient loading.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxAnnotation/kxCadAnnotationMetadata.h"
#include "kxSceneGraph/kxNode.h"
#include "skimwaveCore/GeometryDriverHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::RegisterAnnotationFactories();
    if (size < 1) return 0;
    std::vector<char> bytes(data + 1, data + size);
    std::unique_ptr<kx::kxIoDevice> device;
    if (data[0] & 1) {
        device.reset(new kx::kxIoDeviceByteContainer<std::vector<char>>(bytes, false, kx::kxIoDevice::Read));
    } else {
        device.reset(new kx::kxIoDeviceByteContainerReadOnly(bytes.data(), bytes.size()));
    }
    kx::kxPointer<kx::kxNode> node;
    std::string error;
    if (zq::GeometryDriverHelper::loadData(*device, node, nullptr, (data[0] & 2) != 0, &error) && node) {
        // Walk what a renderer would read.
        if (const auto* captures = node->getMetadata<kx::kxCadCaptureMetaData>()) {
            for (const auto& capture : captures->getCaptures()) {
                for (const auto& visibility : capture->visibilities) {
                    (void)visibility.view->getAnnotations().size();
                    for (const auto& annotation : visibility.annotations) (void)annotation->GetName();
                }
            }
        }
    }
    return 0;
}
