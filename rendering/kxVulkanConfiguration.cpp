/*
 * Opens the Vulkan loader at run time and writes what it finds into a variant map: loader version,
 * instance extensions, then one entry per physical device. Control runs straight down
 * GetVulkanConfiguration, and each stage needs function pointers fetched by the one before, so the
 * dispatch table is filled twice, before and after the instance exists. The two-call enumeration
 * and the append-to-list step are shared helpers. Drivers are pinned between creating the instance
 * and destroying it, while they are still mapped.
 */
#include "rendering/kxVulkanConfiguration.h"

#define VULKAN_HPP_NO_EXCEPTIONS
// Has to be defined before vulkan.hpp is included, since it makes vk::DynamicLoader available.
#define VULKAN_HPP_ENABLE_DYNAMIC_LOADER_TOOL 1
#include <dlfcn.h>
#include <link.h>

#include <vector>
#include <vulkan/vulkan.hpp>

namespace kx {

namespace {

// Indexing creates a missing entry, and a value of another kind is replaced by an empty list. An
// existing list is kept, so repeated calls with one key append to it.
kxVariant::kxVariantListImpl& listAt(kxVariant::kxVariantMapImpl& report, const std::string& key) {
    kxVariant& value = report[key];
    if (!value.isList()) {
        value = kxVariant(kxVariant::kxVariantListImpl());
    }
    return *value.editList();
}

// The usual two calls, repeated from the start while the loader answers VK_INCOMPLETE.
template <class T, class Enumerate>
std::vector<T> enumerate(Enumerate call) {
    std::vector<T> items;
    // The limit keeps a loader that goes on answering VK_INCOMPLETE from looping forever; after 64
    // rounds the result is empty, as it is after an error.
    for (int attempt = 0; attempt < 64; ++attempt) {
        uint32_t count = 0;
        VkResult result = call(&count, nullptr);
        if (result == VK_INCOMPLETE) {
            continue;
        }
        if (result != VK_SUCCESS) {
            return {};
        }
        items.assign(count, T{});
        if (count == 0) {
            return items;
        }
        result = call(&count, items.data());
        if (result == VK_INCOMPLETE) {
            continue;
        }
        if (result != VK_SUCCESS) {
            return {};
        }
        // The second call stores how many items it really wrote. If 12 were announced and 11
        // written, the value-initialised twelfth is cut off here.
        items.resize(count);
        return items;
    }
    return {};
}

// Mesa's Vulkan drivers ("libvulkan_<driver>.so") that the loader opened for an instance stay mapped
// to the end of the process: their one-time blocks (the software driver's from its first instance)
// are never freed, and the loader's unload at the end of the report would leave them unreachable, a
// leak for the leak check at exit that no module can be named for.
void pinVulkanDrivers() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            const size_t slash = name.rfind('/');
            // Compares the ten characters after the last slash. For "/usr/lib/libvulkan_x.so" the
            // slash is at 8 and the comparison starts at 9. The loader "libvulkan.so" has a dot
            // where the underscore would be, so it is not pinned.
            if (name.compare(slash == std::string::npos ? 0 : slash + 1, 10, "libvulkan_") == 0)
                dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            // Zero lets dl_iterate_phdr go on to the next module; another value would end the
            // walk.
            return 0;
        },
        nullptr);
}

}  // namespace

// Major sits above bit 22, minor in the ten bits from 12, patch in the low twelve: 4206842 is (1
// << 22) + (3 << 12) + 250 and gives "1.3.250".
std::string kxVulkanConfiguration::VersionText(uint32_t version) {
    return std::to_string(version >> 22) + "." + std::to_string((version >> 12) & 0x3FF) + "." +
           std::to_string(version & 0xFFF);
}

// The names are in the order of the VkPhysicalDeviceType values 0 to 4, so the number is the
// index; 5 and above give "invalid".
std::string kxVulkanConfiguration::DeviceTypeName(uint32_t type) {
    static const char* const names[] = {"Other", "IntegratedGpu", "DiscreteGpu", "VirtualGpu", "Cpu"};
    return type < 5 ? names[type] : "invalid";
}

std::string kxVulkanConfiguration::VendorName(uint32_t vendorId) {
    // The low 16 bits alone choose the name, but the default case prints the whole id as a signed
    // number: 0xFFFFFFFF gives "unknown -1".
    switch (vendorId & 0xFFFF) {
        case 0x1002:
            return "AMD";
        case 0x1010:
            return "ImgTec";
        case 0x10DE:
            return "NVIDIA";
        case 0x13B5:
            return "ARM";
        case 0x5143:
            return "Qualcomm";
        case 0x8086:
            return "INTEL";
        default:
            return "unknown " + std::to_string(int32_t(vendorId));
    }
}

void kxVulkanConfiguration::GetVulkanConfiguration(kxVariant::kxVariantMapImpl& report) {
    // Written first, so that the early returns below, or a failing version query, leave a readable
    // value.
    report["version"] = kxVariant(std::string("n/a"));
    vk::DynamicLoader loader("libvulkan.so");  // closed when the call ends
    if (!loader.success()) {
        return;
    }
    PFN_vkGetInstanceProcAddr getInstanceProcAddr =
        loader.getProcAddress<PFN_vkGetInstanceProcAddr>("vkGetInstanceProcAddr");
    if (getInstanceProcAddr == nullptr) {
        return;
    }
    vk::DispatchLoaderDynamic dispatch;
    // Without an instance this fetches just the global functions; the device queries need the
    // second init further down.
    dispatch.init(getInstanceProcAddr);
    // A Vulkan 1.0 loader does not have this function, and the report then ends with "n/a" and no
    // lists.
    if (dispatch.vkEnumerateInstanceVersion == nullptr) {
        return;
    }
    uint32_t version = 0;
    if (dispatch.vkEnumerateInstanceVersion(&version) == VK_SUCCESS) {
        report["version"] = kxVariant(VersionText(version));
    }
    if (dispatch.vkEnumerateInstanceExtensionProperties == nullptr) {
        return;
    }
    const std::vector<VkExtensionProperties> extensions =
        enumerate<VkExtensionProperties>([&](uint32_t* count, VkExtensionProperties* items) {
            return dispatch.vkEnumerateInstanceExtensionProperties(nullptr, count, items);
        });
    // The key is created even when no extension was found, whereas "devices" first appears with
    // the first device.
    kxVariant::kxVariantListImpl& names = listAt(report, "extensions");
    for (const VkExtensionProperties& extension : extensions) {
        names.push_back(kxVariant(std::string(extension.extensionName)));
    }
    if (dispatch.vkCreateInstance == nullptr) {
        return;
    }
    VkApplicationInfo application{};
    application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    application.pApplicationName = "KxCore";
    application.applicationVersion = 1;
    application.pEngineName = "KxEngine";
    application.engineVersion = 1;
    application.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo create{};
    create.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    create.pApplicationInfo = &application;
    VkInstance instance = VK_NULL_HANDLE;
    if (dispatch.vkCreateInstance(&create, nullptr, &instance) != VK_SUCCESS) {
        return;
    }
    // vkCreateInstance is what makes the loader open the drivers, and RTLD_NOLOAD finds nothing
    // that is not mapped yet, so this cannot move up.
    pinVulkanDrivers();
    dispatch.init(vk::Instance(instance));
    if (dispatch.vkEnumeratePhysicalDevices != nullptr && dispatch.vkGetPhysicalDeviceProperties != nullptr) {
        const std::vector<VkPhysicalDevice> devices =
            enumerate<VkPhysicalDevice>([&](uint32_t* count, VkPhysicalDevice* items) {
                return dispatch.vkEnumeratePhysicalDevices(instance, count, items);
            });
        for (VkPhysicalDevice device : devices) {
            VkPhysicalDeviceProperties properties{};
            dispatch.vkGetPhysicalDeviceProperties(device, &properties);
            kxVariant::kxVariantMapImpl entry;
            entry["api"] = kxVariant(VersionText(properties.apiVersion));
            entry["driver"] = kxVariant(VersionText(properties.driverVersion));
            entry["name"] = kxVariant(std::string(properties.deviceName));
            entry["type"] = kxVariant(DeviceTypeName(uint32_t(properties.deviceType)));
            entry["vendor"] = kxVariant(VendorName(properties.vendorID));
            listAt(report, "devices").push_back(kxVariant(entry));
        }
    }
    // The instance has to go before the loader object leaves scope and closes the library whose
    // code destroys it.
    if (dispatch.vkDestroyInstance != nullptr) {
        dispatch.vkDestroyInstance(instance, nullptr);
    }
}

}  // namespace kx
