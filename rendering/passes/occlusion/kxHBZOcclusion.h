#pragma once
// Hierarchical-Z occlusion tests: an eight-level depth pyramid (512 x 256 down to 4 x 2, farthest
// and nearest depth per texel) built from a depth texture, then one point per test item drawn with
// additive blending into a result texture 256 items wide, two bytes per item: the first sums the
// visible output value of every test that found the item's box in the frustum and not behind the
// pyramid, the second the cut output value of every test that found it cut away by the scene's
// enabled cut planes. Item n owns texel (n mod 256, n div 256).
//
// One test frame is beginTests, any number of testVisibility calls, endTest; the texture is copied
// into a pixel buffer object at endTest and read by getResult before the next beginTests. Results
// of a frame in which a registered data set rebuilt a vertex buffer are never delivered; after a
// frame that made no copy, or whose read failed, getResult hands out the last copy read (no bytes
// before the first one).
//
// Programs: "HbzFirstLevel", "HbzMidLevels", "HbzLastLevel", "OcclusionCulling" (variants with cut
// planes, grouped or not) and "OcclusionLightCulling" of the shader catalog, looked up once. Every
// GL state the tests change is restored. GL context thread only; no lock.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxCuller.h"
#include "kxSceneGraph/kxPointer.h"
#include "rendering/textures/kxTextureManager.h"

namespace kx {

class FrameBufferObject;
class kxCutPlane;
class kxHBZTestData;
class kxOpenGLPassRenderingContext;
class kxShader;

class kxHBZOcclusion {
public:
    static constexpr int kLevels = 8;
    static constexpr uint32_t kResultWidth = 256;

    struct DataToTest {
        int visibleOutputValue;
        int cutOutputValue;
        kxHBZTestData* testData;
    };

    kxHBZOcclusion();
    ~kxHBZOcclusion();
    kxHBZOcclusion(const kxHBZOcclusion&) = delete;
    kxHBZOcclusion& operator=(const kxHBZOcclusion&) = delete;

    // A second registration of the same set changes nothing. The sets are not owned.
    void registerHBZTestData(kxHBZTestData* data);
    void unregisterHBZTestData(kxHBZTestData* data);
    uint32_t getResultsWidth() const { return kResultWidth; }

    void beginTests(kxOpenGLPassRenderingContext* context);
    void testVisibility(const std::vector<DataToTest>& entries, const TextureReference& depth,
                        kxOpenGLPassRenderingContext* context);
    void testVisibility(int visibleValue, int cutValue, kxHBZTestData* data, const TextureReference& depth,
                        kxOpenGLPassRenderingContext* context);
    void endTest(kxOpenGLPassRenderingContext* context);
    // The last frame's bytes (count items of bytesPerItem bytes), the last copy read when that frame
    // made none or its read failed, or null with 0 and 0 (a discarded frame, no copy read yet).
    // camera and viewport (two values), when given, receive the camera and viewport size of that
    // frame even when no bytes follow.
    void getResult(const uint8_t*& bytes, uint32_t& count, uint32_t& bytesPerItem, kxCamera* camera,
                   uint32_t* viewport);

    uint32_t getMaxItems() const { return mMaxItems; }
    uint32_t getResultHeight() const { return mResultHeight; }
    size_t getResultBufferSize() const { return mResult.size(); }
    const std::vector<kxCutPlane*>& getCutPlanes() const { return mCutPlanes; }
    // The box program of the last testVisibility (null before).
    const kxShader* getLastBoxShader() const { return mLastBoxShader; }

private:
    struct Level {
        int width, height;
        float halfPixel[2];
        float pixel[2];
    };
    kxShader* useShader(kxOpenGLPassRenderingContext* context, int slot, const char* name);
    kxShader* useVariant(kxOpenGLPassRenderingContext* context, int slot, const char* name,
                         const char* defines);
    void buildPyramid(const TextureReference& depth, kxOpenGLPassRenderingContext* context);
    void sendCommonUniforms(kxShader* shader, kxOpenGLPassRenderingContext* context) const;
    void sendEntryUniforms(kxShader* shader, const DataToTest& entry) const;

    kxShader* mShaders[7] = {};  // first, mid, last level, boxes, cut planes, grouped, lights
    const kxShader* mLastBoxShader = nullptr;
    uint32_t mMaxItems = 0;
    uint32_t mResultHeight = 1;
    kxCuller mCuller;
    kxCamera mSavedCamera;
    uint32_t mSavedViewport[2] = {0, 0};
    Level mLevels[kLevels];
    std::string mSamplerNames[kLevels];
    std::string mPlaneNormalNames[6];
    std::string mPlaneConstantNames[6];
    kxPointer<FrameBufferObject> mPyramid[kLevels];
    kxPointer<FrameBufferObject> mResultTarget;
    std::set<kxHBZTestData*> mRegistered;
    std::vector<kxCutPlane*> mCutPlanes;  // of the scene, refreshed on its cut-plane change bit
    std::vector<uint8_t> mResult;
    bool mDiscard = false;
    bool mCopyMade = false;  // endTest of the last frame started a copy
    bool mHasCopy = false;   // mResult holds a copy read from the pixel buffer
};

}  // namespace kx
