#pragma once

// A capture: a stored view of the model with an optional camera (target, location, up), an optional
// cut plane and, per annotation view, which annotations are shown. Reference counted; hold it through
// kxPointer. The visibility entries point to views and annotations of the annotation metadata the
// capture belongs with; kxCadCaptureMetaData::deepCopy re-points them to copies.
//
// Stream record (Save / Load, after the kxObject record; little-endian):
//   u32 captureVersion, 15 f32 (target, camera location, camera up, cut-plane origin, cut-plane
//   normal), 3 bytes (hasTarget, hasCamera, hasCutPlane: 0 or 1),
//   u32 visibility count, each: u32 stream identifier of the view, 1 byte white list (0 or 1),
//   u32 annotation count m, m × u32 stream identifiers of the annotations.
// The identifiers are the base records the view and annotations were saved with, so the views must
// be saved in the same stream (the annotation metadata of the same node); PostLink resolves them and
// fails when one names no loaded object of the right type.

#include <cstdint>
#include <string>
#include <vector>

#include "kxAnnotation/kxCadAnnotationView.h"
#include "wm4/kxGenericTransformation.h"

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

    bool Load(kxBaseStream& stream) override;
    bool PostLink(kxBaseStream& stream) override;
    bool Save(kxBaseStream& stream) const override;
    static kxRttiInterface* Factory(kxBaseStream& stream);

    // Target, location and cut-plane origin as points; up as a unit direction; the cut-plane normal
    // as a surface normal.
    void transform(const kxGenericTransformation<float>& transformation);

private:
    // Stream identifiers read by Load, resolved and cleared by PostLink: per visibility, the view's
    // then its annotations'.
    std::vector<std::vector<uint32_t>> mPendingLinks;
};

}  // namespace kx
