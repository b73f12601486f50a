/*
 * Makes deep copies of annotation metadata and of the captures that point into it. The annotation
 * copy has to run first: it records in CopyMaps which copy stands for which original view and
 * annotation. The capture copy then looks up its visibility entries in those same maps, so that
 * the new captures refer to the new views.
 */
#include "kxAnnotation/kxCadAnnotationMetadata.h"

#include <memory>

namespace kx {

const kxRtti kxCadAnnotationMetadata::TYPE("kx.kxCadAnnotationMetadata", &kxMetadataInterface::TYPE);
const kxRtti kxCadCaptureMetaData::TYPE("kx.kxCadCaptureMetaData", &kxMetadataInterface::TYPE);

kxCadAnnotationMetadata::kxCadAnnotationMetadata() : kxMetadataInterface(MetadataTypeId) {}
kxCadAnnotationMetadata::~kxCadAnnotationMetadata() = default;

kxCadAnnotationMetadata* kxCadAnnotationMetadata::deepCopy(CopyMaps* maps) const {
    kxCadAnnotationMetadata* copy = new kxCadAnnotationMetadata();
    copy->SetName(GetName());
    copy->mViews.reserve(mViews.size());
    for (const kxPointer<kxCadAnnotationView>& view : mViews) {
        // A null view stays as a null entry, so view positions agree between original and copy; it
        // gets no entry in the maps.
        kxCadAnnotationView* viewCopy = view ? view->deepCopy() : nullptr;
        copy->mViews.emplace_back(viewCopy);
        if (maps == nullptr || viewCopy == nullptr) {
            continue;
        }
        maps->views[view.get()] = viewCopy;
        const auto& annotations = view->getAnnotations();
        const auto& copies = viewCopy->getAnnotations();
        for (size_t i = 0; i < annotations.size(); ++i) {
            // Pairs by position, which relies on the view's deepCopy keeping the number and order
            // of its annotations.
            maps->annotations[annotations[i].get()] = copies[i].get();
        }
    }
    return copy;
}

kxCadCaptureMetaData::kxCadCaptureMetaData() : kxMetadataInterface(MetadataTypeId) {}
kxCadCaptureMetaData::~kxCadCaptureMetaData() = default;

// Returns null when a capture names a view or annotation that the maps do not hold; the unfinished
// copy is then freed.
kxCadCaptureMetaData* kxCadCaptureMetaData::deepCopy(const kxCadAnnotationMetadata::CopyMaps& maps) const {
    std::unique_ptr<kxCadCaptureMetaData> copy(new kxCadCaptureMetaData());  // no reference yet
    copy->SetName(GetName());
    for (const kxPointer<kxCadCapture>& capture : mCaptures) {
        // Null captures are dropped, so later ones move up: [A, null, B] gives two captures.
        if (!capture) {
            continue;
        }
        kxPointer<kxCadCapture> captureCopy(new kxCadCapture());
        // Copied field by field; a field added to kxCadCapture needs a line here too.
        captureCopy->SetName(capture->GetName());
        captureCopy->captureVersion = capture->captureVersion;
        captureCopy->target = capture->target;
        captureCopy->cameraLocation = capture->cameraLocation;
        captureCopy->cameraUp = capture->cameraUp;
        captureCopy->cutPlaneOrigin = capture->cutPlaneOrigin;
        captureCopy->cutPlaneNormal = capture->cutPlaneNormal;
        captureCopy->hasTarget = capture->hasTarget;
        captureCopy->hasCamera = capture->hasCamera;
        captureCopy->hasCutPlane = capture->hasCutPlane;
        for (const kxCadCapture::kxCadAnnotationViewVisibility& visibility : capture->visibilities) {
            kxCadCapture::kxCadAnnotationViewVisibility mapped;
            mapped.isWhiteList = visibility.isWhiteList;
            auto view = maps.views.find(visibility.view.get());
            if (view == maps.views.end()) {
                return nullptr;
            }
            mapped.view = view->second;
            for (const kxPointer<kxCadAnnotation>& annotation : visibility.annotations) {
                auto found = maps.annotations.find(annotation.get());
                if (found == maps.annotations.end()) {
                    return nullptr;
                }
                mapped.annotations.emplace_back(found->second);
            }
            captureCopy->visibilities.push_back(std::move(mapped));
        }
        copy->mCaptures.push_back(captureCopy);
    }
    return copy.release();
}

}  // namespace kx
