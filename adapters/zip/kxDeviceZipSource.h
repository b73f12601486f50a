#pragma once
// A libzip source over a shared kx::kxIoDevice: how the builder and the reader hand the system's
// devices to libzip.
//
// createDeviceZipSource makes the source; libzip owns it from zip_open_from_source or zip_file_add on
// and releases it (with its share of the device) through the ZIP_SOURCE_FREE command. A closed file
// device is opened for reading when libzip opens the source, and closed again when libzip closes it.
// Messages go to the owner's error list, which must outlive the source. While the cancel interface
// answers true, every command but the release fails. A source is used by the thread that runs the
// libzip call on its archive.

#include <zip.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "base/kxIoDevice.h"

namespace kx {

class kxIoDeviceFileStream;

namespace zip {
namespace impl {

using ErrorList = std::vector<std::string>;

struct DeviceZipSource {
    const kxCancelInterfaceReadOnly* cancel = nullptr;  // may be null, not owned
    ErrorList* errors = nullptr;                        // the owner's list, not owned
    kxIoDeviceRandomAccess* randomAccess = nullptr;     // the device when it has random access
    kxIoDeviceFileStream* file = nullptr;               // the device when it is a file
    int64_t size = -1;                                  // byte count of the data, negative when unknown
    std::shared_ptr<kxIoDevice> device;                 // kept alive until the source is released
};

// A zip_error_t for the length of a scope.
class ScopedZipError {
public:
    ScopedZipError() { zip_error_init(&error); }
    ~ScopedZipError() { zip_error_fini(&error); }
    ScopedZipError(const ScopedZipError&) = delete;
    ScopedZipError& operator=(const ScopedZipError&) = delete;

    zip_error_t error;
};

// zip_error_strerror's text, "???" when libzip has none.
std::string zipErrorText(zip_error_t* error);
// The archive's error text (zip_strerror), "???" when libzip has none.
std::string zipArchiveErrorText(zip_t* archive);

// device: must be present, data way read or read-write. size: bytes of the data, negative to have it
// measured (random-access devices only). Null after recording a message.
zip_source_t* createDeviceZipSource(const std::shared_ptr<kxIoDevice>& device, ErrorList& errors,
                                    const kxCancelInterfaceReadOnly* cancel, int64_t size);

// libzip's source callback over a DeviceZipSource.
zip_int64_t deviceZipSourceCallback(void* userData, void* data, zip_uint64_t length,
                                    zip_source_cmd_t command);

}  // namespace impl
}  // namespace zip
}  // namespace kx
