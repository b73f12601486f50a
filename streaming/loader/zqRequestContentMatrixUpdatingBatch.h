#pragma once
// Content of a MATRIX_UPDATE_BATCH request: the new instance sets of many source models, one entry
// per source model in ascending id order. Pending batches merge into one (mergeMatrixBatch).
//
// Threads: built and merged on the scheduling thread, consumed on the main thread.

#include <cstdint>
#include <list>
#include <memory>

#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/loader/zqLoaderRequest.h"

namespace zqLoader {

class RequestContentMatrixUpdatingBatch : public RequestContent {
public:
    using Instances = zq::zqGeometryManager::InstancesOfSourceModel;

    struct Entry {
        Entry(int32_t id, std::unique_ptr<Instances> direct, std::unique_ptr<Instances> mirrored)
            : sourceModelId(id), directInstances(std::move(direct)), mirroredInstances(std::move(mirrored)) {}
        int32_t sourceModelId;
        std::unique_ptr<Instances> directInstances;    // orientation kept, or null
        std::unique_ptr<Instances> mirroredInstances;  // negative determinant, or null
    };

    RequestContentMatrixUpdatingBatch() = default;
    ~RequestContentMatrixUpdatingBatch() override;

    // Appends an entry; callers append in ascending id order, one entry per id.
    void append(int32_t id, std::unique_ptr<Instances> direct, std::unique_ptr<Instances> mirrored);
    std::list<Entry>& entries() { return mEntries; }
    const std::list<Entry>& entries() const { return mEntries; }

private:
    std::list<Entry> mEntries;  // ascending sourceModelId
};

// Moves source's entries into target, both ascending: target stays ascending with one entry per id,
// and for an id in both, source's sets win (target's former ones are deleted). Source ends empty.
void mergeMatrixBatch(RequestContentMatrixUpdatingBatch& target, RequestContentMatrixUpdatingBatch& source);

}  // namespace zqLoader
