/*
 * Narrows a visibility set by drawing its boxes as occlusion queries over several frames. A pushed
 * job holds the set and two lists of indexes still to test; each frame goes through beginTests,
 * testVisibility per kind and endTests, then getResult applies the records and hands the set back
 * once both lists are empty. The job's camera and stamp tie the steps together: a frame seen from
 * another camera cannot test the job, and records of another request are not applied.
 */
#include "streaming/occlusion/tqOcclusionQueryValidator.h"

#include <algorithm>
#include <list>
#include <vector>

#include "kxSystem/kxLogObject.h"
#include "rendering/kxFBODescriptor.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/passes/occlusion/kxOcclusionQueryObject.h"
#include "rendering/passes/occlusion/kxOcclusionTestData.h"

namespace tq {

namespace {

struct ValidationJob {
    zqLoader::Visibility set;
    zqLoader::VisibilityTestFlags tests;
    std::vector<uint32_t> opaque;  // visibler indexes still to test, per query set
    std::vector<uint32_t> ghost;
};

// The comparison is exact, with no tolerance: depth drawn from even a slightly different camera
// says nothing certain about the job's boxes.
bool sameCamera(const kx::kxCamera& a, const kx::kxCamera& b) {
    return a.isCameraFrameStrictlyEqual(b) && a.isCameraFrustumStrictlyEqual(b);
}

}  // namespace

struct OcclusionQueryValidator::Private {
    Private(const kx::kxTestData& boxes, const std::string& name) : queries(2, name), testData(boxes) {}

    kx::kxOcclusionQueryObject queries;
    kx::kxOcclusionQueriesTestData testData;
    // Holds at most one job, since pushValidationJob clears the list before it appends.
    std::list<std::unique_ptr<ValidationJob>> jobs;
    size_t frameExecuted = 0;
    size_t frameOpaque = 0;
    size_t frameGhost = 0;
    size_t jobExecuted = 0;
    size_t jobOpaque = 0;
    size_t jobGhost = 0;
    size_t maxQueries = 0;
    size_t issued = 0;
    // True between a beginTests that accepted the camera and the next endTests; testVisibility
    // does nothing outside that span.
    bool frameActive = false;
    bool pendingResult = false;
};

OcclusionQueryValidator::OcclusionQueryValidator(const kx::kxTestData& boxes, const std::string& name)
    : d(new Private(boxes, name)) {}

OcclusionQueryValidator::~OcclusionQueryValidator() {
    d->jobs.clear();
    // Members are destroyed in reverse order, so testData goes before queries; unregistering it
    // first keeps the query object from referring to a destroyed object.
    d->queries.unregisterTestData(d->testData);
}

bool OcclusionQueryValidator::hasPendingResult() const { return d->pendingResult; }

bool OcclusionQueryValidator::isBusy() const { return !d->jobs.empty(); }

void OcclusionQueryValidator::pushValidationJob(zqLoader::Visibility& set, bool takeOver,
                                                zqLoader::VisibilityTestFlags tests) {
    d->jobs.clear();
    for (zqLoader::VisibilityTestFlagValue value : {zqLoader::VTF_OPAQUE, zqLoader::VTF_GHOST}) {
        // A refused set returns before the job counters are reset, so they keep the former job's
        // totals, while an empty set does reset them.
        if ((tests & value) && !(set.testFlags & value)) return;
    }
    d->jobExecuted = d->jobOpaque = d->jobGhost = 0;
    if (set.items.empty()) return;

    std::unique_ptr<ValidationJob> job(new ValidationJob);
    if (takeOver) {
        job->set.stoleContent(set);
    } else {
        job->set = set;
    }
    job->tests = tests;
    const bool opaque = tests & zqLoader::VTF_OPAQUE;
    const bool ghost = tests & zqLoader::VTF_GHOST;
    job->opaque.reserve(opaque ? job->set.items.size() : 0);
    job->ghost.reserve(ghost ? job->set.items.size() : 0);

    const kx::kxCamera& camera = job->set.camera;
    float frustum[6];
    camera.GetFrustum(frustum);
    const Wm4::Vector3<float>& location = camera.getLocation();
    const Wm4::Vector3<float>& direction = camera.getViewDirection();
    const std::vector<kx::kxHBZ_AABB*>& boxes = d->testData.getBaseData().getStaticBoxes();
    // Items skipped in this loop stay in the set without a query, so nothing can remove them. If
    // that holds for every item, both lists are empty and the first getResult after a full frame
    // returns the set.
    for (const zqLoader::VisibilityInfo& item : job->set.items) {
        if ((item.flags & kCutOnly) != 0 || item.visiblerIndex >= boxes.size() ||
            boxes[item.visiblerIndex] == nullptr) {
            continue;
        }
        const kx::kxHBZ_AABB& box = *boxes[item.visiblerIndex];
        const Wm4::Vector3<float> centre(box.center[0], box.center[1], box.center[2]);
        const Wm4::Vector3<float> extent(box.halfExtent[0], box.halfExtent[1], box.halfExtent[2]);
        // Distance from the near plane to the box centre along the view direction. The half
        // diagonal stands for the box, whatever its orientation: with the near plane at 1 and half
        // extents (1, 2, 2), the length is 3, so a centre 5 ahead gives 3 <= 4 and is queried,
        // while one 3.5 ahead gives 3 > 2.5 and is kept untested.
        const float inFront = direction.Dot(centre - location) - frustum[4];
        if (!(extent.Length() <= inFront)) continue;  // reaches the near plane (NaN too)
        if (ghost && (item.flags & kNoGhostVisibility) == 0) job->ghost.push_back(item.visiblerIndex);
        if (opaque) job->opaque.push_back(item.visiblerIndex);
    }
    d->jobs.push_back(std::move(job));
}

void OcclusionQueryValidator::beginTests(kx::kxOpenGLPassRenderingContext* context, size_t maxQueries,
                                         kx::FBOColorDescriptor target) {
    if (d->jobs.empty() || context == nullptr) return;
    // A job is bound to one viewpoint, so a moved camera discards it and the caller has to push a
    // new one.
    if (context->camera == nullptr || !sameCamera(*context->camera, d->jobs.front()->set.camera)) {
        d->jobs.pop_front();
        return;
    }
    d->frameActive = true;
    d->issued = 0;
    d->maxQueries = maxQueries;
    d->queries.beginTests(context, target);
}

void OcclusionQueryValidator::testVisibility(kx::kxOpenGLPassRenderingContext* context,
                                             zqLoader::VisibilityTestFlagValue kind) {
    if (!d->frameActive || d->jobs.empty()) return;
    if (kind != zqLoader::VTF_OPAQUE && kind != zqLoader::VTF_GHOST) return;
    ValidationJob& job = *d->jobs.front();
    std::vector<uint32_t>& list = kind == zqLoader::VTF_OPAQUE ? job.opaque : job.ghost;
    if (list.empty()) return;
    size_t count = list.size();
    // Both kinds draw on the same frame budget. With maxQueries 6 and 4 opaque queries issued, a
    // ghost list of 10 gets min(10, 2) = 2 and keeps 8 for later frames.
    if (d->maxQueries != 0) {
        if (d->issued >= d->maxQueries) return;
        count = std::min(count, d->maxQueries - d->issued);
    }
    d->issued += count;
    // Copied from the tail so that the resize below drops just these indexes without moving the
    // others.
    const std::vector<uint32_t> chosen(list.end() - std::ptrdiff_t(count), list.end());
    d->queries.testVisibility(context, d->testData, chosen.begin(), chosen.end(),
                              kind == zqLoader::VTF_OPAQUE ? 0 : 1);
    list.resize(list.size() - count);
}

void OcclusionQueryValidator::endTests(kx::kxOpenGLPassRenderingContext* context) {
    if (!d->frameActive) return;
    // Cleared before any return, so a frame is closed even when its job has gone or its camera
    // changed.
    d->frameActive = false;
    if (d->jobs.empty()) return;
    if (context != nullptr && context->camera != nullptr &&
        sameCamera(*context->camera, d->jobs.front()->set.camera)) {
        // The stamp travels with the queries so that getResult can tell whose records it reads.
        d->queries.endTest(context, d->jobs.front()->set.stamp);
        d->pendingResult = true;
        return;
    }
    KX_LOG_CRITICAL(nullptr)
        << "Occlusion query pass detected an inconsistency between start and end of frame camera";
    d->jobs.pop_front();
}

std::unique_ptr<zqLoader::Visibility> OcclusionQueryValidator::getResult() {
    if (!d->pendingResult || d->jobs.empty()) return nullptr;
    d->pendingResult = false;
    ValidationJob& job = *d->jobs.front();
    kx::kxCamera camera;
    kx::Stamp stamp = 0;
    const std::vector<kx::kxOcclusionQueryObject::Result>& records = d->queries.getResult(&camera, &stamp);
    if (!sameCamera(camera, job.set.camera) || stamp != job.set.stamp) {
        KX_LOG_CRITICAL(nullptr) << "Result of occlusion query does not match the request";
        return nullptr;
    }
    d->frameExecuted = records.size();
    d->frameOpaque = d->frameGhost = 0;
    std::vector<zqLoader::VisibilityInfo>& items = job.set.items;
    // Removal is only marked here: erasing during the loop would shift the positions that the
    // binary search and these marks rely on.
    std::vector<char> removed(items.size(), 0);
    std::vector<uint32_t> removedIndexes;
    for (const kx::kxOcclusionQueryObject::Result& record : records) {
        if (record.result != 0 || record.testData != &d->testData) continue;
        zqLoader::VisibilityInfo key;
        key.visiblerIndex = uint32_t(record.index);
        // The binary search needs the items in ascending order of visiblerIndex, as the set must
        // already have them when pushed.
        auto found = std::lower_bound(items.begin(), items.end(), key);
        if (found == items.end() || found->visiblerIndex != key.visiblerIndex) continue;
        const size_t position = size_t(found - items.begin());
        if (removed[position] != 0) continue;
        // Value 0 marks an opaque query, whose failure removes the item. A failed ghost query
        // normally just sets the flag, so the item stays for its opaque visibility.
        if ((found->flags & kNoGhostVisibility) != 0 || record.value == 0) {
            ++d->frameOpaque;
            removed[position] = 1;
            removedIndexes.push_back(found->visiblerIndex);
        } else {
            ++d->frameGhost;
            found->flags |= kNoGhostVisibility;
        }
    }
    // Compaction keeps the order of the surviving items, which the search in the next frame
    // depends on.
    if (!removedIndexes.empty()) {
        size_t kept = 0;
        for (size_t i = 0; i < items.size(); ++i)
            if (removed[i] == 0) items[kept++] = items[i];
        items.resize(kept);
        std::sort(removedIndexes.begin(), removedIndexes.end());
        // Removed items need no ghost query any more, and dropping them saves budget. The opaque
        // list needs no such purge, because an index leaves it when its query is issued.
        job.ghost.erase(std::remove_if(job.ghost.begin(), job.ghost.end(),
                                       [&](uint32_t index) {
                                           return std::binary_search(removedIndexes.begin(),
                                                                     removedIndexes.end(), index);
                                       }),
                        job.ghost.end());
    }
    d->jobExecuted += d->frameExecuted;
    d->jobOpaque += d->frameOpaque;
    d->jobGhost += d->frameGhost;
    // Indexes left over wait for another frame; the set stays in the job with the removals made so
    // far.
    if (!job.opaque.empty() || !job.ghost.empty()) return nullptr;

    // With no opaque test to keep them, items without ghost visibility have no reason to stay,
    // including those that were flagged before the job began.
    if (job.tests.isGhostOnly()) {
        items.erase(std::remove_if(items.begin(), items.end(),
                                   [](const zqLoader::VisibilityInfo& item) {
                                       return (item.flags & kNoGhostVisibility) != 0;
                                   }),
                    items.end());
    }
    std::unique_ptr<zqLoader::Visibility> result(new zqLoader::Visibility);
    result->stoleContent(job.set);
    d->jobs.pop_front();
    return result;
}

void OcclusionQueryValidator::clearPendingJobs() {
    d->jobs.clear();
    d->pendingResult = false;
}

void OcclusionQueryValidator::enableActiveWaitMode(bool enable) { d->queries.enableActiveWaitMode(enable); }

bool OcclusionQueryValidator::isActiveWaitModeEnable() const { return d->queries.isActiveWaitModeEnable(); }

size_t OcclusionQueryValidator::getFrameExecutedOcclusionQueriesCount() const { return d->frameExecuted; }
size_t OcclusionQueryValidator::getFrameInvalidatedOpaqueObjectCount() const { return d->frameOpaque; }
size_t OcclusionQueryValidator::getFrameInvalidatedGhostObjectCount() const { return d->frameGhost; }
size_t OcclusionQueryValidator::getJobExecutedOcclusionQueriesCount() const { return d->jobExecuted; }
size_t OcclusionQueryValidator::getJobInvalidatedOpaqueObjectCount() const { return d->jobOpaque; }
size_t OcclusionQueryValidator::getJobInvalidatedGhostObjectCount() const { return d->jobGhost; }

}  // namespace tq
