/*
 * Narrows a double-precision transformation to float element by element and keeps the form of the
 * source, split into rotation and scale or as one matrix.
 */
#include "generator/records/XFormPrecision.h"

namespace tq::server::instancegraph {

kx::kxGenericTransformation<float> toSinglePrecision(const kx::kxGenericTransformation<double>& xform) {
    kx::kxGenericTransformation<float> out;
    Wm4::Matrix3<float> matrix;
    const Wm4::Matrix3<double>& source = xform.GetMatrix();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) matrix(r, c) = static_cast<float>(source(r, c));
    }
    // In RS form the matrix is a pure rotation and the scale is held apart, so both are set.
    // Otherwise any scaling is already part of the matrix.
    if (xform.IsRSMatrix()) {
        out.SetRotate(matrix);
        const auto& scale = xform.GetScale();
        out.SetScale(Wm4::Vector3<float>(static_cast<float>(scale[0]), static_cast<float>(scale[1]),
                                         static_cast<float>(scale[2])));
    } else {
        out.SetMatrix(matrix);
    }
    const auto& translation = xform.GetTranslate();
    out.SetTranslate(Wm4::Vector3<float>(static_cast<float>(translation[0]),
                                         static_cast<float>(translation[1]),
                                         static_cast<float>(translation[2])));
    return out;
}

}  // namespace tq::server::instancegraph
