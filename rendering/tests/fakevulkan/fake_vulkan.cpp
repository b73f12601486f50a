// A stand-in Vulkan loader for the capability report's tests, built as libvulkan.so in a folder of
// its own. fakeVulkanSetMode chooses what it offers:
//   0  version 1.3.250, two extensions, no device
//   1  no vkEnumerateInstanceVersion (a 1.0 loader)
//   2  one device of type 5 and vendor 0x1AE0; both enumerations answer VK_INCOMPLETE once
#include <vulkan/vulkan.h>

#include <cstring>

namespace {
int sMode = 0;
int sIncompleteLeft = 0;  // VK_INCOMPLETE answers still to give per enumeration
// Counted apart from the devices, so each enumeration gives its own incomplete answer whichever is
// called first.
int sExtensionIncomplete = 0;
// Made-up handles that are passed around and compared but never dereferenced here.
VkInstance sInstance = reinterpret_cast<VkInstance>(0x1000);
VkPhysicalDevice sDevice = reinterpret_cast<VkPhysicalDevice>(0x2000);

// Vulkan packs a version as major << 22 | minor << 12 | patch: 0x400000 is major 1, 0x3000 is
// minor 3 and 0xFA is patch 250.
VKAPI_ATTR VkResult VKAPI_CALL enumerateInstanceVersion(uint32_t* version) {
    *version = 0x004030FA;
    return VK_SUCCESS;
}

// The capacity passed in *count is not read, so an array given here must have room for two
// entries.
VKAPI_ATTR VkResult VKAPI_CALL enumerateInstanceExtensionProperties(const char*, uint32_t* count,
                                                                    VkExtensionProperties* properties) {
    // A count query does not use up the incomplete answer; that waits for the call with an array.
    if (properties == nullptr) {
        *count = 2;
        return VK_SUCCESS;
    }
    if (sExtensionIncomplete > 0) {
        --sExtensionIncomplete;
        *count = 1;
        // This name is absent from the full list, so a caller that keeps the partial answer
        // instead of asking again is noticed.
        std::strcpy(properties[0].extensionName, "VK_KHR_partial");
        return VK_INCOMPLETE;
    }
    *count = 2;
    std::strcpy(properties[0].extensionName, "VK_KHR_surface");
    std::strcpy(properties[1].extensionName, "VK_EXT_debug_utils");
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL createInstance(const VkInstanceCreateInfo*, const VkAllocationCallbacks*,
                                              VkInstance* instance) {
    *instance = sInstance;
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL destroyInstance(VkInstance, const VkAllocationCallbacks*) {}

VKAPI_ATTR VkResult VKAPI_CALL enumeratePhysicalDevices(VkInstance, uint32_t* count,
                                                        VkPhysicalDevice* devices) {
    // In modes 0 and 1 the count is zero and the call still succeeds.
    const uint32_t available = sMode == 2 ? 1 : 0;
    if (devices == nullptr) {
        *count = available;
        return VK_SUCCESS;
    }
    // The incomplete answer carries no device, so a caller that does not ask again ends up with an
    // empty list.
    if (sIncompleteLeft > 0) {
        --sIncompleteLeft;
        *count = 0;
        return VK_INCOMPLETE;
    }
    *count = available;
    for (uint32_t i = 0; i < available; ++i) {
        devices[i] = sDevice;
    }
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL getPhysicalDeviceProperties(VkPhysicalDevice,
                                                       VkPhysicalDeviceProperties* properties) {
    // Packed like the instance version: 1.3.0 here, and 1.1.0 for the driver below.
    properties->apiVersion = 0x00403000;
    properties->driverVersion = 0x00401000;
    // 6880 in decimal, the form in which the report's test expects it.
    properties->vendorID = 0x1AE0;
    // One past the last device type Vulkan defines (4, the CPU), hence the cast; the test expects
    // "invalid" for it.
    properties->deviceType = static_cast<VkPhysicalDeviceType>(5);
    std::strcpy(properties->deviceName, "Fake device");
}

}  // namespace

extern "C" {

// Exported so that a test can find it with dlsym. Each call sets both counters anew, so choosing
// mode 2 again brings the incomplete answers back.
__attribute__((visibility("default"))) void fakeVulkanSetMode(int mode) {
    sMode = mode;
    sIncompleteLeft = mode == 2 ? 1 : 0;
    sExtensionIncomplete = mode == 2 ? 1 : 0;
}

__attribute__((visibility("default"))) PFN_vkVoidFunction VKAPI_CALL
vkGetInstanceProcAddr(VkInstance instance, const char* name) {
    struct Entry {
        const char* name;
        PFN_vkVoidFunction function;
        bool instanceLevel;
    };
    const Entry entries[] = {
        {"vkEnumerateInstanceVersion", reinterpret_cast<PFN_vkVoidFunction>(&enumerateInstanceVersion),
         false},
        {"vkEnumerateInstanceExtensionProperties",
         reinterpret_cast<PFN_vkVoidFunction>(&enumerateInstanceExtensionProperties), false},
        {"vkCreateInstance", reinterpret_cast<PFN_vkVoidFunction>(&createInstance), false},
        {"vkDestroyInstance", reinterpret_cast<PFN_vkVoidFunction>(&destroyInstance), true},
        {"vkEnumeratePhysicalDevices", reinterpret_cast<PFN_vkVoidFunction>(&enumeratePhysicalDevices), true},
        {"vkGetPhysicalDeviceProperties", reinterpret_cast<PFN_vkVoidFunction>(&getPhysicalDeviceProperties),
         true},
    };
    for (const Entry& entry : entries) {
        if (std::strcmp(entry.name, name) != 0) {
            continue;
        }
        if (sMode == 1 && std::strcmp(name, "vkEnumerateInstanceVersion") == 0) {
            return nullptr;
        }
        // Instance functions are given out for the handle from createInstance alone; a null or
        // foreign instance gets null, while the global functions ignore the instance.
        if (entry.instanceLevel && instance != sInstance) {
            return nullptr;
        }
        return entry.function;
    }
    // Names outside the table are answered as unsupported.
    return nullptr;
}

}  // extern "C"
