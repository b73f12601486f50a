// Vertex and index buffers, synchronous GPU data, element draws and the state caches of the GL
// renderer.
#include <GL/glew.h>

#include <limits>
#include <memory>

#include "kxSceneGraph/kxBaseGeometry.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "kxSystem/kxLogObject.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace kx {

// The low sixteen bits are set, as many as the cut planes that can be sent.
uint32_t kxGLRenderer::sValidCutPlanesMask = 0xFFFF;

// Indexed by the geometry's object type, so the order is fixed: type 4 draws GL_TRIANGLES. There
// is no entry past 6, and drawGeometry checks the range before reading.
const unsigned kxGLRenderer::ms_aeObjectType[7] = {
    GL_POINTS, GL_LINES, GL_LINE_STRIP, GL_LINE_LOOP, GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_TRIANGLE_FAN};

namespace {

// One attribute array of a layout: its slot in the shader's location table, its channels and
// offset, its GL type and whether it is a user channel (converted by the shader's kind).
struct AttributeArray {
    // 0 position, 1 weights, 2 normal, 3 and 4 colours, 5 fog, 6 point size, 7 blend indices, 8 to
    // 18 texture coordinates, 19 tangent, 20 bitangent, from 21 the user channels.
    int slot;
    int channels;
    // In bytes from the start of a vertex.
    int offset;
    GLenum type;
    bool user;
};

// Calls visit once for each array of the layout that has channels. Enabling and disabling both
// walk the layout through this function, so they reach the same slots; a slot number changed here
// must also change in the shader's location table.
template <class Visit>
void forEachAttribute(const kxAttributes& layout, Visit visit) {
    auto plain = [&](int slot, int channels, int offset) {
        if (channels > 0) {
            visit(AttributeArray{slot, channels, offset, GL_FLOAT, false});
        }
    };
    plain(0, layout.GetPositionChannels(), layout.GetPositionOffset());
    plain(1, layout.GetWeightChannels(), layout.GetWeightOffset());
    plain(2, layout.GetNormalChannels(), layout.GetNormalOffset());
    for (int set = 0; set < 2; ++set) {
        plain(3 + set, layout.GetColorChannels(set), layout.GetColorOffset(set));
    }
    plain(5, layout.GetFogChannels(), layout.GetFogOffset());
    plain(6, layout.GetPointSizeChannels(), layout.GetPointSizeOffset());
    plain(7, layout.GetBlendIndexChannels(), layout.GetBlendIndexOffset());
    // Unit 10 takes slot 18, the last one before the tangent, so further units are left out.
    for (int unit = 0; unit < layout.GetMaxTCoords() && unit <= 10; ++unit) {
        plain(8 + unit, layout.GetTCoordChannels(unit), layout.GetTCoordOffset(unit));
    }
    plain(19, layout.GetTangentChannels(), layout.GetTangentOffset());
    plain(20, layout.GetBitangentChannels(), layout.GetBitangentOffset());
    // Same order as UserChannelKind, whose value is the index.
    static const GLenum userTypes[kxAttributes::UC_KIND_COUNT] = {
        GL_BYTE, GL_UNSIGNED_BYTE, GL_SHORT, GL_UNSIGNED_SHORT, GL_INT, GL_UNSIGNED_INT};
    for (int kind = 0; kind < kxAttributes::UC_KIND_COUNT; ++kind) {
        const kxAttributes::UserChannelKind userKind = kxAttributes::UserChannelKind(kind);
        for (int unit = 0; unit < layout.GetMaxUserUnits(userKind) && unit < 4; ++unit) {
            const int channels = layout.GetUserChannels(userKind, unit);
            if (channels > 0) {
                // Each kind owns four consecutive slots: kind 2 (GL_SHORT), unit 3 gives 21 + 8 +
                // 3 = 32, and kind 3 starts at 33. This is why units stop at 4.
                visit(AttributeArray{21 + 4 * kind + unit, channels, layout.GetUserOffset(userKind, unit),
                                     userTypes[kind], true});
            }
        }
    }
}

// Creates the buffer on the first call and fills it in one or several pieces. With a total of 100,
// a call for (0, 60) allocates 100 bytes and writes the first 60; a call for (60, 40) with the
// same name writes the rest. The storage is not resized later, so totalSize must stay the same
// between the calls. Leaves the target bound to 0.
bool onLoadBuffer(GLenum target, unsigned& name, const void* data, unsigned totalSize, unsigned offset,
                  unsigned size) {
    // Added in 64 bits: offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 in 32 bits and pass
    // the test.
    if (uint64_t(offset) + uint64_t(size) > uint64_t(totalSize)) {
        KX_LOG_CRITICAL("gl") << "Fail to upload buffer range: bytes " << offset << " + " << size
                              << " pass the buffer size " << totalSize;
        return false;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    if (name == 0) {
        glGenBuffers(1, &name);
        glBindBuffer(target, name);
        // The whole content at hand: one call allocates and fills.
        if (offset == 0 && size == totalSize) {
            glBufferData(target, GLsizeiptr(totalSize), bytes, GL_STATIC_DRAW);
            glBindBuffer(target, 0);
            return true;
        }
        // Only reserves the full size; the piece is written below, as are those of later calls.
        glBufferData(target, GLsizeiptr(totalSize), nullptr, GL_STATIC_DRAW);
    } else {
        glBindBuffer(target, name);
    }
    // Without data the buffer keeps its reserved storage and nothing is copied.
    if (size > 0 && bytes != nullptr) {
        glBufferSubData(target, GLintptr(offset), GLsizeiptr(size), bytes + offset);
    }
    glBindBuffer(target, 0);
    return true;
}

}  // namespace

// 4294967295 bytes still pass; 4294967296 is refused and sets narrowed to 0, so a truncated size
// never reaches the caller.
bool kxGLRenderer::CheckedUploadSize(uint64_t size, unsigned& narrowed) {
    if (size > std::numeric_limits<unsigned>::max()) {
        KX_LOG_CRITICAL("gl") << "Fail to upload buffer of " << size
                              << " bytes: buffers above 4 GiB are refused";
        narrowed = 0;
        return false;
    }
    narrowed = unsigned(size);
    return true;
}

void kxGLRenderer::onLoadVBuffer(unsigned& name, const void* data, unsigned totalSize, unsigned offset,
                                 unsigned size) {
    // No data makes no buffer: name keeps its value.
    if (data == nullptr) {
        return;
    }
    onLoadBuffer(GL_ARRAY_BUFFER, name, data, totalSize, offset, size);
}

// Unlike the vertex version it lets null data through, which reserves the storage without filling
// it.
void kxGLRenderer::onLoadIBuffer(unsigned& name, const void* data, unsigned totalSize, unsigned offset,
                                 unsigned size) {
    onLoadBuffer(GL_ELEMENT_ARRAY_BUFFER, name, data, totalSize, offset, size);
}

void kxGLRenderer::bindVertexBuffer(kxResourceIdentifier* identifier) {
    glBindBuffer(GL_ARRAY_BUFFER, identifier != nullptr ? identifier->glName : 0);
}

// The vertex buffer must already be bound to GL_ARRAY_BUFFER, because each attribute pointer
// records the buffer bound at that moment and the offset is relative to it.
void kxGLRenderer::enableVBufferStatesOnly(const kxAttributes& attributes, kxShader* shader, int divisor) {
    if (shader == nullptr) {
        return;
    }
    const GLsizei stride = attributes.GetVertexSize();
    forEachAttribute(attributes, [&](const AttributeArray& array) {
        const int location = shader->attribLocations[array.slot];
        // The shader does not use this attribute.
        if (location == -1) {
            return;
        }
        const GLuint index = GLuint(location);
        const void* pointer = reinterpret_cast<const void*>(intptr_t(array.offset));
        glEnableVertexAttribArray(index);
        // Kind 1 normalises integers, kind 2 converts them to floats of the same value, and other
        // kinds keep them as integers. An unsigned byte 255 reaches the shader as 1.0, 255.0 or
        // 255. Arrays that are not user channels hold floats already and take kind 2.
        const int kind = array.user ? shader->attribConversionKinds[array.slot] : 2;
        if (kind == 1 || kind == 2) {
            glVertexAttribPointer(index, array.channels, array.type, kind == 1 ? GL_TRUE : GL_FALSE, stride,
                                  pointer);
        } else {
            glVertexAttribIPointer(index, array.channels, array.type, stride, pointer);
        }
        // A divisor n advances the array once every n instances instead of once per vertex.
        if (divisor > 0) {
            glVertexAttribDivisor(index, GLuint(divisor));
        }
    });
}

// Takes the locations from the shader given, so it has to be the one used for enabling; another
// shader's table could leave arrays enabled.
void kxGLRenderer::disableVBufferStatesOnly(const kxAttributes& attributes, kxShader* shader) {
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (shader == nullptr) {
        return;
    }
    forEachAttribute(attributes, [&](const AttributeArray& array) {
        const int location = shader->attribLocations[array.slot];
        if (location != -1) {
            glDisableVertexAttribArray(GLuint(location));
        }
    });
}

// Binds what loadGPUData created and uploads nothing itself, so the load comes first. The arrays
// follow the current shader, which must therefore be active before this call and stay so until
// disableVBuffer.
void kxGLRenderer::enableVBuffer(kxVertexBuffer* buffer) {
    if (buffer == nullptr) {
        return;
    }
    bindVertexBuffer(buffer->getBindable()->getCurrentIdentifier());
    enableVBufferStatesOnly(buffer->GetAttributes(),
                            shaderManager != nullptr ? shaderManager->getCurrent() : nullptr, 0);
}

void kxGLRenderer::disableVBuffer(kxVertexBuffer* buffer) {
    if (buffer == nullptr) {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return;
    }
    // Unbinds the array buffer itself.
    disableVBufferStatesOnly(buffer->GetAttributes(),
                             shaderManager != nullptr ? shaderManager->getCurrent() : nullptr);
}

// A null buffer, or one without an identifier, unbinds the index buffer.
void kxGLRenderer::enableIBuffer(kxIndexBuffer* buffer) {
    const kxResourceIdentifier* identifier =
        buffer != nullptr ? buffer->getBindable()->getCurrentIdentifier() : nullptr;
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, identifier != nullptr ? identifier->glName : 0);
}

void kxGLRenderer::disableIBuffer() { glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0); }

bool kxGLRenderer::releaseVBuffer(kxBindable* bindable) {
    if (bindable == nullptr || bindable->getCurrentIdentifier() == nullptr) {
        return false;
    }
    // Runs until the bindable has no current identifier left. The identifier is forgotten before
    // it is deleted, so the bindable does not keep a pointer to freed memory.
    while (kxResourceIdentifier* identifier = bindable->getCurrentIdentifier()) {
        glDeleteBuffers(1, &identifier->glName);
        bindable->forgetIdentifier(identifier);
        delete identifier;
    }
    return true;
}

// A bindable without an identifier counts as released here, whereas releaseVBuffer returns false
// for it.
bool kxGLRenderer::releaseIBuffer(kxBindable* bindable) {
    if (bindable == nullptr) {
        return false;
    }
    if (kxResourceIdentifier* identifier = bindable->getCurrentIdentifier()) {
        glDeleteBuffers(1, &identifier->glName);
        bindable->forgetIdentifier(identifier);
        delete identifier;
    }
    return true;
}

// The static versions forward to whichever hardware renderer is registered, so they can serve as
// plain function pointers; without a renderer they return false and delete nothing.
bool kxGLRenderer::ReleaseVBuffer(kxBindable* bindable) {
    kxHardwareRendererInterface* renderer = kxRendererInterface::GetHardwareRenderer();
    return renderer != nullptr && renderer->releaseVBuffer(bindable);
}

bool kxGLRenderer::ReleaseIBuffer(kxBindable* bindable) {
    kxHardwareRendererInterface* renderer = kxRendererInterface::GetHardwareRenderer();
    return renderer != nullptr && renderer->releaseIBuffer(bindable);
}

bool kxGLRenderer::ReleaseTexture(kxBindable* bindable) {
    kxHardwareRendererInterface* renderer = kxRendererInterface::GetHardwareRenderer();
    return renderer != nullptr && renderer->releaseTexture(bindable);
}

bool kxGLRenderer::ReleaseLight(kxBindable* bindable) {
    kxHardwareRendererInterface* renderer = kxRendererInterface::GetHardwareRenderer();
    return renderer != nullptr && renderer->releaseLight(bindable);
}

bool kxGLRenderer::loadGPUData(kxDynamicLoadingResource* resource, bool keepCPUData) {
    if (resource == nullptr) {
        return false;
    }
    // Nothing to do for a resource in state 1 or one that already has GPU data; this makes
    // repeated calls, such as one per draw, cheap.
    if (resource->getResourceState() == 1 || resource->hasGPUData()) {
        return true;
    }
    std::unique_ptr<kxRequestInterfaceForDynamicResource> request(
        kxDynamicLoadingResource::CreateGPULoadRequest(resource, nullptr));
    if (!request) {
        return false;
    }
    request->execute(nullptr);
    // A chunked upload takes one call per chunk; buffers stay within 32 bits.
    const uint64_t chunk = kxDynamicLoadingResourceHandler::msMaxUploadSize > 0
                               ? kxDynamicLoadingResourceHandler::msMaxUploadSize
                               : 1;
    for (uint64_t calls = 0; !request->processResource(resource, keepCPUData, false); ++calls) {
        // Gives up on a request that never finishes. With chunks of 1 MiB the limit is 4095 + 1 =
        // 4096, enough for 4 GiB. The chunk size is at least 1, which keeps the division defined.
        if (calls > 0xFFFFFFFFull / chunk + 1) {
            return false;
        }
    }
    return request->getReturnCode() == kxDynamicLoadingResourceHandler::RC_Success;
}

bool kxGLRenderer::deleteGPUData(kxDynamicLoadingResource* resource) {
    if (resource == nullptr) {
        return false;
    }
    if (resource->getResourceState() == 1) {
        return true;
    }
    std::unique_ptr<kxRequestInterfaceForDynamicResource> request(
        kxDynamicLoadingResource::CreateGPUDeleteRequest(resource, nullptr));
    if (!request) {
        return false;
    }
    // A delete takes a single call, and the return code decides the result.
    request->processResource(resource, false, false);
    return request->getReturnCode() == kxDynamicLoadingResourceHandler::RC_Success;
}

// Binds nothing: the geometry's vertex and index buffers have to be enabled by the caller. An
// object type outside the table draws nothing.
void kxGLRenderer::drawGeometry(kxBaseGeometry* geometry, unsigned instanceCount) {
    if (geometry == nullptr) {
        return;
    }
    const int type = geometry->getObjectType();
    if (type < 0 || type > 6) {
        return;
    }
    drawGeometry(ms_aeObjectType[type], geometry->getVBuffer(), geometry->getIBuffer(), instanceCount);
}

// Self-contained draw of one instance. Each load precedes its enable, because the load creates the
// identifier to bind and an upload ends with its target bound to 0.
void kxGLRenderer::drawGeometry(kxPointer<kxVertexBuffer>& vertexBuffer,
                                kxPointer<kxIndexBuffer>& indexBuffer, unsigned primitive) {
    loadGPUData(vertexBuffer.get(), true);
    enableVBuffer(vertexBuffer.get());
    loadGPUData(indexBuffer.get(), true);
    enableIBuffer(indexBuffer.get());
    drawGeometry(primitive, vertexBuffer.get(), indexBuffer.get(), 1);
    disableVBuffer(vertexBuffer.get());
    disableIBuffer();
}

void kxGLRenderer::drawGeometry(unsigned mode, kxVertexBuffer* vertexBuffer, kxIndexBuffer* indexBuffer,
                                unsigned instanceCount) {
    if (indexBuffer == nullptr) {
        return;
    }
    const int indexType =
        indexBuffer->GetIndexType() == kxIndexBuffer::IBT_32BIT ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
    const int count = indexBuffer->GetIndexQuantity();
    // Needs the switch set by setVertexColorDiffuse and a first colour set in the layout;
    // otherwise the material state is left alone.
    const bool vertexColors = vertexColorDiffuse && vertexBuffer != nullptr &&
                              vertexBuffer->GetAttributes().GetVertexSize() > 0 &&
                              vertexBuffer->GetAttributes().GetColorChannels(0) > 0;
    if (vertexColors) {
        enableVertexColor(true);
    }
    // The null pointer is an offset of 0 into the bound index buffer, not client memory.
    drawGlElements(mode, indexType, count, nullptr, instanceCount);
    if (vertexColors && vertexColorDiffuse) {
        enableVertexColor(false);
    }
    // Triangles are counted at level 3 only. 36 indices make 12 triangles; 24 indices as quads
    // make 6 quads or 12 triangles; a quad strip of 10 indices makes 4 quads or 8 triangles.
    kxStatisticsCollector* collector = getStatCollector();
    if (collector != nullptr && collector->level == 3) {
        if (mode == GL_TRIANGLES) {
            collector->triangleCount += count / 3;
        } else if (mode == GL_QUADS) {
            collector->triangleCount += count / 2;
        } else if (mode == GL_QUAD_STRIP) {
            collector->triangleCount += count - 2;
        }
    }
}

void kxGLRenderer::drawGlElements(unsigned mode, int indexType, int count, const void* indices,
                                  unsigned instanceCount) {
    // A count of 0 takes the instanced call too, which then draws nothing.
    if (instanceCount == 1) {
        glDrawElements(mode, count, GLenum(indexType), indices);
    } else {
        glDrawElementsInstanced(mode, count, GLenum(indexType), indices, GLsizei(instanceCount));
    }
}

// While enabled, the front diffuse material follows the vertex colour in fixed-function lighting.
void kxGLRenderer::enableVertexColor(bool enabled) {
    if (enabled) {
        glEnable(GL_COLOR_MATERIAL);
        glColorMaterial(GL_FRONT, GL_DIFFUSE);
    } else {
        glDisable(GL_COLOR_MATERIAL);
    }
}

void kxGLRenderer::setGlColorMask(unsigned char red, unsigned char green, unsigned char blue,
                                  unsigned char alpha) {
    // One byte per channel: (1, 1, 1, 0) packs to 0x00010101. The bytes are compared as given, so
    // 255 and 1 count as different masks although GL treats both as true.
    const uint32_t packed =
        uint32_t(red) | uint32_t(green) << 8 | uint32_t(blue) << 16 | uint32_t(alpha) << 24;
    if (packed != colorMask) {
        forceGlColorMask(red, green, blue, alpha);
    }
}

// Calls GL whatever the cache holds, for use when the two may differ, and brings the cache up to
// date.
void kxGLRenderer::forceGlColorMask(unsigned char red, unsigned char green, unsigned char blue,
                                    unsigned char alpha) {
    colorMask = uint32_t(red) | uint32_t(green) << 8 | uint32_t(blue) << 16 | uint32_t(alpha) << 24;
    glColorMask(red, green, blue, alpha);
}

// Skips the GL call when all four values match the cache, so a glViewport issued elsewhere must be
// followed by syncStateCachesFromGL or forceGlViewport.
void kxGLRenderer::setGlViewport(int x, int y, int width, int height) {
    if (x != viewport[0] || y != viewport[1] || width != viewport[2] || height != viewport[3]) {
        forceGlViewport(x, y, width, height);
    }
}

void kxGLRenderer::forceGlViewport(int x, int y, int width, int height) {
    viewport[0] = x;
    viewport[1] = y;
    viewport[2] = width;
    viewport[3] = height;
    glViewport(x, y, width, height);
}

// With stale caches the set functions would skip changes that GL still needs.
void kxGLRenderer::syncStateCachesFromGL() {
    glGetIntegerv(GL_VIEWPORT, viewport);
    GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    // Each channel becomes 0 or 1, so the result equals the packing of a mask given as zeros and
    // ones.
    colorMask = uint32_t(mask[0] != GL_FALSE) | uint32_t(mask[1] != GL_FALSE) << 8 |
                uint32_t(mask[2] != GL_FALSE) << 16 | uint32_t(mask[3] != GL_FALSE) << 24;
}

// Writes x, y, width and height from the cache without asking GL; values needs room for four ints.
void kxGLRenderer::getGlViewport(int* values) const {
    for (int i = 0; i < 4; ++i) {
        values[i] = viewport[i];
    }
}

}  // namespace kx
