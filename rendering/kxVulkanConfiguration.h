#pragma once
// Vulkan capabilities of the machine as a variant map: "version" (loader version text or "n/a"),
// "extensions" (instance extension names) and "devices" (one map per physical device: "api",
// "driver", "name", "type", "vendor"). The loader is opened by the name "libvulkan.so" for the
// duration of one call (Mesa's drivers that it opens for the instance stay mapped); every missing
// piece ends the report quietly. Any thread.

#include <cstdint>
#include <string>

#include "kxSystem/kxVariant.h"

namespace kx {

class kxVulkanConfiguration {
public:
    // "version" overwritten; lists under "extensions" and "devices" appended to.
    static void GetVulkanConfiguration(kxVariant::kxVariantMapImpl& report);
    // major.minor.patch of a Vulkan version number.
    static std::string VersionText(uint32_t version);
    static std::string DeviceTypeName(uint32_t type);
    static std::string VendorName(uint32_t vendorId);
};

}  // namespace kx
