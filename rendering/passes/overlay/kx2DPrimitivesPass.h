#pragma once
// Overlay pass drawing a scene's auxiliary primitives (selection cubes, lines, points, and the
// geometries clients put into its geometry render batch) over the image under "OUT_TEXTURE", into a
// framebuffer of its own whose colour attachment is that texture (read and locked again under the
// same name). The scene's depth, "GBUFFER_DEPTH", reaches the shaders as a texture, so that hidden
// parts can be drawn differently. It also refreshes the scene's dynamic grids for the camera.
//
// The primitives are collected by walking the scene when the root's update flags intersect
// kCollectMask, and by the analyse functions registered for all instances; the lists are kept
// between frames otherwise. Everything runs on the GL context's thread; the analyse-function
// registry is not locked (register outside rendering).

#include <string>
#include <vector>

#include "kxSceneGraph/kxBaseGeometry.h"
#include "kxSceneGraph/kxDynamic2DGrid.h"
#include "kxSceneGraph/kxLine.h"
#include "kxSceneGraph/kxPoint.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxSelectionCube.h"
#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxOpenGLPass.h"
#include "wm4/Wm4ColorRGB.h"
#include "wm4/Wm4Matrix4.h"

namespace kx {

class kxCamera;
class kxNode;
class kxSpatial;

class kx2DPrimitivesPass : public kxOpenGLPass {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    using AnalyseFunction = void (*)(kx2DPrimitivesPass* pass, kxSpatial* root);
    // Update-flag bits of the root that start a new collection.
    static constexpr uint32_t kCollectMask = 0x70040u;
    // Edge colour of a batch geometry without material state.
    static const Wm4::ColorRGB msDefaultEdgeColor;
    // Called at each collection in registration order; cleared by terminateKxRendering.
    static std::vector<AnalyseFunction> msAnalyseFunctions;

    explicit kx2DPrimitivesPass(const std::string& name);
    ~kx2DPrimitivesPass() override;

    // False for a function already registered (null is refused too).
    static bool RegisterAnalyseFunction(AnalyseFunction function);
    // False for a function that is not registered; the others keep their order.
    static bool UnregisterAnalyseFunction(AnalyseFunction function);

    // Root of the walk, not owned; null walks the scene of the rendering context.
    void setRootNode(kxNode* root) { rootNode = root; }
    void setNearPlaneValue(float value) { nearPlaneValue = value; }
    float getNearPlaneValue() const { return nearPlaneValue; }
    // Filled by clients (analyse functions); the pass never clears it. Null entries are skipped.
    const std::vector<kxPointer<kxBaseGeometry>>& getGeometryRenderBatch() const { return geometryBatch; }
    std::vector<kxPointer<kxBaseGeometry>>& editGeometryRenderBatch() { return geometryBatch; }

    // Projection of camera with the near distance set to the near plane value and the far one at
    // 1.7014117e38; a perspective keeps its field of view. Null camera: the identity.
    void computeNearProjMatrix(const kxCamera* camera, Wm4::Matrix4<float>& projection) const;

    void begin(bool flag) override;
    void run() override;

    // What the last collection found.
    std::vector<kxLine*> getLines() const { return Plain(lines); }
    std::vector<kxSelectionCube*> getSelectionCubes() const { return Plain(cubes); }
    std::vector<kxDynamic2DGrid*> getGrids() const { return Plain(grids); }
    std::vector<kxPoint*> getPoints() const { return Plain(points); }
    FrameBufferObject* getFramebuffer() const { return framebuffer; }

    // Visibility from the display state: bit 2 excludes; culling mode 1 hides. Points need mode 0.
    static bool IsDrawable(const kxSpatial* spatial);
    static bool IsPointDrawable(const kxSpatial* spatial);

private:
    template <class T>
    static std::vector<T*> Plain(const std::vector<kxPointer<T>>& list) {
        std::vector<T*> plain;
        plain.reserve(list.size());
        for (const kxPointer<T>& entry : list) plain.push_back(entry.get());
        return plain;
    }
    void collect(kxSpatial* root);
    void walk(kxSpatial* node);
    void classify(kxSpatial* spatial);
    void prepareFramebuffer(const kxOpenGLPassRenderingContext& context);

    std::vector<Wm4::Matrix4<float>> cubeMatrices;         // two per drawn cube, rebuilt every run
    std::vector<kxPointer<kxBaseGeometry>> geometryBatch;  // one reference per entry
    // The collected primitives hold a reference each, so that a primitive the scene drops without
    // raising the collection flags stays valid until the next collection.
    std::vector<kxPointer<kxLine>> lines;
    std::vector<kxPointer<kxSelectionCube>> cubes;
    kxNode* rootNode = nullptr;  // not owned
    std::vector<kxPointer<kxDynamic2DGrid>> grids;
    std::vector<kxPointer<kxPoint>> points;
    FrameBufferObject* framebuffer;  // one reference held
    std::string colorNames[6];       // "colors[0]" ... "colors[5]"
    float nearPlaneValue = 1.0f;
};

}  // namespace kx
