#include "skimwaveCore/zqBuildProperties.h"

#include "skimwaveCore/zqNormalFormat.h"
#include "skimwaveCore/zqUnit.h"

namespace zq {

bool zqBuildProperties::initFromMap(const kx::kxVariant::kxVariantMapImpl& map) {
    mProperties = map;
    return true;
}

std::string zqBuildProperties::getText(const std::string& path, const std::string& fallback) const {
    const kx::kxVariant* value = find(path);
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

}  // namespace zq
