/*
 * Walks a scene with an explicit stack and fills two maps, part definitions and source models.
 * visitNode handles one node: it finds or creates the definition, adds a child link to the parent,
 * and returns the children that remain to be walked. The maps in the context carry the identity of
 * parts and mesh buffers across the walk, so a shared part is described once and linked many
 * times.
 */
#include "generator/psconverter/sourcemodel/NodeTyping.h"

#include <vector>

#include "generator/psconverter/sourcemodel/PostLoadPreparation.h"
#include "kxAnnotation/kxCadAnnotationMetadata.h"
#include "kxSceneGraph/kxInstanceMetaData.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxXRefNode.h"
#include "kxSystem/kxLogObject.h"

namespace tq {
namespace server {
namespace structure {

namespace {

// The kind is the index into the table. Null covers both 0 and values above 5; the caller treats 0
// as having no kind and warns only about the others.
const char* kindText(uint32_t kind) {
    static const char* const kTexts[] = {nullptr, "body", "assembly", "part", "component", "geometricset"};
    return kind >= 1 && kind <= 5 ? kTexts[kind] : nullptr;
}

// parent points into the part-definition map, which must therefore keep its elements in place
// while the walk adds more.
struct Pending {
    kx::kxSpatial* node;
    PsPartDefinition* parent;
    uint32_t depth;
};

// One node of the walk; its children to walk are appended to children (in index order).
void visitNode(PartDefinitionBuildContext& context, kx::kxSpatial* node, PsPartDefinition* parent,
               std::vector<kx::kxSpatial*>& children, PsPartDefinition*& definitionOut) {
    std::string docId = generateDocumentId();
    kx::kxInstanceMetaData* instance = node->getMetadata<kx::kxInstanceMetaData>();
    kx::kxInstanceDefId* definitionRecord = instance != nullptr ? instance->getDefinition() : nullptr;
    uint32_t kind = 0;
    bool known = false;
    if (definitionRecord != nullptr) {
        if (definitionRecord->sharingMode == kx::kxInstanceDefId::SharingMerged &&
            !instance->metadata.empty()) {
            // Merged without replacing: keys the definition has keep their values.
            for (const auto& entry : instance->metadata) {
                definitionRecord->metadata.emplace(entry.first, entry.second);
            }
            // Once cleared, this instance has no metadata left to record on its child link below.
            instance->metadata.clear();
        }
        kind = definitionRecord->kind;
        // The first node with a given record fixes the document id; later ones take that id and
        // discard their own. Three nodes sharing one record yield one definition and three child
        // links. A node without a record always gets its own definition.
        auto inserted = context.definitionDocIds.emplace(definitionRecord, docId);
        if (!inserted.second) {
            docId = inserted.first->second;
            known = true;
        }
    }
    // Creates the entry on the first visit and finds it again for a shared part, whose name is
    // then set from the instance walked last.
    PsPartDefinition& definition = (*context.partDefinitions)[docId];
    definition.name = node->GetName();
    definition.docId = docId;
    definition.kind = kind;
    definitionOut = &definition;
    if (parent == nullptr) {
        *context.rootDocId = docId;
        definition.setNodeType(PsNodeRoot, true);
    } else {
        PsChildLink link;
        link.ref = docId;
        link.transformation = node->getLocalTransformation();
        // Only the two lowest bits count: states 1 and 5 are hidden, 3 is not.
        link.hidden = (node->getDisplayState() & 3u) == 1u;
        if (context.extractLinkMetadata && instance != nullptr && !instance->metadata.empty()) {
            link.metadata = instance->metadata;
            link.metadataDocId = generateDocumentId();
        }
        parent->childLinks.push_back(std::move(link));
    }
    // The link is in place, and that is all a repeated part needs. Going on would append its
    // annotations again and walk its children a second time, doubling the definition's child
    // links.
    if (known) {
        return;
    }
    if (definitionRecord != nullptr) {
        definition.metadata = definitionRecord->metadata;
    }
    if (definition.metadata.find("Name") == definition.metadata.end()) {
        definition.metadata["Name"] = node->GetName();
    }
    if (const char* text = kindText(kind)) {
        definition.metadata["psconverter:type"] = text;
    } else if (kind != 0) {
        KX_LOG_WARNING(nullptr) << "Unhandled enum node type " << int64_t(int32_t(kind));
    }
    if (kx::kxCadAnnotationMetadata* annotations = node->getMetadata<kx::kxCadAnnotationMetadata>()) {
        PsAnnotationEntry entry;
        entry.annotations = annotations;
        entry.captures = node->getMetadata<kx::kxCadCaptureMetaData>();
        auto name = definition.metadata.find("Name");
        entry.name = name == definition.metadata.end() ? node->GetName() : name->second.toString();
        definition.annotations.push_back(std::move(entry));
    }
    if (kx::kxNode* group = kx::DynamicCast<kx::kxNode>(node)) {
        definition.setNodeType(PsNodeGroup, true);
        // An external reference gets the group type as well as its own. Missing data is only a
        // warning, the path is still recorded, and the return keeps its children out of the walk.
        if (kx::kxXRefNode* xref = kx::DynamicCast<kx::kxXRefNode>(node)) {
            if (xref->getXRefData() == nullptr) {
                context.warnings->push_back("this xref component " + node->GetName() + " has null xref data");
            }
            definition.xrefPath = xref->getXRef();
            definition.setNodeType(PsNodeXRef, true);
            return;
        }
        for (int i = 0; i < group->GetQuantity(); ++i) {
            if (kx::kxSpatial* child = group->GetChild(i)) {
                children.push_back(child);
            }
        }
        return;
    }
    if (kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(node)) {
        // Both buffers form the key: meshes sharing both get one source model with several
        // objects, while the same vertices with another index buffer get a second model. An empty
        // id marks a pair met for the first time.
        std::string& id = context.meshSourceModelIds[{mesh->getVBuffer(), mesh->getIBuffer()}];
        if (id.empty()) {
            generateSourceModelId(id);
            KX_LOG_TRACE(nullptr) << "Generate source model id " << id << " for '" << getNodePath(mesh)
                                  << "'";
        }
        SourceModelEntry& entry = (*context.sourceModels)[id];
        entry.name = id;
        entry.objects.emplace_back(mesh);
        definition.sourceModelId = id;
        definition.setNodeType(PsNodeGeometry, true);
        return;
    }
    // The definition and its link stay in place without a geometry or group type; the caller finds
    // out through this flag.
    context.unknownSpatialFound = true;
}

}  // namespace

bool buildPartDefinitions(PartDefinitionBuildContext& context, kx::kxSpatial* node,
                          PsPartDefinition* parent) {
    if (node == nullptr) {
        return true;
    }
    std::vector<Pending> pending{{node, parent, 0}};
    std::vector<kx::kxSpatial*> children;
    while (!pending.empty()) {
        const Pending current = pending.back();
        pending.pop_back();
        // The top node has depth 0, so depth 1000 is still walked and 1001 fails. Definitions
        // added up to then remain in the map.
        if (current.depth > kMaxSceneDepth) {
            if (context.errors != nullptr) {
                context.errors->push_back("Scene deeper than " + std::to_string(kMaxSceneDepth) + " levels");
            }
            return false;
        }
        children.clear();
        PsPartDefinition* definition = nullptr;
        visitNode(context, current.node, current.parent, children, definition);
        // Reversed onto the stack, so that the children are walked in index order.
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
            pending.push_back({*child, definition, current.depth + 1});
        }
    }
    return true;
}

}  // namespace structure
}  // namespace server
}  // namespace tq
