#pragma once
// The part relation graph of a converted file: one PsPartNode per part definition, linked to its
// parents and children, the depth-first walk that drives every update step over it, and the helpers
// the walk's functors use.
//
// Limits: the graph may be a DAG with much sharing and may (for a corrupt file) hold cycles. The walk
// and the subtree summary are iterative and visit each node once; the summary refuses a part that
// is its own ancestor. buildPartSceneTree expands sharing (one copy per path) and recurses per level,
// so callers check maxLeafDepth and subtreeNodeCount against the merge limits first.

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>

#include "generator/psconverter/records/PsPartDefinition.h"
#include "generator/psconverter/sourcemodel/SourceModelIds.h"
#include "kxSceneGraph/kxNode.h"

namespace tq {
namespace server {
namespace structure {

// Deepest part subtree, and largest number of scene nodes, that one merged source model may hold.
constexpr uint32_t kMaxMergeDepth = 1000;
constexpr uint64_t kMaxMergeNodeCount = 1000000;

struct PsPartNode : PsPartDefinition {
    uint8_t descendantNodeTypes = 0;  // OR of nodeTypes and descendantNodeTypes of the children
    std::set<PsPartNode*> parents;    // nodes linking to this one
    std::set<PsPartNode*> children;   // nodes this one links to
    uint32_t minLeafDepth = 0;        // child steps to the nearest leaf
    uint32_t maxLeafDepth = 0;        // child steps to the farthest leaf
    // Scene nodes of buildPartSceneTree: 1 + the children's counts per resolved link (saturated).
    uint64_t subtreeNodeCount = 1;
};

using PsPartNodeMap = std::map<std::string, PsPartNode*>;  // owns its nodes (destroyPartMap)

class TraversePartRelationGraphFunctor {
public:
    virtual ~TraversePartRelationGraphFunctor() = default;
    // Visits part; children (emptied by the walk) receives the nodes to visit next. False stops.
    virtual bool visit(PsPartNode& part, std::set<PsPartNode*>& children) = 0;
};

class CreatePartRelationshipLinksFunctor : public TraversePartRelationGraphFunctor {
public:
    explicit CreatePartRelationshipLinksFunctor(PsPartNodeMap* nodeMap) : mNodeMap(nodeMap) {}
    // Links part with the nodes its child links name; unresolved links are skipped. Always true.
    bool visit(PsPartNode& part, std::set<PsPartNode*>& children) override;

private:
    PsPartNodeMap* mNodeMap;  // not owned
};

// Depth first from root with an explicit stack; each node is visited once, among siblings the
// highest pointer first. False as soon as a visit returns false.
bool traversePartRelationGraph(PsPartNode* root, TraversePartRelationGraphFunctor& functor);

// Fills descendantNodeTypes, the leaf depths and subtreeNodeCount of root and every node below it,
// each node once. False, with "Cyclic product structure, part <docId> is its own ancestor" appended
// to errors, when a node is reached again below itself.
bool computeSubtreeSummary(PsPartNode* root, std::list<std::string>& errors);

// Removes part from its children's parents, empties its children and its child links.
void detachChildren(PsPartNode& part);

// Copy of a scene object tree: group nodes with copies of their children, geometries as new
// geometries over the same buffers and material (and the first outline metadata); name and local
// transformation kept, the copy flagged changed. Anything else gives null.
void cloneSceneSubtree(kx::kxPointer<kx::kxSpatial>& result, const kx::kxSpatial* source);

// The merged scene of part: a new group node with clones of the part's source model, or with the
// scene trees of its children placed by the links; entries receives deep copies of the annotation
// entries of the part and the parts below, views and captures moved by the links.
void buildPartSceneTree(const PsPartNode& part, const SourceModelMap& sourceModels,
                        kx::kxPointer<kx::kxNode>& node, std::list<PsAnnotationEntry>& entries);

// Turns the part map into the graph: the definitions move into the nodes and partMap is emptied; a
// leaf/node conflict or a missing root leaves partMap untouched. Failures append one of
// "Internal error leaf/node conflict", "Duplicated structure document id", "Fail to retrieve root
// during product structure update", "Fail to create part relationship links" or the cycle text of
// computeSubtreeSummary.
bool createPartRelationshipLinks(PsPartMap& partMap, PsPartNodeMap& nodeMap, PsPartNode*& root,
                                 std::list<std::string>& errors);

// Destroys every node and empties the map.
void destroyPartMap(PsPartNodeMap& nodeMap);

}  // namespace structure
}  // namespace server
}  // namespace tq
