/*
 * Describes the G-buffer from a format, clears it and publishes its description to the rest of the
 * pipeline. setFormat() only records the format and raises layoutChanged; the next begin()
 * consumes that flag, rebuilds the descriptor and raises clearOnce, which the following run()
 * consumes. Until the first setFormat(), begin() just passes on the viewport size.
 */
#include "rendering/passes/deferred/kxOpenGLPassCreateGBuffer.h"

#include <GL/glew.h>

namespace kx {

const kxRtti kxOpenGLPassCreateGBuffer::TYPE("kx.kxOpenGLPassCreateGBuffer", &kxOpenGLPass::TYPE);

namespace {

FBOColorDescriptor attachment(TextureMode mode, unsigned internal, unsigned external, unsigned type) {
    return FBOColorDescriptor(mode, true, TextureInternalFormat(internal), TextureExternalFormat(external),
                              TextureType(type), TextureMagFilter(GL_NEAREST), TextureMinFilter(GL_NEAREST),
                              0);
}

// The external format and type must suit the internal format: a packed depth-stencil texture needs
// the combined pair, a plain depth texture the depth-only one. Both outputs keep their values when
// the result is false.
bool depthFormats(unsigned depthFormat, unsigned& external, unsigned& type) {
    switch (depthFormat) {
        case GL_DEPTH_COMPONENT16:
        case GL_DEPTH_COMPONENT24:
        case GL_DEPTH_COMPONENT32:
            external = GL_DEPTH_COMPONENT, type = GL_FLOAT;
            return true;
        case GL_DEPTH24_STENCIL8:
            external = GL_DEPTH_STENCIL, type = GL_UNSIGNED_INT_24_8;
            return true;
        default:
            return false;
    }
}

// Precision 0 picks 16-bit floats and 1 picks 32-bit: three components at precision 1 give
// GL_RGB32F with GL_RGB. An unsupported count or precision leaves both outputs as they were.
bool colourFormats(int componentCount, int precision, unsigned& internal, unsigned& external) {
    if (precision != 0 && precision != 1) return false;
    const bool full = precision == 1;
    switch (componentCount) {
        case 2:
            internal = full ? GL_RG32F : GL_RG16F, external = GL_RG;
            return true;
        case 3:
            internal = full ? GL_RGB32F : GL_RGB16F, external = GL_RGB;
            return true;
        case 4:
            internal = full ? GL_RGBA32F : GL_RGBA16F, external = GL_RGBA;
            return true;
        default:
            return false;
    }
}

}  // namespace

kxOpenGLPassCreateGBuffer::kxOpenGLPassCreateGBuffer(const std::string& name)
    : kxOpenGLPass(name), frameBuffer(new FrameBufferObject(false)) {
    // This is the reference that the destructor gives back.
    frameBuffer->IncrementReferences();
}

kxOpenGLPassCreateGBuffer::~kxOpenGLPassCreateGBuffer() { frameBuffer->DecrementReferences(); }

void kxOpenGLPassCreateGBuffer::setFormat(const GBufferFormat& newFormat) {
    format = newFormat;
    layoutChanged = true;
}

void kxOpenGLPassCreateGBuffer::begin(bool) {
    // Lowered before the context test, so a raised flag does not outlast the next begin(), even
    // one without a context.
    layoutUpdated = false;
    kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr) return;
    const int width = context->viewportSize[0], height = context->viewportSize[1];
    if (!layoutChanged) {
        frameBuffer->setDescriptorTextureSize(width, height);
        return;
    }
    // Consumed before the rebuild is tried, so an unusable format is tested once, not in every
    // frame.
    layoutChanged = false;
    layoutUpdated = true;
    if (!rebuildLayout(width, height)) {
        // The previous layout stays, at the current size.
        frameBuffer->setDescriptorTextureSize(width, height);
    }
}

bool describeGBuffer(const GBufferFormat& format, FBODescriptor& descriptor) {
    unsigned depthExternal = 0, depthType = 0, colourInternal = 0, colourExternal = 0;
    // Both lookups come before the first write to the descriptor, which is what leaves it
    // untouched on failure.
    if (!depthFormats(format.depthFormat, depthExternal, depthType) ||
        !colourFormats(format.componentCount, format.precision, colourInternal, colourExternal)) {
        return false;
    }
    FBOColorDescriptor depth = attachment(format.depthMode, format.depthFormat, depthExternal, depthType);
    depth.lockName = format.depthName;
    descriptor.setDepthDescriptor(depth);
    for (const GBufferFormat::Channel& channel : format.channels) {
        // Channels differ only in mode and name; they share one colour format.
        FBOColorDescriptor colour = attachment(channel.mode, colourInternal, colourExternal, GL_FLOAT);
        colour.lockName = channel.name;
        descriptor.editColorDescriptors().push_back(colour);
    }
    return true;
}

bool kxOpenGLPassCreateGBuffer::rebuildLayout(int width, int height) {
    FBODescriptor descriptor(width, height, format.target);
    if (!describeGBuffer(format, descriptor)) return false;
    // Reached only with a usable format, so a rejected one does not cause a clear of the layout
    // that stays.
    clearOnce = true;
    frameBuffer->setDescriptor(descriptor);
    return true;
}

void kxOpenGLPassCreateGBuffer::run() {
    if (clearAlways || clearOnce) {
        clearOnce = false;
        // The clear reaches the depth only with depth writes on; the caller's setting comes back.
        GLboolean depthWrites = GL_TRUE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
        glDepthMask(GL_TRUE);
        frameBuffer->beginCapture(true, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        frameBuffer->endCapture();
        glDepthMask(depthWrites);
        return;
    }
    // Acquire (and register under their names) the G-buffer textures without drawing.
    frameBuffer->lockTextures();
    frameBuffer->releaseTextures();
}

void kxOpenGLPassCreateGBuffer::inOutVariableResolution(kxPipelineCompileContext* context) {
    // The description is updated in place: its address holds for the pass's life.
    kxPipeline::DeclareOutputVariable("GBufferDescriptor", "kxFBODescriptor const*",
                                      const_cast<FBODescriptor*>(&frameBuffer->getDescriptor()), context);
    // Both outputs point into this pass or its frame buffer, so readers see later changes without
    // resolving again, but must not use the pointers after the pass is gone.
    kxPipeline::DeclareOutputVariable("GBufferDescriptorUpdate", "bool*", &layoutUpdated, context);
}

void kxOpenGLPassCreateGBuffer::end(bool flag, bool wait, bool check) {
    kxOpenGLPass::end(flag, wait, check);
}

}  // namespace kx
