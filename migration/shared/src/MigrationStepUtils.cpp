/*
 * Orders document entries by kind, then chunk, then offset, and reduces string lists to distinct
 * values, both in place.
 */
#include "migration/shared/MigrationStepUtils.h"

#include <algorithm>
#include <tuple>

namespace tq::migration::shared {

void sortDocumentEntries(std::list<DocumentEntry>& entries) {
    // std::list::sort is a stable merge sort that relinks nodes.
    entries.sort([](const DocumentEntry& a, const DocumentEntry& b) {
        return std::tie(a.kind, a.chunk, a.offset) < std::tie(b.kind, b.chunk, b.offset);
    });
}

bool sortUniqueStrings(std::vector<std::string>& values, bool alreadySorted) {
    if (!alreadySorted) std::sort(values.begin(), values.end());
    // std::unique drops only neighbouring repeats, so alreadySorted may be true only for sorted
    // input: a, b, a would keep both a's.
    const auto end = std::unique(values.begin(), values.end());
    if (end == values.end()) return false;
    values.erase(end, values.end());
    return true;
}

}  // namespace tq::migration::shared
