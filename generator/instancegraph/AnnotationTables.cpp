/*
 * Fills four tables of a Postgres dump from the annotation documents referenced by a product tree,
 * then derives statistics from the same pass. WriteAnnotationTables opens the writers and puts
 * them in one AnnotationWalkState, which WalkAnnotations carries from node to node and
 * writeDocument fills with rows, ids and counts. The walk consumes the documents, because each one
 * written loses its groups. Size limits and statistics come after the walk, since they need its
 * totals, and the tables are ended last.
 */
#include "generator/instancegraph/AnnotationTables.h"

#include <cstring>
#include <string_view>

#include "kxSystem/kxLogObject.h"

namespace tq::server::instancegraph {

namespace {

using kx::pg::pgStreamTupleBegin;
using kx::pg::pgStreamTupleEnd;

// A pooled text holds its byte length in its first word, so the view needs no terminator; null
// reads as empty text.
std::string_view textOf(const uint32_t* text) {
    return text == nullptr ? std::string_view() : std::string_view(PooledTextBytes(text), text[0]);
}

// Rows of one annotation document; false when its tag group is missing.
bool writeDocument(const TableNode& node, tAnnotationDoc& document, kx::kxCancelInterface& cancel,
                   AnnotationWalkState& state) {
    state.groupsPerDocument.add(document.groupCount);
    *state.docToPart << pgStreamTupleBegin << document.docId << NodePartId(node) << pgStreamTupleEnd;
    int64_t annotations = 0, views = 0, captures = 0;
    for (uint32_t i = 0; i < document.groupCount; ++i) {
        const AnnotationGroupInfo& group = document.groups[i];
        // The lookup inserts an entry for a new name before size() is read, so the first type gets
        // id 1, the second 2, and 0 stays free to mean "no row written yet".
        AnnotationWalkState::TypeEntry& type = state.typeMap[group.typeName];
        if (type.typeId == 0) {
            type.typeId = static_cast<uint32_t>(state.typeMap.size());
            *state.types << pgStreamTupleBegin << type.typeId << textOf(group.typeName) << pgStreamTupleEnd;
        }
        ++type.groupCount;
        // The key belongs to the document, not the group, so a missing entry already fails at the
        // first group. By then the part row, and perhaps a type row, are in the streams, hence the
        // cancel of the whole generation.
        const auto tagGroup = state.tagGroups->find(document.tags);
        if (tagGroup == state.tagGroups->end()) {
            KX_LOG_CRITICAL(nullptr) << "Taggroupid was not associated to a tag bit field";
            KX_LOG_CRITICAL(nullptr)
                << "Cancel generation : got an error in pre func during instance tree traversal";
            cancel.cancel();
            return false;
        }
        state.annotationsPerGroup.add(group.annotationCount);
        state.viewsPerGroup.add(group.viewCount);
        state.capturesPerGroup.add(group.captureCount);
        annotations += group.annotationCount;
        views += group.viewCount;
        captures += group.captureCount;
        // The counter lives in the walk state, so ids run on across documents; the same id opens
        // the data row below and ties it to this group row.
        const int32_t groupId = state.nextGroupId++;
        *state.groups << pgStreamTupleBegin << groupId << document.docId
                      << static_cast<int16_t>(tagGroup->second)
                      << static_cast<int16_t>(document.restrictionGroup) << textOf(group.name) << type.typeId
                      << group.annotationCount << group.viewCount << group.captureCount << pgStreamTupleEnd;
        *state.data << pgStreamTupleBegin << groupId << group.uncompressedSize;
        // A group without data still writes its third field, with length 0 and a valid pointer, so
        // the row keeps the three columns declared for the table.
        static const char kNoBytes = 0;
        if (group.data != nullptr) {
            state.data->writeRawData(PooledTextBytes(group.data), group.data[0]);
        } else {
            state.data->writeRawData(&kNoBytes, 0);
        }
        *state.data << pgStreamTupleEnd;
    }
    // Marks the document as written: WalkAnnotations skips one without groups, so a document
    // referenced by several nodes gives its group rows and its part row once, for the first node
    // reached.
    document.groups = nullptr;
    document.groupCount = 0;
    // Per-document totals are summed in 64 bits: groups with 3 and 4 views add one value, 7, here
    // and two values to viewsPerGroup.
    state.annotationsPerDocument.add64(annotations);
    state.viewsPerDocument.add64(views);
    state.capturesPerDocument.add64(captures);
    return true;
}

// The column order given here has to match the order in which writeDocument streams the fields.
kx::pg::kxPostgreCopyStreamWriter* beginTable(kx::pg::kxPostgreDump& dump, const char* name,
                                              const std::vector<kx::pg::kxPostgreDump::ColumnDef>& columns) {
    kx::pg::kxPostgreCopyStreamWriter* writer =
        dump.dumpFromMemoryTableBegin("Metadata", name, columns, "", "");
    if (writer == nullptr) {
        KX_LOG_CRITICAL(nullptr) << "Fail to declare " << name << " table";
    }
    return writer;
}

}  // namespace

// Orders by null first, then length, then bytes, so "b" comes before "aa": a cheap key order, not
// an alphabetical one. Two nulls compare as equivalent, while null and empty text stay distinct.
bool PooledTextLess::operator()(const uint32_t* a, const uint32_t* b) const {
    if (a == nullptr || b == nullptr) {
        return a == nullptr && b != nullptr;
    }
    if (a[0] != b[0]) {
        return a[0] < b[0];
    }
    // Lengths are equal at this point, so a[0] bytes can be read from both sides.
    return std::memcmp(PooledTextBytes(a), PooledTextBytes(b), a[0]) < 0;
}

AnnotationWalkState::AnnotationWalkState() {
    for (auto* accumulator : {&annotationsPerGroup, &viewsPerGroup, &capturesPerGroup,
                              &annotationsPerDocument, &viewsPerDocument, &capturesPerDocument}) {
        accumulator->reserve(524288);
    }
    groupsPerDocument.reserve(65536);
}

bool WalkAnnotations(const TableNode& root, kx::kxCancelInterface& cancel, AnnotationWalkState& state) {
    return WalkTableTree(root, cancel, [&](const TableNode& node) {
        const uint64_t* refs = node.part != nullptr ? node.part->annotationDocRefs : nullptr;
        for (uint64_t i = 0; i < DocRefCount(refs); ++i) {
            tAnnotationDoc* document = DocRefAt<tAnnotationDoc>(refs, i);
            // Id 0 marks a missing document: it gets no rows and is only collected for the
            // statistic.
            if (document->docId == 0) {
                state.missing.insert(document);
                continue;
            }
            if (document->groupCount == 0 || document->groups == nullptr) {
                continue;
            }
            if (!writeDocument(node, *document, cancel, state)) {
                return false;
            }
        }
        return true;
    });
}

bool WriteAnnotationTables(const TableJobContext& context, kx::kxCancelInterface& cancel,
                           kx::kxVariant::kxVariantMapImpl& statistics) {
    using kx::pg::PgBytea;
    using kx::pg::PgInt16;
    using kx::pg::PgInt32;
    using kx::pg::PgText;
    kx::pg::kxPostgreDump& dump = *context.dump;
    AnnotationWalkState state;
    state.docToPart =
        beginTable(dump, "AnnotationDoc2Part", {{"annotationdocid", PgInt32}, {"partid", PgInt32}});
    state.types = beginTable(dump, "AnnotationGroupTypes", {{"typeid", PgInt32}, {"typename", PgText}});
    state.groups = beginTable(dump, "AnnotationGroups",
                              {{"annotationgroupid", PgInt32},
                               {"annotationdocid", PgInt32},
                               {"taggroupid", PgInt16},
                               {"restrictiongroupid", PgInt16},
                               {"groupname", PgText},
                               {"typeid", PgInt32},
                               {"annotationcount", PgInt32},
                               {"viewcount", PgInt32},
                               {"capturecount", PgInt32}});
    state.data = beginTable(
        dump, "AnnotationGroupsData",
        {{"annotationgroupid", PgInt32}, {"uncompressedsize", PgInt32}, {"annotationgroupdata", PgBytea}});
    // Checked once after all four calls, so every table that failed has been logged and the walk
    // never meets a null writer.
    if (state.docToPart == nullptr || state.types == nullptr || state.groups == nullptr ||
        state.data == nullptr) {
        return false;
    }
    // Static because the state keeps its address. With this empty map, the first document that has
    // groups fails the lookup and cancels.
    static const std::map<uint32_t, uint16_t> kNoTagGroups;
    state.tagGroups = context.groups != nullptr ? &context.groups->getTagGroups() : &kNoTagGroups;
    if (!WalkAnnotations(*context.root, cancel, state)) {
        return false;
    }
    // The number of types is known only after the walk, so a false result here does not mean that
    // nothing was written. Exactly the maximum is still accepted.
    if (state.typeMap.size() > kMaxAnnotationGroupTypes) {
        KX_LOG_CRITICAL(nullptr) << "Too many annotation view types (>" << kMaxAnnotationGroupTypes << ")";
        return false;
    }
    if (state.viewsPerGroup.getSum() > kMaxAnnotationViews) {
        KX_LOG_CRITICAL(nullptr) << "Too many annotation views (>" << kMaxAnnotationViews << ")";
        return false;
    }
    SetTableStatistic(statistics, "product structure.docs.annotation.missing",
                      static_cast<int64_t>(state.missing.size()));
    const std::pair<const char*, kx::NumericStatistics<int64_t>*> accumulators[] = {
        {"annotation.groups / doc", &state.groupsPerDocument},
        {"annotation.annotations / group", &state.annotationsPerGroup},
        {"annotation.views / group", &state.viewsPerGroup},
        {"annotation.captures / group", &state.capturesPerGroup},
        {"annotation.annotations / doc", &state.annotationsPerDocument},
        {"annotation.views / doc", &state.viewsPerDocument},
        {"annotation.captures / doc", &state.capturesPerDocument}};
    for (const auto& accumulator : accumulators) {
        accumulator.second->toVariant(TableStatisticMap(statistics, accumulator.first), 10);
    }
    SetTableStatistic(statistics, "annotation.group types", static_cast<int64_t>(state.typeMap.size()));
    // Group counts per type are final only now: types used by 5 and 2 groups add the values 5 and
    // 2.
    kx::NumericStatistics<int64_t> groupsPerType(1);
    for (const auto& type : state.typeMap) {
        groupsPerType.add(type.second.groupCount);
    }
    groupsPerType.toVariant(TableStatisticMap(statistics, "annotation.groups / type"), 10);
    // Stops at the first writer that fails to end; the statistics are already set by then.
    for (kx::pg::kxPostgreCopyStreamWriter* writer :
         {state.docToPart, state.groups, state.types, state.data}) {
        if (!dump.dumpFromMemoryTableEnd(writer)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to finalize annotation tables";
            return false;
        }
    }
    return true;
}

}  // namespace tq::server::instancegraph
