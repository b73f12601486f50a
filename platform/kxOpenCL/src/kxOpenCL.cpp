/*
 * Takes a snapshot of the OpenCL platforms and devices and turns it into text and numbers for
 * reports. The kxCLConfiguration constructor runs the queries through the file-local helpers and
 * keeps plain copies, so toVariant only reads stored fields and makes no OpenCL call. Failures
 * become text through errorToString, per platform or for the whole report. The start and stop
 * functions only keep a counted entry in the third-party version list; the constructor does not
 * depend on them.
 */
#include "kxOpenCL/kxOpenCL.h"

// Must stand before cl.h, which reads it to choose the API level it declares; 120 means OpenCL
// 1.2.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <algorithm>
#include <vector>

#include "kxSystem/kxLibInit.h"

namespace kx {
namespace opencl {

namespace {

// Caps the platforms and, separately, the devices of each platform: 100 devices reported give 64
// listed. Typed cl_uint so that std::min with the cl_uint counts deduces a single type.
constexpr cl_uint kMaxEntries = 64;

impl::LibInitCounter sOpenCLInitCounter("opencl", true);

// Asks twice, first for the size and then for the bytes. Query is a template parameter because
// clGetPlatformInfo and clGetDeviceInfo differ only in their handle and parameter types. A failure
// of either call gives an empty text, so a missing name does not stop the listing.
template <class Query, class Handle>
std::string infoText(Query query, Handle handle, cl_uint param) {
    size_t size = 0;
    if (query(handle, param, 0, nullptr, &size) != CL_SUCCESS || size == 0) return std::string();
    std::string text(size, '\0');
    // The size counts the terminating null, so "CPU" arrives as 4 bytes; the loop below strips it,
    // leaving 3 and keeping comparisons with ordinary strings true.
    if (query(handle, param, size, &text[0], nullptr) != CL_SUCCESS) return std::string();
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

// T must be the exact type OpenCL defines for param, such as cl_uint for the compute units and
// cl_ulong for the memory size: a smaller one makes the query fail. A failed query yields zero.
template <class T>
T deviceValue(cl_device_id device, cl_device_info param) {
    T value{};
    if (clGetDeviceInfo(device, param, sizeof(value), &value, nullptr) != CL_SUCCESS) return T{};
    return value;
}

// The type is a bit field, so several names can apply: DEFAULT (1) and CPU (2) together are 3 and
// give "DEFAULT|CPU", in table order. Bits outside the table are dropped, and 0 gives an empty
// text.
std::string deviceTypeText(cl_device_type type) {
    static const struct {
        cl_device_type bit;
        const char* name;
    } kTypes[] = {{CL_DEVICE_TYPE_DEFAULT, "DEFAULT"},
                  {CL_DEVICE_TYPE_CPU, "CPU"},
                  {CL_DEVICE_TYPE_GPU, "GPU"},
                  {CL_DEVICE_TYPE_ACCELERATOR, "ACCELERATOR"},
                  {CL_DEVICE_TYPE_CUSTOM, "CUSTOM"}};
    std::string text;
    for (const auto& entry : kTypes) {
        if ((type & entry.bit) == 0) continue;
        if (!text.empty()) text += "|";
        text += entry.name;
    }
    return text;
}

}  // namespace

void initializeOpenCLLibrary() {
    // Nested starts return here, so the entry is registered once however many users there are.
    if (!sOpenCLInitCounter.incrementInitCounter()) return;
    impl::RegisterThirdPartyLibVersionInfo("OpenCL ICD loader", "1.2");
}

void finalizeOpenCLLibrary() {
    if (!sOpenCLInitCounter.decrementInitCounter()) return;
    // The name must equal the one given at registration, since it is the key of the entry.
    impl::UnRegisterThirdPartyLibVersionInfo("OpenCL ICD loader");
}

kxCLConfiguration::kxCLConfiguration() {
    cl_uint platformCount = 0;
    cl_int status = clGetPlatformIDs(0, nullptr, &platformCount);
    if (status != CL_SUCCESS) {
        mError = "clGetPlatformIDs : " + errorToString(status);
        return;
    }
    // The count was asked for first to size this list; the cap also bounds what the second call
    // may write.
    std::vector<cl_platform_id> platforms(std::min(platformCount, kMaxEntries));
    // A second call with room for zero entries would be refused as an invalid value.
    if (platforms.empty()) return;
    status = clGetPlatformIDs(static_cast<cl_uint>(platforms.size()), platforms.data(), nullptr);
    if (status != CL_SUCCESS) {
        mError = "clGetPlatformIDs : " + errorToString(status);
        return;
    }
    for (cl_platform_id platform : platforms) {
        kxCLPlatformInfo info;
        info.name = infoText(clGetPlatformInfo, platform, CL_PLATFORM_NAME);
        info.vendor = infoText(clGetPlatformInfo, platform, CL_PLATFORM_VENDOR);
        info.version = infoText(clGetPlatformInfo, platform, CL_PLATFORM_VERSION);
        info.profile = infoText(clGetPlatformInfo, platform, CL_PLATFORM_PROFILE);
        cl_uint deviceCount = 0;
        // A platform without devices answers CL_DEVICE_NOT_FOUND here, which ends up in its error
        // text.
        status = clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &deviceCount);
        std::vector<cl_device_id> devices(status == CL_SUCCESS ? std::min(deviceCount, kMaxEntries) : 0);
        if (status == CL_SUCCESS && !devices.empty()) {
            status = clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, static_cast<cl_uint>(devices.size()),
                                    devices.data(), nullptr);
        }
        // Covers both calls: status still holds the first failure when the second call was
        // skipped.
        if (status != CL_SUCCESS) {
            info.error = "clGetDeviceIDs : " + errorToString(status);
            // After a failed second call the handles were not filled in and must not be queried.
            devices.clear();
        }
        for (cl_device_id device : devices) {
            kxCLDeviceInfo d;
            d.name = infoText(clGetDeviceInfo, device, CL_DEVICE_NAME);
            d.vendor = infoText(clGetDeviceInfo, device, CL_DEVICE_VENDOR);
            d.version = infoText(clGetDeviceInfo, device, CL_DEVICE_VERSION);
            d.driverVersion = infoText(clGetDeviceInfo, device, CL_DRIVER_VERSION);
            d.type = deviceTypeText(deviceValue<cl_device_type>(device, CL_DEVICE_TYPE));
            d.computeUnits = deviceValue<cl_uint>(device, CL_DEVICE_MAX_COMPUTE_UNITS);
            d.globalMemoryBytes = deviceValue<cl_ulong>(device, CL_DEVICE_GLOBAL_MEM_SIZE);
            info.devices.push_back(std::move(d));
        }
        // Added even when its devices could not be listed, so the report still names the platform
        // and its error.
        mPlatforms.push_back(std::move(info));
    }
}

kxVariant kxCLConfiguration::toVariant() const {
    kxVariant::kxVariantMapImpl report;
    kxVariant::kxVariantListImpl platforms;
    for (const kxCLPlatformInfo& platform : mPlatforms) {
        kxVariant::kxVariantMapImpl p;
        p["name"] = kxVariant(platform.name);
        p["vendor"] = kxVariant(platform.vendor);
        p["version"] = kxVariant(platform.version);
        p["profile"] = kxVariant(platform.profile);
        kxVariant::kxVariantListImpl devices;
        for (const kxCLDeviceInfo& device : platform.devices) {
            kxVariant::kxVariantMapImpl d;
            d["name"] = kxVariant(device.name);
            d["vendor"] = kxVariant(device.vendor);
            d["version"] = kxVariant(device.version);
            d["driver"] = kxVariant(device.driverVersion);
            d["type"] = kxVariant(device.type);
            d["compute_units"] = kxVariant(device.computeUnits);
            d["global_memory"] = kxVariant(device.globalMemoryBytes);
            devices.push_back(kxVariant(d));
        }
        p["devices"] = kxVariant(devices);
        // The key is left out when there is no error, so readers test for its presence; the same
        // holds for the report's own "error" below.
        if (!platform.error.empty()) p["error"] = kxVariant(platform.error);
        platforms.push_back(kxVariant(p));
    }
    report["platforms"] = kxVariant(platforms);
    if (!mError.empty()) report["error"] = kxVariant(mError);
    return kxVariant(report);
}

std::string kxCLConfiguration::errorToString(int32_t code) {
    switch (code) {
        case CL_SUCCESS:
            return "CL_SUCCESS";
        case CL_DEVICE_NOT_FOUND:
            return "CL_DEVICE_NOT_FOUND";
        case CL_DEVICE_NOT_AVAILABLE:
            return "CL_DEVICE_NOT_AVAILABLE";
        case CL_OUT_OF_RESOURCES:
            return "CL_OUT_OF_RESOURCES";
        case CL_OUT_OF_HOST_MEMORY:
            return "CL_OUT_OF_HOST_MEMORY";
        case CL_INVALID_VALUE:
            return "CL_INVALID_VALUE";
        case CL_INVALID_PLATFORM:
            return "CL_INVALID_PLATFORM";
        case CL_INVALID_DEVICE_TYPE:
            return "CL_INVALID_DEVICE_TYPE";
        // Written as a number because the constant belongs to cl_ext.h, which is not included
        // here.
        case -1001:  // CL_PLATFORM_NOT_FOUND_KHR: the loader found no platform
            return "CL_PLATFORM_NOT_FOUND_KHR";
        default:
            // Keeps the number of codes not listed above: -11 becomes "CL error -11".
            return "CL error " + std::to_string(code);
    }
}

}  // namespace opencl
}  // namespace kx
