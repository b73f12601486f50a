#pragma once

// An annotation view: a plane frame in model space (origin, normal, X direction) and the ordered
// annotations drawn in it. Reference counted; hold it through kxPointer. Two views (or annotations)
// are the same when their pointers are equal.
//
// Variant form (saveToVariantMap / FromVariantMap):
//   {"name": text, "origin": [x, y, z], "normal": [x, y, z], "xdirection": [x, y, z],
//    "annotations": [annotation variant form, ...]}
//
// Stream record (Save / Load, after the kxObject record; little-endian): 9 f32 (origin, normal,
// X direction), u32 annotation count, each annotation as a nested object (kxBaseStream::SaveObject).

#include <list>
#include <string>
#include <vector>

#include "kxAnnotation/kxCadAnnotation.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSystem/kxVariant.h"
#include "wm4/kxGenericTransformation.h"

namespace kx {

class kxCadAnnotationView : public kxObject {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    kxCadAnnotationView();
    ~kxCadAnnotationView() override;

    const Wm4::Vector3<float>& getOrigin() const { return mOrigin; }
    const Wm4::Vector3<float>& getNormal() const { return mNormal; }
    const Wm4::Vector3<float>& getXDirection() const { return mXDirection; }
    void setFrame(const Wm4::Vector3<float>& origin, const Wm4::Vector3<float>& normal,
                  const Wm4::Vector3<float>& xDirection) {
        mOrigin = origin;
        mNormal = normal;
        mXDirection = xDirection;
    }

    const std::vector<kxPointer<kxCadAnnotation>>& getAnnotations() const { return mAnnotations; }
    std::vector<kxPointer<kxCadAnnotation>>& editAnnotations() { return mAnnotations; }

    // Moves the frame: the origin as a point, the normal as a surface normal, the X direction as a
    // direction made unit again. The annotations keep their view coordinates.
    void transform(const kxGenericTransformation<float>& transformation);

    // A new view with the same frame and deep copies of the annotations, in order.
    kxCadAnnotationView* deepCopy() const;

    // Writes the variant form into out (replacing its entries); false when an annotation cannot be
    // written (the first message goes to error).
    bool saveToVariantMap(kxVariant::kxVariantMapImpl& out, std::string* error = nullptr) const;
    // A new view read from the variant form, or null with the reason appended to errors. Unknown keys
    // are ignored; a missing frame vector keeps its default with a warning.
    static kxCadAnnotationView* FromVariantMap(const kxVariant::kxVariantMapImpl& map,
                                               std::list<std::string>& errors,
                                               std::list<std::string>& warnings);

    bool Load(kxBaseStream& stream) override;
    bool Save(kxBaseStream& stream) const override;
    static kxRttiInterface* Factory(kxBaseStream& stream);

private:
    Wm4::Vector3<float> mOrigin = Wm4::Vector3<float>::ZERO;
    Wm4::Vector3<float> mNormal = Wm4::Vector3<float>::UNIT_Z;
    Wm4::Vector3<float> mXDirection = Wm4::Vector3<float>::UNIT_X;
    std::vector<kxPointer<kxCadAnnotation>> mAnnotations;  // in view order
};

}  // namespace kx
