/*
 * Reads the placement of a child or selector: translation, rotation, reflection and world flag.
 * Numbers come as an array or as base64 text of packed little-endian values, and both forms end up
 * as doubles that pass the same checks. The transformation starts as the identity and is changed
 * only by values that differ from it, which lets readLinkXForm recognise and drop a trivial one.
 * On failure a message is added to the context's errors and the output may be partly filled.
 */
#include <cmath>
#include <cstring>

#include "generator/retrieval/StructureParsers.h"
#include "kxSystem/kxBase64.h"

namespace tq::server::instancegraph {

namespace {

// Built with shifts, so the result does not depend on the machine's byte order: the bytes 00 00 80
// 3F give the bits 0x3F800000, which is 1.0.
double littleEndianFloat(const uint8_t* bytes) {
    const uint32_t bits = uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) |
                          (uint32_t(bytes[3]) << 24);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

double littleEndianDouble(const uint8_t* bytes) {
    uint64_t bits = 0;
    // Runs from the last byte to the first, because the last one holds the highest bits.
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | bytes[i];
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

enum class Numbers { Absent, Read, Invalid };

// count numbers of a "translation" (3) or "rotation" (9) member into out.
Numbers readNumbers(RetrieverThreadContext& context, const kx::kxVariant* value, size_t count, double* out) {
    if (value == nullptr) {
        return Numbers::Absent;
    }
    if (const std::string* text = value->toStringPtr()) {
        context.decodeBuffer.clear();
        std::vector<unsigned char>& bytes = context.decodeBuffer;
        // Emptied after a failed decode so that leftover bytes cannot happen to have an accepted
        // length; zero bytes match neither size below.
        if (!kx::base64Decode(*text, bytes, kx::Base64CharSet::Standard)) bytes.clear();
        // The length alone tells the precision: a translation has 12 bytes as floats or 24 as
        // doubles, a rotation 36 or 72.
        if (bytes.size() == count * 4) {
            for (size_t i = 0; i < count; ++i) out[i] = littleEndianFloat(bytes.data() + i * 4);
        } else if (bytes.size() == count * 8) {
            for (size_t i = 0; i < count; ++i) out[i] = littleEndianDouble(bytes.data() + i * 8);
        } else {
            return Numbers::Invalid;
        }
        return Numbers::Read;
    }
    if (const auto* list = value->toList()) {
        // Only the first count numbers are read; a shorter array is refused like a wrong length.
        if (list->size() < count) {
            return Numbers::Invalid;
        }
        for (size_t i = 0; i < count; ++i) {
            const kx::kxVariant& item = (*list)[i];
            // NaN marks an entry that is not a number, which makes the caller's allFinite check
            // refuse it.
            out[i] = item.isNumber() ? item.toReal() : std::nan("");
        }
        return Numbers::Read;
    }
    // Any other type, null included, counts as absent and leaves the caller's defaults in out.
    return Numbers::Absent;
}

bool allFinite(const double* values, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // Written as a negated <= because comparisons with NaN are false; the bound is the largest
        // finite double, so infinities fail as well.
        if (!(std::fabs(values[i]) <= 1.7976931348623157e308)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool readChildXForm(RetrieverThreadContext& context, const jsonschema::ObjectReader& link,
                    kx::kxGenericTransformation<double>& xform, bool& isWorldXForm, bool& translationGiven,
                    bool& rotationGiven) {
    xform.MakeIdentity();
    isWorldXForm = translationGiven = rotationGiven = false;

    double translation[3] = {0.0, 0.0, 0.0};
    const Numbers t = readNumbers(context, link.find("translation"), 3, translation);
    if (t == Numbers::Invalid) {
        context.errors.emplace_back("Invalid 'translationb' field");
        return false;
    }
    translationGiven = t == Numbers::Read;
    if (!allFinite(translation, 3)) {
        context.errors.emplace_back("Invalid number (NaN or Inf) in translation");
        return false;
    }
    if (translation[0] != 0.0 || translation[1] != 0.0 || translation[2] != 0.0) {
        xform.SetTranslate(Wm4::Vector3<double>(translation[0], translation[1], translation[2]));
    }

    double numbers[9] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    const Numbers r = readNumbers(context, link.find("rotation"), 9, numbers);
    if (r == Numbers::Invalid) {
        context.errors.emplace_back("Invalid 'rotationb' field");
        return false;
    }
    rotationGiven = r == Numbers::Read;
    if (!allFinite(numbers, 9)) {
        context.errors.emplace_back("Invalid number (NaN or Inf) in rotation");
        return false;
    }
    // Number k is the entry of row k mod 3 and column k div 3.
    Wm4::Matrix3<double> m;
    // A quarter turn about z is given as 0 1 0 -1 0 0 0 0 1: the 1 at k = 1 goes to row 1, column
    // 0, and the -1 at k = 3 to row 0, column 1.
    for (int k = 0; k < 9; ++k) m(k % 3, k / 3) = numbers[k];
    const double determinant = m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) +
                               m(0, 1) * (m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2)) +
                               m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
    // A uniform scale of 2 has determinant 8 and a mirror has -1, so both are refused; mirroring
    // is requested through "reflection" instead.
    if (determinant < 0.999 || determinant > 1.001) {
        context.errors.emplace_back("Invalid rotation matrix");
        return false;
    }
    const Wm4::Matrix3<double>& identity = Wm4::Matrix3<double>::IDENTITY;
    if (std::memcmp(static_cast<const double*>(m), static_cast<const double*>(identity),
                    9 * sizeof(double)) != 0) {
        xform.SetRotate(m);
    }
    if (link.getBool("reflection")) {
        xform.SetScale(Wm4::Vector3<double>(-1.0, 1.0, 1.0));
        // A reflection counts as a given rotation even when the "rotation" member is absent.
        rotationGiven = true;
    }
    isWorldXForm = link.getBool("isworldxform");
    // A value can be finite as a double and still not fit a float, such as a translation of 1e300,
    // so the check is repeated in single precision.
    if (!toSinglePrecision(xform).IsFinite()) {
        context.errors.emplace_back("Invalid transform got nan or inf");
        return false;
    }
    return true;
}

bool readSelectorXForm(RetrieverThreadContext& context, const jsonschema::ObjectReader& object,
                       kx::kxGenericTransformation<float>& xform, bool& isWorldXForm, bool& translationGiven,
                       bool& rotationGiven) {
    kx::kxGenericTransformation<double> read;
    const bool ok = readChildXForm(context, object, read, isWorldXForm, translationGiven, rotationGiven);
    // Converted even when the read failed, so xform then holds whatever was set before the
    // failure; only the returned value tells the two cases apart.
    xform = toSinglePrecision(read);
    return ok;
}

}  // namespace tq::server::instancegraph
