// Drives tq::migration::ferrylock::readVisiblersV3 (the uncompressed version-3 visibility layout)
// over arbitrary bytes: counts never allocate ahead of the bytes, and every accepted box list lies
// inside the lists.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/kxIoDeviceByteContainer.h"
#include "migration/from33to40/VisiblersMigration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::kxIoDeviceByteContainerReadOnly source(reinterpret_cast<const char*>(data), size);
    tq::migration::ferrylock::VisiblersContent content;
    std::string error;
    if (!tq::migration::ferrylock::readVisiblersV3(source, content, error)) return 0;
    if (content.perBoxValues.size() != content.orientedBoxes.size()) std::abort();
    for (uint32_t offset : content.perBoxValues) {
        if (offset >= content.values.size() ||
            offset + 1 + uint64_t(content.values[offset]) > content.values.size()) {
            std::abort();
        }
    }
    for (const auto& box : content.orientedBoxes) tq::migration::ferrylock::toAxisAlignedBox(box);
    return 0;
}
