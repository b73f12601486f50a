#pragma once
// One walk over an export scene: prunes the branches without geometry (when the output asks), gives
// each node the structural signature of its subtree, moves the nodes of one part with equal
// signatures onto one shared definition (a variant of the part, numbered 1, 2, ... per part) and
// fills each node's instance metadata with its instance metadata overlaid by its link metadata,
// reduced to the output's metadata fields.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kxSceneGraph/kxInstanceMetaData.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSystem/kxProgressNotifier.h"
#include "kxSystem/kxVariant.h"
#include "wm4/Wm4Vector3.h"
#include "wm4/kxGenericTransformation.h"

namespace kx {
class kxMaterialState;
class kxSpatial;
}  // namespace kx

namespace geomexport {

struct ExportOutputRecord;

// One child placement or one geometry of a subtree.
struct SignatureElement {
    uint32_t partId = 0;
    kx::kxGenericTransformation<float> localTransform;
    Wm4::Vector3<float> geometryScale{1.0f, 1.0f, 1.0f};
    const kx::kxMaterialState* materialState = nullptr;  // compared by identity

    // Matrix bits, translation and scale as floats (NaN never equal), the three flags, the material
    // and the geometry scale.
    bool operator==(const SignatureElement& other) const;
    bool operator!=(const SignatureElement& other) const { return !(*this == other); }
};
using Signature = std::vector<SignatureElement>;

struct PartVariant {
    kx::kxPointer<kx::kxInstanceDefId> definition;
    Signature signature;
    uint32_t variantIndex = 0;  // 1-based within its part
};
using DetectionTable = std::map<uint32_t, std::vector<PartVariant>>;

struct DetectionContext {
    DetectionTable table;
    const ExportOutputRecord* output = nullptr;
    kx::kxProgressNotifierInterface* progress = nullptr;  // cancellation and progress, may be null
};

// Walks spatial and its subtree, appending its signature to out. False when cancelled or when a node
// has no export metadata; what was done before stays.
bool detectPartInstances(DetectionContext& context, kx::kxSpatial* spatial, Signature& out);

// Erases the keys of map that are not in fields (sorted ascending).
void filterMetadataFields(kx::kxVariant::kxVariantMapImpl& map, const std::vector<std::string>& fields);

}  // namespace geomexport
