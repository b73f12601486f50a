#include "skimwaveCore/zqMirror.h"

namespace zq {
namespace zqMirror {

std::string PreFixNameWithMaterialId(const std::string& name, uint32_t id) {
    return "#" + std::to_string(id) + "#" + name;
}

bool ExtractMaterialIdFromName(const std::string& name, uint32_t& id, std::string& rest) {
    if (name.size() < 3 || name[0] != '#') {
        return false;
    }
    uint64_t value = 0;
    size_t i = 1;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
        value = value * 10 + uint64_t(name[i] - '0');
        if (value > UINT32_MAX) {
            return false;
        }
    }
    if (i == 1 || i >= name.size() || name[i] != '#') {
        return false;
    }
    id = uint32_t(value);
    rest = name.substr(i + 1);
    return true;
}

}  // namespace zqMirror
}  // namespace zq
