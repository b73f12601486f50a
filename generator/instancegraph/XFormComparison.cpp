#include "generator/instancegraph/XFormComparison.h"

#include <cmath>
#include <cstring>

namespace tq::server::instancegraph {

namespace {

bool sameTranslation(const XFormF& a, const XFormF& b) {
    return std::memcmp(static_cast<const float*>(a.GetTranslate()),
                       static_cast<const float*>(b.GetTranslate()), 3 * sizeof(float)) == 0;
}

bool sameMatrix(const XFormF& a, const XFormF& b) {
    return std::memcmp(static_cast<const float*>(a.GetMatrix()), static_cast<const float*>(b.GetMatrix()),
                       9 * sizeof(float)) == 0;
}

float squaredDistance(const XFormF& a, const XFormF& b) {
    const float dx = a.GetTranslate()[0] - b.GetTranslate()[0];
    const float dy = a.GetTranslate()[1] - b.GetTranslate()[1];
    const float dz = a.GetTranslate()[2] - b.GetTranslate()[2];
    return dx * dx + dy * dy + dz * dz;
}

float columnDot(const XFormF& a, const XFormF& b, int k) {
    const float* m = a.GetMatrix();
    const float* n = b.GetMatrix();
    return m[k] * n[k] + m[3 + k] * n[3 + k] + m[6 + k] * n[6 + k];
}

bool translationRejected(const XFormTolerance& tolerance, float measure) {
    return tolerance.translationEnabled != 0 && measure > tolerance.squaredTranslation;
}

}  // namespace

XFormMatch compareXFormWithTolerance(const XFormTolerance& tolerance, const XFormF& a, const XFormF& b) {
    XFormMatch result;
    const bool translationEqual = sameTranslation(a, b);
    if (translationEqual) {
        result.translationMeasure = 0.0f;
    } else {
        result.translationMeasure = squaredDistance(a, b);
        if (translationRejected(tolerance, result.translationMeasure)) {
            return result;
        }
    }
    if (sameMatrix(a, b)) {
        result.rotationMeasure = 0.0f;
        result.match = true;
        result.exact = translationEqual;
        return result;
    }
    result.rotationMeasure = 0.0f;
    for (int k = 0; k < 3; ++k) {
        const float d = columnDot(a, b, k);
        result.rotationMeasure += std::fabs(d);
        if (tolerance.rotationEnabled != 0 && d < tolerance.rotationCosine) {
            return result;
        }
    }
    result.match = true;
    return result;
}

uint32_t& findOrInsertXForm(XFormClassMap& map, const XFormF& xform, const XFormTolerance& tolerance,
                            uint32_t initialValue, bool& exact) {
    exact = true;
    XFormClassMap::Map& entries = map.entries();
    const float tx = xform.GetTranslate()[0];
    const float w = tolerance.translation;
    auto it = entries.lower_bound(tx - w);
    const auto end = entries.upper_bound(tx + w);
    XFormClassMap::Entry* best = nullptr;
    bool bestExact = false;
    float bestTranslation = FLT_MAX;
    float bestRotation = FLT_MAX;
    for (; it != end; ++it) {
        if (bestExact) {
            return best->value;
        }
        XFormClassMap::Entry& entry = it->second;
        const bool translationEqual = sameTranslation(entry.xform, xform);
        const bool matrixEqual = sameMatrix(entry.xform, xform);
        if (translationEqual && matrixEqual) {
            best = &entry;
            bestExact = true;
            bestTranslation = 0.0f;
            bestRotation = 0.0f;
            continue;
        }
        const float translation = translationEqual ? 0.0f : squaredDistance(entry.xform, xform);
        if (translationRejected(tolerance, translation)) {
            continue;
        }
        float rotation = 0.0f;
        bool rotationPasses = true;
        if (!matrixEqual) {
            for (int k = 0; k < 3; ++k) {
                const float d = columnDot(xform, entry.xform, k);
                rotation += std::fabs(d);
                if (tolerance.rotationEnabled != 0 && d < tolerance.rotationCosine) {
                    rotationPasses = false;
                }
            }
        }
        if (!rotationPasses) {
            continue;
        }
        if (best == nullptr || (translation <= bestTranslation && rotation < bestRotation)) {
            best = &entry;
            bestTranslation = translation;
            bestRotation = rotation;
        }
    }
    if (best != nullptr) {
        exact = bestExact;
        return best->value;
    }
    const auto inserted = entries.emplace(tx, XFormClassMap::Entry{xform, initialValue});
    return inserted->second.value;
}

}  // namespace tq::server::instancegraph
