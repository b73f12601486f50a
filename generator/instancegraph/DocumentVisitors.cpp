#include "generator/instancegraph/DocumentVisitors.h"

namespace tq::server::instancegraph {

namespace {

template <class Accept>
void visitList(const uint64_t* refs, const InstanceTreeNodeInternal& node, const NodeDocumentFunction& f,
               const Accept& accept) {
    for (uint64_t i = 0; i < DocRefCount(refs); ++i) {
        const auto* document = DocRefAt<tDocumentInfo>(refs, i);
        if (document != nullptr && accept(*document)) {
            f(*document, node);
        }
    }
}

template <class Accept>
void visitAll(const InstanceTreeNodeInternal& node, const NodeDocumentFunction& f, const Accept& accept) {
    if (!f) {
        throw std::bad_function_call();
    }
    const Part* part = node.part;
    if (part != nullptr) {
        visitList(part->attachedDocRefs, node, f, accept);
        visitList(part->partMetadataDocRefs, node, f, accept);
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
    visitList(node.instanceMetadataDocRefs, node, f, accept);
    if (node.childLink != nullptr) {
        visitList(node.childLink->linkMetadataDocRefs, node, f, accept);
    }
}

}  // namespace

void visitNodeDocuments(const InstanceTreeNodeInternal& node, const NodeDocumentFunction& f) {
    visitAll(node, f, [](const tDocumentInfo& document) { return document.ts > 0; });
}

void visitNodeReferencedDocuments(const InstanceTreeNodeInternal& node, const NodeDocumentFunction& f) {
    visitAll(node, f, [](const tDocumentInfo&) { return true; });
}

bool tagCombinationText(uint32_t t, const TagCombinationNames& names, std::string& out) {
    std::vector<const std::vector<std::string>*> parts;
    const auto exact = names.find(static_cast<int32_t>(t));
    if (exact != names.end()) {
        parts.push_back(&exact->second);
    } else {
        uint32_t covered = 0;
        for (const auto& entry : names) {
            const auto key = static_cast<uint32_t>(entry.first);
            if ((key & ~t) == 0) {
                parts.push_back(&entry.second);
                covered |= key;
            }
        }
        if (covered != t) {
            return false;
        }
    }
    std::string text;
    bool first = true;
    for (const auto* list : parts) {
        for (const std::string& name : *list) {
            if (!first) {
                text += " | ";
            }
            text += name;
            first = false;
        }
    }
    out = std::move(text);
    return true;
}

}  // namespace tq::server::instancegraph
