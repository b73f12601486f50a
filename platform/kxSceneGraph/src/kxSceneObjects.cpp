// External references, instance definitions and counters, world units and material states.
#include "kxSceneGraph/kxInstanceCounterMetadata.h"
#include "kxSceneGraph/kxInstanceMetaData.h"
#include "kxSceneGraph/kxMaterialState.h"
#include "kxSceneGraph/kxWorldUnitsMetaData.h"
#include "kxSceneGraph/kxXRefNode.h"

namespace kx {

const kxRtti kxXRefData::TYPE("kx.kxXRefData", &kxObject::TYPE);
const kxRtti kxXRefNode::TYPE("kx.kxXRefNode", &kxNode::TYPE);
const kxRtti kxInstanceDefId::TYPE("kx.kxInstanceDefId", &kxObject::TYPE);
const kxRtti kxInstanceMetaData::TYPE("kx.kxInstanceMetaData", &kxMetadataInterface::TYPE);
const kxRtti kxWorldUnitsMetaData::TYPE("kx.kxWorldUnitsMetaData", &kxMetadataInterface::TYPE);
const kxRtti kxInstanceCounterMetadata::TYPE("kx.kxInstanceCounterMetadata", &kxMetadataInterface::TYPE);
const kxRtti kxMaterialState::TYPE("kx.kxMaterialState", &kxObject::TYPE);

kxXRefData::kxXRefData() = default;
kxXRefData::~kxXRefData() = default;

kxXRefNode::kxXRefNode() = default;
kxXRefNode::~kxXRefNode() = default;

bool kxXRefNode::Clone(kxRttiInterface*& target) const {
    kxXRefNode* copy = DynamicCast<kxXRefNode>(target);
    if (copy == nullptr || !kxNode::Clone(target)) {
        return false;
    }
    copy->mXRef = mXRef;
    copy->mXRefData = mXRefData.get();
    return true;
}

kxInstanceDefId::kxInstanceDefId() = default;
kxInstanceDefId::~kxInstanceDefId() = default;

kxInstanceMetaData::kxInstanceMetaData() : kxMetadataInterface(MetadataTypeId) {}

kxInstanceMetaData::~kxInstanceMetaData() { setDefinition(nullptr); }

void kxInstanceMetaData::setDefinition(kxInstanceDefId* definition) {
    if (definition == mDefinition.get()) {
        return;
    }
    if (definition != nullptr) {
        ++definition->instanceCount;
    }
    if (mDefinition && mDefinition->instanceCount > 0) {
        --mDefinition->instanceCount;
    }
    mDefinition = definition;
}

kxWorldUnitsMetaData::~kxWorldUnitsMetaData() = default;

kxInstanceCounterMetadata::~kxInstanceCounterMetadata() = default;

kxMaterialState::kxMaterialState(const Wm4::ColorRGB& diffuse)
    : Emissive(0.0f, 0.0f, 0.0f), Diffuse(diffuse), Specular(0.0f, 0.0f, 0.0f) {}

kxMaterialState::~kxMaterialState() = default;

bool kxMaterialState::Equals(const kxRttiInterface* other) const {
    const kxMaterialState* material = DynamicCast<kxMaterialState>(other);
    return material != nullptr && kxObject::Equals(other) && material->Emissive == Emissive &&
           material->Diffuse == Diffuse && material->Specular == Specular &&
           material->SpecularLevel == SpecularLevel && material->Alpha == Alpha &&
           material->Shininess == Shininess && material->Glow == Glow;
}

}  // namespace kx
