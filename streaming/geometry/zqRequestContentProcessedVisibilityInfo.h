#pragma once
// What the loader did with one visibility set: its camera, viewport and stamp, the instances it
// found culled and the number of requests it produced. Travels as the content of the
// processed-visibility request and is copied into the client on the main thread.

#include <cstdint>
#include <vector>

#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxStamp.h"

namespace zqLoader {

// Base of the contents the loader's requests carry.
class RequestContent {
public:
    virtual ~RequestContent() = default;
};

class RequestContentProcessedVisibilityInfo : public RequestContent {
public:
    explicit RequestContentProcessedVisibilityInfo(kx::Stamp stamp);
    ~RequestContentProcessedVisibilityInfo() override;
    RequestContentProcessedVisibilityInfo(const RequestContentProcessedVisibilityInfo& other);
    // Self-assignment does nothing; the camera is cloned into this record's camera.
    RequestContentProcessedVisibilityInfo& operator=(const RequestContentProcessedVisibilityInfo& other);

    kx::kxCamera camera;
    uint32_t viewportWidth = 0;  // with viewportHeight, the processed set's viewport
    uint32_t viewportHeight = 0;
    std::vector<uint32_t> culledInstanceIds;  // filled under loading policy 1 only
    kx::Stamp stamp;
    uint64_t requestCount = 0;  // requests made for the set, this record's own not counted
};

}  // namespace zqLoader
