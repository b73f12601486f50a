// Item-based and light-based shader variants and their caches.
#include <cmath>

#include "kxSceneGraph/kxGeometry.h"
#include "rendering/shaders/kxLightingDataHelper.h"
#include "rendering/shaders/kxShaderMetadata.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace kx {

kxIlluminationModelBuilderInterface::~kxIlluminationModelBuilderInterface() = default;

// Resolves the plain shader first, then lets the item's shader metadata turn that shader's name
// into another one. A missing item, missing metadata or an unknown replacement name all fall back
// to the plain shader.
kxShader* kxShaderMgr::get(const std::string& name, const kxRenderableSpatial* item) {
    kxShader* shader = get(name);
    if (shader == nullptr || item == nullptr) {
        return shader;
    }
    kxMetadataInterface* found = nullptr;
    // The loop ends at the first metadata whose type id matches, so a second one on the same item
    // has no effect.
    for (uint32_t i = 0; i < item->getMetadataCount() && found == nullptr; ++i) {
        kxMetadataInterface* metadata = item->getMetadataAt(i);
        if (metadata != nullptr && metadata->GetMetadataTypeId() == kxShaderMetadata::MetadataTypeId) {
            found = metadata;
        }
    }
    const kxShaderMetadata* shaderMetadata = DynamicCast<kxShaderMetadata>(found);
    if (shaderMetadata == nullptr) {
        return shader;
    }
    kxPointer<kxMetadataInterface> hold(found);
    kxShader* replacing = get(shaderMetadata->getItemShaderName(shader->getShaderName()));
    return replacing != nullptr ? replacing : shader;
}

// The variant is looked up under name + variant string + suffix: "phong" with variant "_N" and
// suffix "_x" gives "phong_N_x". The extra defines are not part of that key, so calls that differ
// in extra must also differ in suffix.
kxShader* kxShaderMgr::getItemBasedShader(const std::string& name, kxRenderableSpatial* item,
                                          const std::string& suffix, const std::string& extra) {
    if (item == nullptr) {
        return nullptr;
    }
    itemShaderKey.assign(name);
    itemShaderKey.append(item->getShaderVariantString());
    itemShaderKey.append(suffix);
    if (kxShader* existing = get(itemShaderKey)) {
        return existing;
    }
    const std::string defines = item->getShaderDefineString() + "\n" + extra;
    // The key is copied: deriving may come back here through the item caches.
    const std::string key = itemShaderKey;
    return createShader(key, name, defines, 0);
}

// The bound is checked on the caches and the same id then indexes itemBasedPassShaders, so both
// must have the same length.
kxShader* kxShaderMgr::getItemBasedPassShader(uint32_t id, kxRenderableSpatial* item) {
    if (id >= itemBasedPassShaderCaches.size() || item == nullptr) {
        return nullptr;
    }
    std::map<uint32_t, kxShader*>& cache = itemBasedPassShaderCaches[id];
    const auto found = cache.find(item->getShaderVariantNumber());
    if (found != cache.end()) {
        return found->second;
    }
    const kxShader* passShader = itemBasedPassShaders[id];
    kxShader* shader = passShader != nullptr ? getItemBasedShader(passShader->getShaderName(), item,
                                                                  std::string(), std::string())
                                             : nullptr;
    // A null result is stored too, so a variant that could not be made is not tried again while
    // its entry stays.
    cache.emplace(item->getShaderVariantNumber(), shader);
    return shader;
}

// The returned pointers are dropped because the calls only build variants ahead of use. The suffix
// and extra are empty as in getItemBasedPassShader, so both arrive at the same keys.
void kxShaderMgr::initializeShader(kxGeometry* geometry) {
    for (const std::string& name : itemShaderNames) {
        getItemBasedShader(name, geometry, std::string(), std::string());
    }
}

void kxShaderMgr::initializeTriMeshShaderMap(const std::vector<kxGeometry*>& geometries) {
    for (kxGeometry* geometry : geometries) {
        initializeShader(geometry);
    }
}

// Lights already in lightBasedShaders keep their shader; a new name reaches them only once their
// entries are removed.
void kxShaderMgr::setLightShaderFromType(kxLight::LightType type, const std::string& name) {
    lightTypeShaderNames[int(type)] = name;
}

// Static callback: manager is the pointer given to addDestructionWatcher. The light serves only as
// a map key here and is not dereferenced.
void kxShaderMgr::onLightDestroyed(void* manager, const kxLight* light) {
    static_cast<kxShaderMgr*>(manager)->lightBasedShaders.erase(light);
}

void kxShaderMgr::clearLightBasedShaders() {
    // The watchers go before the map is cleared, since its keys are the only record here of which
    // lights still hold this manager's pointer.
    for (const auto& entry : lightBasedShaders) {
        const_cast<kxLight*>(entry.first)->removeDestructionWatcher(this);
    }
    lightBasedShaders.clear();
}

// Drops each cache entry that points at the shader, so the next request resolves it afresh. Light
// entries also give up their watcher, which keeps one watcher per cached light.
void kxShaderMgr::forgetCachedShader(const kxShader* shader) {
    for (std::map<uint32_t, kxShader*>& cache : itemBasedPassShaderCaches) {
        for (auto it = cache.begin(); it != cache.end();) {
            it = it->second == shader ? cache.erase(it) : std::next(it);
        }
    }
    for (auto it = lightBasedShaders.begin(); it != lightBasedShaders.end();) {
        if (it->second == shader) {
            const_cast<kxLight*>(it->first)->removeDestructionWatcher(this);
            it = lightBasedShaders.erase(it);
        } else {
            ++it;
        }
    }
}

namespace {
// Not 0, NaN included.
bool hasFarAttenuation(const kxLight* light) { return !(light->farAttenuation == 0.0f); }
}  // namespace

std::string kxShaderMgr::getLightsShaderDefineString(const kxLight* light) {
    std::string defines;
    if (hasFarAttenuation(light)) defines += "#define FAR_ATTENUATION\n";
    if (light->diffuseUsed != 0) defines += "#define DIFFUSE_USED\n";
    if (light->specularUsed != 0) defines += "#define SPECULAR_USED\n";
    return defines;
}

// The cache is keyed by the light alone: model and lightingData count only when the light is first
// resolved, and later changes to its flags go unseen until the entry is removed.
kxShader* kxShaderMgr::getLightBasedShader(kxLight* light, bool /*flag*/,
                                           kxIlluminationModelBuilderInterface* model,
                                           const kxLightingDataHelper& lightingData) {
    if (light == nullptr) {
        return nullptr;
    }
    const auto cached = lightBasedShaders.find(light);
    if (cached != lightBasedShaders.end()) {
        return cached->second;
    }
    const auto base = lightTypeShaderNames.find(int(light->type));
    if (base == lightTypeShaderNames.end()) {
        return nullptr;
    }
    // The key names whatever shapes the defines. A base "spot" with farAttenuation 5, diffuse on
    // and specular off starts as "spot_farAttenuation_DiffuseUsed", followed by the model name and
    // the data description.
    std::string key = base->second;
    if (light->type == kxLight::LT_DIRECTIONAL && light->cascaded) key += "cascaded";
    if (hasFarAttenuation(light)) key += "_farAttenuation";
    if (light->diffuseUsed != 0) key += "_DiffuseUsed";
    if (light->specularUsed != 0) key += "_SpecularUsed";
    if (model != nullptr) key += model->getIlluminationModelName();
    key += lightingData.getLightDataDescription();

    kxShader* shader = get(key);
    if (shader == nullptr) {
        std::string defines = getLightsShaderDefineString(light);
        lightingData.addLightingDataShaderCommands(defines);
        if (model != nullptr) defines += model->getIlluminationShaderCode();
        // With no defines at all there is nothing to derive, so the base shader itself is used.
        shader = defines.empty() ? get(base->second) : createShader(key, base->second, defines, 0);
    }
    lightBasedShaders[light] = shader;
    // Reached once per cache entry, because a hit returns earlier. The watcher removes the entry
    // before the light's address can be reused by another light.
    light->addDestructionWatcher(this, &kxShaderMgr::onLightDestroyed);
    return shader;
}

}  // namespace kx
