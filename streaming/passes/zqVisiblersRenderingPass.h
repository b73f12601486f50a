#pragma once
// Debug overlay of the visibler boxes: translucent red boxes drawn over "OUT_TEXTURE", depth-tested
// against "DEPTH_COPY" without writing depth, so boxes behind geometry do not show and overlapping
// boxes darken into a stronger red. Box i is the visibler of index i; a visibility set shows
// exactly its visiblers (items whose index is not below the box count are ignored, one WARNING
// line per frame that meets one). Program "zqGBufferVisiblersDebugAccumulate" at alpha 0.2.
//
// GL context thread only; the GL state the pass changes is put back.

#include <string>
#include <vector>

#include "kxCommonAddOns/kxBBox.h"
#include "kxSceneGraph/kxGeometry.h"
#include "kxSceneGraph/kxPointer.h"
#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxOpenGLPass.h"
#include "streaming/geometry/zqVisibility.h"

namespace kx {
class kxShader;
}

namespace zq {

class zqVisiblersRenderingPass : public kx::kxOpenGLPass {
public:
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }

    explicit zqVisiblersRenderingPass(const std::string& name);
    ~zqVisiblersRenderingPass() override;

    // Appends one box per entry, shown; earlier boxes keep their indexes.
    void updateVisiblers(const std::vector<kxBBox>& boxes);
    void updateVisibleSet(const zqLoader::Visibility& set);
    void resetVisibleSet();
    kx::kxShader* getAccumulationShader();
    kx::kxShader* getBlendShader();

    size_t getBoxCount() const { return boxes.size(); }
    const std::vector<bool>& getVisibleBits() const { return visible; }

    void begin(bool flag) override;
    void run() override;

private:
    std::vector<kx::kxPointer<kx::kxGeometry>> boxes;
    std::vector<bool> visible;
    kx::kxPointer<kx::FrameBufferObject> frameBuffer;
    kx::kxShader* accumulation = nullptr;
    kx::kxShader* blend = nullptr;
    size_t ignoredItems = 0;  // of the last updateVisibleSet, logged by the next run
};

}  // namespace zq
