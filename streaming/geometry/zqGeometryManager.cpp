/*
 * Keeps one record per source model and derives from its content whether it can be drawn.
 * allocateSourceModels has to size the records first; until then both setters skip their ids.
 * Geometry and instances may arrive in either order: each setter changes the record, then
 * updateSourceModel works out the status and moves the record between the two lists. The setters
 * also keep the shared visual state table in step with the result. The lists hold bare pointers
 * into the record array, so it must not be resized while they have entries.
 */
#include "streaming/geometry/zqGeometryManager.h"

#include <algorithm>
#include <iterator>

#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "streaming/geometry/zqVisualStateTable.h"

namespace zq {

// ---- instances

zqGeometryManager::InstancesOfSourceModel::InstancesOfSourceModel(
    const std::vector<Wm4::Matrix4<float>>& matrices, const std::vector<int>& ids,
    const std::vector<Wm4::Sphere3<float>>& spheres) {
    // Three empty vectors also end here, so a count of 0 goes with null arrays.
    if (matrices.size() != ids.size() || ids.size() != spheres.size() || ids.empty()) {
        return;
    }
    mCount = uint32_t(ids.size());
    mIds.reset(new int[mCount]);
    mMatrices.reset(new Wm4::Matrix4<float>[mCount]);
    mSpheres.reset(new Wm4::Sphere3<float>[mCount]);
    std::copy(ids.begin(), ids.end(), mIds.get());
    std::copy(matrices.begin(), matrices.end(), mMatrices.get());
    std::copy(spheres.begin(), spheres.end(), mSpheres.get());
}

// Exchanges ownership without copying an element. The count must travel with the arrays, as it is
// their only record of length.
void zqGeometryManager::InstancesOfSourceModel::swap(InstancesOfSourceModel& other) {
    mIds.swap(other.mIds);
    mMatrices.swap(other.mMatrices);
    mSpheres.swap(other.mSpheres);
    std::swap(mCount, other.mCount);
}

void zqGeometryManager::InstancesOfSourceModel::clear() {
    mIds.reset();
    mMatrices.reset();
    mSpheres.reset();
    mCount = 0;
}

zqGeometryManager::UpdateCountStats& zqGeometryManager::UpdateCountStats::operator+=(
    const UpdateCountStats& other) {
    loadCount += other.loadCount;
    unloadCount += other.unloadCount;
    matrixUpdateCount += other.matrixUpdateCount;
    return *this;
}

// ---- manager

zqGeometryManager::zqGeometryManager(zqVisualStateTable& table, uint32_t geometryFormat)
    : mGeometryFormat(geometryFormat), mTable(table) {
    probeHardwareInstancing();
}

zqGeometryManager::~zqGeometryManager() { clear(); }

uint64_t zqGeometryManager::BufferBytes(const kx::kxVertexBuffer* vb) {
    // A negative quantity is clamped before the cast, which would otherwise turn it into a huge
    // unsigned size. 1000 vertices of 12 bytes give 12000.
    return vb == nullptr ? 0 : uint64_t(std::max(vb->GetVertexQuantity(), 0)) * uint64_t(vb->GetVertexSize());
}

uint64_t zqGeometryManager::BufferBytes(const kx::kxIndexBuffer* ib) {
    if (ib == nullptr) return 0;
    const uint64_t count = uint64_t(std::max(ib->GetIndexQuantity(), 0));
    switch (ib->GetIndexType()) {
        case kx::kxIndexBuffer::IBT_16BIT:
            return count * 2;
        case kx::kxIndexBuffer::IBT_32BIT:
            return count * 4;
    }
    // An index type other than the two above counts as 0 bytes.
    return 0;
}

void zqGeometryManager::clear() {
    mLowDef[LD_CULLED].reset();
    mLowDef[LD_NOT_CULLED].reset();
    // Rearmed here so that the next build gets its own log line from each setter.
    mBadGeometryIdLogged = false;
    mBadInstancesIdLogged = false;
    // The lists go before the records they point into. No unlink is needed, since the stored
    // positions disappear with the records.
    mDrawable.clear();
    mLoadingErrors.clear();
    // Destroying the records destroys their instance sets, whose destructor deletes GL objects:
    // the context must still be current here.
    mSourceModels.clear();
    mSourceModels.shrink_to_fit();
    // Matches the emptied records; a leftover total would be carried into the next build's running
    // sum.
    mGpuBytes = 0;
    mEquationsInForce.clear();
    mCutPlanes.clear();
    mCutPlaneReferences.clear();
    mCutPlanesDirty = true;
    mMaxInstancePerSourceModel = 0;
    mBuildProperties = zqBuildProperties();
}

bool zqGeometryManager::allocateSourceModels(uint32_t largestSourceModelId,
                                             uint32_t maxInstancePerSourceModel) {
    // Runs before the test for 0, so a refused call still drops the previous build.
    clear();
    if (largestSourceModelId == 0) {
        return false;
    }
    mMaxInstancePerSourceModel = maxInstancePerSourceModel;
    // The extra record lets an id serve directly as index: a largest id of 5 gives 6 records, 0 to
    // 5. The array was just emptied, and the record addresses then stay fixed until the next
    // clear, which the lists and the id ordering rely on.
    mSourceModels.resize(size_t(largestSourceModelId) + 1);
    KX_LOG_DEBUG("memory") << "zqGeometryManager use "
                           << kx::kxStringUtils::humanizeNumberGeneric<uint64_t>(computeMemoryUsage(), 3, 1,
                                                                                 true, true, false)
                           << "B of memory";
    return true;
}

const zqGeometryManager::SourceModelGeometry* zqGeometryManager::getSourceModel(int id) const {
    // The sign is tested before the cast, which would wrap a negative id. Unlike the setters'
    // lookup, this one accepts id 0 and returns the unused record.
    return id >= 0 && size_t(id) < mSourceModels.size() ? &mSourceModels[size_t(id)] : nullptr;
}

// The flag is the calling setter's own member, passed by reference, so a bad id in one setter does
// not silence the other.
zqGeometryManager::SourceModelGeometry* zqGeometryManager::recordForSetter(int id, const char* setter,
                                                                           bool& logged) {
    if (id >= 1 && size_t(id) < mSourceModels.size()) {
        return &mSourceModels[size_t(id)];
    }
    if (!logged) {
        logged = true;
        // Without records the upper bound prints as 0, because size() - 1 would wrap around.
        KX_LOG_CRITICAL(nullptr) << "zqGeometryManager::" << setter << " skips source model " << id
                                 << " outside 1 to "
                                 << (mSourceModels.empty() ? 0 : mSourceModels.size() - 1);
    }
    return nullptr;
}

// Works on the ids the record holds at the time of the call. To reach outgoing instances it must
// therefore run before they are swapped out, and for incoming ones after.
void zqGeometryManager::setHideLowDef(const SourceModelGeometry& record, bool on) {
    for (const InstanceSet* set : {record.directInstances.get(), record.mirroredInstances.get()}) {
        if (set == nullptr || set->instances.getCount() == 0) continue;
        if (on) {
            mTable.setState(set->instances.getIds(), int(set->instances.getCount()),
                            zqVisualStateTable::ST_HIDELOWDEF);
        } else {
            mTable.resetState(set->instances.getIds(), int(set->instances.getCount()),
                              zqVisualStateTable::ST_HIDELOWDEF);
        }
    }
}

// Erases through the stored iterator, without a search. The caller must pass the list that holds
// the node; inList guards against erasing a position twice.
void zqGeometryManager::unlink(SourceModelGeometry& record, std::list<SourceModelGeometry*>& list) {
    if (record.inList) {
        list.erase(record.listPosition);
        record.inList = false;
    }
}

void zqGeometryManager::updateSourceModel(SourceModelGeometry& record) {
    mChanged = true;
    // The vertex array objects and per-instance buffers were built from the previous buffers and
    // matrices, so they are dropped even if the status turns out the same. The next bind builds
    // them again.
    for (InstanceSet* set : {record.directInstances.get(), record.mirroredInstances.get()}) {
        if (set != nullptr) {
            set->drawnOnce = 0;
            set->featuresDrawnOnce = 0;
            set->releaseGPUObjects();
        }
    }
    const uint8_t oldStatus = record.status;
    uint8_t status = SourceModelGeometry::ST_NONE;
    // Without an instance set the status is ST_NONE, even after a loading error. With one, an
    // error outranks buffers that are present. A set holding zero instances still counts as a set.
    if (record.hasInstanceSet()) {
        if (record.loadingError) {
            status = SourceModelGeometry::ST_LOADING_ERROR;
        } else if (record.vertexBuffer && record.indexBuffer) {
            status = SourceModelGeometry::ST_DRAWABLE;
        }
    }
    record.status = status;
    if (status == oldStatus) return;
    // The old list is left before the new one is entered, because the record has room for a single
    // list position.
    if (oldStatus == SourceModelGeometry::ST_DRAWABLE) unlink(record, mDrawable);
    if (oldStatus == SourceModelGeometry::ST_LOADING_ERROR) unlink(record, mLoadingErrors);
    if (status == SourceModelGeometry::ST_LOADING_ERROR) {
        // The iterator insert returns is kept for unlink to erase later.
        record.listPosition = mLoadingErrors.insert(mLoadingErrors.end(), &record);
        record.inList = true;
    } else if (status == SourceModelGeometry::ST_DRAWABLE) {
        // Records live in one array: a lower address is a lower source-model id. Loads mostly come
        // in id order: the place is sought from the end.
        const auto precedes = [&](const SourceModelGeometry* other) {
            return other->cullMode < record.cullMode ||
                   (other->cullMode == record.cullMode && other < &record);
        };
        // Stops behind the last entry that precedes the record. With (cull mode, id) entries
        // (0,3), (0,7), (1,2), a new (0,5) steps back over (1,2) and (0,7) and goes in before
        // (0,7).
        auto before = mDrawable.end();
        while (before != mDrawable.begin() && !precedes(*std::prev(before))) --before;
        record.listPosition = mDrawable.insert(before, &record);
        record.inList = true;
    }
}

void zqGeometryManager::setSourceModelGeometry(int id, kx::kxVertexBuffer* vb, kx::kxIndexBuffer* ib,
                                               kx::kxVertexBuffer* featureVb, kx::kxIndexBuffer* featureIb,
                                               CullMode cullMode, bool loadingError) {
    SourceModelGeometry* found = recordForSetter(id, "setSourceModelGeometry", mBadGeometryIdLogged);
    if (found == nullptr) return;
    SourceModelGeometry& record = *found;
    // The triangle vertex buffer alone decides between load and unload; a failed load that brings
    // none is counted as an unload.
    if (vb != nullptr) {
        ++mUpdateCounts.loadCount;
    } else {
        ++mUpdateCounts.unloadCount;
    }
    // Has to run before the assignments below, while the record still holds the old buffers whose
    // sizes are subtracted. Adding first keeps the unsigned total from dipping under zero: at
    // 50000, replacing 12000 bytes by 8000 goes through 58000 to 46000.
    mGpuBytes += BufferBytes(vb) + BufferBytes(ib) + BufferBytes(featureVb) + BufferBytes(featureIb);
    mGpuBytes -= BufferBytes(record.vertexBuffer.get()) + BufferBytes(record.indexBuffer.get()) +
                 BufferBytes(record.featureVertexBuffer.get()) + BufferBytes(record.featureIndexBuffer.get());
    if (record.vertexBuffer.get() != vb) record.vertexBuffer = vb;
    if (record.indexBuffer.get() != ib) record.indexBuffer = ib;
    if (record.featureVertexBuffer.get() != featureVb) record.featureVertexBuffer = featureVb;
    if (record.featureIndexBuffer.get() != featureIb) record.featureIndexBuffer = featureIb;
    record.loadingError = loadingError ? 1 : 0;
    record.cullMode = uint8_t(cullMode);
    // Reads the buffers, error flag and cull mode stored above, so it has to follow them; the
    // status tested next is its result.
    updateSourceModel(record);
    if (record.status == SourceModelGeometry::ST_DRAWABLE) {
        setHideLowDef(record, true);
        mGeometryUpdateFlags |= GF_GeometryAdded;
    } else {
        // Also reached by a load that failed or whose record has no instance set yet. In
        // incremental rendering the bit is left as it was.
        if (!mIncrementalHDRendering) setHideLowDef(record, false);
        mGeometryUpdateFlags |= GF_GeometryRemoved;
    }
}

void zqGeometryManager::setSourceModelGeometryInstances(int id,
                                                        std::unique_ptr<InstancesOfSourceModel>& direct,
                                                        std::unique_ptr<InstancesOfSourceModel>& mirrored) {
    SourceModelGeometry* found =
        recordForSetter(id, "setSourceModelGeometryInstances", mBadInstancesIdLogged);
    if (found == nullptr) return;
    SourceModelGeometry& record = *found;
    ++mUpdateCounts.matrixUpdateCount;
    // Clears the bit on the outgoing ids while the record still holds them; after the swap they
    // belong to the caller. When 4 and 5 are replaced by 5 and 6, both old ids are cleared here, 5
    // and 6 are set at the end, and 4 stays clear.
    if (record.status == SourceModelGeometry::ST_DRAWABLE && !mIncrementalHDRendering) {
        setHideLowDef(record, false);
    }
    record.cutPlaneClassesOutdated = 1;
    // A null argument destroys the set together with its instances, and the caller's pointer stays
    // null. Otherwise the caller's object receives the previous instances, or an empty content
    // when the set is new.
    const auto install = [](std::unique_ptr<InstanceSet>& set,
                            std::unique_ptr<InstancesOfSourceModel>& given) {
        if (!given) {
            set.reset();
            return;
        }
        if (!set) set = std::make_unique<InstanceSet>();
        set->instances.swap(*given);
        const size_t count = set->instances.getCount();
        // Either way the classes restart at 0, not computed. Going from 1000 instances to 400
        // (under 500) swaps in a fresh vector to give the large block back; going to 600 reuses
        // the storage.
        if (count < set->cutPlaneClasses.size() / 2) {
            std::vector<uint8_t>(count, 0).swap(set->cutPlaneClasses);
        } else {
            set->cutPlaneClasses.assign(count, 0);
        }
    };
    install(record.directInstances, direct);
    install(record.mirroredInstances, mirrored);
    mGeometryUpdateFlags |= GF_InstancesChanged;
    // Needed even when the geometry is untouched: a first set can make the record drawable,
    // removing the last one ends that, and per-instance buffers made from the old matrices must
    // go.
    updateSourceModel(record);
    if (record.status == SourceModelGeometry::ST_DRAWABLE) {
        setHideLowDef(record, true);
    }
}

// The bound in the parameter is not enforced by the language: the caller must supply four readable
// values.
void zqGeometryManager::setDynamicLowDefStats(const uint64_t stats[4]) {
    std::copy(stats, stats + 4, mDynamicLowDefStats);
}

void zqGeometryManager::getUpdateCountStats(UpdateCountStats& out, bool reset) {
    // Overwrites the output instead of adding to it. With reset, successive calls return separate
    // intervals that can be summed with operator+=.
    out = mUpdateCounts;
    if (reset) mUpdateCounts = UpdateCountStats();
}

uint64_t zqGeometryManager::getSourceModelMemoryConsumption(int id) const {
    const SourceModelGeometry* record = getSourceModel(id);
    return record == nullptr
               ? 0
               : BufferBytes(record->vertexBuffer.get()) + BufferBytes(record->indexBuffer.get());
}

zqGeometryManager::ResourceStatistics zqGeometryManager::getStatistics() const {
    ResourceStatistics stats;
    for (size_t id = 1; id < mSourceModels.size(); ++id) {
        const SourceModelGeometry& record = mSourceModels[id];
        const bool instanced = record.hasInstanceSet();
        if (record.vertexBuffer && record.indexBuffer) {
            const uint64_t vbBytes = BufferBytes(record.vertexBuffer.get());
            const uint64_t ibBytes = BufferBytes(record.indexBuffer.get());
            // Three indices make a triangle and a remainder is dropped: 36 indices give 12, which
            // 5 instances raise to 60 in the instanced total.
            const uint64_t triangles = uint64_t(std::max(record.indexBuffer->GetIndexQuantity(), 0)) / 3;
            ++stats.sourceModelCount;
            stats.vertexBufferBytes += vbBytes;
            stats.indexBufferBytes += ibBytes;
            stats.triangleCount += triangles;
            if (instanced) {
                ++stats.instancedSourceModelCount;
                stats.instancedVertexBufferBytes += vbBytes;
                stats.instancedIndexBufferBytes += ibBytes;
                stats.instancedSourceModelTriangleCount += triangles;
                for (const InstanceSet* set :
                     {record.directInstances.get(), record.mirroredInstances.get()}) {
                    if (set == nullptr) continue;
                    stats.instanceCount += set->instances.getCount();
                    stats.instancedTriangleCount += uint64_t(set->instances.getCount()) * triangles;
                }
            }
        }
        // Feature buffers add to the byte totals but not to the model or triangle counts.
        if (record.featureVertexBuffer && record.featureIndexBuffer) {
            const uint64_t vbBytes = BufferBytes(record.featureVertexBuffer.get());
            const uint64_t ibBytes = BufferBytes(record.featureIndexBuffer.get());
            stats.vertexBufferBytes += vbBytes;
            stats.indexBufferBytes += ibBytes;
            if (instanced) {
                stats.instancedVertexBufferBytes += vbBytes;
                stats.instancedIndexBufferBytes += ibBytes;
            }
        }
    }
    // The recount takes buffers in pairs, while the running total takes them singly, so agreement
    // relies on vertex and index buffers coming together and keeping their size once set. A
    // mismatch is only logged; the recounted figures are returned.
    if (mGpuBytes != stats.vertexBufferBytes + stats.indexBufferBytes) {
        KX_LOG_CRITICAL(nullptr)
            << "Desync between VRAM occupation actually in use and its value cumulated over time !";
    }
    std::copy(mDynamicLowDefStats, mDynamicLowDefStats + 4, stats.dynamicLowDefStats);
    return stats;
}

void zqGeometryManager::debugGetSourceModelInfo(int id, bool& hasVertexBuffer, std::vector<int>& ids) const {
    // Cleared before the lookup, so an id out of range yields an empty list and false instead of
    // the caller's old content.
    ids.clear();
    const SourceModelGeometry* record = getSourceModel(id);
    hasVertexBuffer = record != nullptr && record->vertexBuffer;
    if (record == nullptr) return;
    for (const InstanceSet* set : {record->directInstances.get(), record->mirroredInstances.get()}) {
        if (set == nullptr) continue;
        ids.insert(ids.end(), set->instances.getIds(), set->instances.getIds() + set->instances.getCount());
    }
    std::sort(ids.begin(), ids.end());
}

void zqGeometryManager::onLoaderInitialized() { mTable.forceUpdate(); }

}  // namespace zq
