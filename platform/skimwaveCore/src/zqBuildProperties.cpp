#include "skimwaveCore/zqBuildProperties.h"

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

NormalFormat zqBuildProperties::getNormalFormat() const {
    const kx::kxVariant* value = find("normalformat");
    if (value == nullptr) return NormalFormatInvalid;
    if (value->isInteger()) {
        const int64_t code = value->toInteger();
        return code >= 0 && code < NormalFormatInvalid ? static_cast<NormalFormat>(code)
                                                       : NormalFormatInvalid;
    }
    return value->isString() ? NormalFormatFromString(value->toString()) : NormalFormatInvalid;
}

}  // namespace zq
