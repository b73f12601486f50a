#include "rendering/shaders/kxMaterialInfo.h"

#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxLogObject.h"

namespace kx {

namespace {
std::string textOf(const kxVariant::kxVariantMapImpl& object, const char* key) {
    auto found = object.find(key);
    return found == object.end() ? std::string() : found->second.toString();
}
}  // namespace

void kxMaterialInfo::updateInfo(const std::string& path) {
    catalogJsonPath = path;
    kxVariant root;
    std::string error;
    if (!json::Json2Variant::LoadFromFile(path, root, error) || !root.isMap()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to parse shader catalog " << path;
        return;
    }
    for (const auto& member : *root.toMap()) {
        if (materials.count(member.first) != 0) {
            continue;
        }
        Material record;
        record.name = member.first;
        static const kxVariant::kxVariantMapImpl kEmpty;
        const kxVariant::kxVariantMapImpl& object = member.second.isMap() ? *member.second.toMap() : kEmpty;
        record.vertexShader = textOf(object, "vertexShader");
        record.hullShader = textOf(object, "hullShader");
        record.domainShader = textOf(object, "domainShader");
        record.geometryShader = textOf(object, "geometryShader");
        record.geometryShaderInput = textOf(object, "geometryShaderInput");
        record.geometryShaderOutput = textOf(object, "geometryShaderOutput");
        record.geometryShaderMaxVerticesOut = textOf(object, "geometryShaderMaxVerticesOut");
        record.pixelShader = textOf(object, "pixelShader");
        auto defines = object.find("defines");
        if (defines != object.end()) {
            if (const kxVariant::kxVariantListImpl* list = defines->second.toList()) {
                for (const kxVariant& entry : *list) record.defines.push_back(entry.toString());
            } else if (!defines->second.isNull()) {
                record.defines.push_back(defines->second.toString());
            }
        }
        materials.emplace(record.name, std::move(record));
    }
}

const kxMaterialInfo::Material* kxMaterialInfo::getMaterial(int position) const {
    if (position < 0 || static_cast<uint64_t>(position) >= materials.size()) {
        return nullptr;
    }
    auto it = materials.begin();
    std::advance(it, position);
    return &it->second;
}

bool kxMaterialInfo::getMaterial(const std::string& name, Material& destination) const {
    auto found = materials.find(name);
    if (found == materials.end()) {
        return false;
    }
    if (&found->second != &destination) {
        destination = found->second;
    }
    return true;
}

bool kxMaterialInfo::deleteMaterial(const std::string& name) { return materials.erase(name) != 0; }

}  // namespace kx
