// Configuration numbers and configuration groups of a migrated build.
#include <algorithm>
#include <iterator>

#include "base/kxIdArrays.h"
#include "kxSystem/kxLogObject.h"
#include "migration/from33to40/BuildDatabaseRecords.h"

namespace tq::migration::ferrylock {

// Maps the index of each configuration record to the one-based position of its document in
// documentNames, which the caller must pass already sorted. With the names A and B, a record of B
// with index 0 gives confIds[0] = 2. After a false result confIds may hold part of the mapping.
bool configurationIdsByIndex(const std::map<std::string, ConfigurationRecord>& configurations,
                             const std::vector<std::string>& documentNames,
                             std::map<int32_t, int32_t>& confIds) {
    confIds.clear();
    // The links store reading-order indices; the table numbers the documents by their sorted names.
    std::map<std::string, int32_t> positions;
    for (size_t i = 0; i < documentNames.size(); ++i) {
        positions.emplace(documentNames[i], static_cast<int32_t>(i + 1));
    }
    for (const auto& [name, record] : configurations) {
        const auto position = positions.find(name);
        // A configuration whose document is not listed gets no entry and is no error.
        if (position == positions.end()) {
            continue;
        }
        if (!confIds.emplace(record.index, position->second).second) {
            KX_LOG_CRITICAL(nullptr) << "Configuration index " << record.index << " given to two documents";
            return false;
        }
    }
    return true;
}

// Groups the leaf instances that have a parent by the configuration ids shared along their path to
// the top. One pass finds the highest id, a second fills a table indexed by id, and a third climbs
// from each leaf. Keys are id lists converted by toIdRangeArray, values are leaf ids converted by
// toIdMixArray.
bool computeConfigurationGroups(const std::vector<InstanceLinkRow>& rows,
                                std::map<std::vector<int32_t>, std::vector<int32_t>>& groups) {
    groups.clear();
    struct Entry {
        int32_t parent = 0;
        // Borrowed from the row, so the set must outlive the call. Null means the instance sets no
        // limit, while an empty set admits no configuration.
        const std::set<int32_t>* confIds = nullptr;
        bool used = false;
        bool leaf = false;
    };
    int32_t highest = 0;
    for (const InstanceLinkRow& row : rows) {
        if (row.instanceId <= 0) {
            KX_LOG_CRITICAL(nullptr) << "Unexpected instance id " << row.instanceId;
            return false;
        }
        highest = std::max(highest, row.instanceId);
    }
    // Slot 0 stays unused because parent 0 means no parent. Ids that no row uses keep a default
    // Entry, which is not a leaf and starts no path.
    std::vector<Entry> table(rows.empty() ? 0 : static_cast<size_t>(highest) + 1);
    for (const InstanceLinkRow& row : rows) {
        Entry& entry = table[static_cast<size_t>(row.instanceId)];
        if (entry.used) {
            KX_LOG_CRITICAL(nullptr) << "Instance " << row.instanceId << " listed twice";
            return false;
        }
        if (row.parentInstanceId < 0 || row.parentInstanceId > highest) {
            KX_LOG_CRITICAL(nullptr) << "Instance " << row.instanceId << " has an unknown parent "
                                     << row.parentInstanceId;
            return false;
        }
        entry = Entry{row.parentInstanceId, row.confIds, true, row.isLeaf};
    }

    std::vector<int32_t> collected;
    std::vector<int32_t> kept;
    for (size_t leaf = 1; leaf < table.size(); ++leaf) {
        if (!table[leaf].leaf || table[leaf].parent == 0) {
            continue;
        }
        collected.clear();
        bool metConfigured = false;
        size_t current = leaf;
        // A path never holds more entries than there are instances: more means the parents loop.
        for (size_t steps = 0;; ++steps) {
            if (steps > rows.size()) {
                KX_LOG_CRITICAL(nullptr) << "Instance parents form a cycle above instance " << leaf;
                return false;
            }
            const Entry& entry = table[current];
            if (entry.confIds != nullptr) {
                if (!metConfigured) {
                    collected.assign(entry.confIds->begin(), entry.confIds->end());
                    metConfigured = true;
                } else {
                    kept.clear();
                    // Both inputs must be sorted: the sets are by their type, and collected comes
                    // from a set or an earlier intersection. A leaf with 1, 2, 3 below a parent
                    // with 2, 3, 5 keeps 2, 3.
                    std::set_intersection(collected.begin(), collected.end(), entry.confIds->begin(),
                                          entry.confIds->end(), std::back_inserter(kept));
                    collected.swap(kept);
                }
            }
            if (entry.parent == 0) {
                break;
            }
            current = static_cast<size_t>(entry.parent);
        }
        // The single -1 marks a path whose sets have nothing in common. It keeps such leaves apart
        // from those that met no set at all, whose list is empty here as well.
        if (metConfigured && collected.empty()) {
            collected.assign(1, -1);
        } else {
            kx::toIdRangeArray(collected);
        }
        // Leaves are visited in rising order, so each group's list is sorted when toIdMixArray
        // receives it.
        groups[collected].push_back(static_cast<int32_t>(leaf));
    }
    for (auto& group : groups) {
        kx::toIdMixArray(group.second);
    }
    return true;
}

}  // namespace tq::migration::ferrylock
