#pragma once
// The working-set placements of one export task, by geometry id, and the geometry they move.
//
// TransformManager records the operations as they come: each transformation applied to a geometry is
// composed after the geometry's earlier one (world = latest(earlier(x))); every composition gets a
// transform id of its own and the geometry keeps its latest. An exploded view moves each geometry by
// matrix x (centre of its box - centre), the box as the database holds it at that moment.
//
// Placements are the database's twelve floats (translation, then the 3 x 3 matrix row by row, world =
// M x + t); boxes six floats (minimum x, y, z, maximum x, y, z).
//
// One thread at a time.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kxCommonAddOns/kxBBox.h"
#include "wm4/Wm4Matrix3.h"
#include "wm4/Wm4Vector3.h"
#include "wm4/kxGenericTransformation.h"

namespace zq {

class zqGeometricDbCache;

// placement := transformation after placement.
void transformPlacement(float placement[12], const kx::kxGenericTransformation<float>& transformation);
// The bounds of the box's eight corners moved by transformation (an empty box stays empty).
kxBBox transformBox(const kxBBox& box, const kx::kxGenericTransformation<float>& transformation);

class TransformManager {
public:
    // Always true.
    bool applyTransform(const std::vector<int32_t>& geometryIds,
                        const kx::kxGenericTransformation<float>& transformation);
    // With alsoTransformDatabase the database's placement and box of each geometry follow its move.
    // False at the first id without geometry in db (error, may be null, names it): the geometries
    // before it are moved.
    bool explodeAssembly(const std::vector<int32_t>& geometryIds, const Wm4::Vector3<float>& centre,
                         const Wm4::Matrix3<float>& matrix, zqGeometricDbCache& db,
                         bool alsoTransformDatabase, std::string* error = nullptr);

    // -1 for a geometry without transformation.
    int getTransformIdOfGeomId(int geometryId) const;
    // The identity for an unknown id.
    kx::kxGenericTransformation<float> getTransform(int transformId) const;
    // The geometries with a transformation, ascending.
    std::vector<int32_t> getTransformedGeometries() const;
    bool isEmpty() const { return mTransformOfGeometry.empty(); }
    void clear();

private:
    void compose(int32_t geometryId, const kx::kxGenericTransformation<float>& transformation);

    std::map<int32_t, int> mTransformOfGeometry;
    std::vector<kx::kxGenericTransformation<float>> mTransforms;
};

}  // namespace zq
