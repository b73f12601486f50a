#pragma once
// A cut plane: an equation a·x + b·y + c·z + d, an identifier bit tested against each item's
// exclusion mask, and a group identifier.

#include <cstdint>

#include "kxSceneGraph/kxObject.h"

namespace kx {

class kxCutPlane : public kxObject {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    kxCutPlane();
    ~kxCutPlane() override;

    bool isCutPlaneEnabled() const { return mEnabled; }
    void setCutPlaneEnabled(bool enabled) { mEnabled = enabled; }
    // Four floats a, b, c, d.
    const float* getPlaneEquation() const { return mEquation; }
    void setPlaneEquation(float a, float b, float c, float d);
    uint32_t getCutPlaneId() const { return mId; }
    void setCutPlaneId(uint32_t id) { mId = id; }
    uint32_t getCutPlaneGroupId() const { return mGroupId; }
    void setCutPlaneGroupId(uint32_t id) { mGroupId = id; }

private:
    bool mEnabled = true;
    float mEquation[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    uint32_t mId = 0;
    uint32_t mGroupId = 0;
};

}  // namespace kx
