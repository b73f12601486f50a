/*
 * Checks the configuration against the installed OpenCL loader, its variant form against the
 * configuration, the error texts against a table, and the counted start and stop against the
 * library version list. The first test needs at least one platform and a CPU device on the
 * machine; the variant test compares whatever was found.
 */
#include <CL/cl.h>
#include <gtest/gtest.h>

#include "kxOpenCL/kxOpenCL.h"
#include "kxSystem/kxLibInit.h"

namespace {

using kx::opencl::kxCLConfiguration;
using Map = kx::kxVariant::kxVariantMapImpl;

// The loader read directly: platform names in its order.
std::vector<std::string> loaderPlatformNames() {
    cl_uint count = 0;
    if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS) return {};
    // Not capped, unlike the configuration's list, so the size comparison in the first test
    // presumes no more than 64 platforms.
    std::vector<cl_platform_id> ids(count);
    clGetPlatformIDs(count, ids.data(), nullptr);
    std::vector<std::string> names;
    for (cl_platform_id id : ids) {
        char name[512] = {};
        // One byte less than the buffer is offered, so the last byte stays zero and the name is
        // always terminated.
        clGetPlatformInfo(id, CL_PLATFORM_NAME, sizeof(name) - 1, name, nullptr);
        names.emplace_back(name);
    }
    return names;
}

TEST(kxOpenCL, ConfigurationListsTheLoadersPlatformsAndTheCpuDevice) {
    const kxCLConfiguration configuration;
    const std::vector<std::string> expected = loaderPlatformNames();
    ASSERT_FALSE(expected.empty()) << "the tests need the pocl ICD (scripts/packages/kxOpenCL.txt)";
    EXPECT_TRUE(configuration.getError().empty()) << configuration.getError();
    // An assertion that stops the test, because the loop below indexes both lists with the same i.
    ASSERT_EQ(configuration.getPlatforms().size(), expected.size());
    bool cpuSeen = false;
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& platform = configuration.getPlatforms()[i];
        EXPECT_EQ(platform.name, expected[i]);
        // rfind with position 0 can only match at the start, so this accepts any profile beginning
        // with FULL_PROFILE, while the embedded one must match exactly.
        EXPECT_EQ(platform.profile.rfind("FULL_PROFILE", 0) == 0 || platform.profile == "EMBEDDED_PROFILE",
                  true)
            << platform.profile;
        for (const auto& device : platform.devices) {
            EXPECT_FALSE(device.name.empty());
            EXPECT_GT(device.computeUnits, 0u);
            EXPECT_GT(device.globalMemoryBytes, 0u);
            // A search rather than equality, since a device may report joined types such as
            // "DEFAULT|CPU".
            if (device.type.find("CPU") != std::string::npos) cpuSeen = true;
        }
    }
    EXPECT_TRUE(cpuSeen);
}

TEST(kxOpenCL, VariantMirrorsTheConfiguration) {
    const kxCLConfiguration configuration;
    const kx::kxVariant variant = configuration.toVariant();
    // Stops the test before the map pointer is dereferenced on the next line.
    ASSERT_TRUE(variant.isMap());
    const Map& report = *variant.toMap();
    ASSERT_TRUE(report.count("platforms"));
    // The key must be present exactly when the configuration holds an error text.
    EXPECT_EQ(report.count("error"), configuration.getError().empty() ? 0u : 1u);
    const auto& platforms = *report.at("platforms").toList();
    ASSERT_EQ(platforms.size(), configuration.getPlatforms().size());
    for (size_t i = 0; i < platforms.size(); ++i) {
        const Map& p = *platforms[i].toMap();
        const auto& expected = configuration.getPlatforms()[i];
        // at throws on a missing key, so a renamed key fails the test instead of comparing an
        // empty value.
        EXPECT_EQ(p.at("name").toString(), expected.name);
        EXPECT_EQ(p.at("vendor").toString(), expected.vendor);
        const auto& devices = *p.at("devices").toList();
        ASSERT_EQ(devices.size(), expected.devices.size());
        for (size_t d = 0; d < devices.size(); ++d) {
            const Map& device = *devices[d].toMap();
            EXPECT_EQ(device.at("name").toString(), expected.devices[d].name);
            EXPECT_EQ(device.at("type").toString(), expected.devices[d].type);
            // The variant hands the number back as its integer type; the cast lets it compare with
            // the unsigned field without a sign mismatch.
            EXPECT_EQ(static_cast<uint64_t>(device.at("compute_units").toInteger()),
                      expected.devices[d].computeUnits);
        }
    }
}

// The last two cases cover the code written as a literal in errorToString and the fallback for a
// number it has no name for.
TEST(kxOpenCL, ErrorTexts) {
    const struct {
        int32_t code;
        const char* text;
    } kCases[] = {{CL_SUCCESS, "CL_SUCCESS"},
                  {CL_DEVICE_NOT_FOUND, "CL_DEVICE_NOT_FOUND"},
                  {CL_INVALID_PLATFORM, "CL_INVALID_PLATFORM"},
                  {-1001, "CL_PLATFORM_NOT_FOUND_KHR"},
                  {-9999, "CL error -9999"}};
    for (const auto& c : kCases) EXPECT_EQ(kxCLConfiguration::errorToString(c.code), c.text);
}

// Expects the count to be zero on entry; the other tests here never start the library. Two starts
// and one stop leave one user, so the entry remains; the second stop removes it.
TEST(kxOpenCL, StartAndStopAreCounted) {
    kx::opencl::initializeOpenCLLibrary();
    kx::opencl::initializeOpenCLLibrary();
    kx::opencl::finalizeOpenCLLibrary();
    EXPECT_EQ(kx::impl::GetThirdPartyLibVersionInfos().count("OpenCL ICD loader"), 1u);
    kx::opencl::finalizeOpenCLLibrary();
    EXPECT_EQ(kx::impl::GetThirdPartyLibVersionInfos().count("OpenCL ICD loader"), 0u);
    kx::opencl::finalizeOpenCLLibrary();  // unbalanced: ignored
}

}  // namespace
