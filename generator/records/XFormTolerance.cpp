/*
 * Reads a tolerance from a variant map and derives the squared distance and the cosine from it.
 * The reader starts from the defaults, with both tests off, and switches a test on only for a
 * usable value.
 */
#include "generator/records/XFormTolerance.h"

#include <cmath>

#include "skimwaveCore/zqUnit.h"

namespace tq::server::instancegraph {

void XFormTolerance::computeThresholds() {
    squaredTranslation = translationEnabled ? translation * translation : 0.0f;
    // The 0 stored here says nothing by itself, as it is also the cosine of 90 degrees;
    // rotationEnabled tells the two apart.
    if (!rotationEnabled) {
        rotationCosine = 0.0f;
        return;
    }
    // A full turn gets -1, not its true cosine 1, which would equal the threshold for 0 degrees.
    if (rotation > 360.0f) {
        rotation = 360.0f;
        rotationCosine = -1.0f;
    } else if (rotation == 360.0f) {
        rotationCosine = -1.0f;
    } else if (rotation > 0.0f) {
        // Degrees become radians first: 60 gives about 1.0472 and a cosine of 0.5.
        rotationCosine = static_cast<float>(std::cos(static_cast<double>(rotation) * 0.017453292519943295));
    } else {
        // NaN ends here too, because every comparison above is false for it.
        rotation = 0.0f;
        rotationCosine = 1.0f;
    }
}

namespace {

// The member's number; false when it is present with another type than number or null.
bool memberNumber(const kx::kxVariant::kxVariantMapImpl& object, const char* key, bool& present,
                  double& value) {
    present = false;
    const auto found = object.find(key);
    if (found == object.end() || found->second.isNull()) {
        return true;
    }
    if (!found->second.isNumber()) {
        return false;
    }
    present = true;
    value = found->second.toReal();
    return true;
}

}  // namespace

bool readXFormTolerance(const kx::kxVariant::kxVariantMapImpl& object, uint32_t unit,
                        XFormTolerance& tolerance) {
    if (unit == zq::zqUnit::Auto) {
        return false;
    }
    tolerance = XFormTolerance();
    bool present = false;
    double value = 0.0;
    if (!memberNumber(object, "translation", present, value)) {
        return false;
    }
    if (present && !std::isnan(value) && value >= 0.0) {
        const auto converted = static_cast<float>(zq::zqUnit::Convert(value, zq::zqUnit::Millimeter, unit));
        if (!std::isnan(converted)) {
            tolerance.translationEnabled = 1;
            tolerance.translation = converted;
        }
    }
    // Done before the rotation is read, so that an early return leaves squaredTranslation in step
    // with translation.
    tolerance.computeThresholds();
    if (!memberNumber(object, "rotation", present, value)) {
        return false;
    }
    if (present && !std::isnan(value) && value >= 0.0) {
        const auto degrees = static_cast<float>(value);
        if (!std::isnan(degrees)) {
            tolerance.rotationEnabled = 1;
            tolerance.rotation = degrees;
        }
    }
    tolerance.computeThresholds();
    return true;
}

}  // namespace tq::server::instancegraph
