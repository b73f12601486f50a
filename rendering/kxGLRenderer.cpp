/*
 * Sets up and tears down the OpenGL renderer and gives static access to the managers of the
 * registered one. Construction allocates the owned objects and composes the cut-plane uniform
 * names; initialisation then prepares GLEW, reads the GL configuration and derives the anisotropy
 * flag from it. Finalisation has to run before destruction with the context current, since
 * destroying the primitives frees no GL buffer. It leaves both manager pointers null, so the
 * static getters return null afterwards and the destructor's deletes of them do nothing.
 */
#include "rendering/kxGLRenderer.h"

#include "kxSystem/kxLogObject.h"
#include "rendering/gl/kxGLEWLoader.h"
#include "rendering/kxGLMemoryObserver.h"
#include "rendering/kxGLPrimitives.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace kx {

namespace {
// glewInit runs once per process, by the first renderer initialised; a failed attempt is not
// repeated. Renderers are initialised one after the other on the context thread.
bool sGLEWInitialized = false;
int sGLEWInitializationCount = 0;
}  // namespace

struct kxGLRenderer::Private {
    // Slot i holds the complete name of one array element, so cutPlaneIdNames[3] is
    // "CutPlaneId[3]"; composed once so that sending uniforms builds no strings.
    std::string cutPlaneEqsNames[16];
    std::string cutPlaneIdNames[16];
    std::string cutPlaneGroupIdNames[16];
    bool anisotropicFilteringSupported = false;
    kxGLPrimitives primitives;  // its GL buffers go at finalisation
};

kxGLRenderer::kxGLRenderer(kxStatisticsCollector* collector)
    : kxHardwareRendererInterface(collector),
      shaderManager(new kxShaderMgr()),
      textureManager(new TextureManager()),
      memoryObserver(new kxGLMemoryObserver()),
      colorMask(0),
      viewport{0, 0, 0, 0},
      d(new Private()),
      vertexColorDiffuse(false) {
    for (int i = 0; i < 16; ++i) {
        const std::string index = "[" + std::to_string(i) + "]";
        d->cutPlaneEqsNames[i] = "CutPlaneEqs" + index;
        d->cutPlaneIdNames[i] = "CutPlaneId" + index;
        d->cutPlaneGroupIdNames[i] = "CutPlaneGroupId" + index;
    }
}

kxGLRenderer::~kxGLRenderer() {
    // Owners left by a renderer that was never finalised (nothing of them reached the GPU when it
    // was never initialised either).
    delete shaderManager;
    delete textureManager;
    delete memoryObserver;
    delete d;
}

// Without the extension, 4.5 gives false while 4.6 and 5.0 give true. Reads the configuration, so
// that has to be initialised first.
bool kxGLRenderer::DecideAnisotropicFiltering(const kxGLConfiguration& configuration) {
    return configuration.isSupportedExtension("GL_EXT_texture_filter_anisotropic") ||
           configuration.mMajorVersion > 4 ||
           (configuration.mMajorVersion == 4 && configuration.mMinorVersion > 5);
}

int kxGLRenderer::GetGLEWInitializationCount() { return sGLEWInitializationCount; }

void kxGLRenderer::initializeHardwareRenderer() {
    if (!sGLEWInitialized) {
        sGLEWInitialized = true;
        ++sGLEWInitializationCount;
        if (kxGL::InitializeGLEW() != 0) {
            KX_LOG_DEBUG(nullptr) << "bad glew init";
        }
    }
    glConfiguration.initializeGLConfiguration();
    d->anisotropicFilteringSupported = DecideAnisotropicFiltering(glConfiguration);
    if (!d->anisotropicFilteringSupported) {
        KX_LOG_DEBUG("gl") << "GL_EXT_texture_filter_anisotropic is not supported, texture anisotropic "
                              "filtering will be disabled";
    }
    // Null once the renderer has been finalised; initialising again does not create a new manager.
    if (shaderManager != nullptr) {
        shaderManager->analyseMaterialInfos();
    }
}

void kxGLRenderer::finalizeHardwareRenderer() {
    kxHardwareRendererInterface::finalizeHardwareRenderer();
    d->primitives.releaseGLBuffers();
    delete shaderManager;
    shaderManager = nullptr;
    delete textureManager;
    textureManager = nullptr;
    clearObjectMap();
}

kxGLPrimitives* kxGLRenderer::getPrimitives() const { return &d->primitives; }

bool kxGLRenderer::isAnisotropicFilteringSupported() const { return d->anisotropicFilteringSupported; }

// Array 0 selects the equations, 1 the identifiers and every other value the group identifiers.
// The index wraps to 0..15: (1, 17) returns "CutPlaneId[1]". The reference stays valid until the
// renderer is destroyed.
const std::string& kxGLRenderer::getCutPlaneUniformName(int array, int index) const {
    const std::string* names = array == 0   ? d->cutPlaneEqsNames
                               : array == 1 ? d->cutPlaneIdNames
                                            : d->cutPlaneGroupIdNames;
    return names[index & 15];
}

// The cast also yields null when the registered renderer is of another class, so callers have to
// test the result.
kxGLRenderer* kxGLRenderer::GetGLRenderer() {
    return dynamic_cast<kxGLRenderer*>(kxRendererInterface::GetHardwareRenderer());
}

kxShaderMgr* kxGLRenderer::GetShaderManager() {
    kxGLRenderer* renderer = GetGLRenderer();
    return renderer != nullptr ? renderer->shaderManager : nullptr;
}

TextureManager* kxGLRenderer::GetTextureManager() {
    kxGLRenderer* renderer = GetGLRenderer();
    return renderer != nullptr ? renderer->textureManager : nullptr;
}

}  // namespace kx
