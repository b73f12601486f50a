#pragma once
// OpenCL over the ICD loader: counted library start and stop, and the description of the platforms
// and devices the loader offers, for capability reports.

#include <cstdint>
#include <string>
#include <vector>

#include "kxSystem/kxVariant.h"

namespace kx {
namespace opencl {

void initializeOpenCLLibrary();
void finalizeOpenCLLibrary();

struct kxCLDeviceInfo {
    std::string name;
    std::string vendor;
    std::string version;        // CL_DEVICE_VERSION
    std::string driverVersion;  // CL_DRIVER_VERSION
    std::string type;           // "CPU", "GPU", "ACCELERATOR", "CUSTOM" or "DEFAULT", joined by "|"
    uint64_t computeUnits = 0;
    uint64_t globalMemoryBytes = 0;
};

struct kxCLPlatformInfo {
    std::string name;
    std::string vendor;
    std::string version;
    std::string profile;
    std::string error;  // why the devices could not be listed; empty when they could
    std::vector<kxCLDeviceInfo> devices;
};

// Queried at construction: every platform of the loader with its devices (at most 64 of each).
// No loader, no platform or a failing query leave an error text instead of throwing.
class kxCLConfiguration {
public:
    kxCLConfiguration();

    const std::vector<kxCLPlatformInfo>& getPlatforms() const { return mPlatforms; }
    const std::string& getError() const { return mError; }

    // {"platforms": [{"name", "vendor", "version", "profile", "devices": [{"name", "vendor", "version",
    // "driver", "type", "compute_units", "global_memory"}], "error" when set}], "error" when set}.
    kxVariant toVariant() const;

    // "CL_DEVICE_NOT_FOUND", ...; "CL error <code>" for codes without a name.
    static std::string errorToString(int32_t code);

private:
    std::vector<kxCLPlatformInfo> mPlatforms;
    std::string mError;  // why the platforms could not be listed; empty when they could
};

}  // namespace opencl
}  // namespace kx
