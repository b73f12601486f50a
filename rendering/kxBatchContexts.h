#pragma once
// Batches of renderables drawn with one shader, and the data that travels with each draw to the
// renderer's item callbacks.
//
// kxBatchRenderContext::draw makes the batch shader current and active, then for every geometry of
// the list loads and enables its vertex buffer and draws it through the GL renderer with a texture
// unit counter set to 0 and the two callbacks; it ends by disabling the last vertex buffer and the
// index buffer and releasing the program. Nothing is drawn without items or a GL renderer.

#include <cstdint>
#include <vector>

#include "kxSceneGraph/kxRendererInterface.h"

namespace kx {

class kxOpenGLPassRenderingContext;
class kxRenderableSpatial;
class kxShader;
struct UberLightDataPackage;

class kxBatchData {
public:
    explicit kxBatchData(int32_t kind) : batchKind(kind) {}
    virtual ~kxBatchData();
    int32_t batchKind;  // names the pass that draws
};

// Kind 3: the light package of a light batch (neither copied nor owned).
class kxTransparencyPassBatchData : public kxBatchData {
public:
    explicit kxTransparencyPassBatchData(UberLightDataPackage* lightPackage)
        : kxBatchData(3), package(lightPackage) {}
    ~kxTransparencyPassBatchData() override;
    UberLightDataPackage* package;  // not owned
};

class kxBatchRenderContext {
public:
    kxBatchRenderContext();
    virtual ~kxBatchRenderContext();

    // post may be null.
    virtual void draw(kxOpenGLPassRenderingContext* context, kxItemCallback pre, kxItemCallback post,
                      kxBatchData* batchData);

    kxShader* shader = nullptr;                     // not owned; callers may swap it for one draw
    std::vector<kxRenderableSpatial*> renderables;  // not owned; the first decides the light shader
};

class kxBatchContexts {
public:
    kxBatchContexts();
    ~kxBatchContexts();
    kxBatchContexts(const kxBatchContexts&) = delete;
    kxBatchContexts& operator=(const kxBatchContexts&) = delete;

    // Destroys every context and empties the list.
    void clean();

    std::vector<kxBatchRenderContext*> contexts;  // owned
    uint64_t count = 0;                           // contexts in use, from the front
};

}  // namespace kx
