// writeDbContentJob and the geometry tables of schema "Skimwave": "SourceModels", "Materials",
// "Geometries" and "SourceModelsMaterials".

#include "generator/context/SkimwaveGeometryTables.h"
#include "generator/postprocess/DbContent.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxNumericStatistics.h"
#include "kxSystem/kxProgressNotifier.h"

namespace tq::server {

namespace {

using kx::pg::kxPostgreCopyStreamWriter;
using kx::pg::kxPostgreDump;
// The limit is inclusive: 32767 materials are written, 32768 fail the job before the first row.
constexpr uint32_t kMaxMaterials = 32767;

// Logs the failure itself, so a caller that gets null only has to return false. A writer that is
// returned has to go to endTable once its rows are complete.
kxPostgreCopyStreamWriter* beginTable(const PostProcessJobContext& context, const char* table,
                                      const std::vector<kxPostgreDump::ColumnDef>& columns) {
    kxPostgreCopyStreamWriter* writer =
        context.dump->dumpFromMemoryTableBegin("Skimwave", table, columns, "", "");
    if (writer == nullptr) {
        KX_LOG_CRITICAL(nullptr) << "Fail to declare table Skimwave." << table << ": "
                                 << context.dump->getErrorText();
    }
    return writer;
}

// Last step of each table writer here. Its result becomes the writer's own result, so true means
// that the rows were written and the table was ended.
bool endTable(const PostProcessJobContext& context, kxPostgreCopyStreamWriter* writer) {
    if (context.dump->dumpFromMemoryTableEnd(writer)) return true;
    KX_LOG_CRITICAL(nullptr) << "Fail to end table: " << context.dump->getErrorText();
    return false;
}

// Jobs 2 and 4 stop on the directory's cancellation rather than on the pool's.
const kx::kxCancelInterfaceReadOnly& progressCancel(const PostProcessJobContext& context) {
    // The function returns a reference, so the fallback must outlive the call, hence the static.
    // Jobs 2 and 4 may reach this line at the same time, which is fine because C++ initialises a
    // local static once, even across threads.
    static const kx::kxProgressNotifierCancelSupportOnly never;
    const kx::kxProgressNotifierBase* updater = context.generationUtils->getProgressUpdater();
    return updater != nullptr ? static_cast<const kx::kxCancelInterfaceReadOnly&>(*updater) : never;
}

// The columns are declared here but the rows are streamed by writeSkimwaveSourceModelsTable. The
// two must agree on column order and types, so change them together.
bool writeSourceModels(const PostProcessJobContext& context, kx::kxVariant::kxVariantMapImpl& statistics) {
    kxPostgreCopyStreamWriter* writer = beginTable(context, "SourceModels",
                                                   {{"source_model_build_id", kx::pg::PgInt32},
                                                    {"source_model_id", kx::pg::PgBytea},
                                                    {"icount", kx::pg::PgInt32},
                                                    {"vcount", kx::pg::PgInt32}});
    if (writer == nullptr) return false;
    // A result of 0 counts as failure and returns without ending the table.
    if (writeSkimwaveSourceModelsTable(context.generationCache->sourceModels, *writer, statistics,
                                       progressCancel(context)) == 0)
        return false;
    return endTable(context, writer);
}

// Works like writeSourceModels and walks the same source-model list, with
// writeSkimwaveGeometriesTable streaming the rows. A column changed here needs the same change
// there.
bool writeGeometries(const PostProcessJobContext& context, kx::kxVariant::kxVariantMapImpl& statistics) {
    kxPostgreCopyStreamWriter* writer = beginTable(context, "Geometries",
                                                   {{"geom_id", kx::pg::PgInt32},
                                                    {"source_model_build_id", kx::pg::PgInt32},
                                                    {"xform", kx::pg::PgBytea},
                                                    {"aabb", kx::pg::PgBytea},
                                                    {"obb", kx::pg::PgBytea}});
    if (writer == nullptr) return false;
    if (writeSkimwaveGeometriesTable(context.generationCache->sourceModels, *writer, statistics,
                                     progressCancel(context)) == 0)
        return false;
    return endTable(context, writer);
}

// Takes the material list out of the cache as well as writing it, so the list can be written once
// only. After success the cache holds no materials.
bool writeMaterials(const PostProcessJobContext& context, kx::kxCancelInterface& cancel,
                    kx::kxVariant::kxVariantMapImpl& statistics) {
    kxPostgreCopyStreamWriter* writer = beginTable(
        context, "Materials", {{"material_build_id", kx::pg::PgInt32}, {"material_data", kx::pg::PgBytea}});
    if (writer == nullptr) return false;
    std::vector<instancegraph::GenerationCache::MaterialEntry>& materials =
        context.generationCache->materials;
    // An empty list is an error and not an empty table. This also makes a second run on the same
    // cache fail here.
    if (materials.empty()) {
        KX_LOG_CRITICAL(nullptr) << "No materials found";
        return false;
    }
    if (materials.size() > kMaxMaterials) {
        KX_LOG_CRITICAL(nullptr) << "Too many materials (>" << kMaxMaterials << ")";
        return false;
    }
    // The count has to be recorded before the list is emptied further down. The path is split at
    // the dot, giving "material count" under "geometry".
    statistics.editValuePath("geometry.material count", kx::kxVariant(), '.') =
        kx::kxVariant(int64_t(materials.size()));
    for (const instancegraph::GenerationCache::MaterialEntry& material : materials) {
        // Asked before each row. A cancelled job returns ahead of the swap below, so the material
        // list is still in the cache.
        if (cancel.shouldCancel()) return false;
        *writer << kx::pg::pgStreamTupleBegin << material.buildId << material.data
                << kx::pg::pgStreamTupleEnd;
    }
    // Given back before the table is ended, which copies its rows into the script.
    std::vector<instancegraph::GenerationCache::MaterialEntry>().swap(materials);
    return endTable(context, writer);
}

// Writes one row per numbered source model and, in the same pass, fills index for
// writeRestrictionAndTagGroupTables. The index borrows its pointers from the cache, so it must not
// be used after the source models are gone.
bool writeSourceModelsMaterials(const PostProcessJobContext& context, kx::kxCancelInterface& cancel,
                                kx::kxVariant::kxVariantMapImpl& statistics,
                                std::vector<instancegraph::tSourceModelInfo*>& index) {
    kxPostgreCopyStreamWriter* writer =
        beginTable(context, "SourceModelsMaterials",
                   {{"source_model_build_id", kx::pg::PgInt32}, {"materials", kx::pg::PgInt32Array}});
    if (writer == nullptr) return false;
    const std::vector<instancegraph::tSourceModelInfo*>& sourceModels = context.generationCache->sourceModels;
    // One slot more than there are models, because build ids start at 1: three models need slots 0
    // to 3. Slot 0 stays null, as does the slot of an id that no model carries, so readers of the
    // index must expect null.
    index.assign(sourceModels.size() + 1, nullptr);
    kx::NumericStatistics<int64_t> materialCounts(1);
    materialCounts.reserve(sourceModels.size());
    for (instancegraph::tSourceModelInfo* sourceModel : sourceModels) {
        if (cancel.shouldCancel()) return false;
        // Build id 0 marks a model that gets no row here. It is also left out of the material
        // statistics and the index.
        if (sourceModel->buildId == 0) continue;
        materialCounts.add(sourceModel->materialCount);
        *writer << kx::pg::pgStreamTupleBegin << sourceModel->buildId;
        writer->writeArrayValue<uint32_t, kx::pg::PgInt32>(sourceModel->materialBuildIds,
                                                           sourceModel->materialCount);
        *writer << kx::pg::pgStreamTupleEnd;
        // Build ids are dense from 1; an id beyond the list has no slot and is not indexed.
        const uint64_t slot = uint32_t(sourceModel->buildId);
        // The cast to uint32_t above turns an id of -1 into 4294967295, so this single comparison
        // rejects negative ids as well as ids that are too large. If two models shared an id, the
        // later one would take the slot.
        if (slot < index.size()) index[slot] = sourceModel;
    }
    materialCounts.toVariant(
        statistics.editAsTypePath("geometry.material / source model", kx::kxVariant::kxVariantMapImpl(), '.'),
        10);
    return endTable(context, writer);
}

}  // namespace

// Rejects a job value outside the range silently, but logs a missing dump. The other context
// pointers are not tested here, so they must be set for the job that reads them.
bool writeDbContentJob(const PostProcessJobContext& context, PostProcessMTJob job,
                       kx::kxCancelInterface& cancel, kx::kxVariant::kxVariantMapImpl& statistics) {
    // The comparison relies on the enum order: these seven jobs must stay contiguous, with the
    // source models first and the restriction groups last.
    if (job < Skimwave_SourceModels ||
        job > Metadata_RestrictionGroups_TagGroups_Skimwave_SourceModelsMaterials)
        return false;
    if (context.dump == nullptr) {
        KX_LOG_CRITICAL(nullptr) << "Fail to write the database content: the build has no dump";
        return false;
    }
    switch (job) {
        case Skimwave_SourceModels:
            return writeSourceModels(context, statistics);
        case Skimwave_Materials:
            return writeMaterials(context, cancel, statistics);
        case Skimwave_Geometries:
            return writeGeometries(context, statistics);
        case Skimwave_BuildProperties:
            return writeBuildPropertiesTable(context, statistics);
        case Metadata_PartInstanceLeaves:
            return writePartInstanceTable(context, true, cancel, statistics);
        case Metadata_PartInstanceNodes:
            return writePartInstanceTable(context, false, cancel, statistics);
        // Both steps share one job because the second needs the index built by the first. The
        // index is local and lives until the second step returns. "SourceModelsMaterials" is
        // already ended when the group tables start.
        case Metadata_RestrictionGroups_TagGroups_Skimwave_SourceModelsMaterials: {
            std::vector<instancegraph::tSourceModelInfo*> index;
            if (!writeSourceModelsMaterials(context, cancel, statistics, index)) return false;
            return writeRestrictionAndTagGroupTables(context, index, cancel, statistics);
        }
        default:
            return false;
    }
}

}  // namespace tq::server
