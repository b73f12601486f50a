/*
 * Turns a list of lighting textures into GLSL text, sampler declarations plus one getter macro per
 * channel, and later binds those textures under the names used in that text. The text is rebuilt
 * only when the channel description changes, while the list itself is replaced on each call, so
 * new texture ids and sizes take effect without a new shader. The text has to be in the defines
 * before the shader is built; enabling and disabling then bracket the draws. Sources with texture
 * id 0 keep their position in the lists but get no name, declaration or unit.
 */
#include "rendering/shaders/kxLightingDataHelper.h"

#include <GL/glew.h>

#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace kx {

namespace {

// The channels every generated text defines, with the GLSL type a texture must give them.
const std::map<std::string, std::string>& BuiltInChannels() {
    static const std::map<std::string, std::string> channels = {
        {"Color", "vec3"},    {"Depth", "float"}, {"ReconstructedDepth", "vec3"},
        {"Normal", "vec3"},   {"SI", "float"},    {"Shininess", "float"},
        {"Specular", "vec3"}, {"Flags", "float"}, {"OutTexture", "vec4"}};
    return channels;
}

size_t ComponentCount(const std::string& type) {
    if (type == "float") return 1;
    if (type == "vec2") return 2;
    if (type == "vec3") return 3;
    if (type == "vec4") return 4;
    return 0;
}

}  // namespace

kxLightingDataHelper::kxLightingDataHelper(bool check)
    : sendTextureSize(false), uniformsDirty(true), checkUniforms(check) {}

kxLightingDataHelper::~kxLightingDataHelper() = default;

// Turns a swizzle length into a type: "xyz" has three letters and gives vec3. Other lengths give
// an empty string, which equals no channel type, so a built-in channel with such a swizzle is
// rejected.
std::string kxLightingDataHelper::DescriptorToShaderCode(uint64_t componentCount) {
    switch (componentCount) {
        case 1:
            return "float";
        case 2:
            return "vec2";
        case 3:
            return "vec3";
        case 4:
            return "vec4";
        default:
            return std::string();
    }
}

// True means that new text is needed. The description strings names and swizzles together, so
// Color with "rgb" and Depth with "a" give "ColorrgbDeptha". Ids and sizes are left out on
// purpose: they reach GL at binding time and do not alter the text.
bool kxLightingDataHelper::buildDescription(const std::vector<LightingDataSource>& given) {
    sources.clear();
    if (given.empty()) {
        return false;
    }
    sources = given;
    pendingDescription.clear();
    pendingDescription.reserve(24 * sources.size());
    for (const LightingDataSource& source : sources) {
        if (source.textureId == 0) continue;
        for (const LightingDataSource::Descriptor& descriptor : source.descriptors) {
            pendingDescription += descriptor.name;
            pendingDescription += descriptor.swizzle;
        }
    }
    if (pendingDescription == description) {
        pendingDescription.clear();
        return false;
    }
    // Each position counts as used until a program has been examined; without uniform checking it
    // stays that way.
    textureUsed.assign(sources.size(), true);
    description.swap(pendingDescription);
    pendingDescription.clear();
    resizeLightingTextureNames(sources.size());
    return true;
}

void kxLightingDataHelper::resizeLightingTextureNames(uint64_t count) {
    textureNames.clear();
    textureSizeNames.clear();
    textureNames.reserve(count);
    textureSizeNames.reserve(count);
    uint64_t ordinal = 0;
    for (uint64_t i = 0; i < count; ++i) {
        // The ordinal skips sources without a texture, but the position does not: ids 7, 0, 9 give
        // LightingTexture0, an empty name and LightingTexture1. The empty entries keep the name
        // lists parallel to sources.
        if (i < sources.size() && sources[i].textureId == 0) {
            textureNames.emplace_back();
            textureSizeNames.emplace_back();
            continue;
        }
        const std::string name = "LightingTexture" + std::to_string(ordinal++);
        textureNames.push_back(name);
        textureSizeNames.push_back(name + "Size");
    }
}

bool kxLightingDataHelper::computeShaderCodeFromLightingData(const std::vector<LightingDataSource>& given) {
    if (!buildDescription(given)) {
        return false;
    }
    // A copy, because channels are struck off as sources supply them; what is left at the end gets
    // a default getter.
    std::map<std::string, std::string> remaining = BuiltInChannels();
    std::string declarations;
    std::string code;
    unsigned k = 0;
    for (const LightingDataSource& source : sources) {
        if (source.textureId == 0) continue;
        const std::string texture = "LightingTexture" + std::to_string(k);
        // Declarations are joined without line breaks because they end up inside the single
        // #replace line.
        declarations += "uniform sampler2D " + texture + ";";
        if (sendTextureSize) declarations += "uniform vec2 " + texture + "Size;";
        for (const LightingDataSource::Descriptor& descriptor : source.descriptors) {
            const std::string& name = descriptor.name;
            const std::string& swizzle = descriptor.swizzle;
            if (name.empty()) continue;
            const auto builtIn = remaining.find(name);
            if (builtIn != remaining.end()) {
                // A built-in channel of the wrong width is skipped and stays in remaining. Normal
                // with "xy" is a vec2 where vec3 is due, so the zero default is generated instead.
                // Names outside the built-in set are taken with whatever swizzle they have.
                if (DescriptorToShaderCode(swizzle.size()) != builtIn->second) continue;
                remaining.erase(builtIn);
            }
            if (name == "OutTexture") {
                code += "#define getIn(pTexCoord) (texture(" + texture + ", pTexCoord)." + swizzle + ")\n";
                code += "#define getInOffset(pTexCoord, pOffset) (texture2DLodOffset(" + texture +
                        ", pTexCoord, 0.0, pOffset)." + swizzle + ")\n";
                if (sendTextureSize) code += "#define getInSize() (" + texture + "Size)\n";
            } else {
                code += "#define get" + name + "(pTexCoord) (texture(" + texture + ", pTexCoord)." + swizzle +
                        ")\n";
                if (sendTextureSize) code += "#define get" + name + "Size() (" + texture + "Size)\n";
            }
        }
        // Advances only for sources with a texture, in step with the ordinal in
        // resizeLightingTextureNames. If the two counted differently, the declared samplers and
        // the names looked up at binding would no longer match.
        ++k;
    }
    // Channels left over get a getter that ignores its coordinate and returns zeros: a missing
    // Normal becomes vec3(0.0,0.0,0.0).
    for (const auto& [name, type] : remaining) {
        code += "#define get" + name + "(pTexCoord) (" + type + "(";
        const size_t count = ComponentCount(type);
        for (size_t c = 0; c < count; ++c) {
            code += c == 0 ? "0.0" : ",0.0";
        }
        code += "))\n";
        if (sendTextureSize) code += "#define get" + name + "Size() (vec2(0.,0.))\n";
    }
    shaderCode.swap(code);
    declareShaderCode.swap(declarations);
    // The new text may name other samplers, so the used flags have to be worked out again.
    uniformsDirty = true;
    return true;
}

// Adds nothing until some text has been generated, so LIGHTING_DATA is defined only together with
// the getters.
void kxLightingDataHelper::addLightingDataShaderCommands(std::string& defines) const {
    if (shaderCode.empty()) {
        return;
    }
    defines += "#replace(LIGHTING_DATA_DECLARE_INTERFACE,";
    defines += declareShaderCode;
    defines += ")\n";
    defines += shaderCode;
    defines += "#define LIGHTING_DATA\n";
}

void kxLightingDataHelper::recomputeUniformsIfNeeded(const kxShaderMgr& manager) {
    if (!checkUniforms || !uniformsDirty) {
        return;
    }
    const kxShader* current = manager.getCurrent();
    // With no current program the dirty flag stays up and the next call tries again. Once done,
    // the result holds until new text is generated, so it reflects the program that was current at
    // that moment.
    if (current == nullptr) {
        return;
    }
    const kxShader::UniformTable& locations = current->getUniformLocations();
    for (size_t i = 0; i < textureUsed.size(); ++i) {
        bool used = false;
        if (i < textureNames.size() && !textureNames[i].empty()) {
            const auto found = locations.find(textureNames[i]);
            // GLSL compilers drop uniforms the program does not use. Such a texture is marked
            // unused and takes no texture unit.
            used = found != locations.end() && found->second >= 0;
        }
        textureUsed[i] = used;
    }
    uniformsDirty = false;
}

// Enabling and disabling both ask this, which keeps their unit counts equal. The position is
// checked against each list because sources is replaced on each build, the other two only on a new
// description, so their lengths can differ.
bool kxLightingDataHelper::isBound(size_t position) const {
    return position < sources.size() && sources[position].textureId != 0 && position < textureUsed.size() &&
           textureUsed[position] && position < textureNames.size() && !textureNames[position].empty();
}

// On entry unit is the first free texture unit, on return the one after the last used: starting at
// 3 with two bound textures uses 3 and 4 and leaves 5. The sampler values go to the program in
// use, so the shader must be active before the call.
void kxLightingDataHelper::enableLightingDataUniforms(const kxShaderMgr& manager, uint32_t& unit) {
    recomputeUniformsIfNeeded(manager);
    const kxShader* current = manager.getCurrent();
    for (size_t i = 0; i < sources.size(); ++i) {
        if (!isBound(i)) continue;
        const LightingDataSource& source = sources[i];
        const uint32_t u = unit++;
        glActiveTexture(GL_TEXTURE0 + u);
        glBindTexture(GL_TEXTURE_2D, source.textureId);
        // Without a current shader the textures are still bound and the units still counted; only
        // the uniforms are left out.
        if (current == nullptr) continue;
        const GLint sampler = static_cast<GLint>(u);
        glUniform1iv(current->getUniformLocation(textureNames[i]), 1, &sampler);
        if (sendTextureSize) {
            const GLfloat size[2] = {static_cast<GLfloat>(source.width), static_cast<GLfloat>(source.height)};
            glUniform2fv(current->getUniformLocation(textureSizeNames[i]), 1, size);
        }
    }
}

// Counts upwards as well, so it needs the unit enabling started from, not the one it returned. The
// sources must not be rebuilt in between, or other units would be cleared than were bound.
void kxLightingDataHelper::disableLightingDataUniforms(uint32_t& unit) const {
    for (size_t i = 0; i < sources.size(); ++i) {
        if (!isBound(i)) continue;
        kxShader::BindOnly(static_cast<int>(unit++), GL_TEXTURE_2D, 0);
    }
}

}  // namespace kx
