#include "generator/instancegraph/DocumentVisitors.h"

namespace tq::server::instancegraph {

void visitNodeDocuments(const InstanceTreeNodeInternal& node, const NodeDocumentFunction& f) {
    if (!f) {
        throw std::bad_function_call();
    }
    ForEachNodeDocument(node, f);
}

void visitNodeReferencedDocuments(const InstanceTreeNodeInternal& node, const NodeDocumentFunction& f) {
    if (!f) {
        throw std::bad_function_call();
    }
    ForEachNodeReferencedDocument(node, f);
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
