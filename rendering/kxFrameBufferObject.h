#pragma once
// A render target: a GL framebuffer object whose attachments are textures lent by the texture pool,
// laid out by an FBODescriptor. Description changes cost nothing until lockTextures, which asks the
// pool for one texture per attachment (the previous one as a hint) and rebuilds the GL framebuffer
// only when the set of GL textures changed. With read-back, a pixel buffer object sized for colour
// texture 0 reads the image back.
//
// Intrusive, non-atomic reference count (IncrementReferences / DecrementReferences). Every
// operation that makes GL calls, and lockTextures and releaseTextures, runs on the GL context's
// thread with a kxGLRenderer registered; without one they do nothing.

#include <memory>
#include <vector>

#include "kxSceneGraph/kxRtti.h"
#include "rendering/kxFBODescriptor.h"
#include "rendering/textures/kxTextureManager.h"
#include "wm4/Wm4ColorRGBA.h"

namespace kx {

class kxPixelBufferObject;

class FrameBufferObject : public kxRttiInterface {
public:
    class FBOTextureCache {
    public:
        // Equal lengths and, per entry, both invalid or both valid with the same GL name.
        bool operator==(const FBOTextureCache& other) const;
        void clear();

        std::vector<TextureReference> colorTextures;
        TextureReference depthTexture;
    };

    explicit FrameBufferObject(bool readBack);
    // Deletes the GL framebuffer and the pixel buffer; gives no texture back to the pool.
    ~FrameBufferObject() override;

    void IncrementReferences() const override { ++references; }
    void DecrementReferences() const override;
    int GetReferences() const override { return references; }

    // Copies descriptor in when it differs.
    void setDescriptor(const FBODescriptor& descriptor);
    void setDescriptorTextureSize(int width, int height);
    FBODescriptor& editDescriptor() { return descriptor; }
    const FBODescriptor& getDescriptor() const { return descriptor; }
    TextureTarget getTextureTarget() const { return descriptor.target; }

    void lockTextures();
    // (Re)builds the GL framebuffer from the bound textures; true when complete.
    bool computeFBO();
    // Completeness of the bound framebuffer; a DEBUG line names a failure.
    static bool Check();
    void bindFBO(bool clear, unsigned mask);
    void unbindFBO();
    void beginCapture(bool clear, unsigned mask);
    void endCapture();
    // Gives the bound textures back, except those of attachments with a lock name.
    void releaseTextures();
    // Empty when index is not below the number of bound colour textures.
    TextureReference getBoundTexture(unsigned long index) const;
    TextureReference getBoundDepthTexture() const { return boundTextures.depthTexture; }
    kxPixelBufferObject* getPBO() { return pbo.get(); }
    // Mapped pixels of colour texture 0 (rows bottom-up, unpadded), or null.
    void* beginReadContent();
    void endReadContent();

    void setClearColor(const Wm4::ColorRGBA& color) { clearColor = color; }
    unsigned getGLName() const { return glName; }
    // Number of GL framebuffer (re)builds so far.
    unsigned getRebuildCount() const { return rebuildCount; }

    static unsigned GetDefaultFrameBuffer() { return 0; }
    static int GetMaxFBOsize() { return 4096; }
    // Bytes per pixel of a GL read in format and type; 0 when unknown.
    static int GetBytesPerPixel(unsigned format, unsigned type);

private:
    unsigned glName;
    FBODescriptor descriptor;
    bool readBack;
    FBOTextureCache requestedTextures;
    FBOTextureCache boundTextures;
    FBOTextureCache texturesToDetach;
    Wm4::ColorRGBA clearColor;
    std::unique_ptr<kxPixelBufferObject> pbo;
    std::vector<unsigned> drawBuffers;
    int savedViewport[4];
    mutable int references;  // owners; plain integer, context thread only
    unsigned rebuildCount = 0;
};

}  // namespace kx
