/*
 * Builds shaders from catalog records, keeps them by name and tracks the current and previous one.
 * A catalog path goes through parseCatalogFile and analyseMaterialInfo to buildShader, which
 * reloads a known shader in place or registers a new one. Other members hold plain pointers into
 * the shader map, so a shader may be deleted only after those pointers are cleared, as
 * cleanCustomMap does.
 */
#include "rendering/shaders/kxShaderMgr.h"

#include <GL/glew.h>

#include "kxSystem/kxLogObject.h"

namespace kx {

kxShaderMgr::kxShaderMgr()
    : previousShader(nullptr),
      currentShader(nullptr),
      shaderFolder("./resources/shaders/"),
      compileCheck(false),
      linkCheck(true),
      validateCheck(false) {
    lightTypeShaderNames = {
        {kxLight::LT_DIRECTIONAL, "directional"}, {kxLight::LT_POINT, "point"}, {kxLight::LT_SPOT, "spot"}};
    itemShaderNames.reserve(10);
}

kxShaderMgr::~kxShaderMgr() {
    // Light entries point at registered shaders, so they are dropped while those shaders still
    // exist.
    clearLightBasedShaders();
    destroyShaderMap();
}

// The flags affect later builds only; shaders already built are not checked again.
void kxShaderMgr::setGLSLCompilationCheckFlags(bool compile, bool link, bool validate) {
    compileCheck = compile;
    linkCheck = link;
    validateCheck = validate;
}

kxMaterialInfo* kxShaderMgr::parseCatalogFile(const std::string& path) {
    std::unique_ptr<kxMaterialInfo> info(new kxMaterialInfo());
    info->updateInfo(path);
    for (std::unique_ptr<kxMaterialInfo>& catalog : catalogs) {
        if (catalog->getCatalogJsonPath() == path) {
            // This destroys the catalog read earlier, so pointers returned before for the same
            // path become invalid.
            catalog = std::move(info);
            return catalog.get();
        }
    }
    catalogs.push_back(std::move(info));
    return catalogs.back().get();
}

bool kxShaderMgr::parseAndAnalyzeCatalogFile(const std::string& path) {
    kxMaterialInfo* info = parseCatalogFile(path);
    // A catalog without records also gives false.
    return info->getMaterialQuantity() > 0 && analyseMaterialInfo(*info);
}

bool kxShaderMgr::analyseMaterialInfos() {
    bool ok = true;
    for (const std::unique_ptr<kxMaterialInfo>& catalog : catalogs) ok &= analyseMaterialInfo(*catalog);
    return ok;
}

bool kxShaderMgr::analyseMaterialInfo(const kxMaterialInfo& info) {
    bool ok = true;
    for (int i = 0; i < static_cast<int>(info.getMaterialQuantity()); ++i) {
        // With &= a failed shader does not stop the remaining ones from being built.
        if (const kxMaterialInfo::Material* material = info.getMaterial(i)) ok &= buildShader(*material);
    }
    return ok;
}

bool kxShaderMgr::buildShader(const kxMaterialInfo::Material& material) {
    // Reloading the same object keeps pointers to it valid, for example in the pass list.
    auto found = shaders.find(material.name);
    kxShader* shader = found != shaders.end() ? found->second.get() : nullptr;
    std::unique_ptr<kxShader> created;
    if (shader == nullptr) {
        created.reset(new kxShader(material.name));
        shader = created.get();
    }
    // An empty name stays empty, so an absent stage does not turn into the bare folder path.
    auto path = [this](const std::string& file) { return file.empty() ? file : shaderFolder + file; };
    const bool ok = shader->loadFromFiles(path(material.vertexShader), path(material.hullShader),
                                          path(material.domainShader), path(material.geometryShader),
                                          path(material.pixelShader), "", this, compileCheck, linkCheck,
                                          validateCheck, shaderFolder, &material);
    // A new shader that fails to load is destroyed on return; a known one stays registered even
    // when its reload fails.
    if (created && ok) registerShader(std::move(created), false);
    return ok;
}

bool kxShaderMgr::registerShader(std::unique_ptr<kxShader> shader, bool custom) {
    // Copied before the shader is moved into the map. On a duplicate name the first shader stays
    // and the one passed in is destroyed.
    const std::string name = shader->getShaderName();
    if (shaders.count(name) != 0) {
        KX_LOG_DEBUG(nullptr) << "Error in shaders, registering multiple times the same shader " << name;
        return false;
    }
    customShaders[name] = custom;
    shaders[name] = std::move(shader);
    return true;
}

kxShader* kxShaderMgr::get(const std::string& name) const {
    auto found = shaders.find(name);
    return found == shaders.end() ? nullptr : found->second.get();
}

void kxShaderMgr::use(kxShader* shader) {
    // Selecting the same shader twice makes it both previous and current.
    previousShader = currentShader;
    currentShader = shader;
    if (shader != nullptr) {
        shader->activate();
    } else {
        kxShader::release();
    }
}

bool kxShaderMgr::use(const std::string& name) {
    kxShader* shader = get(name);
    if (shader == nullptr) {
        KX_LOG_DEBUG("gl") << name << " is missing";
        // An unknown name leaves the current and previous shaders as they were.
        return false;
    }
    use(shader);
    return true;
}

void kxShaderMgr::cleanCustomMap(bool all) {
    for (auto it = shaders.begin(); it != shaders.end();) {
        if (!all && !customShaders[it->first]) {
            ++it;
            continue;
        }
        // The program is released before its shader is deleted, so no deleted shader remains
        // current.
        if (currentShader == it->second.get()) {
            currentShader = nullptr;
            kxShader::release();
        }
        if (previousShader == it->second.get()) previousShader = nullptr;
        // Pass ids stay valid: the entry of a deleted shader becomes empty.
        for (kxShader*& passShader : itemBasedPassShaders) {
            if (passShader == it->second.get()) passShader = nullptr;
        }
        forgetCachedShader(it->second.get());
        // The key belongs to the map node that the next line frees, so this erase has to come
        // first.
        customShaders.erase(it->first);
        it = shaders.erase(it);
    }
}

void kxShaderMgr::destroyShaderMap() {
    cleanCustomMap(true);
    catalogs.clear();
}

}  // namespace kx
