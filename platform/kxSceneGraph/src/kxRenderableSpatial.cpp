/*
 * Copies the render settings of one spatial to another and converts a transformation to a 4x4
 * matrix.
 */
#include "kxSceneGraph/kxRenderableSpatial.h"

namespace kx {

const kxRtti kxRenderableSpatial::TYPE("kx.kxRenderableSpatial", &kxSpatial::TYPE);

kxRenderableSpatial::kxRenderableSpatial() = default;
kxRenderableSpatial::~kxRenderableSpatial() = default;

bool kxRenderableSpatial::Clone(kxRttiInterface*& target) const {
    kxRenderableSpatial* copy = DynamicCast<kxRenderableSpatial>(target);
    if (copy == nullptr || !kxSpatial::Clone(target)) {
        return false;
    }
    // Cloning onto itself succeeds without assigning the members to themselves.
    if (copy != this) {
        copy->renderableId = renderableId;
        copy->mark = mark;
        copy->resourceList = resourceList;
        copy->mShaderDefines = mShaderDefines;
        copy->mShaderVariant = mShaderVariant;
        copy->mShaderVariantNumber = mShaderVariantNumber;
    }
    return true;
}

// Fills a matrix for row vectors, with the translation in elements 12 to 14. With no rotation,
// scale (2, 3, 4) and translation (5, 6, 7), the point (1, 1, 1) becomes (7, 9, 11). Without the
// rotation form, M is used as it stands and no scale is applied.
void GetRowVectorMatrix(const kxGenericTransformation<float>& transformation, float out[16]) {
    const Wm4::Matrix3<float>& m = transformation.GetMatrix();
    const Wm4::Vector3<float>& scale = transformation.GetScale();
    const Wm4::Vector3<float>& translation = transformation.GetTranslate();
    const bool rotation = transformation.IsRSMatrix();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Row r of W is column r of M, scaled by S[r] for a rotation.
            out[4 * r + c] = rotation ? m(c, r) * scale[r] : m(c, r);
        }
        out[4 * r + 3] = 0.0f;
        out[12 + r] = translation[r];
    }
    out[15] = 1.0f;
}

}  // namespace kx
