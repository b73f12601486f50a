// Scene-graph state as uniforms of the current shader: cut planes, texture maps (with the sub-maps
// of mix and falloff textures), material colours and the transforms of an item.
#include <GL/glew.h>

#include <cstring>

#include "kxSceneGraph/kxCutPlane.h"
#include "kxSceneGraph/kxGeometry.h"
#include "kxSceneGraph/kxMaterialState.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace kx {

// One buffer shared by all composed uniform names. Each compose call overwrites it, so a name must
// be used before the next one is built, and two threads must not build names at once.
char kxGLRenderer::msTempUniformShaderName[256];

namespace {

constexpr int kMaxCutPlanes = 16;

// A missing manager is treated like a missing shader: the result is null, and the uniform helpers
// below then do nothing.
kxShader* currentOf(const kxShaderMgr* manager) {
    return manager != nullptr ? manager->getCurrent() : nullptr;
}

// With no shader there is no program to take the value.
void uniform1i(const kxShader* shader, const char* name, int value) {
    // glUniform calls write to the program in use, so shader has to be the one that is bound. GL
    // silently ignores location -1, which is how a uniform the program does not have is passed
    // over.
    if (shader != nullptr) glUniform1i(shader->getUniformLocation(name), value);
}
void uniform1f(const kxShader* shader, const char* name, float value) {
    if (shader != nullptr) glUniform1f(shader->getUniformLocation(name), value);
}
// values must point to two floats.
void uniform2f(const kxShader* shader, const char* name, const float* values) {
    if (shader != nullptr) glUniform2f(shader->getUniformLocation(name), values[0], values[1]);
}
void uniform3f(const kxShader* shader, const char* name, float a, float b, float c) {
    if (shader != nullptr) glUniform3f(shader->getUniformLocation(name), a, b, c);
}
void uniform4f(const kxShader* shader, const char* name, float a, float b, float c, float d) {
    if (shader != nullptr) glUniform4f(shader->getUniformLocation(name), a, b, c, d);
}
void uniformColor(const kxShader* shader, const char* name, const Wm4::ColorRGB& color) {
    uniform3f(shader, name, color[0], color[1], color[2]);
}

// Role names of the map types 1, 2, 4, ... 128 (index = bit position).
struct MapNames {
    // Put in front of the suffixes for sub-maps and for mix and falloff values. The other fields
    // are complete uniform names, used as they stand.
    const char* prefix;
    const char* sampler;
    const char* amount;
    const char* tiling;    // null: not sent
    const char* uvOffset;  // null: not sent
};
// The position in the table is the bit number, so the order must not change: type 16 is bit 4 and
// selects the BUMP_ row.
const MapNames kMapNames[8] = {
    {"DIFFUSE_", "DiffuseMap", "DiffAmount", "DiffuseTiling", "UVOffset"},
    {"SELF_ILLUM_", "SelfIllumMap", "SIAmount", "SITiling", nullptr},
    {"SPECULAR_", "SpecularMap", "SpecAmount", "SpecularTiling", nullptr},
    {"SPECULAR_LEVEL_", "SpecularLevelMap", "SpecLevelAmount", "SpecularLevelTiling", nullptr},
    {"BUMP_", "BumpMap", "BumpAmount", "BumpTiling", nullptr},
    {"REFLECTION_", "ReflectionMap", "ReflecAmount", nullptr, nullptr},
    {"OPACITY_", "OpacityMap", "OpacityAmount", "OpacityTiling", "UVOffsetOpacity"},
    {"", "LightMap", "LightMapAmount", nullptr, nullptr},
};

// The names of a low byte, or null for a value outside the table.
const MapNames* mapNames(uint32_t lowByte) {
    for (int bit = 0; bit < 8; ++bit) {
        // Compares the whole value instead of testing a bit, so 4 finds entry 2, while 0 and
        // combinations such as 3 find nothing.
        if (lowByte == (1u << bit)) {
            return &kMapNames[bit];
        }
    }
    return nullptr;
}

// Sampler and UV offset suffixes of the sub-map bits, or null.
const char* const* subMapNames(uint32_t subBits) {
    // Row i belongs to the bit 0x100 << i: 0x400 is row 2, the mix cache. The table is static, so
    // the returned pointer stays valid after the call.
    static const char* const kNames[5][2] = {{"MixFirstMap", "MixUVOffsetFirst"},
                                             {"MixSecondMap", "MixUVOffsetSecond"},
                                             {"MixCache", "MixUVOffsetCache"},
                                             {"FalloffFirstMap", "FalloffUVOffsetFirst"},
                                             {"FalloffSecondMap", "FalloffUVOffsetSecond"}};
    for (int i = 0; i < 5; ++i) {
        if (subBits == (0x100u << i)) {
            return kNames[i];
        }
    }
    return nullptr;
}

// prefix + suffix in the shared name buffer.
const char* compose(const char* prefix, const char* suffix) {
    // Joins for example BUMP_ and MixFirstMap to BUMP_MixFirstMap. The prefix must not itself lie
    // in this buffer and must be well below its 256 bytes, since the room left for the suffix is
    // computed by unsigned subtraction.
    char* name = kxGLRenderer::msTempUniformShaderName;
    const size_t capacity = sizeof(kxGLRenderer::msTempUniformShaderName);
    const size_t length = std::strlen(prefix);
    std::memcpy(name, prefix, length);
    std::strncpy(name + length, suffix, capacity - length - 1);
    // strncpy writes no terminator when the suffix fills the remaining space, so the last byte is
    // set by hand. An overlong name is cut, not overrun.
    name[capacity - 1] = '\0';
    return name;
}

// Row-major 4 x 4 product a * b. out must be a different array from a and b, because elements are
// written while the inputs are still being read.
void multiply(const float* a, const float* b, float* out) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) {
                sum += a[4 * r + k] * b[4 * k + c];
            }
            out[4 * r + c] = sum;
        }
    }
}

void uniformMatrix(const kxShader* shader, const char* name, const float* values) {
    // The 16 floats are sent without transposition. GL reads as columns what multiply lays out as
    // rows, so a product built for row vectors arrives as the matching matrix for column vectors.
    if (shader != nullptr) glUniformMatrix4fv(shader->getUniformLocation(name), 1, GL_FALSE, values);
}

// world * V * P of the context's camera; false without a camera.
bool worldViewProjection(const kxOpenGLPassRenderingContext* context, const float* world, float* out) {
    // When this returns false, out has not been written, so the caller must test the result before
    // using it.
    if (context == nullptr || context->camera == nullptr) {
        return false;
    }
    float worldView[16];
    // With row vectors the first transformation stands on the left: world, then view, then
    // projection.
    multiply(world, static_cast<const float*>(context->camera->getViewMatrix()), worldView);
    multiply(worldView, static_cast<const float*>(context->camera->getProjectionMatrix()), out);
    return true;
}

}  // namespace

// Enabled planes are packed together: the uniform index is the running count, not the position in
// cutPlanes. With the first and third of three planes enabled, they go to indices 0 and 1 and
// CutPlaneQty is 2.
void kxGLRenderer::sendCutPlaneUniforms(kxShaderMgr* manager, const std::vector<kxCutPlane*>& cutPlanes,
                                        bool grouped) const {
    int count = 0;
    for (const kxCutPlane* plane : cutPlanes) {
        if (count == kMaxCutPlanes) {
            break;  // the shaders' arrays hold 16 planes
        }
        if (plane == nullptr || !plane->isCutPlaneEnabled()) {
            continue;
        }
        const float* equation = plane->getPlaneEquation();
        uniform4f(currentOf(manager), getCutPlaneUniformName(0, count).c_str(), equation[0], equation[1],
                  equation[2], equation[3]);
        // Keeps the low 16 bits and sends them as a non-negative int, so -1 arrives as 65535 and
        // 65537 as 1.
        uniform1i(currentOf(manager), getCutPlaneUniformName(1, count).c_str(),
                  int(uint16_t(plane->getCutPlaneId())));
        if (grouped) {
            uniform1i(currentOf(manager), getCutPlaneUniformName(2, count).c_str(),
                      int(uint16_t(plane->getCutPlaneGroupId())));
        }
        ++count;
    }
    // Sent even when it is 0. Uniform values persist in the program, so without this a scene with
    // no planes would go on using the previous count.
    uniform1i(currentOf(manager), "CutPlaneQty", count);
}

const char* kxGLRenderer::GetGlobalTextureTypeName(kxTexture::TexType type) {
    // Type 128 has a row in the table but is treated here like a value outside it.
    const MapNames* names = type != 128 ? mapNames(type) : nullptr;
    return names != nullptr ? names->prefix : "";
}

// Reads texType in two parts, the role in the low byte and the sub-map bits in the next. For
// 0x0110 the role is 0x10 and the sub-map bit 0x100, which gives BUMP_MixFirstMap and
// BUMP_MixUVOffsetFirst. texture must not be null, and unit is read but not advanced here.
void kxGLRenderer::SendTextureToShader(const kxTexture* texture, unsigned& unit, kxShader* shader) {
    const uint32_t lowByte = texture->texType & 0xFFu;
    const uint32_t subBits = texture->texType & 0xFF00u;
    const float amount = texture->amount;
    const float tiling = float(texture->tiling);
    const MapNames* names = mapNames(lowByte);
    if (subBits != 0) {
        const char* prefix = names != nullptr ? names->prefix : "";
        const char* const* suffixes = subMapNames(subBits);
        // More than one sub-map bit, such as 0x300, matches no row, and nothing is sent.
        if (suffixes == nullptr) {
            return;
        }
        // A sampler uniform takes the plain unit index, not GL_TEXTURE0 plus the index. The name
        // is used up within this statement, so the next compose may reuse the buffer.
        uniform1i(shader, compose(prefix, suffixes[0]), int(unit));
        uniform2f(shader, compose(prefix, suffixes[1]), texture->uvOffset);
        // Sub-maps send no amount of their own; the amount belongs to the parent and goes out
        // through SendSubMapAmount.
        return;
    }
    if (names == nullptr) {
        return;
    }
    uniform1i(shader, names->sampler, int(unit));
    uniform1f(shader, names->amount, amount);
    if (names->uvOffset != nullptr) {
        uniform2f(shader, names->uvOffset, texture->uvOffset);
    }
    if (names->tiling != nullptr) {
        uniform1f(shader, names->tiling, tiling);
    }
}

// Sends the amount of a mix or falloff texture under its role's uniform and returns the prefix for
// the rest of its names. For an unknown role or type 128 no amount is sent.
const char* kxGLRenderer::SendSubMapAmount(const kxTexture* texture, kxTexture::TexType type,
                                           kxShader* shader) {
    const MapNames* names = mapNames(type);
    if (names == nullptr || type == 128) {
        return "";
    }
    uniform1f(shader, names->amount, texture->amount);
    return names->prefix;
}

void kxGLRenderer::SendMixTextureToshader(const kxMixTexture* texture, kxShader* shader) {
    // The prefix is copied: the composed names reuse the buffer.
    const std::string prefix = SendSubMapAmount(texture, texture->texType & 0xFFu, shader);
    // mixAmount is separate from the texture's own amount, which SendSubMapAmount has just sent.
    uniform1f(shader, compose(prefix.c_str(), "MixAmount"), texture->mixAmount);
    uniformColor(shader, compose(prefix.c_str(), "MixColor1"), texture->color1);
    uniformColor(shader, compose(prefix.c_str(), "MixColor2"), texture->color2);
}

void kxGLRenderer::SendFalloffTextureToshader(const kxFalloffTexture* texture, kxShader* shader) {
    const std::string prefix = SendSubMapAmount(texture, texture->texType & 0xFFu, shader);
    // An amount goes out only when its sub-map exists, while the two colours are sent in either
    // case.
    if (texture->first) {
        uniform1f(shader, compose(prefix.c_str(), "FalloffAmount1"), texture->amount1);
    }
    uniformColor(shader, compose(prefix.c_str(), "FalloffColor1"), texture->color1);
    if (texture->second) {
        uniform1f(shader, compose(prefix.c_str(), "FalloffAmount2"), texture->amount2);
    }
    uniformColor(shader, compose(prefix.c_str(), "FalloffColor2"), texture->color2);
}

// Binds the textures of state to consecutive units starting at unit and sends the matching
// uniforms. unit is advanced once per bound texture, so on return it is the next free one and the
// caller can go on from there.
void kxGLRenderer::SetTexturesToRenderer(const kxTextureState* state, unsigned& unit,
                                         bool (*filter)(kxTexture::TexType)) {
    kxHardwareRendererInterface* renderer = kxRendererInterface::GetHardwareRenderer();
    if (state == nullptr || state->getTextureCount() <= 0 || renderer == nullptr) {
        return;
    }
    // Looked up once for the whole loop. If it is null, textures are still bound and units
    // counted, but no uniforms are sent.
    kxShader* shader = currentOf(GetShaderManager());
    // An absent sub-map uses no unit. Starting at unit 2, a mix with a first map and a cache puts
    // them on 2 and 3 and leaves unit at 4. The sampler must be sent before the increment, so that
    // it names the unit just bound.
    auto bindSubTexture = [&](const kxTexture* sub) {
        if (sub != nullptr) {
            renderer->enableTexture(sub, unit);
            SendTextureToShader(sub, unit, shader);
            ++unit;
        }
    };
    for (int i = 0; i < state->getTextureCount(); ++i) {
        const kxTexture* texture = state->getTexture(i);
        if (texture == nullptr) {
            continue;
        }
        // Sub-map bits are masked off, so filter sees the bare role.
        const kxTexture::TexType role = texture->texType & 0xFFu;
        if (texture->kind == 0 || texture->kind == 4) {
            // A null filter accepts every role. A rejected texture uses no unit, so the numbering
            // stays without gaps.
            if (filter != nullptr && !filter(role)) {
                continue;
            }
            renderer->enableTexture(texture, unit);
            SendTextureToShader(texture, unit, shader);
            ++unit;
        } else if (texture->kind == 1) {
            // The cast also guards against an object whose kind does not match its class; such a
            // texture is skipped.
            const kxMixTexture* mix = DynamicCast<kxMixTexture>(texture);
            if (mix == nullptr || (filter != nullptr && !filter(role))) {
                continue;
            }
            // The mix texture is not bound itself: it contributes its values, and its sub-maps
            // take the units. The filter was asked for the parent's role and is not asked again
            // for the sub-maps.
            SendMixTextureToshader(mix, shader);
            bindSubTexture(mix->first.get());
            bindSubTexture(mix->second.get());
            bindSubTexture(mix->cache.get());
        } else if (texture->kind == 2) {
            const kxFalloffTexture* falloff = DynamicCast<kxFalloffTexture>(texture);
            if (falloff == nullptr || (filter != nullptr && !filter(role))) {
                continue;
            }
            SendFalloffTextureToshader(falloff, shader);
            bindSubTexture(falloff->first.get());
            bindSubTexture(falloff->second.get());
        }
    }
}

void kxGLRenderer::EnableTextures(const kxTextureState* state, unsigned& unit) {
    SetTexturesToRenderer(state, unit, &kxGLRenderer::ShouldEnableTexture);
}

// Spare fourth components carry extra values: Shininess travels in specularMat and SpecularLevel
// in emissiveMat. Without a material zeros are sent, so that the values of the item drawn before
// do not linger in the program.
void kxGLRenderer::SetMaterialToRenderer(kxShaderMgr* manager, const kxMaterialState* material) {
    SetDiffuseToRenderer(manager, material);
    if (material != nullptr) {
        const Wm4::ColorRGB& s = material->Specular;
        const Wm4::ColorRGB& e = material->Emissive;
        uniform4f(currentOf(manager), "specularMat", s[0], s[1], s[2], material->Shininess);
        uniform4f(currentOf(manager), "emissiveMat", e[0], e[1], e[2], material->SpecularLevel);
        // Glow is reduced to a flag: any non-zero value is sent as 1.
        uniform1f(currentOf(manager), "glow", material->Glow != 0 ? 1.0f : 0.0f);
    } else {
        uniform4f(currentOf(manager), "specularMat", 0.0f, 0.0f, 0.0f, 0.0f);
        uniform4f(currentOf(manager), "emissiveMat", 0.0f, 0.0f, 0.0f, 0.0f);
        uniform1f(currentOf(manager), "glow", 0.0f);
    }
}

void kxGLRenderer::SetDiffuseToRenderer(kxShaderMgr* manager, const kxMaterialState* material) {
    if (material != nullptr) {
        const Wm4::ColorRGB& c = material->Diffuse;
        uniform4f(currentOf(manager), "diffuseMat", c[0], c[1], c[2], material->Alpha);
    } else {
        // Without a material the item is drawn with an opaque mid grey.
        uniform4f(currentOf(manager), "diffuseMat", 0.5f, 0.5f, 0.5f, 1.0f);
    }
}

// Sends the combined matrix alone. Without an item or a camera nothing is sent, and the program
// keeps its earlier TransMatrix.
void kxGLRenderer::SendTransMatrix(kxOpenGLPassRenderingContext* context, kxRenderableSpatial* item,
                                   kxShaderMgr* manager) {
    if (item == nullptr) {
        return;
    }
    float world[16];
    GetRowVectorMatrix(item->getWorldTransformation(), world);
    float product[16];
    if (worldViewProjection(context, world, product)) {
        uniformMatrix(currentOf(manager), "TransMatrix", product);
    }
}

void kxGLRenderer::SendMatricesAndColorToShader(kxOpenGLPassRenderingContext* context, kxShaderMgr* manager,
                                                kxRenderableSpatial* item) {
    const kxGeometry* geometry = DynamicCast<kxGeometry>(item);
    if (geometry == nullptr) {
        return;
    }
    uniform1f(currentOf(manager), "VertexColorBlendAmount", geometry->vertexColorBlendAmount);
    if (context != nullptr && context->scene != nullptr) {
        // The reciprocal is sent, so a value of 4 arrives as 0.25; the scene's value must not be
        // 0.
        uniform1f(currentOf(manager), "worldNormalizeValue", 1.0f / context->scene->worldNormalizeValue);
    }
    // The uniforms above do not depend on the camera and have been sent by now; all those below
    // need it.
    if (context == nullptr || context->camera == nullptr) {
        return;
    }
    const kxCamera& camera = *context->camera;
    const float* world = geometry->getWorldMatrix();
    float worldView[16];
    float product[16];
    // The intermediate product is kept because it is sent as a uniform of its own, which is why
    // worldViewProjection is not used here.
    multiply(world, static_cast<const float*>(camera.getViewMatrix()), worldView);
    multiply(worldView, static_cast<const float*>(camera.getProjectionMatrix()), product);
    uniformMatrix(currentOf(manager), "TransMatrix", product);
    // Carries world times view, so it takes item coordinates straight to camera space. It is not
    // the view matrix alone.
    uniformMatrix(currentOf(manager), "ViewMatrix", worldView);
    const Wm4::Vector3<float>& location = camera.getLocation();
    uniform3f(currentOf(manager), "CameraPos", location[0], location[1], location[2]);
    uniformMatrix(currentOf(manager), "WorldMatrix", world);

    // The camera frame seen from the item: inverse(world) after the camera frame.
    kxGenericTransformation<float> frame;
    Wm4::Matrix3<float> axes;
    for (int r = 0; r < 3; ++r) {
        // The camera's right, up and view directions become columns 0, 1 and 2, so with the
        // location as translation the frame maps camera coordinates to world coordinates.
        axes(r, 0) = camera.getRightVector()[r];
        axes(r, 1) = camera.getUpVector()[r];
        axes(r, 2) = camera.getViewDirection()[r];
    }
    frame.SetRotate(axes);
    frame.SetTranslate(location);
    kxGenericTransformation<float> inverseWorld;
    geometry->getWorldTransformation().Inverse(inverseWorld);
    kxGenericTransformation<float> x;
    x.Product(inverseWorld, frame);
    const Wm4::Matrix3<float>& m = x.GetMatrix();
    const Wm4::Vector3<float>& scale = x.GetScale();
    float laid[16];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // When rotation and scale are stored apart, the scale is folded into the columns: with
            // a scale of (2, 1, 1) column 0 doubles and the others stay. Otherwise the matrix
            // already contains it and must not be scaled again.
            laid[4 * r + c] = x.IsRSMatrix() ? m(r, c) * scale[c] : m(r, c);
        }
        // The translation goes to indices 3, 7 and 11 and the row 0, 0, 0, 1 to indices 12 to 15.
        // As uniformMatrix does not transpose, GL reads each of these rows as a column, and the
        // translation reaches the shader in the bottom row.
        laid[4 * r + 3] = x.GetTranslate()[r];
        laid[12 + r] = 0.0f;
    }
    laid[15] = 1.0f;
    uniformMatrix(currentOf(manager), "InvTransViewMatrix", laid);
}

}  // namespace kx
