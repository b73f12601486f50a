/*
 * Builds an instance tree in plain memory and gives it its ids. The methods part, child, document,
 * refs and effectivity create records that point to each other; they are kept in deques, whose
 * elements stay in place as more are added at the end, so the pointers hold while the fixture
 * lives. Children are gathered per parent until finish turns them into child arrays and then
 * numbers leaves, inner nodes, parts, links, classes and documents from one running counter. So
 * finish comes once, after the last child and document.
 */
#pragma once
// A numbered working instance tree built by hand: parts, links, documents and effectivities, with
// the id ranges the id generation would give (leaves 1.., inner nodes, parts, links, instance
// classes one per part, then documents kind by kind).

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "generator/records/InstanceGraphRecords.h"

namespace tabletest {

using namespace tq;
using namespace tq::server::instancegraph;

class TreeFixture {
public:
    TreeFixture() { root = makeNode(nullptr, part("root"), "", 0); }

    Part* part(const std::string& name) {
        PartIdInfo& id = partIds.emplace_back();
        id.id = text(name);
        Part& p = parts.emplace_back();
        p.id = &id;
        return &p;
    }

    // A child of parent through a new link (or through an existing link's id record: same name).
    InstanceTreeNodeInternal* child(InstanceTreeNodeInternal* parent, Part* p, const std::string& link,
                                    uint32_t linkTags = 0) {
        return makeNode(parent, p, link, linkTags);
    }

    // Within a kind, ids follow the order of these calls. The restore tests use ts -1 for a
    // document that was not retrieved; it takes an id in finish all the same.
    tDocumentInfo* document(uint8_t kind, const std::string& name, uint32_t tags = 0, int64_t ts = 1) {
        tDocumentInfo& d = documents.emplace_back();
        d.id = text(name);
        d.kind = kind;
        d.tags = tags;
        d.ts = ts;
        byKind[kind].push_back(&d);
        return &d;
    }

    // Reference arrays: word 0 the count, then the record pointers.
    uint64_t* refs(const std::vector<const tDocumentInfo*>& list) {
        std::vector<uint64_t>& words = refArrays.emplace_back();
        words.push_back(list.size());
        for (const tDocumentInfo* d : list) words.push_back(reinterpret_cast<uintptr_t>(d));
        return words.data();
    }

    // Effectivity on the node: conf ids ascending.
    void effectivity(InstanceTreeNodeInternal* node, const std::vector<uint16_t>& ids) {
        // Two 16-bit ids share a word: 3 ids need 1 + (3 + 1) / 2 = 3 words, and the last half
        // word stays 0.
        std::vector<uint32_t>& words = confArrays.emplace_back(1 + (ids.size() + 1) / 2, 0u);
        words[0] = static_cast<uint32_t>(ids.size());
        std::memcpy(words.data() + 1, ids.data(), ids.size() * sizeof(uint16_t));
        node->effectivityConfIds = words.data();
    }

    // Numbers everything and fills the child arrays.
    void finish() {
        // The arrays come first, as childCount and preorder read them; a node without children is
        // not in pendingOrder and gets none.
        for (InstanceTreeNodeInternal* node : pendingOrder) {
            const auto& kids = pendingChildren[node];
            std::vector<uint64_t>& words = childArrays.emplace_back();
            words.push_back(kids.size());
            for (InstanceTreeNodeInternal* kid : kids) words.push_back(reinterpret_cast<uintptr_t>(kid));
            node->children = words.data();
        }
        std::vector<InstanceTreeNodeInternal*> order;
        preorder(root, order);
        // In the restore test's Build this gives leaves 1 to 20, inner nodes 21 to 24, parts 25 to
        // 31, links 32 to 55, classes 56 to 62 and documents 63 to 68.
        uint32_t next = 1;
        for (auto* n : order)
            if (n->childCount() == 0) n->instanceId = next++;
        counters.firstLeafInstanceId = 1;
        counters.lastLeafInstanceId = next - 1;
        counters.firstNodeInstanceId = next;
        for (auto* n : order)
            if (n->childCount() > 0) n->instanceId = next++;
        counters.lastNodeInstanceId = next - 1;
        counters.firstPartId = next;
        for (PartIdInfo& id : partIds) id.partId = next++;
        counters.lastPartId = next - 1;
        // The first link id belongs to the root, which has no link record; the records start one
        // later.
        counters.firstLinkId = next++;
        for (LinkIdInfo& id : linkIds) id.linkId = next++;
        counters.lastLinkId = next - 1;
        counters.firstInstanceClassId = next;
        // The class keeps its part's offset: with parts from 25 and classes from 56, part 27 has
        // class 58.
        for (auto* n : order) n->partClassId = next + (n->part->id->partId - counters.firstPartId);
        next += static_cast<uint32_t>(partIds.size());
        counters.lastInstanceClassId = next - 1;
        for (const uint8_t kind : {DocType_PartMetadata, DocType_LinkMetadata, DocType_InstanceMetadata,
                                   DocType_AttachedDocument, DocType_Annotation}) {
            // A kind without documents uses no id and leaves its counters as they were.
            if (byKind[kind].empty()) continue;
            counters.firstDocId[kind] = next;
            for (tDocumentInfo* d : byKind[kind]) d->docId = next++;
            counters.lastDocId[kind] = next - 1;
        }
    }

    InstanceTreeNodeInternal* root = nullptr;
    GenerationCacheCounters counters;
    std::vector<tConfDef> configurations;

private:
    const uint8_t* text(const std::string& value) {
        std::vector<uint8_t>& bytes = texts.emplace_back(value.size() + 2, 0);
        bytes[0] = static_cast<uint8_t>(value.size());
        std::memcpy(bytes.data() + 1, value.data(), value.size());
        return bytes.data();
    }

    InstanceTreeNodeInternal* makeNode(InstanceTreeNodeInternal* parent, Part* p, const std::string& link,
                                       uint32_t linkTags) {
        InstanceTreeNodeInternal& n = nodes.emplace_back();
        n.part = p;
        n.parent = parent;
        if (parent != nullptr) {
            // A reference into the map: null at the first use of a name, and filling it registers
            // the new record, which later links of that name share.
            LinkIdInfo*& id = linkByName[link];
            if (id == nullptr) {
                id = &linkIds.emplace_back();
                id->id = text(link);
            }
            ChildLink& l = links.emplace_back();
            l.targetPart = p;
            l.linkId = id;
            l.extraTagBits = linkTags;
            n.childLink = &l;
            n.linkId = id;
            // Tags come down from the parent at creation and are not updated if the parent's
            // change later.
            n.tags = parent->tags | linkTags;
            if (pendingChildren.count(parent) == 0) pendingOrder.push_back(parent);
            pendingChildren[parent].push_back(&n);
        }
        return &n;
    }

    static void preorder(InstanceTreeNodeInternal* node, std::vector<InstanceTreeNodeInternal*>& out) {
        out.push_back(node);
        for (uint64_t i = 0; i < node->childCount(); ++i) preorder(node->childAt(i), out);
    }

    std::deque<InstanceTreeNodeInternal> nodes;
    std::deque<Part> parts;
    std::deque<PartIdInfo> partIds;
    std::deque<LinkIdInfo> linkIds;
    std::deque<ChildLink> links;
    std::deque<tDocumentInfo> documents;
    std::deque<std::vector<uint64_t>> refArrays, childArrays;
    std::deque<std::vector<uint32_t>> confArrays;
    std::deque<std::vector<uint8_t>> texts;
    std::map<InstanceTreeNodeInternal*, std::vector<InstanceTreeNodeInternal*>> pendingChildren;
    std::vector<InstanceTreeNodeInternal*> pendingOrder;  // parents in order of their first child
    std::map<std::string, LinkIdInfo*> linkByName;
    std::vector<tDocumentInfo*> byKind[DocType_Count];
};

}  // namespace tabletest
