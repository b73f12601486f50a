#pragma once

// The documents an instance shows, and the text of a tag combination.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "generator/records/InstanceGraphRecords.h"

namespace tq::server::instancegraph {

using NodeDocumentFunction = std::function<void(const tDocumentInfo&, const InstanceTreeNodeInternal&)>;

namespace detail {

template <class Accept, class F>
void visitDocumentList(const uint64_t* refs, const InstanceTreeNodeInternal& node, F& f,
                       const Accept& accept) {
    for (uint64_t i = 0; i < DocRefCount(refs); ++i) {
        const auto* document = DocRefAt<tDocumentInfo>(refs, i);
        if (document != nullptr && accept(*document)) {
            f(*document, node);
        }
    }
}

template <class Accept, class F>
void visitAllDocuments(const InstanceTreeNodeInternal& node, F& f, const Accept& accept) {
    const Part* part = node.part;
    if (part != nullptr) {
        visitDocumentList(part->attachedDocRefs, node, f, accept);
        visitDocumentList(part->partMetadataDocRefs, node, f, accept);
        for (uint64_t i = 0; i < DocRefCount(part->annotationDocRefs); ++i) {
            const auto* annotation = DocRefAt<tAnnotationDoc>(part->annotationDocRefs, i);
            if (annotation == nullptr) {
                continue;
            }
            if (accept(*annotation)) {
                f(*annotation, node);
            }
            if (annotation->indexDocument != nullptr && accept(*annotation->indexDocument)) {
                f(*annotation->indexDocument, node);
            }
        }
    }
    visitDocumentList(node.instanceMetadataDocRefs, node, f, accept);
    if (node.childLink != nullptr) {
        visitDocumentList(node.childLink->linkMetadataDocRefs, node, f, accept);
    }
}

}  // namespace detail

// visitNodeDocuments and visitNodeReferencedDocuments with f called directly: no std::function is
// made per node on the tree walks.
template <class F>
void ForEachNodeDocument(const InstanceTreeNodeInternal& node, F&& f) {
    detail::visitAllDocuments(node, f, [](const tDocumentInfo& document) { return document.ts > 0; });
}
template <class F>
void ForEachNodeReferencedDocument(const InstanceTreeNodeInternal& node, F&& f) {
    detail::visitAllDocuments(node, f, [](const tDocumentInfo&) { return true; });
}

// Calls f for every retrieved document (ts > 0) of node, in this order: the attached documents of its
// part, the part's metadata documents, each annotation document of the part followed by its
// generated index document (when it has one), the node's instance metadata documents, the metadata
// documents of the link that made the node (none for the root). f must not be empty.
void visitNodeDocuments(const InstanceTreeNodeInternal& node, const NodeDocumentFunction& f);

// The same enumeration without the ts filter: every referenced document, retrieved or not.
void visitNodeReferencedDocuments(const InstanceTreeNodeInternal& node, const NodeDocumentFunction& f);

// A tree-walk visitor: visits the documents of the nodes that filter accepts; always lets the walk go
// on.
struct visitNodeDocumentsIf {
    std::function<bool(const InstanceTreeNodeInternal&)> filter;
    NodeDocumentFunction function;

    bool operator()(const InstanceTreeNodeInternal& node) const {
        if (filter(node)) {
            visitNodeDocuments(node, function);
        }
        return true;
    }
};

// Tag names by tag combination.
using TagCombinationNames = std::map<int32_t, std::vector<std::string>>;

// out = the names of combination t, joined by " | ": the names of key t when the map has it, else
// the names of every key whose bits all lie in t, in key order. False (out untouched) when those
// keys do not make up t.
bool tagCombinationText(uint32_t t, const TagCombinationNames& names, std::string& out);

}  // namespace tq::server::instancegraph
