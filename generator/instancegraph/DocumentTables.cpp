// Jobs 4 and 5: the metadata and attached document tables, children of Metadata.JsonDocuments (and
// that parent's declaration). The metadata documents carry the leaf instances under the places where
// they are used.
#include <string>
#include <vector>

#include "generator/instancegraph/TableJobs.h"
#include "kxSystem/kxLogObject.h"

namespace tq::server::instancegraph {

namespace {

using kx::pg::pgStreamTupleBegin;
using kx::pg::pgStreamTupleEnd;

// A document of the kind being collected and, for metadata documents, its leaf ranges.
struct DocumentSlot {
    const tDocumentInfo* document = nullptr;  // null while no node references it
    IdRangeArray leaves;                      // normalised leaf instance id ranges
};

}  // namespace

bool DeclareJsonDocumentsParent(kx::pg::kxPostgreDump& dump) {
    kx::pg::kxPostgreCopyStreamWriter* writer =
        dump.dumpFromMemoryTableBegin("Metadata", "JsonDocuments",
                                      {{"docid", kx::pg::PgInt32},
                                       {"docname", kx::pg::PgText},
                                       {"ts", kx::pg::PgInt64},
                                       {"doctypeid", kx::pg::PgInt16},
                                       {"taggroupid", kx::pg::PgInt16},
                                       {"restrictiongroupid", kx::pg::PgInt16}},
                                      "", "");
    if (writer == nullptr || !dump.dumpFromMemoryTableEnd(writer)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to declare table Metadata.JsonDocuments: " << dump.getErrorText();
        return false;
    }
    return true;
}

bool WriteJsonDocumentTable(const TableJobContext& context, PgTableBuilderJob job,
                            kx::kxCancelInterface& cancel, kx::kxVariant::kxVariantMapImpl& /*statistics*/) {
    const bool subLeaves = job == JsonMetadataDocuments;
    const std::vector<DocType> kinds =
        subLeaves ? std::vector<DocType>{DocType_PartMetadata, DocType_LinkMetadata, DocType_InstanceMetadata}
                  : std::vector<DocType>{DocType_AttachedDocument};
    IdMixArray mix(1);
    if (mix.failed()) {
        return false;  // the array logged "Out of memory"
    }
    kx::pg::kxPostgreDump& dump = *context.dump;
    std::vector<kx::pg::kxPostgreDump::ColumnDef> columns;
    if (subLeaves) columns.push_back({"subleavesmixedrange", kx::pg::PgInt32Array});
    const char* table = subLeaves ? "JsonMetadataDocuments" : "JsonAttachedDocuments";
    kx::pg::kxPostgreCopyStreamWriter* writer =
        dump.dumpFromMemoryTableBegin("Metadata", table, columns, "Metadata", "JsonDocuments");
    if (writer == nullptr) {
        KX_LOG_CRITICAL(nullptr) << "Fail to declare table Metadata." << table << ": " << dump.getErrorText();
        return false;
    }
    const auto& tagGroups = context.groups->getTagGroups();
    // One walk fills the slots of every kind; the rows follow kind by kind.
    std::vector<uint32_t> firsts(DocType_Count, 0);
    std::vector<std::vector<DocumentSlot>> slotsByKind(DocType_Count);
    for (const DocType kind : kinds) {
        const uint32_t first = context.counters->firstDocId[kind];
        const uint32_t last = context.counters->lastDocId[kind];
        firsts[kind] = first;
        slotsByKind[kind].resize(last >= first ? last - first + 1 : 1);
    }
    bool stored = true;  // every leaf range found room
    const bool walked = WalkTableTree(*context.root, cancel, [&](const TableNode& node) {
        ForEachNodeDocument(node, [&](const tDocumentInfo& document, const TableNode& at) {
            if (document.kind >= DocType_Count) return;
            std::vector<DocumentSlot>& slots = slotsByKind[document.kind];
            const uint32_t first = firsts[document.kind];
            if (document.docId < first || document.docId - first >= slots.size()) {
                return;
            }
            DocumentSlot& slot = slots[document.docId - first];
            slot.document = &document;
            if (subLeaves) {
                stored = addIdRange(slot.leaves, static_cast<int32_t>(FirstLeafInstanceId(at)),
                                    static_cast<int32_t>(LastLeafInstanceId(at))) &&
                         stored;
            }
        });
        return stored;
    });
    if (!walked) {
        return false;
    }
    for (const DocType kind : kinds) {
        for (const DocumentSlot& slot : slotsByKind[kind]) {
            if (slot.document == nullptr) continue;
            const tDocumentInfo& document = *slot.document;
            const auto group = tagGroups.find(document.tags);
            if (group == tagGroups.end()) {
                KX_LOG_CRITICAL(nullptr) << "Taggroupid was not associated to a tag bit field";
                return false;
            }
            *writer << pgStreamTupleBegin << document.docId << IdView(document.id) << document.ts
                    << static_cast<int16_t>(kind) << static_cast<int16_t>(group->second)
                    << static_cast<int16_t>(document.restrictionGroup);
            if (subLeaves) {
                if (!IdMixArray::encodeRanges(slot.leaves.begin(), slot.leaves.end(), mix)) {
                    return false;
                }
                writer->writeArrayValue<uint32_t, kx::pg::PgInt32>(mix.data(),
                                                                   static_cast<uint32_t>(mix.size()));
            }
            *writer << pgStreamTupleEnd;
        }
        std::vector<DocumentSlot>().swap(slotsByKind[kind]);
    }
    if (!dump.dumpFromMemoryTableEnd(writer)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to finalize table Metadata." << table << ": "
                                 << dump.getErrorText();
        return false;
    }
    return true;
}

}  // namespace tq::server::instancegraph
