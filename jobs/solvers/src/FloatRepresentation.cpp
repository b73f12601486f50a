/*
 * Converts one JSON value into a fixed count of finite floats. The value may be a base64 string of
 * little-endian binary32 or binary64 numbers, a plain number when one float is wanted, or a list
 * of exactly the wanted length. All three forms end in the same finiteness check.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include "jobs/solvers/ExportTaskContext.h"
#include "kxSystem/kxBase64.h"

namespace tq {
namespace solvers {

namespace {

// Assembling the bits by shifts makes the result independent of the host's byte order, and memcpy
// reinterprets them without alignment or aliasing trouble.
float readBinary32(const unsigned char* bytes) {
    const uint32_t bits =
        uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

double readBinary64(const unsigned char* bytes) {
    uint64_t bits = 0;
    // Starts at byte 7, the most significant one, and shifts it up as the lower bytes follow.
    for (int i = 7; i >= 0; --i) bits = bits << 8 | bytes[i];
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

}  // namespace

// On false, out may already be partly or fully overwritten, so callers must not use it then. The
// error text is reset on each call.
bool ExportTaskContext::ParseVariantFloatRepresentation(const kx::kxVariant& value, float* out,
                                                        std::size_t count, std::string& error,
                                                        std::vector<char>* scratch) {
    error.clear();
    if (count == 0) {
        error = "unexpected number of array elements";
        return false;
    }
    if (value.isString()) {
        std::vector<unsigned char> decoded;
        kx::base64Decode(*value.toStringPtr(), decoded);
        std::vector<char> local;
        // A caller's scratch buffer keeps its capacity between calls; its old content is replaced.
        std::vector<char>& buffer = scratch != nullptr ? *scratch : local;
        buffer.assign(decoded.begin(), decoded.end());
        const size_t n = buffer.size();
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
        // The element width follows from the size: for three floats, 12 bytes mean binary32 and 24
        // mean binary64, while 16 bytes are rejected because they do not divide by 3.
        if (n == 0 || n % count != 0 || (n / count != 4 && n / count != 8)) {
            error = "invalid size for a base64 float representation";
            return false;
        }
        for (size_t i = 0; i < count; ++i) {
            out[i] = n / count == 4 ? readBinary32(bytes + 4 * i)
                                    : static_cast<float>(readBinary64(bytes + 8 * i));
        }
    } else if (count == 1) {
        if (!value.isNumber()) {
            error = "unexpected variant";
            return false;
        }
        out[0] = static_cast<float>(value.toReal());
    } else {
        if (!value.isList()) {
            error = "unexpected variant";
            return false;
        }
        const kx::kxVariant::kxVariantListImpl& list = *value.toList();
        if (list.size() != count) {
            error = "unexpected number of array elements";
            return false;
        }
        for (size_t i = 0; i < count; ++i) out[i] = static_cast<float>(list[i].toReal());
    }
    for (size_t i = 0; i < count; ++i) {
        const double widened = out[i];
        // Written as a negated range test because every comparison with NaN is false. It also
        // catches finite input that became infinite when narrowed, such as a binary64 1e300.
        if (!(widened >= -std::numeric_limits<double>::max() &&
              widened <= std::numeric_limits<double>::max())) {
            error = "invalid number (NaN or Inf) in float representation";
            return false;
        }
    }
    return true;
}

}  // namespace solvers
}  // namespace tq
