#pragma once

// Tolerance under which two transformations count as the same: a translation distance and a
// rotation angle, each test on or off.

#include <cstdint>

#include "kxSystem/kxVariant.h"

namespace tq::server::instancegraph {

struct XFormTolerance {
    uint8_t translationEnabled = 0;   // the translation test applies
    uint8_t rotationEnabled = 0;      // the rotation test applies
    float translation = 0.0f;         // threshold in the build's unit
    float rotation = 0.0f;            // threshold in degrees, kept within [0, 360]
    float squaredTranslation = 0.0f;  // derived: translation squared, 0 when off
    float rotationCosine = 0.0f;      // derived: cosine of the rotation threshold, 0 when off

    // Recomputes the two derived thresholds (and clamps the rotation into [0, 360]).
    void computeThresholds();
};

// Reads {"translation": number|null, "rotation": number|null} into tolerance. Translations are in
// unit 0 of zq::zqUnit and are converted into unit. False for the invalid unit 6 (tolerance
// untouched) and for a member of another type (what was read before it is kept). A negative or NaN
// value leaves its test off.
bool readXFormTolerance(const kx::kxVariant::kxVariantMapImpl& object, uint32_t unit,
                        XFormTolerance& tolerance);

}  // namespace tq::server::instancegraph
