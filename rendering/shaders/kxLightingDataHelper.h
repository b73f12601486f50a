#pragma once
// Screen-space input textures of a lighting or effect pass: the pass lists its textures and the named
// channel each component range holds; the helper generates the GLSL accessors (getColor, getDepth,
// getIn, ...) and uniform declarations for that layout, a description text that keys the shader
// variant, and at draw time binds the textures and sets their sampler and size uniforms.
//
// Generation and binding share one numbering: samplers are LightingTexture0, 1, ... over the
// textured sources in order. The per-position names are those of the last generated layout, so a
// source list that changes without changing the description never binds past the lists' ends nor
// under a name the shader was not generated with. Every call runs on the GL context's thread.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kx {

class kxShaderMgr;

struct LightingDataSource {
    struct Descriptor {
        Descriptor(const std::string& channel, const std::string& components)
            : name(channel), swizzle(components) {}
        bool operator==(const Descriptor& other) const {
            return name == other.name && swizzle == other.swizzle;
        }
        std::string name;     // channel name, part of the accessor macro's name
        std::string swizzle;  // components after the texture read; its length gives the GLSL type
    };

    LightingDataSource() = default;

    uint32_t textureId = 0;  // GL_TEXTURE_2D name; 0 leaves the source out
    uint32_t width = 0;      // texels, sent as the size uniform
    uint32_t height = 0;
    std::vector<Descriptor> descriptors;
};

class kxLightingDataHelper {
public:
    explicit kxLightingDataHelper(bool checkUniforms);
    ~kxLightingDataHelper();

    // The binding follows at once, the generated text at its next regeneration.
    void sendTextureStorageSize(bool send) { sendTextureSize = send; }
    // Stores the sources; true when the description changed and the texts were regenerated.
    bool computeShaderCodeFromLightingData(const std::vector<LightingDataSource>& sources);
    // First step of the above; true when the description changed.
    bool buildDescription(const std::vector<LightingDataSource>& sources);
    // Rebuilds the sampler and size names of `count` positions, numbered over the textured sources
    // of `sources` (positions beyond it continue the numbering; untextured ones get empty names).
    void resizeLightingTextureNames(uint64_t count);
    // Appends the #replace line of the declarations, the accessors and "#define LIGHTING_DATA\n";
    // nothing while no accessor text was generated.
    void addLightingDataShaderCommands(std::string& defines) const;

    const std::string& getLightDataDescription() const { return description; }
    const std::string& getLightDataShaderCode() const { return shaderCode; }
    const std::string& getLightDataDeclareShaderCode() const { return declareShaderCode; }

    // 1 "float", 2 "vec2", 3 "vec3", 4 "vec4", else empty.
    static std::string DescriptorToShaderCode(uint64_t componentCount);

    // With checkUniforms, marks the positions whose sampler the manager's current shader uses;
    // stays dirty while no shader is current.
    void recomputeUniformsIfNeeded(const kxShaderMgr& manager);
    // Binds the used textures from unit `unit` on and sets their uniforms on the current shader;
    // `unit` ends past the last unit used. Without a current shader, textures are bound and no
    // uniform is set.
    void enableLightingDataUniforms(const kxShaderMgr& manager, uint32_t& unit);
    // Unbinds the units the enabling call used when started from the same counter value.
    void disableLightingDataUniforms(uint32_t& unit) const;

private:
    bool isBound(size_t position) const;

    std::vector<LightingDataSource> sources;    // copy of the sources last given
    std::string description;                    // name and swizzle of every channel of textured sources
    std::string shaderCode;                     // generated accessor macros
    std::string declareShaderCode;              // generated uniform declarations, one line
    std::vector<std::string> textureNames;      // sampler uniform per position; empty: not declared
    std::vector<std::string> textureSizeNames;  // size uniform per position
    std::vector<bool> textureUsed;              // per position: bind its texture
    std::string pendingDescription;             // the new description while buildDescription runs
    bool sendTextureSize;                       // declare, generate and send the size uniforms
    bool uniformsDirty;                         // textureUsed must be recomputed against the shader
    bool checkUniforms;                         // recompute textureUsed from the active uniforms
};

}  // namespace kx
