#pragma once

// A capture: a stored view of the model with an optional camera (target, location, up), an optional
// cut plane and, per annotation view, which annotations are shown. Reference counted; hold it through
// kxPointer. The visibility entries point to views and annotations of the annotation metadata the
// capture belongs with; kxCadCaptureMetaData::deepCopy re-points them to copies.

#include <cstdint>
#include <string>
#include <vector>

#include "base/kxGenericTransformation.h"
#include "kxAnnotation/kxCadAnnotationView.h"

namespace kx {

class kxCadCapture : public kxObject {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    // The annotations of one view that a capture lists, shown (white list) or hidden.
    struct kxCadAnnotationViewVisibility {
        kxPointer<kxCadAnnotationView> view;
        std::vector<kxPointer<kxCadAnnotation>> annotations;  // repetitions kept
        bool isWhiteList = false;
    };

    kxCadCapture();
    ~kxCadCapture() override;

    uint32_t captureVersion = 2;  // record version given at creation
    Wm4::Vector3<float> target = Wm4::Vector3<float>::ZERO;
    Wm4::Vector3<float> cameraLocation = Wm4::Vector3<float>::ZERO;
    Wm4::Vector3<float> cameraUp = Wm4::Vector3<float>::UNIT_Z;
    Wm4::Vector3<float> cutPlaneOrigin = Wm4::Vector3<float>::ZERO;
    Wm4::Vector3<float> cutPlaneNormal = Wm4::Vector3<float>::UNIT_Z;
    bool hasTarget = false;
    bool hasCamera = false;  // location and up; meaningful with a target only
    bool hasCutPlane = false;
    std::vector<kxCadAnnotationViewVisibility> visibilities;  // in order

    // Target, location and cut-plane origin as points; up as a unit direction; the cut-plane normal
    // as a surface normal.
    void transform(const kxGenericTransformation<float>& transformation);
};

}  // namespace kx
