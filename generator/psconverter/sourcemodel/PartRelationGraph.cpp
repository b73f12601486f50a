/*
 * Turns the part map into a graph of linked nodes and derives data from it.
 * createPartRelationshipLinks moves the definitions into heap nodes, links parents and children by
 * document id, then computes the summaries bottom-up; destroyPartMap frees the nodes. The
 * remaining functions detach children and rebuild a scene tree from the graph. In a node, children
 * holds distinct parts while childLinks holds occurrences, so whatever counts or places instances
 * goes through the links.
 */
#include "generator/psconverter/sourcemodel/PartRelationGraph.h"

#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "kxSceneGraph/kxOutlineMetadata.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/kxLogObject.h"

namespace tq {
namespace server {
namespace structure {

// Both relation sets absorb repetitions: two links to one part give one child pointer, while
// childLinks keeps both. A link whose id is not in the map is passed over and creates no relation.
bool CreatePartRelationshipLinksFunctor::visit(PsPartNode& part, std::set<PsPartNode*>& children) {
    for (const PsChildLink& link : part.childLinks) {
        auto found = mNodeMap->find(link.ref);
        if (found == mNodeMap->end() || found->second == nullptr) {
            continue;
        }
        PsPartNode* child = found->second;
        child->parents.insert(&part);
        part.children.insert(child);
        children.insert(child);
    }
    return true;
}

// A node is marked when it is pushed, not when it is visited, so a part reached through several
// parents is handed to the functor once and a cycle cannot loop forever. The functor supplies the
// next nodes itself, which lets it create the relations during the walk.
bool traversePartRelationGraph(PsPartNode* root, TraversePartRelationGraphFunctor& functor) {
    if (root == nullptr) {
        return true;
    }
    std::set<PsPartNode*> visited{root};
    std::vector<PsPartNode*> pending{root};
    std::set<PsPartNode*> children;
    while (!pending.empty()) {
        PsPartNode* node = pending.back();
        pending.pop_back();
        children.clear();
        if (!functor.visit(*node, children)) {
            return false;
        }
        for (PsPartNode* child : children) {
            if (child != nullptr && visited.insert(child).second) {
                pending.push_back(child);
            }
        }
    }
    return true;
}

namespace {

// Compares against max - b, which cannot overflow, where a + b could. With a = max - 1 and b = 5
// the result is max.
uint64_t saturatedAdd(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Children of part indexed by docId (the first in pointer order for a repeated id).
std::map<std::string, const PsPartNode*> childrenById(const PsPartNode& part) {
    std::map<std::string, const PsPartNode*> byId;
    for (const PsPartNode* child : part.children) {
        byId.emplace(child->docId, child);
    }
    return byId;
}

// Valid only once all children are summarised, since it reads their depths, types and counts. A
// leaf has depth 0 and counts as one node.
void summarise(PsPartNode& node) {
    node.descendantNodeTypes = 0;
    node.subtreeNodeCount = 1;
    if (node.children.empty()) {
        node.minLeafDepth = 0;
        node.maxLeafDepth = 0;
        return;
    }
    // Starts above real depths so that the first child replaces it. Children with leaf depths 0
    // and 2 give this node a minimum of 1 and a maximum of 3.
    uint32_t minDepth = 0x7FFFFFFF;
    uint32_t maxDepth = 0;
    for (const PsPartNode* child : node.children) {
        node.descendantNodeTypes =
            uint8_t(node.descendantNodeTypes | child->nodeTypes | child->descendantNodeTypes);
        minDepth = std::min(minDepth, child->minLeafDepth + 1);
        maxDepth = std::max(maxDepth, child->maxLeafDepth + 1);
    }
    node.minLeafDepth = minDepth;
    node.maxLeafDepth = maxDepth;
    // Counts occurrences, not distinct parts: a child with a count of 3 that is linked twice gives
    // 1 + 3 + 3 = 7. A node with a source model stays at 1.
    if (node.sourceModelId.empty()) {
        const std::map<std::string, const PsPartNode*> byId = childrenById(node);
        for (const PsChildLink& link : node.childLinks) {
            auto found = byId.find(link.ref);
            if (found != byId.end()) {
                node.subtreeNodeCount = saturatedAdd(node.subtreeNodeCount, found->second->subtreeNodeCount);
            }
        }
    }
}

}  // namespace

// The stack holds iterators into the children sets, so those sets must not change during the walk.
// Nodes that cannot be reached from root are not summarised.
bool computeSubtreeSummary(PsPartNode* root, std::list<std::string>& errors) {
    if (root == nullptr) {
        return true;
    }
    // Open means the node is still on the stack, Done that its summary is ready. Meeting an Open
    // child means the path has returned to an ancestor; a Done child is merely shared and is
    // skipped.
    enum State { Open, Done };
    std::map<PsPartNode*, State> state;
    // Post-order with an explicit stack: a node is summarised once all its children are.
    std::vector<std::pair<PsPartNode*, std::set<PsPartNode*>::iterator>> stack;
    state[root] = Open;
    stack.emplace_back(root, root->children.begin());
    while (!stack.empty()) {
        PsPartNode* node = stack.back().first;
        auto& next = stack.back().second;
        if (next == node->children.end()) {
            summarise(*node);
            state[node] = Done;
            stack.pop_back();
            continue;
        }
        PsPartNode* child = *next;
        // Must advance before the emplace_back below: that call may reallocate the stack and
        // invalidate the reference next.
        ++next;
        auto found = state.find(child);
        if (found == state.end()) {
            state[child] = Open;
            stack.emplace_back(child, child->children.begin());
        } else if (found->second == Open) {
            errors.push_back("Cyclic product structure, part " + child->docId + " is its own ancestor");
            return false;
        }
    }
    return true;
}

// Clears both directions of the relation, so that no child keeps a pointer to this part. The
// children themselves are not deleted; they belong to the node map.
void detachChildren(PsPartNode& part) {
    for (PsPartNode* child : part.children) {
        child->parents.erase(&part);
    }
    part.children.clear();
    part.childLinks.clear();
}

// Creates new scene objects but hands them the source's own buffers, material state and outline,
// so the geometry data is not duplicated. Group nodes of a derived type come out as plain kxNode.
// For a null source or an unsupported type the result stays null, and callers leave it out.
void cloneSceneSubtree(kx::kxPointer<kx::kxSpatial>& result, const kx::kxSpatial* source) {
    result = nullptr;
    if (source == nullptr) {
        return;
    }
    if (const kx::kxNode* node = kx::DynamicCast<kx::kxNode>(source)) {
        kx::kxPointer<kx::kxNode> copy(new kx::kxNode());
        for (int i = 0; i < node->GetQuantity(); ++i) {
            kx::kxPointer<kx::kxSpatial> child;
            cloneSceneSubtree(child, node->GetChild(i));
            if (child) {
                copy->AttachChild(child);
            }
        }
        result = copy.get();
    } else if (const kx::kxGeometry* geometry = kx::DynamicCast<kx::kxGeometry>(source)) {
        kx::kxGeometry* copy = geometry->IsDerived(kx::kxTriMesh::TYPE)
                                   ? new kx::kxTriMesh(geometry->getVBuffer(), geometry->getIBuffer())
                                   : new kx::kxGeometry(geometry->getVBuffer(), geometry->getIBuffer());
        result = copy;
        copy->setMaterialState(geometry->getMaterialState());
        if (kx::kxOutlineMetadata* outline = geometry->getMetadata<kx::kxOutlineMetadata>()) {
            copy->setMetadata(outline);
        }
    } else {
        return;
    }
    result->SetName(source->GetName());
    result->Local = source->Local;
    result->markChanged();
}

namespace {

// The copy maps filled while copying the annotations are passed on to the captures, so the
// annotations must be copied first. Each entry has its own maps. If the captures cannot be copied,
// the entry is still added without them.
void duplicateEntries(const std::list<PsAnnotationEntry>& source, std::list<PsAnnotationEntry>& out) {
    for (const PsAnnotationEntry& entry : source) {
        PsAnnotationEntry copy;
        copy.name = entry.name;
        kx::kxCadAnnotationMetadata::CopyMaps maps;
        if (entry.annotations) {
            copy.annotations = entry.annotations->deepCopy(&maps);
        }
        if (entry.captures) {
            copy.captures = entry.captures->deepCopy(maps);
            if (!copy.captures) {
                KX_LOG_CRITICAL(nullptr) << "Fail to duplicate captures";
            }
        }
        out.push_back(std::move(copy));
    }
}

// Changes views and captures in place, so it must be given duplicated entries and not those stored
// in a part.
void transformEntries(std::list<PsAnnotationEntry>& entries, const kx::kxGenericTransformation<float>& t) {
    for (PsAnnotationEntry& entry : entries) {
        if (entry.annotations) {
            for (const kx::kxPointer<kx::kxCadAnnotationView>& view : entry.annotations->getViews()) {
                if (view) {
                    view->transform(t);
                }
            }
        }
        if (entry.captures) {
            for (const kx::kxPointer<kx::kxCadCapture>& capture : entry.captures->getCaptures()) {
                if (capture) {
                    capture->transform(t);
                }
            }
        }
    }
}

}  // namespace

// Builds a new subtree for each link, so a part used twice appears twice with its own placement.
// Annotation entries rise with the recursion and receive one link transformation per level,
// innermost first: an entry two levels down gets the lower link's, then the upper link's. The
// recursion ends only on a graph without cycles, which computeSubtreeSummary checks.
void buildPartSceneTree(const PsPartNode& part, const SourceModelMap& sourceModels,
                        kx::kxPointer<kx::kxNode>& node, std::list<PsAnnotationEntry>& entries) {
    node = new kx::kxNode();
    duplicateEntries(part.annotations, entries);
    if (!part.sourceModelId.empty()) {
        auto found = sourceModels.find(part.sourceModelId);
        // Without the source model the part still yields an empty node and its annotations.
        if (found == sourceModels.end()) {
            return;
        }
        for (const kx::kxPointer<kx::kxObject>& object : found->second.objects) {
            kx::kxPointer<kx::kxSpatial> clone;
            cloneSceneSubtree(clone, kx::DynamicCast<kx::kxSpatial>(object.get()));
            if (clone) {
                node->AttachChild(clone);
            }
        }
        return;
    }
    const std::map<std::string, const PsPartNode*> byId = childrenById(part);
    for (const PsChildLink& link : part.childLinks) {
        auto found = byId.find(link.ref);
        if (found == byId.end()) {
            continue;
        }
        kx::kxPointer<kx::kxNode> childNode;
        // A separate list, so that this link's transformation does not reach entries already
        // collected from the part itself or from earlier children.
        std::list<PsAnnotationEntry> childEntries;
        buildPartSceneTree(*found->second, sourceModels, childNode, childEntries);
        childNode->setLocalTransformation(link.transformation);
        transformEntries(childEntries, link.transformation);
        entries.splice(entries.end(), childEntries);
        node->AttachChild(childNode);
    }
}

bool createPartRelationshipLinks(PsPartMap& partMap, PsPartNodeMap& nodeMap, PsPartNode*& root,
                                 std::list<std::string>& errors) {
    // Checked before anything moves, so that a refused map stays as it was.
    bool hasRoot = false;
    for (const auto& entry : partMap) {
        const PsPartDefinition& definition = entry.second;
        // A part is either a leaf with geometry or a group with links. buildPartSceneTree depends
        // on this, since it ignores the links of a part that has a source model.
        if (!definition.sourceModelId.empty() && !definition.childLinks.empty()) {
            errors.push_back("Internal error leaf/node conflict");
            return false;
        }
        hasRoot = hasRoot || definition.hasNodeType(PsNodeRoot);
    }
    if (!hasRoot) {
        errors.push_back("Fail to retrieve root during product structure update");
        return false;
    }
    for (auto& entry : partMap) {
        PsPartNode* node = new PsPartNode();
        static_cast<PsPartDefinition&>(*node) = std::move(entry.second);
        // From here on nodeMap owns the node. A node that was refused is deleted at once, while
        // those inserted earlier stay in the map for destroyPartMap to free.
        if (!nodeMap.emplace(entry.first, node).second) {
            delete node;
            errors.push_back("Duplicated structure document id");
            return false;
        }
        if (node->hasNodeType(PsNodeRoot)) {
            root = node;  // the last root in key order
        }
    }
    partMap.clear();
    CreatePartRelationshipLinksFunctor linker(&nodeMap);
    // Linking comes before the summary, which reads the children sets filled here.
    if (!traversePartRelationGraph(root, linker)) {
        errors.push_back("Fail to create part relationship links");
        return false;
    }
    return computeSubtreeSummary(root, errors);
}

// Deletes through the map alone, where a node stands once. The parents and children sets are plain
// references and may name the same node several times.
void destroyPartMap(PsPartNodeMap& nodeMap) {
    for (auto& entry : nodeMap) {
        delete entry.second;
    }
    nodeMap.clear();
}

}  // namespace structure
}  // namespace server
}  // namespace tq
