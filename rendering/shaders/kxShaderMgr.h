#pragma once
// Registry of the GLSL programs built from shader catalogs, and the current program.
//
// Owns its shaders and catalogs; every call runs on the thread of the GL context.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kxSceneGraph/kxLight.h"
#include "rendering/shaders/kxMaterialInfo.h"
#include "rendering/shaders/kxShader.h"

namespace kx {

class kxGeometry;
class kxLightingDataHelper;
class kxRenderableSpatial;

// An illumination model of the lighting shaders: the preprocessor text that brings it in, and a
// short name that becomes part of shader names.
class kxIlluminationModelBuilderInterface {
public:
    kxIlluminationModelBuilderInterface() = default;
    virtual ~kxIlluminationModelBuilderInterface();
    virtual std::string getIlluminationShaderCode() = 0;
    virtual std::string getIlluminationModelName() = 0;
};

class kxShaderMgr {
public:
    kxShaderMgr();
    ~kxShaderMgr();

    // Flags handed to every load, in this order; defaults off, on, off.
    void setGLSLCompilationCheckFlags(bool compile, bool link, bool validate);
    // Folder put in front of catalog file names ("./resources/shaders/" by default, no separator added).
    void setShaderFolder(const std::string& folder) { shaderFolder = folder; }
    const std::string& getShaderFolder() const { return shaderFolder; }

    // Reads a catalog, replacing the one read earlier from the same path. Shaders keep their own
    // copies of their records, so replacing a catalog leaves them valid.
    kxMaterialInfo* parseCatalogFile(const std::string& path);
    // parseCatalogFile, then builds a shader per record; false when a shader failed.
    bool parseAndAnalyzeCatalogFile(const std::string& path);
    bool analyseMaterialInfo(const kxMaterialInfo& info);
    bool analyseMaterialInfos();

    // Registered shader of that name, or null.
    kxShader* get(const std::string& name) const;
    // Makes shader current (null: no program); keeps the previous one.
    void use(kxShader* shader);
    // DEBUG "gl" "<name> is missing" and false when no shader has that name.
    bool use(const std::string& name);
    kxShader* getCurrent() const { return currentShader; }
    kxShader* getPrevious() const { return previousShader; }
    // Forget the previous shader, or both, without a GL call.
    void forgetPrevious() { previousShader = nullptr; }
    void forgetCurrent() { currentShader = previousShader = nullptr; }
    // Deletes the shaders not built from a catalog (custom ones); the current and previous ones among
    // them are reset to none. With all, deletes every shader.
    void cleanCustomMap(bool all);
    // Registers a shader built elsewhere under its name (taken over).
    bool registerShader(std::unique_ptr<kxShader> shader, bool custom);
    void destroyShaderMap();

    // Derived shaders (kxShaderMgrDerived.cpp): a variant of a registered shader, its stages being
    // the parent's version line, the define text, then the parent's stage without its version line.
    // A registered name is returned as it is; an unregistered parent gives null.
    kxShader* createShader(const std::string& name, const std::string& parentName, const std::string& defines,
                           int glslVersion);
    // A new shader filled by update; null (and a line on stderr) without parent.
    kxShader* create(const std::string& name, const std::string& defines, kxShader* parent, int glslVersion);
    // Composes and builds the stages (a failed build is registered all the same) and registers the
    // shader under name, unless the name is taken. Takes a new shader over; returns it.
    kxShader* update(kxShader* shader, const std::string& name, const std::string& defines, kxShader* parent,
                     int glslVersion);
    // Cuts a leading "#version" line (up to its newline or the end of the text) out of source and
    // returns it with a newline; empty when source does not begin with "#version".
    static std::string manageVersion(std::string& source);
    // Reloads the catalog shaders sharing a stage file with the named shader, then re-derives their
    // direct children. Empty file names match nothing.
    void updateShaderCode(const std::string& name);
    // Position of the shader in the item-based pass list (added when new); 0xFFFFFFFF when no shader
    // has that name.
    uint32_t registerItemBasedPassShader(const std::string& name);

    // Item variants (kxShaderMgrItems.cpp). The registered shader of name, or the one the item's
    // shader metadata names instead (when registered); null for an unregistered name.
    kxShader* get(const std::string& name, const kxRenderableSpatial* item);
    // The variant keyed name + item variant text + suffix, derived from name with the item's define
    // text, a newline and extra; null when name is not registered.
    kxShader* getItemBasedShader(const std::string& name, kxRenderableSpatial* item,
                                 const std::string& suffix, const std::string& extra);
    // The variant of pass shader id for the item's variant number, cached (null results too); null
    // for an id out of range.
    kxShader* getItemBasedPassShader(uint32_t id, kxRenderableSpatial* item);
    // Builds the item variants of every name of itemShaderNames.
    void initializeShader(kxGeometry* geometry);
    void initializeTriMeshShaderMap(const std::vector<kxGeometry*>& geometries);
    void addItemShaderName(const std::string& name) { itemShaderNames.push_back(name); }

    // Light variants. The base shader name of a light type ("directional", "point", "spot" at start).
    void setLightShaderFromType(kxLight::LightType type, const std::string& name);
    // Forgets the shader chosen per light; the shaders stay registered.
    void clearLightBasedShaders();
    // "#define FAR_ATTENUATION\n", "#define DIFFUSE_USED\n", "#define SPECULAR_USED\n" as they apply.
    static std::string getLightsShaderDefineString(const kxLight* light);
    // The shader of a light, cached by light (null results too) until clearLightBasedShaders or the
    // light's destruction; null without a base name for its type. model may be null; flag is unused.
    kxShader* getLightBasedShader(kxLight* light, bool flag, kxIlluminationModelBuilderInterface* model,
                                  const kxLightingDataHelper& lightingData);
    size_t getLightBasedShaderCount() const { return lightBasedShaders.size(); }

private:
    bool buildShader(const kxMaterialInfo::Material& material);
    static void onLightDestroyed(void* manager, const kxLight* light);
    // Drops every cache entry that refers to shader (about to be deleted).
    void forgetCachedShader(const kxShader* shader);

    kxShader* previousShader;                                  // not owned; null or a registered shader
    kxShader* currentShader;                                   // not owned; null or a registered shader
    std::map<std::string, std::unique_ptr<kxShader>> shaders;  // every registered shader by name
    std::map<std::string, bool> customShaders;                 // name -> not built from a catalog
    std::string shaderFolder;
    std::vector<std::unique_ptr<kxMaterialInfo>> catalogs;  // one per catalog path
    std::vector<kxShader*> itemBasedPassShaders;            // not owned; registered shaders, by pass id
    // One cache per pass id: item variant number -> variant (null when it could not be made).
    std::vector<std::map<uint32_t, kxShader*>> itemBasedPassShaderCaches;
    std::string itemShaderKey;                 // reused key buffer of getItemBasedShader
    std::vector<std::string> itemShaderNames;  // names whose item variants initializeShader builds
    // Shader per light (null cached too); each light is watched so that its entry goes with it.
    std::map<const kxLight*, kxShader*> lightBasedShaders;
    std::map<int, std::string> lightTypeShaderNames;  // light type -> base shader name
    bool compileCheck;
    bool linkCheck;
    bool validateCheck;
};

}  // namespace kx
