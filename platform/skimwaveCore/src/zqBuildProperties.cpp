/*
 * Gives typed access to a map of build properties, where a missing value or one of the wrong type
 * yields a fallback instead of an error. initFromMap stores the map, the getters look paths up in
 * it, and the frame getters share frameVector to check a direction before it is used.
 */
#include "skimwaveCore/zqBuildProperties.h"

#include <cmath>

#include "skimwaveCore/zqNormalFormat.h"
#include "skimwaveCore/zqUnit.h"

namespace zq {

bool zqBuildProperties::initFromMap(const kx::kxVariant::kxVariantMapImpl& map) {
    mProperties = map;
    return true;
}

std::string zqBuildProperties::getText(const std::string& path, const std::string& fallback) const {
    const kx::kxVariant* value = find(path);
    // A number stored under the path is not converted to text; it gives the fallback.
    return value != nullptr && value->isString() ? value->toString() : fallback;
}

int64_t zqBuildProperties::getInteger(const std::string& path, int64_t fallback) const {
    const kx::kxVariant* value = find(path);
    return value != nullptr && value->isInteger() ? value->toInteger() : fallback;
}

uint32_t zqBuildProperties::getBuildUnit() const { return zqUnit::StringToUnit(getText("unit", "mm")); }

uint32_t zqBuildProperties::getNormalFormat() const {
    return NormalFormatFromString(getText("normalformat"));
}

namespace {

Wm4::Vector3<float> frameVector(const kx::kxVariant* value, const Wm4::Vector3<float>& fallback) {
    // A direction is taken whole or not at all: one bad item among the three gives the complete
    // fallback.
    if (value == nullptr || !value->isList() || value->toList()->size() != 3) return fallback;
    Wm4::Vector3<float> v;
    for (int a = 0; a < 3; ++a) {
        const kx::kxVariant& item = (*value->toList())[size_t(a)];
        if (!item.isInteger() && !item.isReal()) return fallback;
        v[a] = float(item.isInteger() ? double(item.toInteger()) : item.toReal());
        // Checked after the narrowing to float, so a double such as 1e300, too large for a float,
        // is rejected as well.
        if (!std::isfinite(v[a])) return fallback;
    }
    // A zero vector has no direction, so it counts as unset. Other vectors are returned at their
    // given length, not normalized.
    return v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f ? fallback : v;
}

}  // namespace

Wm4::Vector3<float> zqBuildProperties::getModelFrameUp() const {
    return frameVector(find("modelframe/up"), Wm4::Vector3<float>(0.0f, 0.0f, 1.0f));
}

Wm4::Vector3<float> zqBuildProperties::getModelFrameFront() const {
    return frameVector(find("modelframe/front"), Wm4::Vector3<float>(1.0f, 0.0f, 0.0f));
}

}  // namespace zq
