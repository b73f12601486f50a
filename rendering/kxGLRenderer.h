#pragma once
// The OpenGL hardware renderer: owner of the shader manager, the texture pool, the memory observer
// and the GL configuration; buffer uploads and binding, element draws, texture uploads, and the
// colour-mask and viewport caches.
//
// Files:   kxGLRenderer.cpp           construction, initialisation, finalisation, statics
//          kxGLRendererBuffers.cpp    vertex and index buffers, GPU data, draws, state caches
//          kxGLRendererTextures.cpp   texture parameters, uploads, deletion, binding
//          kxGLRendererUniforms.cpp   cut-plane, texture, material and transform uniforms
//          kxGLRendererItems.cpp      item drawing, item callbacks, light batches
//          kxGLRendererQuads.cpp      screen quads, showing a texture, positions from depth
//
// Uniforms go to the current shader of the shader manager in play, by exact name (an undeclared
// name has location -1, which GL ignores); matrices as 16 floats row by row, products taken
// world * view * projection.
//
// As the texture pool's TextureStorage it records every texture image specified and deleted through
// it in its memory observer.
//
// Every operation runs on the thread that owns the GL context (construction needs none). The
// engine registers the renderer with kxRendererInterface::SetHardwareRenderer.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kxSceneGraph/kxLight.h"
#include "kxSceneGraph/kxRendererInterface.h"
#include "kxSceneGraph/kxTexture.h"
#include "kxSceneGraph/kxTextureState.h"
#include "rendering/gl/kxGLConfiguration.h"
#include "rendering/textures/kxTextureManager.h"
#include "wm4/Wm4ColorRGBA.h"
#include "wm4/Wm4Vector2.h"

namespace kx {

class kxAttributes;
class kxBatchContexts;
class kxCutPlane;
class kxGeometry;
class kxGLMemoryObserver;
class kxGLPrimitives;
class kxMaterialState;
class kxOpenGLPassRenderingContext;
class kxRenderableSpatial;
class FrameBufferObject;
class kxResourceIdentifier;
class kxShader;
class kxShaderMgr;

// Layout of a G-buffer as the G-buffer passes allocate it.
struct GBufferFormat {
    struct Channel {
        TextureMode mode = TM_Dynamic;
        std::string name;
    };
    TextureTarget target = TT_Texture2D;
    TextureInternalFormat depthFormat = TextureInternalFormat(0x88F0);  // GL_DEPTH24_STENCIL8
    int precision = 0;                                                  // 0 half floats, 1 floats
    int componentCount = 4;
    std::vector<Channel> channels;
    TextureMode depthMode = TM_Dynamic;
    std::string depthName;
};

// The lights of one light batch, filled by drawLightBatch on its stack; entries past lightCount are
// not written. Positions and directions are in view space.
struct UberLightDataPackage {
    static constexpr int kMaxLights = 10;
    kxLight* lights[kMaxLights];
    int lightType;   // type of the last light packed
    int lightCount;  // 1 to 10
    float positions[kMaxLights][3];
    float directions[kMaxLights][3];  // not normalised
    float diffuseColors[kMaxLights][3];
    float secondColors[kMaxLights][3];
    float intensities[kMaxLights];
    float percentages[kMaxLights];  // percentage / 100
    float scalarsC[kMaxLights];
    float inverseScalarsD[kMaxLights];
    // Directional (outer, a0, a1, inner); point (outer and inner in radians); spot
    // (1 / (outer - inner) in radians, a0, a1, inner in radians).
    float attenuations[kMaxLights][4];
    float diffuseUsed[kMaxLights];
    float specularUsed[kMaxLights];
    float farAttenuations[kMaxLights];
    float thirdFlags[kMaxLights];
};

class kxGLRenderer : public kxHardwareRendererInterface, public TextureStorage {
public:
    // Per image format mode (kxImage::FormatMode 0..33, two spare entries): GL internal format, pixel
    // format, pixel type and bytes per pixel. A mode whose internal format is 0 cannot be uploaded.
    static const unsigned ms_aeImageComponents[36];
    static const unsigned ms_aeImageFormats[36];
    static const unsigned ms_aeImageTypes[36];
    static const unsigned ms_aeNoBytesPerPixel[36];
    static const unsigned ms_aeSamplerTypes[6];   // dimension 1..5 -> target
    static const unsigned ms_aeWrapMode[5];       // kxTexture::WrapType -> GL
    static const unsigned ms_aeTextureMipmap[6];  // kxTexture::FilterType -> minification filter
    static const unsigned ms_aeObjectType[7];     // geometry object type -> primitive
    // Cut planes the shaders may use; 0xFFFF at start.
    static uint32_t sValidCutPlanesMask;

    explicit kxGLRenderer(kxStatisticsCollector* collector);
    ~kxGLRenderer() override;

    void initializeHardwareRenderer() override;
    void finalizeHardwareRenderer() override;

    // --- buffers, GPU data and draws (kxGLRendererBuffers.cpp) ---
    // Runs the resource's GPU load (delete) request to its end; true when it reports success.
    bool loadGPUData(kxDynamicLoadingResource* resource, bool keepCPUData) override;
    bool deleteGPUData(kxDynamicLoadingResource* resource) override;
    void enableVBuffer(kxVertexBuffer* buffer) override;
    void disableVBuffer(kxVertexBuffer* buffer) override;
    bool releaseVBuffer(kxBindable* bindable) override;
    void enableIBuffer(kxIndexBuffer* buffer) override;
    void disableIBuffer() override;
    bool releaseIBuffer(kxBindable* bindable) override;
    bool releaseLight(kxBindable*) override { return false; }
    void drawGeometry(kxBaseGeometry* geometry, unsigned instanceCount) override;
    void drawGeometry(kxPointer<kxVertexBuffer>& vertexBuffer, kxPointer<kxIndexBuffer>& indexBuffer,
                      unsigned primitive) override;
    // Element draw of the bound index buffer; the vertex buffer decides the vertex-colour switch.
    void drawGeometry(unsigned mode, kxVertexBuffer* vertexBuffer, kxIndexBuffer* indexBuffer,
                      unsigned instanceCount);
    static void drawGlElements(unsigned mode, int indexType, int count, const void* indices,
                               unsigned instanceCount);
    void setVertexColorDiffuse(bool enabled) override { vertexColorDiffuse = enabled; }

    // Bytes [offset, offset + size) of data (the start of the whole array) into the buffer name,
    // created at totalSize when name is 0. A range past totalSize is refused with a CRITICAL line.
    void onLoadVBuffer(unsigned& name, const void* data, unsigned totalSize, unsigned offset, unsigned size);
    void onLoadIBuffer(unsigned& name, const void* data, unsigned totalSize, unsigned offset, unsigned size);
    // A buffer size as the renderer takes it: false (with a CRITICAL line) above 32 bits.
    static bool CheckedUploadSize(uint64_t size, unsigned& narrowed);
    void bindVertexBuffer(kxResourceIdentifier* identifier);
    void enableVBufferStatesOnly(const kxAttributes& attributes, kxShader* shader, int divisor);
    void disableVBufferStatesOnly(const kxAttributes& attributes, kxShader* shader);
    void enableVertexColor(bool enabled);
    void setGlColorMask(unsigned char red, unsigned char green, unsigned char blue, unsigned char alpha);
    void forceGlColorMask(unsigned char red, unsigned char green, unsigned char blue, unsigned char alpha);
    void setGlViewport(int x, int y, int width, int height);
    void forceGlViewport(int x, int y, int width, int height);
    void getGlViewport(int* values) const;
    // Reads the viewport and colour mask back from GL into the caches, for when GL state was put back
    // behind the renderer's back (the attribute stack popped at a frame's end).
    void syncStateCachesFromGL();
    uint32_t getGlColorMask() const { return colorMask; }

    static bool ReleaseVBuffer(kxBindable* bindable);
    static bool ReleaseIBuffer(kxBindable* bindable);
    static bool ReleaseTexture(kxBindable* bindable);
    static bool ReleaseLight(kxBindable* bindable);
    static void SetValidCutPlanesMask(uint32_t mask) { sValidCutPlanesMask = mask; }

    // --- textures (kxGLRendererTextures.cpp) ---
    // True when the format mode has a complete table entry (compressed modes: internal format and
    // block size known); other modes are refused by the uploads with a CRITICAL line.
    static bool IsUploadableFormat(int format);
    // Bytes of a width x height level of the format (compressed: whole blocks); 0 when refused.
    static uint64_t GetLevelByteSize(int format, int width, int height);
    void setTexParameters(unsigned& name, TextureTarget target, TextureInternalFormat internalFormat,
                          int maxLevel, const Wm4::ColorRGBA& border, kxTexture::FilterType filter,
                          float anisotropy);
    void TexImage2D(unsigned name, unsigned target, int level, TextureInternalFormat internalFormat,
                    int width, int height, int border, TextureExternalFormat externalFormat, TextureType type,
                    const void* data) override;
    // Uploads row by row when a row is not a multiple of GL_UNPACK_ALIGNMENT (rows never padded).
    void TexImage2D(unsigned name, unsigned target, int level, TextureInternalFormat internalFormat,
                    int width, int height, int border, TextureExternalFormat externalFormat, TextureType type,
                    const void* data, unsigned bytesPerPixel);
    // Levels 0 to levelCount - 1 (sizes: three ints per level), for every mode alike.
    void uploadImageWithManualMipMap(int format, unsigned char** levels, int levelCount, const int* sizes,
                                     unsigned target, unsigned name);
    void uploadImageWithAutomaticMipMap(int format, const void* data, const int* size, unsigned target,
                                        unsigned name);
    void uploadImageWithoutMipMap(int format, const void* data, const int* size, unsigned target,
                                  unsigned name);
    // Each leaves the new GL name in name (0 when the format is refused).
    void onLoad2DTextureWithManualMipMaping(unsigned& name, int format, unsigned char** levels,
                                            int levelCount, const int* sizes, int dimension, int maxLevel,
                                            float anisotropy, const Wm4::ColorRGBA& border, const int* wraps,
                                            int filter);
    void onLoadCubeTexture(unsigned& name, int format, unsigned char*** faces, int levelCount,
                           const int* sizes, int dimension, int maxLevel, float anisotropy,
                           const Wm4::ColorRGBA& border, const int* wraps, int filter);
    void onLoad2DTextureWithAutomaticMipMaping(unsigned& name, int format, const void* data, const int* size,
                                               int dimension, int maxLevel, float anisotropy,
                                               const Wm4::ColorRGBA& border, const int* wraps, int filter);
    void onLoad2DTextureWithoutMipMaping(unsigned& name, int format, const void* data, const int* size,
                                         int dimension, int maxLevel, float anisotropy,
                                         const Wm4::ColorRGBA& border, const int* wraps, int filter);
    void onLoad1D3DTexture(unsigned& name, int format, const void* data, const int* size, int dimension,
                           int maxLevel, float anisotropy, const Wm4::ColorRGBA& border, const int* wraps,
                           int filter);
    void deleteTextures(int count, const unsigned* names) override;
    bool releaseTexture(kxBindable* bindable) override;
    void enableTexture(const kxTexture* texture, const unsigned& unit) override;
    void disableTexture() override;
    static bool ShouldEnableTexture(kxTexture::TexType) { return true; }

    // --- uniforms (kxGLRendererUniforms.cpp) ---
    // Composed texture uniform names; one buffer shared by the texture operations (not reentrant).
    static char msTempUniformShaderName[256];
    // The enabled planes, packed, and their count in "CutPlaneQty"; at most 16 are sent (and
    // counted). Group identifiers only when grouped.
    void sendCutPlaneUniforms(kxShaderMgr* shaderManager, const std::vector<kxCutPlane*>& cutPlanes,
                              bool grouped) const;
    // Prefix of a map role (1 to 64); "" otherwise.
    static const char* GetGlobalTextureTypeName(kxTexture::TexType type);
    // The uniforms of one texture whose sampler is on unit.
    static void SendTextureToShader(const kxTexture* texture, unsigned& unit, kxShader* shader);
    static const char* SendSubMapAmount(const kxTexture* texture, kxTexture::TexType type, kxShader* shader);
    static void SendMixTextureToshader(const kxMixTexture* texture, kxShader* shader);
    static void SendFalloffTextureToshader(const kxFalloffTexture* texture, kxShader* shader);
    // Binds every accepted texture of state to consecutive units from unit (left one past the last).
    static void SetTexturesToRenderer(const kxTextureState* state, unsigned& unit,
                                      bool (*filter)(kxTexture::TexType));
    static void EnableTextures(const kxTextureState* state, unsigned& unit);
    // A null material sends the defaults.
    static void SetMaterialToRenderer(kxShaderMgr* shaderManager, const kxMaterialState* material);
    static void SetDiffuseToRenderer(kxShaderMgr* shaderManager, const kxMaterialState* material);
    static void SendTransMatrix(kxOpenGLPassRenderingContext* context, kxRenderableSpatial* item,
                                kxShaderMgr* shaderManager);
    static void SendMatricesAndColorToShader(kxOpenGLPassRenderingContext* context,
                                             kxShaderMgr* shaderManager, kxRenderableSpatial* item);

    // --- items and light batches (kxGLRendererItems.cpp) ---
    // Every index buffer of the geometry: the main one (pre callback first, the geometry's own
    // primitive), the second as quads, the further ones as quad strips; absent buffers are skipped.
    // The post callback runs once at the end. Either callback may be null.
    virtual void drawGenericGeometryImplementation(kxOpenGLPassRenderingContext* context,
                                                   kxGeometry* geometry, unsigned& unit, kxItemCallback pre,
                                                   kxItemCallback post, kxBatchData* batchData);
    void drawBasicGeometry(kxBaseGeometry* geometry) override;
    void drawBasicBatch(const std::vector<kxRenderableSpatial*>& items, kxOpenGLPassRenderingContext* context,
                        kxItemCallback pre, kxItemCallback post, kxBatchData* batchData) override;
    // The generic draw of the geometry (every index buffer).
    void drawKxGeometryImplementation(kxOpenGLPassRenderingContext* context, kxGeometry* geometry,
                                      unsigned& counter, kxItemCallback pre, kxItemCallback post,
                                      kxBatchData* batchData) override;
    // pre, one instanced element draw of the bound main index buffer, post.
    void drawInstancedKxGeometryImplementation(kxOpenGLPassRenderingContext* context, kxGeometry* geometry,
                                               unsigned& counter, kxItemCallback pre, kxItemCallback post,
                                               kxBatchData* batchData, unsigned instanceCount) override;
    static void PreBasicPass(kxOpenGLPassRenderingContext* context, kxRenderableSpatial* item, unsigned& unit,
                             kxBatchData* batchData);
    static void PreClassicPass(kxOpenGLPassRenderingContext* context, kxRenderableSpatial* item,
                               unsigned& unit, kxBatchData* batchData);
    static void PreClassicPassInstanced(kxOpenGLPassRenderingContext* context, kxRenderableSpatial* item,
                                        unsigned& unit, kxBatchData* batchData);
    static void UberSiPass(kxOpenGLPassRenderingContext* context, kxRenderableSpatial* item, unsigned& unit,
                           kxBatchData* batchData);
    static void SendLightDataToTransparentShaderUber(kxOpenGLPassRenderingContext* context,
                                                     kxRenderableSpatial* item, unsigned& unit,
                                                     kxBatchData* batchData);
    static void SendLightDataToTransparentShaderUberNoOpacity(kxOpenGLPassRenderingContext* context,
                                                              kxRenderableSpatial* item, unsigned& unit,
                                                              kxBatchData* batchData);
    static void SubSendLightDataToTransparentShaderUber(kxOpenGLPassRenderingContext* context,
                                                        kxRenderableSpatial* item, unsigned& unit,
                                                        kxBatchData* batchData);
    // Packs the next batch of up to 10 lights from start and draws it; the number packed, or -1 when
    // lights is empty or start is outside it.
    int drawLightBatch(const std::vector<kxLight*>& lights, int start, kxOpenGLPassRenderingContext* context,
                       kxBatchContexts* opaqueContexts, kxBatchContexts* transparentContexts,
                       unsigned spotPassId, unsigned directionalPassId, unsigned pointPassId,
                       bool drawOpaque);
    void drawUberLight(kxLight::LightType type, UberLightDataPackage* package,
                       kxOpenGLPassRenderingContext* context, kxBatchContexts* opaqueContexts,
                       kxBatchContexts* transparentContexts, unsigned spotPassId, unsigned directionalPassId,
                       unsigned pointPassId, bool drawOpaque);

    // --- primitives and screen quads (kxGLRendererQuads.cpp) ---
    kxGLPrimitives* getPrimitives() const;
    virtual void renderCylinder();
    virtual void renderCone();
    virtual void renderSphere();
    virtual void renderHalfSphere();
    // Immediate-mode rectangles on the current shader's "vertexPosition" and "vertexTCoord0".
    virtual void drawScreenRectangle(kxOpenGLPassRenderingContext* context, float x0, float x1, float y0,
                                     float y1, bool normalizedTexCoords);
    virtual void drawScreenRectangle(kxShaderMgr* shaderManager, float x0, float x1, float y0, float y1,
                                     int texWidth, int texHeight, bool normalizedTexCoords);
    virtual void drawScreenRectangle(kxOpenGLPassRenderingContext* context, float x0, float x1, float y0,
                                     float y1, float s0, float s1, float t0, float t1);
    virtual void drawQuad(kxOpenGLPassRenderingContext* context, float x0, float x1, float y0, float y1,
                          float z);
    virtual void drawFullScreenTextureQuad(kxOpenGLPassRenderingContext* context);
    // size, origin and total in pixels: the sub-rectangle in device and texture coordinates.
    virtual void drawSubScreenTextureQuad(kxOpenGLPassRenderingContext* context,
                                          const Wm4::Vector2<int>& size, const Wm4::Vector2<int>& origin,
                                          const Wm4::Vector2<int>& total);
    virtual void drawFullScreenSubTextureQuad(kxOpenGLPassRenderingContext* context,
                                              const Wm4::Vector2<int>& size, const Wm4::Vector2<int>& origin,
                                              const Wm4::Vector2<int>& total);
    virtual void drawTexturedQuad(kxOpenGLPassRenderingContext* context, float x0, float x1, float y0,
                                  float y1, bool normalizedTexCoords);
    virtual void drawFullScreenQuad(kxOpenGLPassRenderingContext* context);
    virtual void drawSubScreenQuad(kxOpenGLPassRenderingContext* context, const Wm4::Vector2<int>& size,
                                   const Wm4::Vector2<int>& origin, const Wm4::Vector2<int>& total);
    // Shows texture with "FinalPass" on the screen or in target (may be null), letterboxed or as the
    // viewport's part of it; leaves the depth test disabled and no program active. False, with the
    // GL state untouched, without a shader manager, a live texture or "FinalPass".
    bool renderToScreenBuffer(kxOpenGLPassRenderingContext* context, const TextureReference& texture,
                              FrameBufferObject* target, bool letterbox);
    // World positions from depthTexture into target with "computePosition" (left active).
    void computeWorldPositions(kxOpenGLPassRenderingContext* context, FrameBufferObject* target,
                               TextureReference depthTexture);

    // --- state and owners (kxGLRenderer.cpp) ---
    // Of the registered hardware renderer when it is a kxGLRenderer; null otherwise or after
    // finalisation.
    static kxShaderMgr* GetShaderManager();
    static TextureManager* GetTextureManager();
    // The registered hardware renderer as a GL renderer, or null.
    static kxGLRenderer* GetGLRenderer();
    const kxGLConfiguration* getGLConfiguration() const { return &glConfiguration; }
    kxGLMemoryObserver* getGLMemoryObserver() const { return memoryObserver; }
    bool isAnisotropicFilteringSupported() const;
    const std::string& getCutPlaneUniformName(int array, int index) const;
    // Decides anisotropic filtering from the configuration (the extension, or GL 4.6 and later).
    static bool DecideAnisotropicFiltering(const kxGLConfiguration& configuration);
    // How many times glewInit ran in the process (0 or 1).
    static int GetGLEWInitializationCount();

private:
    void wrapModes(unsigned target, int dimension, const int* wraps);
    // Checks the format, generates and binds the texture and sets its parameters; the target of the
    // dimension, 0 (nothing made) when refused.
    unsigned beginTextureLoad(unsigned& name, int format, int dimension, int maxLevel, float anisotropy,
                              const Wm4::ColorRGBA& border, int filter);
    bool checkFormat(int format) const;

    kxShaderMgr* shaderManager;          // owned until finalizeHardwareRenderer
    TextureManager* textureManager;      // owned until finalizeHardwareRenderer
    kxGLMemoryObserver* memoryObserver;  // owned
    kxGLConfiguration glConfiguration;
    uint32_t colorMask;  // last mask given to GL: red | green << 8 | blue << 16 | alpha << 24
    int viewport[4];     // last viewport given to GL
    struct Private;
    Private* d;  // cut-plane uniform names, anisotropy flag, primitives; owned
    bool vertexColorDiffuse;
};

}  // namespace kx
