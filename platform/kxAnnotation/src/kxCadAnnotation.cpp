#include "kxAnnotation/kxCadAnnotation.h"

namespace kx {

kxVariant::kxVariantListImpl kxCadAnnotation::Vector3fToJson(const Wm4::Vector3<float>& vector) {
    kxVariant::kxVariantListImpl list;
    list.reserve(3);
    list.emplace_back(static_cast<double>(vector[0]));
    list.emplace_back(static_cast<double>(vector[1]));
    list.emplace_back(static_cast<double>(vector[2]));
    return list;
}

}  // namespace kx
