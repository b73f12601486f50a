#pragma once
// Product-structure facts of a source model, carried as metadata by the top node of its stored
// data: the sub-part levels (a bit mask over the names of the product-structure levels:
//   "nogeometry" (no bit, alone), "geometry" 1, "root" 2, "body" 4, "assembly" 8, "part" 16,
//   "component" 32, "geometricset" 64, "geometryparent" 128)
// and the original product-structure information of the converted file (JSON text), which builds
// drop from their low-definition copies.
//
// Stream record after the kxObject record: i32 subPartLevelMask, then originalPsInfo (i32 length
// + UTF-8 bytes). The stream factory is registered by zq::RegisterStreamingCoreFactories, which
// GeometryDriverHelper::loadData calls.

#include <cstdint>
#include <string>

#include "base/kxVariant.h"
#include "kxSceneGraph/kxMetadataInterface.h"

namespace zq {

// Registers the stream factories of the streaming core's scene objects (once per process).
void RegisterStreamingCoreFactories();

class SourceModelPsMetadata : public kx::kxMetadataInterface {
public:
    static constexpr uint32_t MetadataTypeId = 0x5A01;
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }

    SourceModelPsMetadata() : kx::kxMetadataInterface(MetadataTypeId) {}
    ~SourceModelPsMetadata() override;

    void removeOriginalPsInfo() { originalPsInfo.clear(); }

    bool Load(kx::kxBaseStream& stream) override;
    bool Save(kx::kxBaseStream& stream) const override;
    static kx::kxRttiInterface* Factory(kx::kxBaseStream& stream);

    int32_t subPartLevelMask = 0;
    std::string originalPsInfo;  // JSON text, empty once removed

    // ORs the bits of a list of level names into mask (mask is set to 0 first). False, with mask
    // holding the bits read so far, when value is not a list of known names.
    static bool SubPartLevelMaskFromVariant(const kx::kxVariant& value, int32_t& mask);
};

}  // namespace zq
