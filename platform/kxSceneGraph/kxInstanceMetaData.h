#pragma once
// Instances of a shared part definition. A kxInstanceDefId is one part definition (reference
// counted, shared by its instances): its metadata map, how instance metadata relates to it, the part
// kind and the number of instance metadata objects that point to it. A kxInstanceMetaData marks a
// scene node as one instance: its own metadata map and its definition.
//
// setDefinition keeps instanceCount: the old definition loses one, the new one gains one.

#include <cstdint>

#include "kxSceneGraph/kxMetadataInterface.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSystem/kxVariant.h"

namespace kx {

class kxInstanceDefId : public kxObject {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    // Values of sharingMode.
    enum SharingMode : uint32_t {
        SharingNone = 0,    // instance metadata stays on the instances
        SharingMerged = 1,  // instance metadata belongs with the definition
    };
    // Values of kind.
    enum Kind : uint32_t {
        KindNone = 0,
        KindBody = 1,
        KindAssembly = 2,
        KindPart = 3,
        KindComponent = 4,
        KindGeometricSet = 5
    };

    kxInstanceDefId();
    ~kxInstanceDefId() override;

    kxVariant::kxVariantMapImpl metadata;  // the definition's metadata
    uint32_t sharingMode = SharingNone;
    uint32_t kind = KindNone;
    uint32_t instanceCount = 0;  // instance metadata objects pointing here
};

class kxInstanceMetaData : public kxMetadataInterface {
public:
    static constexpr uint32_t MetadataTypeId = 10;
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    kxInstanceMetaData();
    // Gives up the definition (its instance count drops by one).
    ~kxInstanceMetaData() override;

    kxVariant::kxVariantMapImpl metadata;  // this instance's own metadata

    kxInstanceDefId* getDefinition() const { return mDefinition.get(); }
    // Null detaches. Setting the held definition again changes nothing.
    void setDefinition(kxInstanceDefId* definition);

private:
    kxPointer<kxInstanceDefId> mDefinition;  // shared definition, may be null
};

}  // namespace kx
