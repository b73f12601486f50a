/*
 * Carries a capture from borrowed textures through to an optional read-back. beginCapture lets
 * lockTextures fill requestedTextures and compare them with boundTextures; only a difference leads
 * to computeFBO, and bindFBO then redirects drawing. The three texture caches rotate: requested
 * becomes bound, and the former bound set tells computeFBO which colour points to detach. Settle
 * the descriptor before lockTextures, because bindFBO takes its viewport from the descriptor, not
 * from the textures.
 */
#include "rendering/kxFrameBufferObject.h"

#include <GL/glew.h>

#include "kxSystem/kxLogObject.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxPixelBufferObject.h"

namespace kx {

namespace {

// Two invalid references count as equal, one valid and one invalid as different, so the ids are
// compared only when both sides are valid.
bool sameTexture(const TextureReference& a, const TextureReference& b) {
    if (!a.isValid() || !b.isValid()) {
        return a.isValid() == b.isValid();
    }
    return a.getTextureId() == b.getTextureId();
}

int componentCount(unsigned format) {
    switch (format) {
        case GL_RED:
        case GL_GREEN:
        case GL_BLUE:
        case GL_ALPHA:
        case GL_LUMINANCE:
        case GL_DEPTH_COMPONENT:
        case GL_STENCIL_INDEX:
        case GL_RED_INTEGER:
        case GL_GREEN_INTEGER:
        case GL_BLUE_INTEGER:
            return 1;
        case GL_RG:
        case GL_RG_INTEGER:
        case GL_LUMINANCE_ALPHA:
        case GL_DEPTH_STENCIL:
            return 2;
        case GL_RGB:
        case GL_BGR:
        case GL_RGB_INTEGER:
        case GL_BGR_INTEGER:
            return 3;
        case GL_RGBA:
        case GL_BGRA:
        case GL_RGBA_INTEGER:
        case GL_BGRA_INTEGER:
            return 4;
        default:
            return 0;
    }
}

}  // namespace

// Packed types come first because their size already covers all components: GL_DEPTH_STENCIL with
// GL_UNSIGNED_INT_24_8 is 4 bytes, not 4 times 2. Other types multiply, so GL_RGBA with
// GL_HALF_FLOAT gives 2 * 4 = 8. An unknown format or type gives 0, on which computeFBO makes no
// read-back buffer.
int FrameBufferObject::GetBytesPerPixel(unsigned format, unsigned type) {
    switch (type) {  // packed types hold a whole pixel
        case GL_UNSIGNED_INT_24_8:
        case GL_UNSIGNED_INT_10F_11F_11F_REV:
        case GL_UNSIGNED_INT_2_10_10_10_REV:
        case GL_UNSIGNED_INT_8_8_8_8:
        case GL_UNSIGNED_INT_8_8_8_8_REV:
            return 4;
        case GL_UNSIGNED_SHORT_5_6_5:
        case GL_UNSIGNED_SHORT_5_5_5_1:
        case GL_UNSIGNED_SHORT_4_4_4_4:
            return 2;
        case GL_FLOAT_32_UNSIGNED_INT_24_8_REV:
            return 8;
        default:
            break;
    }
    int size = 0;
    switch (type) {
        case GL_UNSIGNED_BYTE:
        case GL_BYTE:
            size = 1;
            break;
        case GL_UNSIGNED_SHORT:
        case GL_SHORT:
        case GL_HALF_FLOAT:
            size = 2;
            break;
        case GL_UNSIGNED_INT:
        case GL_INT:
        case GL_FLOAT:
            size = 4;
            break;
        default:
            return 0;
    }
    return size * componentCount(format);
}

bool FrameBufferObject::FBOTextureCache::operator==(const FBOTextureCache& other) const {
    if (colorTextures.size() != other.colorTextures.size()) {
        return false;
    }
    for (size_t i = 0; i < colorTextures.size(); ++i) {
        if (!sameTexture(colorTextures[i], other.colorTextures[i])) {
            return false;
        }
    }
    return sameTexture(depthTexture, other.depthTexture);
}

void FrameBufferObject::FBOTextureCache::clear() {
    colorTextures.clear();
    depthTexture = TextureReference();
}

FrameBufferObject::FrameBufferObject(bool withReadBack)
    : glName(0),
      descriptor(0, 0, TT_Texture2D),
      readBack(withReadBack),
      clearColor(0.0f, 0.0f, 0.0f, 0.0f),
      savedViewport{0, 0, 0, 0},
      references(0) {}

// Defined here, where kxPixelBufferObject is a complete type, as the unique_ptr member needs. A
// zero glName means no framebuffer was ever generated.
FrameBufferObject::~FrameBufferObject() {
    if (glName != 0) {
        glBindFramebufferEXT(GL_FRAMEBUFFER, glName);
        glDeleteFramebuffersEXT(1, &glName);
        glBindFramebufferEXT(GL_FRAMEBUFFER, 0);
    }
}

// The count starts at 0, so an owner must increment before it decrements; going from 0 to -1
// deletes nothing. The object may be gone on return, so the caller must not touch it afterwards.
void FrameBufferObject::DecrementReferences() const {
    if (--references == 0) {
        delete this;
    }
}

void FrameBufferObject::setDescriptor(const FBODescriptor& newDescriptor) {
    if (descriptor != newDescriptor) {
        descriptor = newDescriptor;
    }
}

// Changes only the description: the next lockTextures requests the new size, but bindFBO uses it
// for the viewport at once.
void FrameBufferObject::setDescriptorTextureSize(int width, int height) {
    descriptor.width = width;
    descriptor.height = height;
}

void FrameBufferObject::lockTextures() {
    TextureManager* manager = kxGLRenderer::GetTextureManager();
    const std::vector<FBOColorDescriptor>& colors = descriptor.getColorDescriptors();
    // A missing precondition leaves the bound set as it was, with nothing reported to the caller.
    // A depth description is required even for a pass that only needs colour.
    if (manager == nullptr || descriptor.width == 0 || descriptor.height == 0 ||
        descriptor.getDepthDescriptor() == nullptr || colors.empty()) {
        return;
    }
    // Starting from the bound set gives each slot its previous texture as a hint. Going from 1 to
    // 3 colours, slot 0 keeps its hint and slots 1 and 2 start as empty references.
    requestedTextures = boundTextures;
    requestedTextures.colorTextures.resize(colors.size());
    TextureDescriptor texture;
    texture.width = descriptor.width;
    texture.height = descriptor.height;
    texture.target = descriptor.target;
    // One TextureDescriptor serves all attachments: size and target are set once above, the rest
    // is filled in before each request. A named texture is requested without the hint. Locks are
    // taken even if the set then proves unchanged.
    auto obtain = [&](const FBOColorDescriptor& attachment, TextureReference& entry) {
        attachment.copyToTextureDescriptor(texture);
        if (!attachment.textureName.empty()) {
            entry = manager->requestNamedTexture(attachment.textureName, texture);
        } else {
            entry = manager->requestTextureHint(entry, texture);
        }
        if (!attachment.lockName.empty()) {
            manager->lockTextureWithName(entry, attachment.lockName);
        }
    };
    for (size_t i = 0; i < colors.size(); ++i) {
        obtain(colors[i], requestedTextures.colorTextures[i]);
    }
    obtain(*descriptor.getDepthDescriptor(), requestedTextures.depthTexture);
    if (requestedTextures == boundTextures) {
        return;
    }
    std::swap(texturesToDetach, boundTextures);   // detach list = former bound
    std::swap(boundTextures, requestedTextures);  // bound = requested
    // requested now holds the former detach list
    computeFBO();
}

bool FrameBufferObject::computeFBO() {
    if (kxGLRenderer::GetGLRenderer() == nullptr) {
        return false;
    }
    ++rebuildCount;
    if (glName == 0) {
        glGenFramebuffersEXT(1, &glName);
    }
    glBindFramebufferEXT(GL_FRAMEBUFFER, glName);
    const GLenum target = descriptor.target;
    // Attachments persist in a GL framebuffer, so the depth and stencil points are emptied first.
    // Otherwise a change from depth-stencil to plain depth would leave the old stencil attached.
    for (GLenum point :
         {GLenum(GL_DEPTH_ATTACHMENT), GLenum(GL_STENCIL_ATTACHMENT), GLenum(GL_DEPTH_STENCIL_ATTACHMENT)}) {
        glFramebufferTexture2DEXT(GL_FRAMEBUFFER, point, target, 0, 0);
    }
    // Runs over the former set, which may be longer than the new one: from 3 colours to 1, points
    // 1 and 2 are cleared here and the next loop fills only point 0.
    for (size_t i = 0; i < texturesToDetach.colorTextures.size(); ++i) {
        glFramebufferTexture2DEXT(GL_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + i), target, 0, 0);
    }
    texturesToDetach.clear();
    const std::vector<TextureReference>& colors = boundTextures.colorTextures;
    for (size_t i = 0; i < colors.size(); ++i) {
        glFramebufferTexture2DEXT(GL_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + i), target,
                                  colors[i].isValid() ? colors[i].getTextureId() : 0, 0);
    }
    // The buffer depends on the size and format of colour texture 0, so a rebuild drops the old
    // one. It stays null if that texture is invalid, its pixel size is unknown or allocation
    // fails; beginReadContent then returns null.
    if (!colors.empty() && readBack) {
        pbo.reset();
        if (colors[0].isValid()) {
            const TextureDescriptor& first = colors[0].getDescriptor();
            const int bytesPerPixel = GetBytesPerPixel(first.externalFormat, first.type);
            if (bytesPerPixel > 0) {
                pbo.reset(new kxPixelBufferObject(bytesPerPixel, descriptor.width, descriptor.height,
                                                  GL_STREAM_READ));
                if (!pbo->isAllocated()) {
                    pbo.reset();
                }
            } else {
                KX_LOG_CRITICAL("gl")
                    << "Fail to make a read-back buffer: no pixel size for format "
                    << unsigned(first.externalFormat) << " and type " << unsigned(first.type);
            }
        }
    }
    const TextureReference& depth = boundTextures.depthTexture;
    const GLuint depthName = depth.isValid() ? depth.getTextureId() : 0;
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, target, depthName, 0);
    // A combined texture has to be attached at the stencil point too, or the framebuffer would
    // have depth only.
    if (depth.isValid() && depth.getDescriptor().externalFormat == GL_DEPTH_STENCIL) {
        glFramebufferTexture2DEXT(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, target, depthName, 0);
    }
    // One draw buffer per colour slot, so fragment output i lands in attachment i. The list is
    // kept because bindFBO submits it again.
    drawBuffers.clear();
    for (size_t i = 0; i < colors.size(); ++i) {
        drawBuffers.push_back(unsigned(GL_COLOR_ATTACHMENT0 + i));
    }
    glDrawBuffers(GLsizei(drawBuffers.size()), drawBuffers.data());
    // Check inspects the framebuffer bound at the moment, so it has to run before the switch to 0.
    const bool complete = Check();
    glBindFramebufferEXT(GL_FRAMEBUFFER, 0);
    return complete;
}

bool FrameBufferObject::Check() {
    const GLenum status = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE) {
        return true;
    }
    const char* text = "GL_FRAMEBUFFER error\n";
    switch (status) {
        case 0x8CD6:
            text = "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT\n";
            break;
        case 0x8CD7:
            text = "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT_EXT\n";
            break;
        case 0x8CD9:
            text = "GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT\n";
            break;
        case 0x8CDA:
            text = "GL_FRAMEBUFFER_INCOMPLETE_FORMATS_EXT\n";
            break;
        case 0x8CDB:
            text = "GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER_EXT\n";
            break;
        case 0x8CDC:
            text = "GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER_EXT\n";
            break;
        case 0x8CDD:
            text = "GL_FRAMEBUFFER_UNSUPPORTED_EXT\n";
            break;
        default:
            break;
    }
    KX_LOG_DEBUG(nullptr) << text;
    return false;
}

// The order matters: glClear writes to the current draw buffers, so these are selected first, and
// the old viewport is saved before it is replaced. There is one savedViewport slot, so a second
// bindFBO before unbindFBO overwrites the caller's viewport.
void FrameBufferObject::bindFBO(bool clear, unsigned mask) {
    glBindFramebufferEXT(GL_FRAMEBUFFER, glName);
    glDrawBuffers(GLsizei(drawBuffers.size()), drawBuffers.data());
    kxGLRenderer* renderer = kxGLRenderer::GetGLRenderer();
    if (renderer != nullptr) {
        renderer->getGlViewport(savedViewport);
        renderer->setGlViewport(0, 0, descriptor.width, descriptor.height);
    }
    if (clear) {
        glClearColor(clearColor[0], clearColor[1], clearColor[2], clearColor[3]);
        glClear(mask);
    }
}

// Must follow bindFBO, since savedViewport starts as four zeros. It returns to framebuffer 0, not
// to the one bound earlier, so an outer capture would have to be bound again.
void FrameBufferObject::unbindFBO() {
    glBindFramebufferEXT(GL_FRAMEBUFFER, 0);
    kxGLRenderer* renderer = kxGLRenderer::GetGLRenderer();
    if (renderer != nullptr) {
        renderer->setGlViewport(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
    }
}

void FrameBufferObject::beginCapture(bool clear, unsigned mask) {
    lockTextures();
    bindFBO(clear, mask);
}

// Unbinds first, so the textures are no longer the render target when the pool gets them back.
void FrameBufferObject::endCapture() {
    unbindFBO();
    releaseTextures();
}

void FrameBufferObject::releaseTextures() {
    TextureManager* manager = kxGLRenderer::GetTextureManager();
    if (manager == nullptr) {
        return;
    }
    const std::vector<FBOColorDescriptor>& colors = descriptor.getColorDescriptors();
    // Both limits are needed because the descriptor can be edited after lockTextures and may list
    // more or fewer colours than are bound. The bound set is not cleared here, so the next
    // lockTextures can use its entries as hints.
    for (size_t i = 0; i < colors.size() && i < boundTextures.colorTextures.size(); ++i) {
        if (colors[i].lockName.empty()) {
            manager->releaseTexture(boundTextures.colorTextures[i]);
        }
    }
    const FBOColorDescriptor* depth = descriptor.getDepthDescriptor();
    if (depth != nullptr && depth->lockName.empty()) {
        manager->releaseTexture(boundTextures.depthTexture);
    }
}

TextureReference FrameBufferObject::getBoundTexture(unsigned long index) const {
    return index < boundTextures.colorTextures.size() ? boundTextures.colorTextures[index]
                                                      : TextureReference();
}

// The copy into the pixel buffer comes before the mapping, because GL does not write pixels into a
// mapped buffer. A successful call must be paired with endReadContent, after which the pointer is
// no longer valid.
void* FrameBufferObject::beginReadContent() {
    if (!pbo || boundTextures.colorTextures.empty() || !boundTextures.colorTextures[0].isValid()) {
        return nullptr;
    }
    const TextureReference& first = boundTextures.colorTextures[0];
    pbo->enable(GL_PIXEL_PACK_BUFFER);
    pbo->writeTextureFromGLToPBO(descriptor.target, first.getDescriptor().externalFormat,
                                 first.getDescriptor().type, first.getTextureId());
    return pbo->lock(GL_READ_ONLY);
}

void FrameBufferObject::endReadContent() {
    if (pbo) {
        pbo->unlock();
        pbo->disable();
    }
}

}  // namespace kx
