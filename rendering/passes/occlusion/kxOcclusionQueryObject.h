#pragma once
// Hardware occlusion queries over the static boxes of occlusion-query test data: each box is drawn
// as twelve triangles against a depth attachment the caller prepared, inside one GL query. A frame
// holds up to P test passes (for instance opaque and ghost depth); its results are collected at
// the next frame's beginTests or when asked, with the camera and stamp of their frame. A camera
// that changes within a frame cancels the frame.
//
// The depth attachment takes the object's name as texture name and lock name: the queries test
// the depth texture the caller locked under that name. All calls run on the GL context's thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kxSceneGraph/kxStamp.h"

namespace kx {

class FBOColorDescriptor;
class FrameBufferObject;
class kxCamera;
class kxOcclusionQueriesTestData;
class kxOpenGLPassRenderingContext;

// One GL query object. Moving hands the GL name over; only the owner deletes it.
class kxOcclusionQuery {
public:
    kxOcclusionQuery();
    ~kxOcclusionQuery();
    kxOcclusionQuery(const kxOcclusionQuery&) = delete;
    kxOcclusionQuery& operator=(const kxOcclusionQuery&) = delete;
    kxOcclusionQuery(kxOcclusionQuery&& other) noexcept;
    kxOcclusionQuery& operator=(kxOcclusionQuery&& other) noexcept;

    void beginCapture(unsigned int target);
    void endCapture(unsigned int target);
    // result = -1 unless the capture ended; then the (waited for) GL result and true.
    bool getOrWaitForResult(int& result);
    bool isResultAvailable() const;
    // The target has a non-zero counter bit count.
    static bool IsSupportedByHardware(unsigned int target);

    unsigned getName() const { return mName; }
    uint8_t getState() const { return mState; }

private:
    unsigned mName = 0;
    uint8_t mState = 0;  // 0 created, 1 capture begun, 2 capture ended
    bool mOwner = true;
};

class kxOcclusionQueryObject {
public:
    struct Result {
        kxOcclusionQueriesTestData* testData;
        uint64_t index;  // box index
        uint64_t value;  // the caller's value given to testVisibility
        int32_t result;  // samples (or any-samples flag); -1 when the query could not be read
        uint64_t pass;
    };
    using IndexIterator = std::vector<uint32_t>::const_iterator;
    struct Range {
        kxOcclusionQueriesTestData* data;
        IndexIterator first;
        IndexIterator last;
    };

    // passesPerFrame 0 counts as 1.
    kxOcclusionQueryObject(uint64_t passesPerFrame, const std::string& name);
    ~kxOcclusionQueryObject();
    kxOcclusionQueryObject(const kxOcclusionQueryObject&) = delete;
    kxOcclusionQueryObject& operator=(const kxOcclusionQueryObject&) = delete;

    // Tells the caller to read results in the frame that issued them; reads always wait.
    void enableActiveWaitMode(bool enable);
    bool isActiveWaitModeEnable() const;

    // Collects pending results, records the context camera and prepares the framebuffer (colour
    // scratch attachment, the given depth attachment under the object's name) at the viewport size.
    void beginTests(kxOpenGLPassRenderingContext* context, const FBOColorDescriptor& depth);
    // One query per listed box with the program "OcclusionQuery" (depth test LEQUAL, no depth
    // writes, no face culling); GL state is restored afterwards. Nothing past P passes, with a
    // changed camera (CRITICAL line) or without the program.
    void testVisibility(kxOpenGLPassRenderingContext* context, const std::vector<Range>& ranges,
                        uint64_t value);
    void testVisibility(kxOpenGLPassRenderingContext* context, kxOcclusionQueriesTestData& data,
                        IndexIterator first, IndexIterator last, uint64_t value);
    // Marks the frame's queries pending under stamp, unless the camera changed (CRITICAL line).
    void endTest(kxOpenGLPassRenderingContext* context, const Stamp& stamp);
    // Collects pending results, then the records of the last finished frame with its camera and
    // stamp (each pointer may be null).
    const std::vector<Result>& getResult(kxCamera* camera, Stamp* stamp);
    void unregisterTestData(kxOcclusionQueriesTestData& data);

    const std::string& getName() const;
    unsigned int getQueryTarget() const;
    FrameBufferObject* getFrameBuffer() const;

private:
    struct Private;
    void retrievePendingResults();
    std::unique_ptr<Private> d;
};

}  // namespace kx
