#pragma once

// The two metadata objects that carry annotations on a scene node: the annotation views of a set
// (kxCadAnnotationMetadata) and its captures (kxCadCaptureMetaData).
//
// Stream records (Save / Load, after the kxObject record; little-endian):
//   kxCadAnnotationMetadata   u32 view count, each view as a nested object
//   kxCadCaptureMetaData      u32 capture count, each capture as a nested object
// A node saved with both (the annotation group stream of the build, see
// skimwaveCore/GeometryDriverHelper.h) keeps the captures' references to its views and annotations.
// The stream factories of the five annotation classes are registered when the library is loaded
// (RegisterAnnotationFactories does it again, idempotent).

#include <cstdint>
#include <map>
#include <vector>

#include "kxAnnotation/kxCadCapture.h"
#include "kxSceneGraph/kxMetadataInterface.h"

namespace kx {

// Registers the stream factories of kxCadAnnotation, kxCadAnnotationView, kxCadCapture and the two
// metadata classes; idempotent and thread-safe.
void RegisterAnnotationFactories();

class kxCadAnnotationMetadata : public kxMetadataInterface {
public:
    static constexpr uint32_t MetadataTypeId = 20;
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    kxCadAnnotationMetadata();
    ~kxCadAnnotationMetadata() override;

    const std::vector<kxPointer<kxCadAnnotationView>>& getViews() const { return mViews; }
    std::vector<kxPointer<kxCadAnnotationView>>& editViews() { return mViews; }

    // Old view and annotation pointers to their copies.
    struct CopyMaps {
        std::map<const kxCadAnnotationView*, kxCadAnnotationView*> views;
        std::map<const kxCadAnnotation*, kxCadAnnotation*> annotations;
    };
    // A new metadata object with deep copies of the views; maps (may be null) receives the pairs,
    // views and their annotations paired by position (a later pair of the same key replaces).
    kxCadAnnotationMetadata* deepCopy(CopyMaps* maps) const;

    bool Load(kxBaseStream& stream) override;
    bool Save(kxBaseStream& stream) const override;
    static kxRttiInterface* Factory(kxBaseStream& stream);

private:
    std::vector<kxPointer<kxCadAnnotationView>> mViews;  // in set order
};

class kxCadCaptureMetaData : public kxMetadataInterface {
public:
    static constexpr uint32_t MetadataTypeId = 21;
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    kxCadCaptureMetaData();
    ~kxCadCaptureMetaData() override;

    const std::vector<kxPointer<kxCadCapture>>& getCaptures() const { return mCaptures; }
    std::vector<kxPointer<kxCadCapture>>& editCaptures() { return mCaptures; }

    // A new metadata object with copies of the captures whose view and annotation references go
    // through maps; null when a reference is not in maps.
    kxCadCaptureMetaData* deepCopy(const kxCadAnnotationMetadata::CopyMaps& maps) const;

    bool Load(kxBaseStream& stream) override;
    bool Save(kxBaseStream& stream) const override;
    static kxRttiInterface* Factory(kxBaseStream& stream);

private:
    std::vector<kxPointer<kxCadCapture>> mCaptures;  // in order
};

}  // namespace kx
