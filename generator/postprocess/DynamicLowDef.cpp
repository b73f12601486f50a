/*
 * Picks the connexity items for the dynamic low-definition model and saves them to one file.
 * buildAndSaveDynamicLowDef runs the two halves in order: the selection sorts pointers to the
 * entries, filters them and appends the survivors to a record list, which the save then streams
 * out. The statistics count what is left after the successive filters and are written during the
 * selection, so they are there even when the save fails. Nothing is kept between calls.
 */
#include "generator/postprocess/DynamicLowDef.h"

#include <algorithm>

#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"

namespace tq::server {

// Serves as a sort order, so two entries equal in both values must compare false both ways, as
// they do here. A NaN in either value would break that order.
bool isLowerConnexityPriority(const DynamicLowDefSourceEntry& a, const DynamicLowDefSourceEntry& b) {
    if (a.connexityData.fillRatio != b.connexityData.fillRatio) {
        return a.connexityData.fillRatio < b.connexityData.fillRatio;
    }
    return a.boxVolume < b.boxVolume;
}

bool selectDynamicLowDefConnexities(std::vector<zq::DynamicLowDef::ClientConnexityData>& records,
                                    const std::vector<DynamicLowDefSourceEntry>& entries,
                                    const std::vector<int>& staticLowDefSourceModelIds,
                                    kx::kxVariant::kxVariantMapImpl& statistics) {
    std::vector<const DynamicLowDefSourceEntry*> order;
    order.reserve(entries.size());
    for (const DynamicLowDefSourceEntry& entry : entries) order.push_back(&entry);
    std::sort(order.begin(), order.end(),
              [](const DynamicLowDefSourceEntry* a, const DynamicLowDefSourceEntry* b) {
                  // The arguments are swapped to sort in decreasing order: fill 0.9 comes before
                  // 0.5, and at equal fill a volume of 8 comes before 2. std::sort leaves the
                  // order of full ties unspecified.
                  return isLowerConnexityPriority(*b, *a);
              });
    records.reserve(records.size() + entries.size());
    double available = 0, allowed = 0, size = 0, heuristic = 0, prioritized = 0;
    // The caller's list may already hold records, so "Output" counts only those added here.
    const size_t before = records.size();
    for (const DynamicLowDefSourceEntry* entry : order) {
        ++available;
        if (!entry->allowDynamicLowDef) continue;
        ++allowed;
        const float r2 = entry->connexityData.box.computeSquaredRadius();
        // Compares the minimum size with the diameter of the box, both squared to avoid a root,
        // since 4r² is (2r)². With a minimum of 10, a radius of 4 is dropped (100 > 64) and a
        // radius of 5 is kept (100 = 100).
        if (entry->minObjSize * entry->minObjSize > 4.0f * r2) continue;
        ++size;
        const float fill = entry->connexityData.fillRatio;
        if (entry->minHeuristic > fill) continue;
        ++heuristic;
        // A high fill ratio keeps the item even if its source model is in the static
        // low-definition list. With thresholds 0.2 and 0.6, a fill of 0.7 is kept regardless,
        // while 0.4 is kept only when the model is not in that list.
        if (fill >= entry->minHeuristicToPrioritize) {
            ++prioritized;
        } else if (std::find(staticLowDefSourceModelIds.begin(), staticLowDefSourceModelIds.end(),
                             int(entry->sourceModelId)) != staticLowDefSourceModelIds.end()) {
            continue;
        }
        records.emplace_back(entry->connexityData.box, int32_t(entry->sourceModelId),
                             int32_t(entry->connexityData.materialId), fill >= 1.0f);
    }
    const auto set = [&statistics](const char* path, double value) {
        statistics.editValuePath(path, kx::kxVariant(value), '.') = kx::kxVariant(value);
    };
    set("LD dynamic.Available", available);
    set("LD dynamic.Allowed", allowed);
    set("LD dynamic.Eligible size", size);
    set("LD dynamic.Eligible heuristic", heuristic);
    set("LD dynamic.Prioritized", prioritized);
    set("LD dynamic.Output", double(records.size() - before));
    // The selection has no failing case, which is why buildAndSaveDynamicLowDef ignores the
    // result.
    return true;
}

bool saveDynamicLowDefFile(const std::vector<zq::DynamicLowDef::ClientConnexityData>& records,
                           const std::string& folder) {
    return zq::DynamicLowDef::FileStreaming::SaveDynamicLowDefUtf8(
        kx::kxDirUtils::JoinPath(folder, "ld_dynamic.bin.br"), records, true);
}

bool buildAndSaveDynamicLowDef(const std::vector<DynamicLowDefSourceEntry>& entries,
                               const std::vector<int>& staticLowDefSourceModelIds, GenerationUtils& utils,
                               kx::kxVariant::kxVariantMapImpl& statistics) {
    std::vector<zq::DynamicLowDef::ClientConnexityData> records;
    selectDynamicLowDefConnexities(records, entries, staticLowDefSourceModelIds, statistics);
    // An empty selection is saved too, as a call with no records.
    if (!saveDynamicLowDefFile(records, utils.getGenFilesFolder())) {
        KX_LOG_CRITICAL(nullptr) << "Failed to generate/save dynamic low def model.";
        return false;
    }
    return true;
}

}  // namespace tq::server
