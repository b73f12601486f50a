#pragma once
// The renderer framework: the process-wide hardware renderer and the interface every hardware
// renderer implements, with the statistics collector it counts into; and what the renderer offers
// the CPU-side algorithms: loading released buffer data back from its resource file, and copies of
// vertex buffers with a transformation baked in.
//
// The registry is a plain pointer, set and read on the thread that owns the GL context.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxObject.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "wm4/kxGenericTransformation.h"

namespace kx {

class kxBaseGeometry;
class kxBatchData;
class kxBindable;
class kxDynamicLoadingResource;
class kxGeometry;
class kxOpenGLPassRenderingContext;
class kxRenderableSpatial;
class kxTexture;

// Called by the item draws before and after each geometry: (context, item, next free texture unit,
// batch data). The context and batch data types belong to the hardware renderer's library.
using kxItemCallback = void (*)(kxOpenGLPassRenderingContext* context, kxRenderableSpatial* item,
                                unsigned& unit, kxBatchData* batchData);
// Per-frame figures of a renderer; counting happens only at level 3.
class kxStatisticsCollector {
public:
    int level = 0;
    int64_t triangleCount = 0;
    bool outOfDate = false;  // the figures no longer describe the scene (its content was dropped)
    void reset() { triangleCount = 0; }
};

class kxHardwareRendererInterface {
public:
    // collector may be null; it is not owned.
    explicit kxHardwareRendererInterface(kxStatisticsCollector* collector);
    kxHardwareRendererInterface(const kxHardwareRendererInterface&) = delete;
    kxHardwareRendererInterface& operator=(const kxHardwareRendererInterface&) = delete;
    virtual ~kxHardwareRendererInterface();

    virtual void initializeHardwareRenderer() = 0;
    // Base part: nothing; derived renderers release their GPU owners, then empty the object map.
    virtual void finalizeHardwareRenderer();
    virtual bool loadGPUData(kxDynamicLoadingResource* resource, bool keepCPUData) = 0;
    virtual bool deleteGPUData(kxDynamicLoadingResource* resource) = 0;
    virtual void enableVBuffer(kxVertexBuffer* buffer) = 0;
    virtual void disableVBuffer(kxVertexBuffer* buffer) = 0;
    virtual bool releaseVBuffer(kxBindable* bindable) = 0;
    virtual void enableIBuffer(kxIndexBuffer* buffer) = 0;
    virtual void disableIBuffer() = 0;
    virtual bool releaseIBuffer(kxBindable* bindable) = 0;
    virtual void enableTexture(const kxTexture* texture, const unsigned& unit) = 0;
    virtual void disableTexture() = 0;
    virtual bool releaseTexture(kxBindable* bindable) = 0;
    virtual bool releaseLight(kxBindable* bindable) = 0;
    virtual void drawGeometry(kxBaseGeometry* geometry, unsigned instanceCount) = 0;
    virtual void drawGeometry(kxPointer<kxVertexBuffer>& vertexBuffer, kxPointer<kxIndexBuffer>& indexBuffer,
                              unsigned primitive) = 0;
    virtual void setVertexColorDiffuse(bool enabled) = 0;

    // Item draws with the current program. drawBasicGeometry: loads, enables, draws and disables
    // both buffers of geometry (null: nothing). drawBasicBatch: every geometry of items in order
    // (other renderables skipped) with its pre and post callbacks (either may be null) and a texture
    // unit counter set to 0 before each item.
    virtual void drawBasicGeometry(kxBaseGeometry* geometry) = 0;
    virtual void drawBasicBatch(const std::vector<kxRenderableSpatial*>& items,
                                kxOpenGLPassRenderingContext* context, kxItemCallback pre,
                                kxItemCallback post, kxBatchData* batchData) = 0;
    // One geometry whose vertex buffer the caller enabled; counter is the texture unit counter the
    // caller reset. Either callback may be null.
    virtual void drawKxGeometryImplementation(kxOpenGLPassRenderingContext* context, kxGeometry* geometry,
                                              unsigned& counter, kxItemCallback pre, kxItemCallback post,
                                              kxBatchData* batchData) = 0;
    // instanceCount instances of the main index buffer; both buffers enabled by the caller.
    virtual void drawInstancedKxGeometryImplementation(kxOpenGLPassRenderingContext* context,
                                                       kxGeometry* geometry, unsigned& counter,
                                                       kxItemCallback pre, kxItemCallback post,
                                                       kxBatchData* batchData, unsigned instanceCount) = 0;

    kxStatisticsCollector* getStatCollector() const { return mStatCollector; }
    // Objects the renderer keeps alive by name (one reference each).
    std::map<std::string, kxPointer<kxObject>>& editObjectMap() { return mObjects; }
    void clearObjectMap() { mObjects.clear(); }

private:
    kxStatisticsCollector* mStatCollector;                // not owned, may be null
    std::map<std::string, kxPointer<kxObject>> mObjects;  // emptied by finalisation
};

class kxRendererInterface {
public:
    // renderer is not owned; null unregisters.
    static void SetHardwareRenderer(kxHardwareRendererInterface* renderer);
    static kxHardwareRendererInterface* GetHardwareRenderer();
    // initializeHardwareRenderer of the registered renderer; false without one.
    static bool InitializeRenderer();

    // Loads the CPU data of a released buffer from its resource file (an object stream holding a
    // buffer of the same kind, layout and size). True when the data is loaded (also when it already
    // was); false for a null buffer, a missing resource file or a file that does not match.
    static bool LoadCPUData(kxVertexBuffer* buffer);
    static bool LoadCPUData(kxIndexBuffer* buffer);
};

// A new buffer (no reference taken) with the layout and data of source; null for a null source or
// one whose data is not loaded.
kxVertexBuffer* CloneVertexBuffer(const kxVertexBuffer* source);
// Applies transformation to the positions (as points) and normals (as surface normals) of buffer.
void BakeFromTransformation(kxVertexBuffer* buffer, const kxGenericTransformation<float>& transformation);

}  // namespace kx
