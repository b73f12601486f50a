// Drives tq::solvers::ExportTaskContext::ParseVariantFloatRepresentation on the input as a JSON value
// (first byte: the float count), and ExportTaskContext::fromVariant on it as a task item.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gravik/kxJson2Variant.h"
#include "jobs/solvers/ExportTaskContext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t count = data[0] % 16 + 1;
    kx::kxVariant value;
    std::string error;
    if (!kx::json::Json2Variant::LoadFromString(
            std::string(reinterpret_cast<const char*>(data) + 1, size - 1), value, error)) {
        return 0;
    }
    float out[16];
    std::vector<char> scratch;
    if (tq::solvers::ExportTaskContext::ParseVariantFloatRepresentation(value, out, count, error, &scratch)) {
        for (size_t i = 0; i < count; ++i)
            if (!std::isfinite(out[i])) __builtin_trap();
    }
    if (value.isMap()) {
        tq::solvers::ExportTaskContext context;
        context.fromVariant(*value.toMap());
    }
    return 0;
}
