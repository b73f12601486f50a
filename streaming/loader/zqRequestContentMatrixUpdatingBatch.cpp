/*
 * Fills, merges and tears down batches of instance sets; the merge walks two id-sorted lists once
 * and relinks nodes instead of copying them.
 */
#include "streaming/loader/zqRequestContentMatrixUpdatingBatch.h"

#include <utility>

namespace zqLoader {

RequestContentMatrixUpdatingBatch::~RequestContentMatrixUpdatingBatch() {
    // Mirrored set, then direct set, then the entry.
    for (Entry& entry : mEntries) {
        entry.mirroredInstances.reset();
        entry.directInstances.reset();
    }
}

void RequestContentMatrixUpdatingBatch::append(int32_t id, std::unique_ptr<Instances> direct,
                                               std::unique_ptr<Instances> mirrored) {
    mEntries.emplace_back(id, std::move(direct), std::move(mirrored));
}

void mergeMatrixBatch(RequestContentMatrixUpdatingBatch& target, RequestContentMatrixUpdatingBatch& source) {
    std::list<RequestContentMatrixUpdatingBatch::Entry>& a = target.entries();
    std::list<RequestContentMatrixUpdatingBatch::Entry>& b = source.entries();
    auto position = a.begin();
    while (position != a.end() && !b.empty()) {
        if (position->sourceModelId < b.front().sourceModelId) {
            ++position;
        } else if (b.front().sourceModelId < position->sourceModelId) {
            // position stays put, so several smaller ids line up before it: 2, 7 merged with 3, 5,
            // 7 gives 2, 3, 5, 7.
            a.splice(position, b, b.begin());
        } else {
            // The swap leaves target's former sets in source's node, where pop_front deletes them.
            std::swap(position->directInstances, b.front().directInstances);
            std::swap(position->mirroredInstances, b.front().mirroredInstances);
            b.pop_front();
            ++position;
        }
    }
    // Anything left in source has an id above all of target's, so appending keeps the order.
    a.splice(a.end(), b);
}

}  // namespace zqLoader
