/*
 * Turns the visibility set into the requests of one build. The ranking gives each visibler in the
 * set a squared-distance key and sorts the visiblers nearest first. Marking passes then walk that
 * order and accept geometries and their source models while the memory and triangle budgets last.
 * The requests are emitted from these marks, followed by the dynamic low-definition update if one
 * is due and by a processed-visibility request that closes the call. Everything works on the
 * context's tables, so the ranking must run before the requests are built.
 */
#include "streaming/loader/zqVisibilityProcessing.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "kxSceneGraph/kxCamera.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "streaming/loader/zqDynamicLowDefUpdate.h"
#include "streaming/loader/zqLoaderRequest.h"
#include "streaming/loader/zqStatisticCollector.h"

namespace zqLoader {

namespace {

// Sizes from which the ranking's keys and its sort spread over the pool: below them the work is
// shorter than waking the pool's threads.
constexpr size_t kSpreadItems = 32768;
constexpr size_t kSpreadSort = 65536;

// Planes of the border test, in order; plane 1 (right) is never tested.
constexpr int kBorderPlanes[] = {0, 2, 3, 4, 5};

// Running sums of one call's marking passes.
struct Budget {
    // Each source model is charged once, however many of its geometries are accepted, while the
    // triangles are charged for every accepted geometry.
    uint64_t acceptedBytes = 0;
    uint64_t acceptedTriangles = 0;
    bool outOfBudget = false;
};

// The bounding volume of geometry g: the centre of its load info, half extents of its database box
// and their length as radius (-1, no bound, for a negative or non-finite half extent or no box).
kx::kxBoundingVolume geometryVolume(const GeometryLoadInfo& info, const float* box) {
    kx::kxBoundingVolume volume;
    volume.center = Wm4::Vector3<float>(info.centre[0], info.centre[1], info.centre[2]);
    if (box == nullptr) return volume;
    bool bounded = true;
    float squared = 0.0f;
    for (int a = 0; a < 3; ++a) {
        // The box holds its three minima first, then its three maxima.
        const float half = (box[3 + a] - box[a]) * 0.5f;
        volume.halfExtents[a] = half;
        // Written as a negated comparison so that a NaN half extent also counts as unbounded.
        if (!(half >= 0.0f) || !std::isfinite(half)) bounded = false;
        squared += half * half;
    }
    volume.radius = bounded ? std::sqrt(squared) : -1.0f;
    return volume;
}

// One marking pass of mask over the sorted visiblers.
class MarkingPass {
public:
    MarkingPass(ResourceRequestClient_WorkingThreadContext& context, const LoaderStateSnapshot& snapshot,
                const kx::kxCuller& culler, Budget& budget)
        : mContext(context), mSnapshot(snapshot), mCuller(culler), mBudget(budget) {}

    // Offers the geometries of each ranked visibler to consider, nearest visibler first.
    void run(uint8_t mask) {
        const zqVisibler::zqVisiblerIdTranslator* translator = mContext.visiblerIdTranslator.get();
        if (translator == nullptr) return;
        for (VisiblerInfo* visibler : mContext.visiblerInfoPointers) {
            // Visiblers absent from the visibility set keep the key FLT_MAX and sort to the end,
            // so the first one found ends the walk.
            if (visibler == nullptr || visibler->firstKey == FLT_MAX) break;
            const uint32_t* first = nullptr;
            const uint32_t* last = nullptr;
            if (!translator->getGeomIdOfVisibler(visibler->visiblerIndex, first, last)) continue;
            for (const uint32_t* g = first; g != last; ++g) consider(*g, *visibler, mask);
        }
    }

private:
    // Decides on one geometry for this pass. The sums and marks change only once every test has
    // passed, so a rejected geometry costs no budget.
    void consider(uint32_t g, VisiblerInfo& visibler, uint8_t mask) {
        ResourceRequestClient_WorkingThreadContext& c = mContext;
        const uint64_t geometries = std::min<uint64_t>(c.visibleGeometries.size(), mSnapshot.count);
        if (g >= geometries || g >= c.geometryLoadInfos.size()) {
            c.outOfRange.reject(c.outOfRange.geometry, "geometry", g, geometries);
            return;
        }
        // Already accepted (1) or culled (2), by an earlier pass or through another visibler. The
        // first such decision stands for the whole call.
        if (c.visibleGeometries[g] != 0) return;
        const uint8_t state = mSnapshot.states[g];
        // The state must carry at least one bit of the mask, and hidden geometries are left out
        // whatever else they carry.
        if ((state & mask) == 0 || (state & MB_HIDDEN) != 0) return;
        if ((state & MB_GHOST) != 0 && visibler.notOpaqueVisible == 0) return;
        if (visibler.ghostVisible == 1 && (state & MB_CUT_PLANE) == 0) return;
        const GeometryLoadInfo& info = c.geometryLoadInfos[g];
        // Widened and tested as a signed value first, so that a negative index is caught before it
        // is used as an unsigned one.
        const int64_t i = info.sourceModelIndex;
        if (i < 0 || uint64_t(i) >= c.sourceModelInfos.size() || uint64_t(i) >= c.wantedSourceModels.size() ||
            uint64_t(i) >= c.rankings.size()) {
            c.outOfRange.reject(c.outOfRange.sourceModel, "source model", uint64_t(i),
                                c.sourceModelInfos.size());
            return;
        }
        const uint32_t policy = c.parameters.policy;
        // Both sides are squared distances. Only the visible and ghost passes are limited by
        // distance; selected and forced geometries are taken however far away they are. The
        // negated form also rejects a NaN threshold.
        if (policy == 0 && (mask == MB_VISIBLE_PASS || mask == MB_GHOST_PASS) &&
            !(info.distanceThreshold >= visibler.firstKey))
            return;
        const zq::SourceModelInfo& model = c.sourceModelInfos[size_t(i)];
        const bool wanted = c.wantedSourceModels[size_t(i)] != 0;
        const uint64_t budget = c.parameters.gpuMemoryBudget;
        const uint64_t limit = c.parameters.highDefLimit;
        // A model that is already wanted adds no bytes, since its memory was charged with its
        // first geometry.
        const uint64_t bytes = mBudget.acceptedBytes + (wanted ? 0 : uint64_t(model.gpuBytes));
        const uint64_t triangles = mBudget.acceptedTriangles + uint64_t(model.triangleCount);
        // Policy 0 skips what does not fit and goes on. With a budget of 100 and 80 accepted, a
        // model of 30 is refused (110) and a later one of 15 still gets in (95).
        if (policy == 0) {
            if (budget < bytes || limit < triangles) {
                mBudget.outOfBudget = true;
                return;
            }
        } else if (wanted) {
            // Under policy 1, further geometries of a wanted model are not held to the triangle
            // limit.
            if (budget < mBudget.acceptedBytes) return;
        } else if ((budget < bytes || limit < triangles) &&
                   (mBudget.acceptedBytes != 0 || mBudget.acceptedTriangles != 0)) {
            // The first source model of a call is always taken.
            return;
        }
        // Only visiblers marked as border ones have their geometries tested one by one against the
        // frustum; for the others the ranking's test is enough.
        if (visibler.onFrustumBorder == 1) {
            const float* box = c.dbCache != nullptr ? c.dbCache->getGeometryBox(g) : nullptr;
            mCuller.EnableAllPlanes();
            if (!mCuller.IsVisible(geometryVolume(info, box))) {
                // Marked as culled, not left at 0, so that later passes skip it and policy 1 can
                // report its id.
                c.visibleGeometries[g] = 2;
                return;
            }
        }
        c.visibleGeometries[g] = 1;
        visibler.contributed = 1;
        mBudget.acceptedTriangles = triangles;
        if (!wanted) {
            mBudget.acceptedBytes = bytes;
            c.wantedSourceModels[size_t(i)] = 1;
            // The first geometry accepted for a model sets its ranking. As the pass goes nearest
            // first, this is the smallest key at which the pass accepted the model.
            c.rankings[size_t(i)].first = visibler.firstKey;
            const int32_t passMask = mask;
            // The mask is stored as raw bits, not converted to a number. updateRequest reads the
            // bits back as the request's ordering key.
            std::memcpy(&c.rankings[size_t(i)].second, &passMask, sizeof(passMask));
        }
    }

    ResourceRequestClient_WorkingThreadContext& mContext;
    const LoaderStateSnapshot& mSnapshot;
    kx::kxCuller mCuller;  // own copy: the passes enable its planes
    Budget& mBudget;
};

// The dynamic low-definition update of this call, or null.
Request* dynamicGeometryUpdate(ResourceRequestClient_WorkingThreadContext& c, ResourceRequestClient& client,
                               const LoaderStateSnapshot& snapshot) {
    // An update is due when a hidden state or the dynamic limit has changed, and only if the build
    // has low-definition records. Without records the limit flag stays set.
    if (((snapshot.changedBits & MB_HIDDEN) == 0 && !c.dynamicLimitChanged.load()) ||
        c.dynamicLowDefRecords.empty())
        return nullptr;
    // Cleared before the limit is read. A change that comes in between raises the flag again and
    // is handled by the next call, at worst once too often.
    c.dynamicLimitChanged.exchange(false);
    uint64_t highDefLimit = 0, gpuBudget = 0, dynamicLimit = 0;
    float distance = 0.0f, size = 0.0f;
    // Only dynamicLimit is used; the other variables just receive the remaining outputs.
    client.getLoadingParameters(highDefLimit, gpuBudget, distance, size, dynamicLimit);
    // Ids from the build's records and instance lists, checked against the tables (one line per kind
    // and build).
    auto instancesOf = [&c](int32_t id) -> const std::vector<uint32_t>* {
        // Id 0 is rejected along with negative ids and those beyond the table.
        if (id > 0 && size_t(id) < c.sourceModelInfos.size())
            return &c.sourceModelInfos[size_t(id)].instances;
        c.outOfRange.reject(c.outOfRange.sourceModel, "source model", uint64_t(int64_t(id)),
                            c.sourceModelInfos.size());
        return nullptr;
    };
    const uint64_t states = snapshot.count;
    auto placementOf = [&c, states](uint32_t id) -> const float* {
        // An id must lie inside both the load infos and the state snapshot, as either may be the
        // shorter.
        if (id < c.geometryLoadInfos.size() && id < states) return c.geometryLoadInfos[id].matrix;
        c.outOfRange.reject(c.outOfRange.geometry, "geometry", id,
                            std::min<uint64_t>(c.geometryLoadInfos.size(), states));
        return nullptr;
    };
    auto* content = new RequestContentDynamicGeometryUpdating(instancesOf, placementOf,
                                                              c.dynamicLowDefRecords, snapshot.states,
                                                              snapshot.count, dynamicLimit, c.geometryFormat);
    return new Request(&client, c.geometryManager, 0, Request::DYNAMIC_GEOMETRY_UPDATE, content,
                       c.retriever.get());
}

// Ranking order: VisiblerInfo::Less, null pointers last.
bool rankedBefore(const VisiblerInfo* a, const VisiblerInfo* b) {
    // Two null pointers compare as equal, which keeps this a strict ordering as std::sort and
    // std::merge require.
    if (a == nullptr || b == nullptr) return a != nullptr && b == nullptr;
    return VisiblerInfo::Less(a, b);
}

// Sorts pointers in rankedBefore order: one run per pool thread sorted on its own, then the runs
// merged pairwise, the merges of one level side by side. The order is total (the visibler index
// breaks ties), so the result is that of one sort whatever the thread count.
void sortVisiblerPointers(std::vector<VisiblerInfo*>& pointers, kx::ConcurrentPool* spread) {
    const size_t n = pointers.size();
    const size_t runs = spread != nullptr ? size_t(spread->getThreadCount()) : 1;
    if (runs <= 1) {
        std::sort(pointers.begin(), pointers.end(), rankedBefore);
        return;
    }
    std::vector<size_t> bounds(runs + 1);
    // Cuts the array into runs of nearly equal length: 10 pointers in 4 runs give the bounds 0, 2,
    // 5, 7 and 10.
    for (size_t r = 0; r <= runs; ++r) bounds[r] = n * r / runs;
    VisiblerInfo** const data = pointers.data();
    kx::concurrent::MapRanges(spread, runs, runs, [&bounds, data](size_t, size_t begin, size_t end) {
        for (size_t r = begin; r < end; ++r) std::sort(data + bounds[r], data + bounds[r + 1], rankedBefore);
    });
    std::vector<VisiblerInfo*> other(n);
    VisiblerInfo** from = data;
    VisiblerInfo** to = other.data();
    // The width doubles at each level. With 3 runs, the first level merges runs 0 and 1 and copies
    // run 2 across, as its partner is empty; the second merges the two results.
    for (size_t width = 1; width < runs; width *= 2) {
        const size_t pairs = (runs + 2 * width - 1) / (2 * width);
        kx::concurrent::MapRanges(spread, pairs, pairs, [&, width](size_t, size_t begin, size_t end) {
            for (size_t p = begin; p < end; ++p) {
                const size_t lo = bounds[2 * width * p];
                // Clamped to the last bound, so that an odd run at the end merges with an empty
                // range.
                const size_t mid = bounds[std::min(runs, 2 * width * p + width)];
                const size_t hi = bounds[std::min(runs, 2 * width * (p + 1))];
                std::merge(from + lo, from + mid, from + mid, from + hi, to + lo, rankedBefore);
            }
        });
        std::swap(from, to);
    }
    // The buffers swap at every level, so after an odd number of levels the result lies in the
    // helper buffer and is copied back.
    if (from != data) std::copy(from, from + n, data);
}

}  // namespace

ProcessVisiblersFunctor::ProcessVisiblersFunctor(VisiblerInfo* infos, const kx::kxCamera& camera)
    : mInfos(infos), mEye(camera.getLocation()) {
    mCuller.SetCamera(&camera);
}

// Writes only the info that the item names, so items with different indexes can run on different
// threads. The index is not checked here; rankVisiblers filters it beforehand.
void ProcessVisiblersFunctor::operator()(const VisibilityInfo& item) const {
    VisiblerInfo& v = mInfos[item.visiblerIndex];
    v.notOpaqueVisible = (item.flags & VTF_OPAQUE) == 0 ? 1 : 0;
    v.ghostVisible = (item.flags & VTF_GHOST) != 0 ? 1 : 0;
    const Wm4::Vector3<float> centre(v.centre[0], v.centre[1], v.centre[2]);
    const float squared = (centre - mEye).SquaredLength();
    // Squared distance to the centre less half the squared diagonal, never below 0. For a value of
    // 18, a centre 10 away gives 100 - 18 = 82, and one 4 away gives 16 - 18, so 0.
    v.firstKey = std::max(squared - v.halfSquaredDiagonal, 0.0f);
    v.secondKey = squared;
    // The eye is inside the box or close to it, so the visibler counts as a border one without
    // testing the planes.
    if (v.firstKey == 0.0f) {
        v.onFrustumBorder = 1;
        return;
    }
    for (int p : kBorderPlanes) {
        const float* plane = mCuller.GetPlane(p);
        const float distance = plane[0] * centre[0] + plane[1] * centre[1] + plane[2] * centre[2] + plane[3];
        // Also true for a centre behind the plane, where the distance is negative.
        if (v.halfSquaredDiagonalRoot > distance) {
            v.onFrustumBorder = 1;
            return;
        }
    }
}

void rankVisiblers(ResourceRequestClient_WorkingThreadContext& c, kx::ConcurrentPool* pool) {
    if (!c.initialised || c.visiblers == nullptr) return;
    for (VisiblerInfo& info : c.visiblerInfos) {
        // Every info starts without a key, so a visibler missing from the new set does not keep
        // the rank of an earlier call.
        info.firstKey = info.secondKey = FLT_MAX;
        info.notOpaqueVisible = 1;
        info.ghostVisible = info.onFrustumBorder = info.contributed = 0;
    }
    // Items whose index has an info, each index once: the ranges then share no info.
    std::vector<uint8_t> seen(c.visiblerInfos.size(), 0);
    std::vector<VisibilityInfo> items;
    items.reserve(c.visibility.items.size());
    for (const VisibilityInfo& item : c.visibility.items) {
        if (item.visiblerIndex >= seen.size()) {
            c.outOfRange.reject(c.outOfRange.visibler, "visibler index", item.visiblerIndex, seen.size());
            continue;
        }
        // The first item for an index wins and later duplicates are dropped; two threads could
        // otherwise write the same info.
        if (seen[item.visiblerIndex] != 0) continue;
        seen[item.visiblerIndex] = 1;
        items.push_back(item);
    }
    // A pool run wakes every pool thread: the keys spread over it only when each range has
    // thousands of items.
    const ProcessVisiblersFunctor functor(c.visiblerInfos.data(), c.visibility.camera);
    kx::ConcurrentPool* const spread =
        items.size() >= kSpreadItems ? kx::concurrent::SpreadingPool(pool) : nullptr;
    kx::concurrent::MapRanges(spread, kx::concurrent::SpreadRanges(spread), items.size(),
                              [&items, &functor](size_t, size_t begin, size_t end) {
                                  for (size_t i = begin; i < end; ++i) functor(items[i]);
                              });
    sortVisiblerPointers(c.visiblerInfoPointers, c.visiblerInfoPointers.size() >= kSpreadSort
                                                     ? kx::concurrent::SpreadingPool(pool)
                                                     : nullptr);
}

// Runs without a pool.
void ResourceRequestClient_WorkingThreadContext::processVisibilityRanking() { rankVisiblers(*this, nullptr); }

void ResourceRequestClient_WorkingThreadContext::processVisibilityRequests(
    ResourceRequestClient& client, std::vector<kx::kxRequestInterface*>& out, kx::ConcurrentPool* pool) {
    if (!initialised) return;
    // Taken before the initial request is added, so the collector is handed that one too, whereas
    // requestCount starts from the later mark.
    const size_t callStart = out.size();
    std::fill(visibleGeometries.begin(), visibleGeometries.end(), uint8_t(0));
    std::fill(wantedSourceModels.begin(), wantedSourceModels.end(), uint8_t(0));
    if (initialRequestPending) {
        // Cleared as the request is made, so LOADER_INITIALIZED goes out once for each time it is
        // set.
        initialRequestPending = false;
        out.push_back(
            new Request(&client, geometryManager, 0, Request::LOADER_INITIALIZED, nullptr, nullptr));
    }
    // One snapshot serves the whole call, so the passes and the dynamic update see the same
    // states.
    const LoaderStateSnapshot snapshot = stateBuffers.acquireSnapshot();
    kx::kxCuller culler;
    culler.SetCamera(&visibility.camera);
    const size_t start = out.size();

    Budget budget;
    MarkingPass pass(*this, snapshot, culler, budget);
    const uint32_t policy = parameters.policy;
    if (policy == 0) {
        // The passes share one Budget, so their order is the order of claim: selected geometries
        // first, then forced, visible and ghost. A pass whose bit no state carries is skipped.
        for (uint8_t mask : {MB_SELECTED_PASS, MB_FORCED_PASS, MB_VISIBLE_PASS, MB_GHOST_PASS}) {
            if ((snapshot.accumulatedBits & mask) != 0) pass.run(mask);
        }
        client.setOutOfBudget(budget.outOfBudget);
    } else if (policy == 1) {
        // Policy 1 takes selected and forced geometries in a single walk by distance, with neither
        // group ahead of the other.
        if ((snapshot.accumulatedBits & (MB_SELECTED_PASS | MB_FORCED_PASS)) != 0)
            pass.run(MB_SELECTED_PASS | MB_FORCED_PASS);
    }

    emitRequests(out, client, geometryManager, wantedSourceModels, visibleGeometries, rankings,
                 sourceModelInfos, geometryLoadInfos, retriever, dbCache, policy, normalFormat,
                 geometryFormat, featureFormat, pool);
    if (Request* update = dynamicGeometryUpdate(*this, client, snapshot)) out.push_back(update);
    if (ResourceRequestClientStatisticCollector* collector = client.getStatisticCollector()) {
        collector->addRequests(
            std::vector<kx::kxRequestInterface*>(out.begin() + long(callStart), out.end()));
    }

    auto* processed = new RequestContentProcessedVisibilityInfo(setStamp);
    processed->viewportWidth = visibility.viewportWidth;
    processed->viewportHeight = visibility.viewportHeight;
    // Read before the processed-visibility request is added, so that request does not count
    // itself.
    processed->requestCount = out.size() - start;
    kx::kxRttiInterface* camera = &processed->camera;
    visibility.camera.Clone(camera);
    if (policy == 1) {
        // Counted first so that the id list is allocated once, at its exact size.
        const size_t culled =
            size_t(std::count(visibleGeometries.begin(), visibleGeometries.end(), uint8_t(2)));
        processed->culledInstanceIds.reserve(culled);
        for (size_t g = 0; g < visibleGeometries.size(); ++g) {
            if (visibleGeometries[g] == 2) processed->culledInstanceIds.push_back(uint32_t(g));
        }
    }
    // Added last, so that it follows the requests whose outcome it reports.
    out.push_back(
        new Request(&client, geometryManager, 0, Request::PROCESSED_VISIBILITY, processed, nullptr));
}

}  // namespace zqLoader
