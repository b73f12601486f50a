// The restriction-group and tag-group tables: "Metadata"."TagGroup2RestrictionGroups" and
// "RestrictionGroups" side by side, then "TagGroups" from a copy of the tag-group map that the
// restriction groups may extend.

#include <map>
#include <set>
#include <string>

#include "generator/instancegraph/RestrictionGroupTables.h"
#include "generator/instancegraph/TagBitFields.h"
#include "generator/postprocess/DbContent.h"
#include "generator/records/GrowableArray.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"

namespace tq::server {

namespace {

using instancegraph::IdMixArray;
using instancegraph::IdRangeArray;
// Restriction group ids go into PgInt16 columns, whose largest value is 32767.
constexpr size_t kMaxRestrictionGroups = 32767;
constexpr size_t kMaxTagGroups = 2048;

kx::pg::kxPostgreCopyStreamWriter* beginTable(kx::pg::kxPostgreDump& dump, const char* table,
                                              const std::vector<kx::pg::kxPostgreDump::ColumnDef>& columns) {
    kx::pg::kxPostgreCopyStreamWriter* writer =
        dump.dumpFromMemoryTableBegin("Metadata", table, columns, "", "");
    if (writer == nullptr) {
        KX_LOG_CRITICAL(nullptr) << "Fail to declare table Metadata." << table << ": " << dump.getErrorText();
    }
    return writer;
}

// Passes the encoded values as they lie in memory. The eight array columns of "RestrictionGroups"
// are all written through here.
void writeMix(kx::pg::kxPostgreCopyStreamWriter& writer, const IdMixArray& mix) {
    writer.writeArrayValue<uint32_t, kx::pg::PgInt32>(mix.data(), uint32_t(mix.size()));
}

}  // namespace

// Keeps two tables open at once, because a single pass over the restriction groups yields the rows
// of both. "TagGroups" has to wait until that pass is over, since the pass can still add tag
// groups.
bool writeRestrictionAndTagGroupTables(
    const PostProcessJobContext& context,
    const std::vector<instancegraph::tSourceModelInfo*>& sourceModelsByBuildId, kx::kxCancelInterface& cancel,
    kx::kxVariant::kxVariantMapImpl& statistics) {
    instancegraph::GenerationCache& cache = *context.generationCache;
    if (!cache.tagAndRestrictionGroups || cache.instanceTreeRoot == nullptr) {
        KX_LOG_CRITICAL(nullptr)
            << "Fail to write the restriction groups: the build has no tag and restriction groups";
        return false;
    }
    instancegraph::TagGroupAndRestrictionGroupCtx& groups = *cache.tagAndRestrictionGroups;
    // A copy, because the lookup in the loop below can insert. The build-properties job reads the
    // cached map and may be running at the same time, so the original must not change.
    std::map<uint32_t, uint16_t> tagGroups = groups.getTagGroups();
    kx::pg::kxPostgreDump& dump = *context.dump;
    using kx::pg::PgInt16;
    using kx::pg::PgInt32Array;
    kx::pg::kxPostgreCopyStreamWriter* links = beginTable(
        dump, "TagGroup2RestrictionGroups", {{"taggroupid", PgInt16}, {"restrictiongroupid", PgInt16}});
    if (links == nullptr) return false;
    // The columns are filled by position: the id, the five range lists in the order of lists
    // below, then the three document-id lists. Reordering one side without the other would put ids
    // in the wrong column.
    kx::pg::kxPostgreCopyStreamWriter* restrictions =
        beginTable(dump, "RestrictionGroups",
                   {{"restrictiongroupid", PgInt16},
                    {"srcmodelbuildidmixarray", PgInt32Array},
                    {"geomidmixarray", PgInt32Array},
                    {"materialbuildidmixarray", PgInt32Array},
                    {"partinstancenodesidmixarray", PgInt32Array},
                    {"partinstanceleavesidmixarray", PgInt32Array},
                    {"partmddocidmixarray", PgInt32Array},
                    {"linkmddocidmixarray", PgInt32Array},
                    {"instancemddocidmixarray", PgInt32Array}});
    if (restrictions == nullptr) return false;
    // Must come before the loop, which encodes the resource lists that this call completes.
    if (!instancegraph::computeRestrictionGroupTables(*cache.instanceTreeRoot, sourceModelsByBuildId, cache,
                                                      cancel, groups))
        return false;
    if (groups.pRestrictionGroupInfoMap.size() > kMaxRestrictionGroups) {
        KX_LOG_CRITICAL(nullptr) << "too many tag group restriction combination";
        return false;
    }
    // The five buffers are reused from group to group, so the loop relies on encodeRanges
    // replacing what the previous group left in them.
    IdMixArray work[5] = {IdMixArray(1), IdMixArray(1), IdMixArray(1), IdMixArray(1), IdMixArray(1)};
    std::vector<uint16_t> groupTagGroups;
    for (const auto& [key, group] : groups.pRestrictionGroupInfoMap) {
        const IdRangeArray* lists[5] = {&group.sourceModelBuildIds, &group.geometryBuildIds,
                                        &group.materialBuildIds, &group.partInstanceNodeIds,
                                        &group.partInstanceLeafIds};
        for (int i = 0; i < 5; ++i) {
            if (!IdMixArray::encodeRanges(lists[i]->begin(), lists[i]->end(), work[i])) return false;
        }
        for (uint32_t bits : key) {
            // A group's key is a sequence of tag bit fields. The lookup inserts an unknown bit
            // field with id 0, so 0 means "new" and can't be a real id.
            uint16_t& id = tagGroups[bits];
            // The size already includes the entry just inserted: with ids 1 to 3 in the map, a new
            // bit field makes the size 4 and gets id 4. This stays unique only while the existing
            // ids run from 1 without gaps.
            if (id == 0) id = uint16_t(tagGroups.size());
            groupTagGroups.push_back(id);
        }
        // One link row per tag group in the key, so a restriction group made of three tag groups
        // gives three rows.
        for (uint16_t id : groupTagGroups) {
            *links << kx::pg::pgStreamTupleBegin << id << group.id << kx::pg::pgStreamTupleEnd;
        }
        *restrictions << kx::pg::pgStreamTupleBegin << group.id;
        for (const IdMixArray& mix : work) writeMix(*restrictions, mix);
        writeMix(*restrictions, group.partMdDocIds);
        writeMix(*restrictions, group.linkMdDocIds);
        writeMix(*restrictions, group.instanceMdDocIds);
        *restrictions << kx::pg::pgStreamTupleEnd;
        // Without this the next restriction group would also be linked to the tag groups of this
        // one.
        groupTagGroups.clear();
    }
    statistics.editValuePath("product structure.restriction groups", kx::kxVariant(), '.') =
        kx::kxVariant(int64_t(groups.pRestrictionGroupInfoMap.size()));
    // The second table is not ended when ending the first fails, as the test stops there.
    if (!dump.dumpFromMemoryTableEnd(restrictions) || !dump.dumpFromMemoryTableEnd(links)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to end table: " << dump.getErrorText();
        return false;
    }
    // Only now is the map complete, with the entries added in the loop. Exactly 2048 tag groups
    // are accepted.
    if (tagGroups.size() > kMaxTagGroups) {
        KX_LOG_CRITICAL(nullptr) << "Too many distinct tag groups (>" << kMaxTagGroups << ")";
        return false;
    }
    kx::pg::kxPostgreCopyStreamWriter* tags =
        beginTable(dump, "TagGroups", {{"taggroupid", PgInt16}, {"tags", kx::pg::PgTextArray}});
    if (tags == nullptr) return false;
    const std::set<std::string>& extraTags = context.generationUtils->parser->buildParameters.extraTags;
    std::set<std::string> names;
    // Rows follow the order of the bit fields, not of the ids, so ids added in the loop can appear
    // between older ones. The names within a row are sorted, as they come from a set.
    for (const auto& [bits, id] : tagGroups) {
        instancegraph::tagBitFieldToTagSet(bits, extraTags, names);
        *tags << kx::pg::pgStreamTupleBegin << id << std::vector<std::string>(names.begin(), names.end())
              << kx::pg::pgStreamTupleEnd;
    }
    // Counts the tag groups added here too, so the figure can be higher than the size of the
    // cached map.
    statistics.editValuePath("product structure.tag groups", kx::kxVariant(), '.') =
        kx::kxVariant(int64_t(tagGroups.size()));
    if (!dump.dumpFromMemoryTableEnd(tags)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to end table: " << dump.getErrorText();
        return false;
    }
    return true;
}

}  // namespace tq::server
