/*
 * Moves placements and boxes by a transformation, and keeps the combined transformation of each
 * geometry that was moved. The manager maps a geometry id to an index in a growing list, and both
 * applyTransform and explodeAssembly go through compose() to extend it. Lookups run in two steps,
 * from geometry to transform id and from there to the transformation.
 */
#include "skimwaveCore/zqTransformManager.h"

#include "skimwaveCore/zqGeometricDbCache.h"

namespace zq {

// Elements 0 to 2 hold the position and 3 to 11 a 3x3 matrix stored row by row, so column 0 is
// made of elements 3, 6 and 9. Position and columns go through ApplyForward with different flags.
// Results are collected before the array is overwritten.
void transformPlacement(float placement[12], const kx::kxGenericTransformation<float>& transformation) {
    if (transformation.IsIdentity()) return;
    const Wm4::Vector3<float> translation =
        transformation.ApplyForward(Wm4::Vector3<float>(placement[0], placement[1], placement[2]), true);
    Wm4::Vector3<float> columns[3];
    for (int c = 0; c < 3; ++c) {
        const Wm4::Vector3<float> column(placement[3 + c], placement[6 + c], placement[9 + c]);
        columns[c] = transformation.ApplyForward(column, false);
    }
    for (int a = 0; a < 3; ++a) placement[a] = translation[a];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) placement[3 + 3 * r + c] = columns[c][r];
    }
}

kxBBox transformBox(const kxBBox& box, const kx::kxGenericTransformation<float>& transformation) {
    if (box.isEmpty() || transformation.IsIdentity()) return box;
    kxBBox out;
    // The bits of corner pick min or max per axis: 5 is binary 101, so max x, min y, max z. The
    // result is the axis-aligned box around all eight moved corners, which under rotation can be
    // larger than the input.
    for (int corner = 0; corner < 8; ++corner) {
        const Wm4::Vector3<float> point((corner & 1) != 0 ? box.max[0] : box.min[0],
                                        (corner & 2) != 0 ? box.max[1] : box.min[1],
                                        (corner & 4) != 0 ? box.max[2] : box.min[2]);
        out.extend(transformation.ApplyForward(point, true));
    }
    return out;
}

bool TransformManager::applyTransform(const std::vector<int32_t>& geometryIds,
                                      const kx::kxGenericTransformation<float>& transformation) {
    for (const int32_t id : geometryIds) compose(id, transformation);
    return true;
}

// Shifts each geometry by the matrix times its box centre's offset from centre: with centre at the
// origin, a box centre of (2, 0, 0) and a matrix that halves, the shift is (1, 0, 0). The first id
// that is not positive or has no box ends the call, and geometries handled before it keep their
// shift.
bool TransformManager::explodeAssembly(const std::vector<int32_t>& geometryIds,
                                       const Wm4::Vector3<float>& centre, const Wm4::Matrix3<float>& matrix,
                                       zqGeometricDbCache& db, bool alsoTransformDatabase,
                                       std::string* error) {
    std::vector<int32_t> one(1, 0);
    for (const int32_t id : geometryIds) {
        const float* box = id > 0 ? db.getGeometryBox(uint32_t(id)) : nullptr;
        if (box == nullptr) {
            if (error != nullptr) *error = "geometry " + std::to_string(id) + " is not in the build";
            return false;
        }
        const Wm4::Vector3<float> boxCentre((box[0] + box[3]) * 0.5f, (box[1] + box[4]) * 0.5f,
                                            (box[2] + box[5]) * 0.5f);
        kx::kxGenericTransformation<float> move;
        move.SetTranslate(matrix * (boxCentre - centre));
        compose(id, move);
        one[0] = id;
        if (alsoTransformDatabase && !db.applyTransform(one, move, error)) return false;
    }
    return true;
}

// A combined transformation is appended rather than stored over the old one, so ids handed out
// earlier keep their meaning: geometry 7 moved twice in a new manager gets id 0, then 1, and 0
// stays readable. The operand order in Product matters, as transformations generally do not
// commute.
void TransformManager::compose(int32_t geometryId, const kx::kxGenericTransformation<float>& transformation) {
    const auto found = mTransformOfGeometry.find(geometryId);
    kx::kxGenericTransformation<float> combined = transformation;
    if (found != mTransformOfGeometry.end())
        combined.Product(transformation, mTransforms[size_t(found->second)]);
    mTransforms.push_back(combined);
    mTransformOfGeometry[geometryId] = int(mTransforms.size() - 1);
}

int TransformManager::getTransformIdOfGeomId(int geometryId) const {
    const auto found = mTransformOfGeometry.find(geometryId);
    return found == mTransformOfGeometry.end() ? -1 : found->second;
}

// An id out of range, including the -1 given for a geometry that was never moved, yields a
// default-constructed transformation.
kx::kxGenericTransformation<float> TransformManager::getTransform(int transformId) const {
    if (transformId < 0 || size_t(transformId) >= mTransforms.size())
        return kx::kxGenericTransformation<float>();
    return mTransforms[size_t(transformId)];
}

std::vector<int32_t> TransformManager::getTransformedGeometries() const {
    std::vector<int32_t> ids;
    ids.reserve(mTransformOfGeometry.size());
    for (const auto& entry : mTransformOfGeometry) ids.push_back(entry.first);
    return ids;
}

// Ids start again at 0 afterwards, so transform ids kept from before must be dropped.
void TransformManager::clear() {
    mTransformOfGeometry.clear();
    mTransforms.clear();
}

}  // namespace zq
