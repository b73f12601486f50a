#pragma once
// The baked low-definition model of a build, from its static low-definition file ("ld_static.bin",
// either saved form of GeometryDriverHelper): every instance of every source model copied with its
// placement baked into the vertices, its instance (geometry) id in each vertex's fog coordinate and
// its triangles wound for face culling, mirrored instances included. The result is one kxNode with
// two children, in LowDefMeshCulling order: the geometry of the source models that are culled (cull
// mode not 0) and that of the others, each an empty kxNode when it has no instance.
//
// Winding: a copy keeps the source model's triangles when (cull mode is 1) equals (the instance is
// mirrored, det M < 0), and takes them flipped otherwise. An instance without placement record gets
// the identity. Ids travel in a float channel, exact below 2^24: an id of 2^24 or more fails.
//
// The database and the build properties are kept by reference and must outlive the builder; one
// thread per builder.

#include <cstdint>
#include <string>

#include "base/kxCancelInterface.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxPointer.h"
#include "skimwaveCore/zqBuildProperties.h"
#include "skimwaveCore/zqGeometricDbCache.h"

namespace zq {

class zqLowDefModelBuilder {
public:
    static constexpr uint32_t kMaxFogId = 16777215;  // 2^24 - 1

    zqLowDefModelBuilder(const zqGeometricDbCache& db, const zqBuildProperties& properties)
        : mDb(db), mProperties(properties) {}

    std::string getLastError() const { return mLastError; }

    // True with out set to the new model; false (out untouched, the reason in getLastError unless
    // cancelled) otherwise. geometryFormat: zq::GeometryFormat of the vertex buffers.
    bool buildLowDefGemetricModelUtf8(const std::string& inPath, kx::kxPointer<kx::kxNode>& out,
                                      uint32_t geometryFormat, const kx::kxCancelInterfaceReadOnly& cancel);
    // The same saved to outPath by GeometryDriverHelper (plain form).
    bool buildLowDefGemetricModelUtf8(const std::string& inPath, const std::string& outPath,
                                      uint32_t geometryFormat, const kx::kxCancelInterfaceReadOnly& cancel);

    // Every triangle (a, b, c) of indices as (a, c, b), 32-bit.
    static kx::kxPointer<kx::kxIndexBuffer> flipTriangleWinding(const kx::kxIndexBuffer& indices);

private:
    std::string mLastError;
    const zqGeometricDbCache& mDb;
    const zqBuildProperties& mProperties;
};

}  // namespace zq
