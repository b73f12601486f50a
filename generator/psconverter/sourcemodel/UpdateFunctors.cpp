/*
 * Rewrites the part graph in three visitors that hand the next nodes back through children.
 * Merging replaces a qualifying subtree with one source model and gives back no children, so
 * nothing below it is merged again. Naming then reserves document ids in one shared set, and
 * extraction copies parts out and moves their source models into the extracted map. A visit that
 * returns false has met a failure.
 */
#include "generator/psconverter/sourcemodel/UpdateFunctors.h"

#include "kxSystem/kxLogObject.h"

namespace tq {
namespace server {
namespace structure {

// One matching bit is enough. The root bit accepts whichever part is asked about, while the
// geometry-parent bit needs an exact match: a part with geometry and any other node type below it
// does not qualify.
bool matchesGeometryLevel(uint32_t mask, const PsPartNode& part) {
    return ((mask & GeometryLevelGeometry) != 0 && part.hasNodeType(PsNodeGeometry)) ||
           (mask & GeometryLevelRoot) != 0 || ((mask & GeometryLevelBody) != 0 && part.kind == PsKindBody) ||
           ((mask & GeometryLevelAssembly) != 0 && part.kind == PsKindAssembly) ||
           ((mask & GeometryLevelPart) != 0 && part.kind == PsKindPart) ||
           ((mask & GeometryLevelComponent) != 0 && part.kind == PsKindComponent) ||
           ((mask & GeometryLevelGeometricSet) != 0 && part.kind == PsKindGeometricSet) ||
           ((mask & GeometryLevelGeometryParent) != 0 && part.descendantNodeTypes == PsNodeGeometry);
}

bool UpdatePsFunctor::visit(PsPartNode& part, std::set<PsPartNode*>& children) {
    // An external reference anywhere below blocks the merge here, but the walk goes on, so a
    // deeper subtree without one can still be merged.
    if ((part.descendantNodeTypes & PsNodeXRef) != 0 || part.children.empty() ||
        (part.descendantNodeTypes & PsNodeGeometry) == 0 || !matchesGeometryLevel(mGeometryLevel, part)) {
        children = part.children;
        return true;
    }
    // The merge copies the subtree once per path: refuse what would not fit.
    if (part.maxLeafDepth > kMaxMergeDepth || part.subtreeNodeCount > kMaxMergeNodeCount) {
        if (mErrors != nullptr) {
            mErrors->push_back("Fail to merge part " + part.docId +
                               " into one source model, its subtree exceeds " +
                               std::to_string(kMaxMergeDepth) + " levels or " +
                               std::to_string(kMaxMergeNodeCount) + " nodes");
        }
        return false;
    }
    std::string id;
    generateSourceModelId(id);
    KX_LOG_TRACE(nullptr) << "Generate source model id " << id << " for '" << part.name << "'";
    kx::kxPointer<kx::kxNode> node;
    std::list<PsAnnotationEntry> entries;
    buildPartSceneTree(part, *mSourceModels, node, entries);
    part.annotations.swap(entries);
    part.sourceModelId = id;
    // Detach only after the scene tree is built, since the build works from the part's subtree.
    detachChildren(part);
    SourceModelEntry& entry = (*mSourceModels)[id];
    entry.name = id;
    entry.objects.clear();
    // Without a node the entry stays in the map with no objects, so a later lookup of
    // sourceModelId still succeeds.
    if (node) {
        entry.objects.emplace_back(node.get());
    }
    children.clear();
    return true;
}

bool UpdateMdAndAnnotFunctor::visit(PsPartNode& part, std::set<PsPartNode*>& children) {
    if (!mUsedNames.insert(part.docId).second) {
        mErrors->push_back("Document naming conflict " + part.docId);
        return false;
    }
    if (part.metadataDocId.empty()) {
        part.metadataDocId = generateDocumentId();
    }
    sanitizeMetadataKeys(part.metadata, *mWarnings, part.metadataDocId);
    // Sanitizing can leave the metadata empty; the id is then dropped before it is reserved.
    if (part.metadata.empty()) {
        part.metadataDocId.clear();
    } else if (!mUsedNames.insert(part.metadataDocId).second) {
        mErrors->push_back("Document naming conflict " + part.metadataDocId);
        return false;
    }
    if (!part.annotations.empty()) {
        part.annotationDocId = generateDocumentId();
    }
    children = part.children;
    return true;
}

bool ExtractPartsAndGeomFunctor::visit(PsPartNode& part, std::set<PsPartNode*>& children) {
    if (!mParts->emplace(part.docId, static_cast<const PsPartDefinition&>(part)).second) {
        return true;
    }
    children = part.children;
    if (part.sourceModelId.empty()) {
        return true;
    }
    auto extracted = mExtracted->find(part.sourceModelId);
    // Look here before mSourceModels: if two parts name model "m", the first moves it out and
    // erases it, and the second only joins its users.
    if (extracted != mExtracted->end()) {
        extracted->second.users.insert(&part);
        return true;
    }
    auto source = mSourceModels->find(part.sourceModelId);
    if (source == mSourceModels->end()) {
        mErrors->push_back("Internal error, lost definition of a geometry");
        return false;
    }
    ExtractedGeometry geometry;
    geometry.name = source->second.name;
    geometry.objects = std::move(source->second.objects);
    geometry.users.insert(&part);
    mSourceModels->erase(source);
    mExtracted->emplace(part.sourceModelId, std::move(geometry));
    return true;
}

}  // namespace structure
}  // namespace server
}  // namespace tq
