#pragma once
// Registry of the GLSL programs built from shader catalogs, and the current program.
//
// Owns its shaders and catalogs; every call runs on the thread of the GL context.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rendering/shaders/kxMaterialInfo.h"
#include "rendering/shaders/kxShader.h"

namespace kx {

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
    // Deletes the shaders not built from a catalog (custom ones); the current and previous ones among
    // them are reset to none. With all, deletes every shader.
    void cleanCustomMap(bool all);
    // Registers a shader built elsewhere under its name (taken over).
    bool registerShader(std::unique_ptr<kxShader> shader, bool custom);
    void destroyShaderMap();

private:
    bool buildShader(const kxMaterialInfo::Material& material);

    kxShader* previousShader;                                  // not owned; null or a registered shader
    kxShader* currentShader;                                   // not owned; null or a registered shader
    std::map<std::string, std::unique_ptr<kxShader>> shaders;  // every registered shader by name
    std::map<std::string, bool> customShaders;                 // name -> not built from a catalog
    std::string shaderFolder;
    std::vector<std::unique_ptr<kxMaterialInfo>> catalogs;  // one per catalog path
    bool compileCheck;
    bool linkCheck;
    bool validateCheck;
};

}  // namespace kx
