// The Vulkan report against the stand-in loader (found first through LD_LIBRARY_PATH).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "rendering/kxVulkanConfiguration.h"

namespace {
// Holds the stand-in open so that the report's own dlopen finds the same instance and its mode.
struct FakeLoader {
    void* handle = dlopen("libvulkan.so", RTLD_NOW | RTLD_LOCAL);
    ~FakeLoader() {
        if (handle != nullptr) {
            dlclose(handle);
        }
    }
    void setMode(int mode) { reinterpret_cast<void (*)(int)>(dlsym(handle, "fakeVulkanSetMode"))(mode); }
};
}  // namespace

TEST(VulkanReportFake, VersionExtensionsDevicesAndIncomplete) {
    FakeLoader fake;
    ASSERT_NE(fake.handle, nullptr);
    ASSERT_NE(dlsym(fake.handle, "fakeVulkanSetMode"), nullptr) << "the real loader was found first";

    fake.setMode(1);  // no vkEnumerateInstanceVersion: exactly "n/a"
    kx::kxVariant::kxVariantMapImpl report;
    kx::kxVulkanConfiguration::GetVulkanConfiguration(report);
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report["version"].toString(), "n/a");

    fake.setMode(0);  // version and extensions, no device
    report.clear();
    kx::kxVulkanConfiguration::GetVulkanConfiguration(report);
    EXPECT_EQ(report["version"].toString(), "1.3.250");
    ASSERT_EQ(report["extensions"].toList()->size(), 2u);
    EXPECT_EQ(report["extensions"].toList()->at(1).toString(), "VK_EXT_debug_utils");
    EXPECT_EQ(report.count("devices"), 0u);

    fake.setMode(2);  // both enumerations answer VK_INCOMPLETE once, then succeed
    report.clear();
    report["devices"] = kx::kxVariant(std::string("replaced"));
    kx::kxVulkanConfiguration::GetVulkanConfiguration(report);
    ASSERT_EQ(report["extensions"].toList()->size(), 2u);
    EXPECT_EQ(report["extensions"].toList()->at(0).toString(), "VK_KHR_surface");
    ASSERT_TRUE(report["devices"].isList());
    ASSERT_EQ(report["devices"].toList()->size(), 1u);
    const kx::kxVariant::kxVariantMapImpl& device = *report["devices"].toList()->at(0).toMap();
    EXPECT_EQ(device.at("api").toString(), "1.3.0");
    EXPECT_EQ(device.at("driver").toString(), "1.1.0");
    EXPECT_EQ(device.at("type").toString(), "invalid");
    EXPECT_EQ(device.at("vendor").toString(), "unknown 6880");
    EXPECT_EQ(device.at("name").toString(), "Fake device");
    // A second call appends.
    kx::kxVulkanConfiguration::GetVulkanConfiguration(report);
    EXPECT_EQ(report["devices"].toList()->size(), 2u);
    EXPECT_EQ(report["extensions"].toList()->size(), 4u);
}
