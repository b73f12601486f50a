#pragma once
// A shader catalog: one JSON object whose members are materials (GLSL programs) with the source file
// of each stage, the geometry-stage parameters and a list of preprocessor symbols.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kx {

class kxMaterialInfo {
public:
    struct textureInfo {
        std::string name;
    };
    struct Material {
        std::string name;
        std::string vertexShader;
        std::string hullShader;
        std::string domainShader;
        std::string geometryShader;
        std::string geometryShaderInput;
        std::string geometryShaderOutput;
        std::string geometryShaderMaxVerticesOut;
        std::string pixelShader;
        std::vector<textureInfo> textures;
        std::vector<std::string> defines;
        std::vector<std::string> transformFeedbackVaryings;
    };

    kxMaterialInfo() = default;
    ~kxMaterialInfo() { deleteAll(); }

    // Catalogs are a few kilobytes; a larger file is refused unread.
    static constexpr uint64_t kMaxCatalogBytes = uint64_t(4) << 20;

    // Records the path and adds the catalog's materials (an existing name keeps its record). An
    // unreadable or malformed file logs CRITICAL "Fail to parse shader catalog <path>" and adds
    // nothing; a file over kMaxCatalogBytes logs CRITICAL "Shader catalog <path> is larger than
    // <kMaxCatalogBytes> bytes" first.
    void updateInfo(const std::string& path);
    const std::string& getCatalogJsonPath() const { return catalogJsonPath; }
    uint64_t getMaterialQuantity() const { return materials.size(); }
    // Record at position (name order) or null; valid until the record is removed.
    const Material* getMaterial(int position) const;
    bool getMaterial(const std::string& name, Material& destination) const;
    bool deleteMaterial(const std::string& name);
    void deleteAll() { materials.clear(); }

private:
    std::map<std::string, Material> materials;
    std::string catalogJsonPath;
};

}  // namespace kx
