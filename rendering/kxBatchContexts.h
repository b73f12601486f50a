#pragma once
// Batches of renderables drawn with one shader, the data that travels with each draw to the
// renderer's item callbacks, the instanced batch and the rendering-set builder's batch list.
//
// kxBatchRenderContext::draw: nothing without items, a hardware renderer or a first item. It makes
// the batch shader current and active, then picks the road from the first item: a kxGeometry
// draws through the renderer's drawKxGeometryImplementation, another kxBaseGeometry through the GL
// renderer's drawGenericGeometryImplementation, anything else draws nothing. Every kxGeometry of
// the list is drawn in order (other items skipped) with its vertex buffer enabled and the texture
// unit counter set to 0; the last enabled vertex buffer and the index buffer are disabled, and the
// program released (the manager's current and previous shaders cleared).
//
// kxInstanciedBatchRenderContext::draw: the first item's geometry, its two buffers enabled, drawn
// instanceNumber times in draws of at most maxInstancesPerBatch instances (a maximum of 0 counts as
// 1); before each draw the batch data, a kxInstanciedBatchData, receives the draw's first instance
// and count. 0 instances make one draw of 0.
//
// Everything runs on the thread that holds the GL context.

#include <cstdint>
#include <string>
#include <vector>

#include "kxSceneGraph/kxRendererInterface.h"
#include "wm4/Wm4Vector3.h"

namespace kx {

class FrameBufferObject;
class kxOpenGLPassRenderingContext;
class kxParticlesData;
class kxRenderableSpatial;
class kxShader;
struct UberLightDataPackage;

class kxBatchData {
public:
    explicit kxBatchData(int32_t kind) : batchKind(kind) {}
    virtual ~kxBatchData();
    int32_t batchKind;  // names the pass that draws
};

// Kind 0: the light pass's target (not owned) and its flag.
class kxLightPassBatchData : public kxBatchData {
public:
    kxLightPassBatchData(bool passFlag, FrameBufferObject* target)
        : kxBatchData(0), fbo(target), flag(passFlag) {}
    ~kxLightPassBatchData() override;
    FrameBufferObject* fbo;  // not owned, may be null
    bool flag;
};

// Kind 2: the particles being drawn (not owned).
class kxParticlePassBatchData : public kxBatchData {
public:
    explicit kxParticlePassBatchData(kxParticlesData* data) : kxBatchData(2), particles(data) {}
    ~kxParticlePassBatchData() override;
    kxParticlesData* particles;  // not owned
};

// Kind 3: the light package of a light batch (neither copied nor owned).
class kxTransparencyPassBatchData : public kxBatchData {
public:
    explicit kxTransparencyPassBatchData(UberLightDataPackage* lightPackage)
        : kxBatchData(3), package(lightPackage) {}
    ~kxTransparencyPassBatchData() override;
    UberLightDataPackage* package;  // not owned
};

// Kind 4: the picking pass's identifier and four values.
class kxPickingPassBatchData : public kxBatchData {
public:
    kxPickingPassBatchData(int32_t pickValue, float v0, float v1, float v2, float v3)
        : kxBatchData(4), value(pickValue), values{v0, v1, v2, v3} {}
    ~kxPickingPassBatchData() override;
    int32_t value;
    float values[4];
};

// The instance range of the current instanced draw, written by kxInstanciedBatchRenderContext.
class kxInstanciedBatchData : public kxBatchData {
public:
    explicit kxInstanciedBatchData(int32_t kind) : kxBatchData(kind) {}
    ~kxInstanciedBatchData() override;
    uint32_t instanceCount = 0;
    uint32_t firstInstance = 0;
};

class kxBatchRenderContext {
public:
    // Orders two renderables by the squared distance of their world bounding spheres to a camera
    // position: outside both spheres by d² - r², else by the centre distances d²; equal keys by
    // object address (whatever the direction). Single precision; a NaN compares as
    // (false == nearFirst).
    class RSpatialComparator {
    public:
        RSpatialComparator(bool nearFirst, const Wm4::Vector3<float>& cameraPosition)
            : mNearFirst(nearFirst), mCamera(cameraPosition) {}
        bool operator()(const kxRenderableSpatial* a, const kxRenderableSpatial* b) const;

    private:
        bool mNearFirst;
        Wm4::Vector3<float> mCamera;
    };

    kxBatchRenderContext();
    virtual ~kxBatchRenderContext();

    // post may be null.
    virtual void draw(kxOpenGLPassRenderingContext* context, kxItemCallback pre, kxItemCallback post,
                      kxBatchData* batchData);
    // Near first, or far first when the first item's render flags have a bit of 0x14000.
    void sort(const Wm4::Vector3<float>& cameraPosition);
    // Empties the list (capacity kept) and forgets the shader.
    void clear();
    // True (one DEBUG line "Found object in batch") when an item's name contains text.
    bool debugFind(const std::string& text) const;

    kxShader* shader = nullptr;                     // not owned; callers may swap it for one draw
    std::vector<kxRenderableSpatial*> renderables;  // not owned; the first decides road and order
};

class kxInstanciedBatchRenderContext : public kxBatchRenderContext {
public:
    // Maximum per draw: GL_MAX_VERTEX_UNIFORM_COMPONENTS / 32 (GL call).
    kxInstanciedBatchRenderContext();
    ~kxInstanciedBatchRenderContext() override;

    // batchData must be a kxInstanciedBatchData (or null: the ranges are then not reported).
    void draw(kxOpenGLPassRenderingContext* context, kxItemCallback pre, kxItemCallback post,
              kxBatchData* batchData) override;
    void setInstanceNumber(uint32_t count) { mInstanceNumber = count; }
    uint32_t getInstanceNumber() const { return mInstanceNumber; }
    void setMaxInstancesPerBatch(uint32_t count) { mMaxInstancesPerBatch = count; }
    uint32_t getMaxInstancesPerBatch() const { return mMaxInstancesPerBatch; }

private:
    uint32_t mInstanceNumber = 1;
    uint32_t mMaxInstancesPerBatch = 128;
};

class kxBatchContexts {
public:
    kxBatchContexts();
    ~kxBatchContexts();
    kxBatchContexts(const kxBatchContexts&) = delete;
    kxBatchContexts& operator=(const kxBatchContexts&) = delete;

    // Destroys every context and empties the list (kxRenderingSetBuilderInterface::cleanBatch).
    void clean();

    std::vector<kxBatchRenderContext*> contexts;  // owned; null entries allowed
    uint64_t count = 0;                           // contexts in use, from the front
};

// What builds the batches of a rendering set keeps them here.
class kxRenderingSetBuilderInterface {
public:
    kxRenderingSetBuilderInterface();
    virtual ~kxRenderingSetBuilderInterface();

    // Destroys every non-null context of batches, empties the vector (capacity kept), count 0.
    static void cleanBatch(kxBatchContexts& batches);
    void cleanBatch() { cleanBatch(mBatches); }
    kxBatchContexts& editBatches() { return mBatches; }
    const kxBatchContexts& getBatches() const { return mBatches; }

protected:
    kxBatchContexts mBatches;
};

}  // namespace kx
