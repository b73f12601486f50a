// Drives tq::server::structure::ipc::readConversionJob (one job row of a conversion job file, its
// schema check, defaults and settings completion) and readGeometrySettings over arbitrary JSON bytes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "generator/psconverter/records/ConversionJob.h"
#include "gravik/kxJson2Variant.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::kxVariant row;
    std::string error;
    if (!kx::json::Json2Variant::LoadFromString(std::string(reinterpret_cast<const char*>(data), size), row,
                                                error) ||
        !row.isMap()) {
        return 0;
    }
    tq::server::structure::ipc::Job job;
    if (!tq::server::structure::ipc::readConversionJob(*row.toMap(), job, "/jobs")) {
        return 0;
    }
    zq::GeometrySettings record;
    tq::server::structure::ipc::readGeometrySettings(job.geometrySettings, &record, job.outputUnit);
    kx::kxVariant::kxVariantMapImpl options;
    tq::server::structure::ipc::writeJobOptions(job, options);
    return 0;
}
