#pragma once
// Validation of a visibility set by hardware occlusion queries: each testable item's visibler box
// is drawn against the frame's depth, one query per test kind (opaque, ghost); items whose queries
// pass no sample leave the set (opaque) or lose their ghost visibility (item flag bit 0). One job
// at a time, its queries spread over frames under a per-frame budget, taken from the end of each
// list. Results are read in a later frame or, in active wait mode, right after endTests.
//
// Items flagged cut only (bit 1) and items whose box reaches the near plane are never queried and
// always kept. The depth tested is the texture the caller locked under the validator's name.
// Runs on the thread that owns the GL context.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "streaming/geometry/zqVisibility.h"

namespace kx {
class FBOColorDescriptor;
class kxOpenGLPassRenderingContext;
class kxTestData;
}  // namespace kx

namespace tq {

class OcclusionQueryValidator {
public:
    // Item flag bits read and written here.
    static constexpr uint32_t kNoGhostVisibility = 1;
    static constexpr uint32_t kCutOnly = 2;

    // boxes: item i of a set is static box i (not owned; must outlive the validator).
    OcclusionQueryValidator(const kx::kxTestData& boxes, const std::string& name);
    virtual ~OcclusionQueryValidator();
    OcclusionQueryValidator(const OcclusionQueryValidator&) = delete;
    OcclusionQueryValidator& operator=(const OcclusionQueryValidator&) = delete;

    bool hasPendingResult() const;
    bool isBusy() const;
    // Replaces any job by one over set (taken over or copied) for the given tests; a set whose test
    // flags lack one of them makes no job, nor does an empty set.
    void pushValidationJob(zqLoader::Visibility& set, bool takeOver, zqLoader::VisibilityTestFlags tests);
    // Starts a frame when the context camera is the job's (else the job is dropped); maxQueries 0
    // means no limit.
    void beginTests(kx::kxOpenGLPassRenderingContext* context, size_t maxQueries,
                    kx::FBOColorDescriptor target);
    void testVisibility(kx::kxOpenGLPassRenderingContext* context, zqLoader::VisibilityTestFlagValue kind);
    void endTests(kx::kxOpenGLPassRenderingContext* context);
    // The validated set once every index of the job was tested, else null.
    std::unique_ptr<zqLoader::Visibility> getResult();
    void clearPendingJobs();
    void enableActiveWaitMode(bool enable);
    bool isActiveWaitModeEnable() const;

    size_t getFrameExecutedOcclusionQueriesCount() const;
    size_t getFrameInvalidatedOpaqueObjectCount() const;
    size_t getFrameInvalidatedGhostObjectCount() const;
    size_t getJobExecutedOcclusionQueriesCount() const;
    size_t getJobInvalidatedOpaqueObjectCount() const;
    size_t getJobInvalidatedGhostObjectCount() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

}  // namespace tq
