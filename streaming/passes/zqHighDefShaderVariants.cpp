/*
 * Derives high-definition G-buffer programs on demand and feeds them their per-instance uniforms.
 * Mode, geometry format and conditions are turned into a cache key, a program name and a define
 * text; the key finds a program made earlier, and the two texts are needed only to create a new
 * one. Separately, the pre-draw callback uploads the matrices and ids of a batch, in a form that
 * depends on whether the program is instanced.
 */
#include "streaming/passes/zqHighDefShaderVariants.h"

#include <GL/glew.h>

#include <cstring>

#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace zq {

zqInstanciedBatchData::zqInstanciedBatchData(int32_t kind) : kx::kxInstanciedBatchData(kind) {}

zqInstanciedBatchData::~zqInstanciedBatchData() = default;

// The array has no initial values of its own, and a null entry is what marks a variant as not
// derived, so it must be filled before the first lookup.
zqHighDefShaderVariants::zqHighDefShaderVariants() { mVariants.fill(nullptr); }

zqHighDefShaderVariants::~zqHighDefShaderVariants() = default;

// Features with instancing and a non-zero format gives 2 + 32 + 64 = 98. Eight bits keep the key
// below the 256 cache entries, which is why the lookup can index without a range check. All
// non-zero formats share one key.
uint32_t zqHighDefShaderVariants::VariantKey(Mode mode, uint32_t geometryFormat, const Conditions& c) {
    uint32_t key = 0;
    if (mode == Mode::CutPlaneEdges) key |= 1u;
    if (c.instancing) key |= 2u;
    if (c.transparent) key |= 4u;
    if (c.cutPlanes) key |= 8u;
    if (c.groupedCutPlanes) key |= 16u;
    if (geometryFormat != 0) key |= 32u;
    if (mode == Mode::Features) key |= 64u;
    if (c.extendedGBuffer) key |= 128u;
    return key;
}

// GBuffer and Features share a base, so only the features suffix and define separate their
// programs.
const char* zqHighDefShaderVariants::BaseName(Mode mode) {
    return mode == Mode::CutPlaneEdges ? "zqGBufferHighDefDrawCutPlaneEdges" : "zqGBufferHighDef";
}

namespace {

struct Part {
    bool on;
    const char* suffix;
    const char* define;
};

// The name parts and define lines in their fixed order.
template <class Visit>
void forEachPart(zqHighDefShaderVariants::Mode mode, uint32_t geometryFormat,
                 const zqHighDefShaderVariants::Conditions& c, Visit visit) {
    // Name and defines are both built from this table, which keeps them in step. GBuffer mode with
    // instancing and cut planes at format 0 gives zqGBufferHighDef_instancing_cutplanes. A new
    // condition needs its own key bit too, or two different programs would share a cache entry.
    const Part parts[] = {
        {c.instancing, "_instancing", "#define ENABLE_INSTANCING\n"},
        {!c.instancing, "_noInstancing", ""},
        {c.transparent, "_transparent", "#define TRANSPARENT\n"},
        {c.cutPlanes, "_cutplanes", "#define CUT_PLANES\n"},
        {c.groupedCutPlanes, "_groupedcutplanes", "#define CUT_PLANES_GROUPED\n"},
        {geometryFormat != 0, "_optimizedVBO", "#define OPTIMIZED_VBO\n"},
        {mode == zqHighDefShaderVariants::Mode::Features, "_features", "#define FOR_FEATURES\n"},
        {c.extendedGBuffer, "_gbuffer_extended", "#define GBUFFER_EXTENDED_FOR_FEATURES\n"},
    };
    for (const Part& part : parts) {
        if (part.on) visit(part);
    }
}

// Returns the index of the exact name in the shader's attribute table, or -1, which the caller
// tests before indexing.
int attributeSlot(const char* name) {
    for (int i = 0; i < kx::kxShader::kAttribCount; ++i) {
        if (std::strcmp(kx::kxShader::msAttribNames[i], name) == 0) return i;
    }
    return -1;
}

}  // namespace

std::string zqHighDefShaderVariants::VariantName(Mode mode, uint32_t geometryFormat, const Conditions& c) {
    std::string name = BaseName(mode);
    forEachPart(mode, geometryFormat, c, [&](const Part& part) { name += part.suffix; });
    return name;
}

std::string zqHighDefShaderVariants::VariantDefines(Mode mode, uint32_t geometryFormat, const Conditions& c) {
    std::string defines;
    forEachPart(mode, geometryFormat, c, [&](const Part& part) { defines += part.define; });
    return defines;
}

kx::kxShader* zqHighDefShaderVariants::getShaderHighDef(kx::kxShaderMgr* manager, Mode mode,
                                                        uint32_t geometryFormat, const Conditions& c) {
    const uint32_t key = VariantKey(mode, geometryFormat, c);
    // The cache is asked before the manager is tested, so a variant derived earlier is returned
    // even with a null manager.
    if (mVariants[key] != nullptr) {
        return mVariants[key];
    }
    if (manager == nullptr) {
        return nullptr;
    }
    kx::kxShader* shader =
        manager->createShader(VariantName(mode, geometryFormat, c), BaseName(mode),
                              VariantDefines(mode, geometryFormat, c), c.instancing ? 150 : 130);
    if (shader == nullptr) {
        return nullptr;
    }
    mVariants[key] = shader;
    if (geometryFormat != 0) {
        // The slots are looked up once, at the first variant with a non-zero format, and kept for
        // all later ones.
        static const int normalised = attributeSlot("vertexUserShort0");
        static const int plain = attributeSlot("vertexUserUShort1");
        if (normalised >= 0) shader->attribConversionKinds[normalised] = 1;
        if (plain >= 0) shader->attribConversionKinds[plain] = 2;
    }
    return shader;
}

void zqHighDefShaderVariants::PreInstancePass(kx::kxOpenGLPassRenderingContext*, kx::kxRenderableSpatial*,
                                              unsigned&, kx::kxBatchData* batchData) {
    // The cast gives null for null data and for batch data of another type; the uniforms then keep
    // their earlier values.
    auto* data = dynamic_cast<zqInstanciedBatchData*>(batchData);
    if (data == nullptr || data->matrices == nullptr || data->ids == nullptr) {
        return;
    }
    const uint32_t first = data->firstInstance;
    if (!data->instanced) {
        // Sixteen floats per matrix: first instance 3 starts at float 48. Widening to size_t
        // before multiplying keeps a large index from wrapping at 32 bits on 64-bit builds.
        glUniformMatrix4fv(data->matricesLocation, 1, GL_FALSE, data->matrices + size_t(first) * 16);
        const float id = float(data->ids[first]);
        glUniform1fv(data->idsLocation, 1, &id);
        return;
    }
    const GLsizei count = GLsizei(data->instanceCount);
    // The range from first over count must lie inside both arrays; it is not checked here. The ids
    // go up as integers, unlike the float above, because GL rejects an upload whose type differs
    // from the uniform's.
    glUniformMatrix4fv(data->matricesLocation, count, GL_FALSE, data->matrices + size_t(first) * 16);
    glUniform1iv(data->idsLocation, count, data->ids + first);
}

}  // namespace zq
