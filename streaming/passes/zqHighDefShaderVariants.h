#pragma once
// The program variants of the high-definition G-buffer fill and the data its per-instance draws
// carry.
//
// A variant is derived from "zqGBufferHighDef" (or "zqGBufferHighDefDrawCutPlaneEdges" for the
// cut-plane edges) through the shader manager's createShader, named base + suffixes, with one
// define line per condition, GLSL 150 with instancing and 130 without. Key bits: 1 cut-plane edges,
// 2 instancing, 4 transparent, 8 cut planes, 16 grouped cut planes, 32 geometry format not 0,
// 64 features, 128 extended G-buffer. A derived variant is cached under its key; a null result is
// not, so a later call tries again.
//
// Runs on the thread that owns the GL context.

#include <array>
#include <cstdint>
#include <string>

#include "rendering/kxBatchContexts.h"

namespace kx {
class kxShader;
class kxShaderMgr;
}  // namespace kx

namespace zq {

// Batch data of the high-definition fill (kind 4224): the instance arrays of one draw list (not
// owned) and the uniform locations of the program that draws them.
class zqInstanciedBatchData : public kx::kxInstanciedBatchData {
public:
    static constexpr int32_t kBatchKind = 4224;
    explicit zqInstanciedBatchData(int32_t kind);
    ~zqInstanciedBatchData() override;

    const float* matrices = nullptr;  // 16 floats per instance
    const int* ids = nullptr;         // one id per instance
    int matricesLocation = -1;        // "InstanceModelMatrices"
    int idsLocation = -1;             // "InstanceModelIds"
    bool instanced = false;           // the program is an instancing variant
};

class zqHighDefShaderVariants {
public:
    enum class Mode { GBuffer = 0, CutPlaneEdges = 1, Features = 2 };
    struct Conditions {
        bool instancing = false;
        bool transparent = false;
        bool cutPlanes = false;
        bool groupedCutPlanes = false;
        bool extendedGBuffer = false;
    };
    static constexpr size_t kVariantCount = 256;

    zqHighDefShaderVariants();
    virtual ~zqHighDefShaderVariants();

    static uint32_t VariantKey(Mode mode, uint32_t geometryFormat, const Conditions& conditions);
    static const char* BaseName(Mode mode);
    // The variant's name and define text.
    static std::string VariantName(Mode mode, uint32_t geometryFormat, const Conditions& conditions);
    static std::string VariantDefines(Mode mode, uint32_t geometryFormat, const Conditions& conditions);

    // The cached variant, or the one createShader gives (cached when not null). With a geometry
    // format other than 0 a new variant reads "vertexUserShort0" normalised and "vertexUserUShort1"
    // as plain floats. Null without manager or base program.
    kx::kxShader* getShaderHighDef(kx::kxShaderMgr* manager, Mode mode, uint32_t geometryFormat,
                                   const Conditions& conditions);
    kx::kxShader* getCachedVariant(uint32_t key) const {
        return key < kVariantCount ? mVariants[key] : nullptr;
    }
    // Forgets every cached variant (the programs stay with the shader manager).
    void clearVariants() { mVariants.fill(nullptr); }

    // Pre-draw callback of the batch contexts: the matrices and ids of the batch's instance range
    // into the program current at that moment (batchData is a zqInstanciedBatchData; the other
    // arguments are unused). Not instanced: the first instance's matrix and its id as a float;
    // instanced: the range's matrices and ids as integers.
    static void PreInstancePass(kx::kxOpenGLPassRenderingContext* context, kx::kxRenderableSpatial* item,
                                unsigned& counter, kx::kxBatchData* batchData);

private:
    std::array<kx::kxShader*, kVariantCount> mVariants;  // not owned; null = not derived yet
};

}  // namespace zq
