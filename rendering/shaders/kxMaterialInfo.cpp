/*
 * Reads a JSON shader catalog into a map of material records keyed by name, and hands the records
 * out by position or by name. Loading only adds: a name already in the map is skipped, so catalogs
 * read one after another merge and the first to define a name wins.
 */
#include "rendering/shaders/kxMaterialInfo.h"

#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxLogObject.h"

namespace kx {

void kxMaterialInfo::updateInfo(const std::string& path) {
    catalogJsonPath = path;
    kxVariant root;
    std::string error;
    if (!json::Json2Variant::LoadFromFile(path, root, error, kMaxCatalogBytes) || !root.isMap()) {
        // The size case is recognised by the exact wording of the loader's message; if that
        // wording changes, only the general parse message below is still logged.
        if (error == "File " + path + " is larger than " + std::to_string(kMaxCatalogBytes) + " bytes")
            KX_LOG_CRITICAL(nullptr) << "Shader catalog " << path << " is larger than " << kMaxCatalogBytes
                                     << " bytes";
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
        // A member that is not an object still becomes a record under its name, with its fields
        // read from an empty map.
        const kxVariant::kxVariantMapImpl& object = member.second.isMap() ? *member.second.toMap() : kEmpty;
        record.vertexShader = object.valueAt("vertexShader").toString();
        record.hullShader = object.valueAt("hullShader").toString();
        record.domainShader = object.valueAt("domainShader").toString();
        record.geometryShader = object.valueAt("geometryShader").toString();
        record.geometryShaderInput = object.valueAt("geometryShaderInput").toString();
        record.geometryShaderOutput = object.valueAt("geometryShaderOutput").toString();
        record.geometryShaderMaxVerticesOut = object.valueAt("geometryShaderMaxVerticesOut").toString();
        record.pixelShader = object.valueAt("pixelShader").toString();
        const kxVariant& defines = object.valueAt("defines");
        // A list gives one define per entry, a single value counts as a list of one, and null adds
        // none.
        if (const kxVariant::kxVariantListImpl* list = defines.toList()) {
            for (const kxVariant& entry : *list) record.defines.push_back(entry.toString());
        } else if (!defines.isNull()) {
            record.defines.push_back(defines.toString());
        }
        materials.emplace(record.name, std::move(record));
    }
}

const kxMaterialInfo::Material* kxMaterialInfo::getMaterial(int position) const {
    if (position < 0 || static_cast<uint64_t>(position) >= materials.size()) {
        return nullptr;
    }
    // Map iterators move one step at a time, so the cost grows with position. Adding or deleting a
    // name that sorts earlier shifts the positions after it.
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
