#pragma once
// The per-frame context of an OpenGL engine's passes: shader manager, texture pool, scene, camera,
// colours, viewport and engine flags. The engine refreshes it at every frame start; a copy (one per
// tile of a large image) shares the shared object and may take another viewport.
//
// Used on the thread that owns the GL context; no lock.

#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxCubeTexture.h"
#include "kxSceneGraph/kxGenericPass.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxScene.h"
#include "wm4/Wm4ColorRGB.h"
#include "wm4/Wm4ColorRGBA.h"
#include "wm4/Wm4Vector2.h"

namespace kx {

class kxShaderMgr;
class TextureManager;

class kxOpenGLPassRenderingContext : public kxGenericRenderingContext {
public:
    explicit kxOpenGLPassRenderingContext(kxEngineInterface& engine);
    kxOpenGLPassRenderingContext(const kxOpenGLPassRenderingContext&) = default;
    kxOpenGLPassRenderingContext& operator=(const kxOpenGLPassRenderingContext&) = default;
    ~kxOpenGLPassRenderingContext() override;

    // Stores the viewport and flag, then applies it through the registered GL renderer's viewport
    // cache (nothing applied without one). A zero size gives an infinite inverse.
    void setViewport(const Wm4::Vector2<int>& size, bool flag, const Wm4::Vector2<int>& origin);

    kxShaderMgr* shaderManager = nullptr;      // not owned
    kxScene* scene = nullptr;                  // not owned; the pipeline runs only when set
    TextureManager* textureManager = nullptr;  // not owned
    kxPointer<kxObject> sharedObject;          // kept for the passes, shared by copies
    kxCamera* camera = nullptr;                // not owned
    Wm4::ColorRGB ambientColor;
    Wm4::ColorRGBA backgroundColor = Wm4::ColorRGBA(0.0f, 0.0f, 0.0f, 1.0f);
    Wm4::Vector2<int> viewportOrigin = Wm4::Vector2<int>(0, 0);
    Wm4::Vector2<int> viewportSize = Wm4::Vector2<int>(800, 600);
    Wm4::Vector2<int> contextSize = Wm4::Vector2<int>(800, 600);
    Wm4::Vector2<float> inverseViewportSize = Wm4::Vector2<float>(1.0f / 800.0f, 1.0f / 600.0f);
    bool wireframe = false;
    bool backFaceCulling = true;
    bool viewportFlag = false;                // the flag of the last setViewport
    kxPointer<kxCubeTexture> environmentMap;  // lighting passes' environment, built once; shared by copies
};

}  // namespace kx
