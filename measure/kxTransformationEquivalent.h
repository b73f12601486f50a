#pragma once
// The shape key of a transformation: what is left of it once rotation, reflection, uniform scale and
// translation are dropped, as a normalised upper-triangular 3 x 3 matrix. Placements whose keys are
// equivalent share one set of edge features (the measure cache's inner key).
//
// A transformation whose linear part is rank-deficient or not finite gives a degenerate key: it
// has no representative shape; the measure cache refuses it.

#include "wm4/kxGenericTransformation.h"

namespace kx {

class kxTransformationEquivalent {
public:
    // The identity key.
    kxTransformationEquivalent();
    explicit kxTransformationEquivalent(const kxGenericTransformation<float>& transformation);

    void setTransform(const kxGenericTransformation<float>& transformation);
    // The representative transformation (zero translation); the identity for a degenerate key.
    void getTransform(kxGenericTransformation<float>& out) const;
    // Strict order: identity keys, diagonal keys, general keys, degenerate keys; keys within 0.001
    // entry by entry are equivalent.
    bool operator<(const kxTransformationEquivalent& other) const;

    bool isIdentity() const { return mIsIdentity; }
    bool isDiagonal() const { return mIsDiagonal; }
    bool isDegenerate() const { return mIsDegenerate; }
    const float* getShape() const { return mShape; }

private:
    float mShape[9];             // row-major; upper triangular once built from a transformation
    bool mIsIdentity;            // equivalent to the identity (mShape not read)
    bool mIsDiagonal;            // pure scaling along the axes
    bool mIsDegenerate = false;  // zero, dependent or non-finite column: no shape
};

}  // namespace kx
