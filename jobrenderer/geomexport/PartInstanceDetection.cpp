/*
 * Walks the scene depth first, so that a node's signature is complete before the node is matched
 * against the variants of its part. Signatures pass upward through the out parameter, while the
 * variant table in the context is shared by the whole walk and decides which nodes end up on one
 * definition. Metadata filtering comes last for a node and relies on sorted input.
 */
#include "jobrenderer/geomexport/PartInstanceDetection.h"

#include <utility>

#include "jobrenderer/geomexport/DataSessionRequests.h"
#include "jobrenderer/geomexport/ExportParameters.h"
#include "jobrenderer/geomexport/ExportTmpMetadata.h"
#include "kxSceneGraph/kxNode.h"

namespace geomexport {

namespace {

// Exact comparison without tolerance: 0.0 and -0.0 match, while scales one rounding step apart
// lead to separate variants.
bool sameFloats(const Wm4::Vector3<float>& a, const Wm4::Vector3<float>& b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// Order counts: the same children listed in another order give a different signature and thus
// another variant.
bool sameSignature(const Signature& a, const Signature& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

void step(DetectionContext& context) {
    if (context.progress != nullptr) context.progress->incrementCurrentStepProgress(1.0);
}

uint32_t partIdOf(const kx::kxSpatial* spatial) {
    const auto* metadata = spatial->getMetadata<tq::solvers::ExportTmpMetadata>();
    return metadata != nullptr && metadata->hierarchyItem != nullptr ? metadata->hierarchyItem->partId : 0;
}

}  // namespace

bool SignatureElement::operator==(const SignatureElement& other) const {
    return partId == other.partId && localTransform == other.localTransform &&
           materialState == other.materialState && sameFloats(geometryScale, other.geometryScale);
}

// out must come in empty, since the whole of it is compared as this node's signature. A null
// spatial succeeds and adds nothing.
bool detectPartInstances(DetectionContext& context, kx::kxSpatial* spatial, Signature& out) {
    if (context.progress != nullptr && context.progress->shouldCancel()) return false;
    if (spatial == nullptr) return true;
    const ExportOutputRecord& output = *context.output;

    if (auto* node = kx::DynamicCast<kx::kxNode>(spatial)) {
        int index = 0;
        while (index < node->GetQuantity()) {
            kx::kxPointer<kx::kxSpatial> child(node->GetChild(index));
            if (!child) {
                ++index;
                continue;
            }
            Signature childSignature;
            if (!detectPartInstances(context, child.get(), childSignature)) return false;
            // With pruning on, placements are added only above geometry, so an empty signature
            // means that the child's subtree shows nothing. The index is not advanced after
            // detaching: the same slot is looked at again, whether it is now null or holds the
            // next child.
            if (childSignature.empty() && output.pruneDeadBranches) {
                node->DetachChild(child.get());
                continue;
            }
            out.insert(out.end(), std::make_move_iterator(childSignature.begin()),
                       std::make_move_iterator(childSignature.end()));
            // The placement follows the child's own elements. A node with one geometry child thus
            // gets two elements, the geometry and then where it sits.
            SignatureElement element;
            element.partId = partIdOf(child.get());
            element.localTransform = child->getLocalTransformation();
            out.push_back(element);
            ++index;
        }
    }

    auto* metadata = spatial->getMetadata<tq::solvers::ExportTmpMetadata>();
    if (metadata == nullptr) return false;
    const uint32_t partId = metadata->hierarchyItem != nullptr ? metadata->hierarchyItem->partId : 0;
    if (metadata->sourceModelId != 0) {
        SignatureElement element;
        element.partId = partId;
        element.materialState = metadata->materialState;
        // Scale tells variants apart only for a JSON structure, where it lives in the geometry
        // file and not in the placement. Otherwise the element keeps its unit scale.
        if (output.psIsJson && !sameFloats(metadata->workingSetScale, Wm4::Vector3<float>(1.0f, 1.0f, 1.0f)))
            element.geometryScale = metadata->workingSetScale;
        out.push_back(element);
    }
    if (metadata->partEntry == nullptr) return true;
    if (output.pruneDeadBranches && metadata->sourceModelId == 0) {
        step(context);
        return true;
    }

    kx::kxInstanceMetaData* instance = spatial->getMetadata<kx::kxInstanceMetaData>();
    kx::kxPointer<kx::kxInstanceMetaData> created;
    if (instance == nullptr) {
        created = new kx::kxInstanceMetaData();
        instance = created.get();
    }
    // Taken after the children's recursion, which may itself add variants and move the vector's
    // contents.
    std::vector<PartVariant>& variants = context.table[partId];
    PartVariant* variant = nullptr;
    for (PartVariant& candidate : variants) {
        if (sameSignature(candidate.signature, out)) {
            variant = &candidate;
            break;
        }
    }
    // For part 7 with signatures A, A, B in walk order, the first node creates variant 1, the
    // second reuses its definition and the third creates variant 2. The definition's contents are
    // copied before setDefinition replaces the current one.
    if (variant == nullptr) {
        PartVariant added;
        added.signature = out;
        added.definition = new kx::kxInstanceDefId();
        if (const kx::kxInstanceDefId* current = instance->getDefinition()) {
            added.definition->metadata = current->metadata;
            added.definition->sharingMode = current->sharingMode;
            added.definition->kind = current->kind;
        }
        added.variantIndex = uint32_t(variants.size() + 1);
        variants.push_back(std::move(added));
        variant = &variants.back();
        metadata->isFirstVariant = variant->variantIndex == 1;
    }
    instance->setDefinition(variant->definition.get());
    metadata->variantIndex = variant->variantIndex;

    if (metadata->instanceEntry != nullptr) {
        instance->metadata = metadata->instanceEntry->instanceMetadata;
        instance->metadata.mergeWith(metadata->instanceEntry->linkMetadata, true);
    } else {
        instance->metadata.clear();
    }
    if (output.hasMetadataFields) filterMetadataFields(instance->metadata, output.metadataFields);
    spatial->setMetadata(instance);
    step(context);
    return true;
}

// A merge of two ascending sequences in one pass. Keys a, c, d with fields b, c: a is erased, b is
// skipped, c is kept, and d is erased as the fields have run out. An empty field list erases all
// keys.
void filterMetadataFields(kx::kxVariant::kxVariantMapImpl& map, const std::vector<std::string>& fields) {
    auto field = fields.begin();
    for (auto key = map.begin(); key != map.end();) {
        while (field != fields.end() && *field < key->first) ++field;
        if (field != fields.end() && *field == key->first) {
            ++key;
            ++field;
        } else {
            key = map.erase(key);
        }
    }
}

}  // namespace geomexport
