/*
 * Uploads a geometry's vertex buffer and then its index buffer into GL, spending at most a given
 * number of bytes per call. GeometryUploader chooses the buffer and shares out the budget, while
 * GLResourceUploader sends the pieces and remembers the offset between calls. The GL context must
 * be current whenever data is sent or an unfinished upload is dropped.
 */
#include "rendering/kxGeometryUploader.h"

#include <GL/glew.h>

#include <algorithm>

#include "rendering/kxGLRenderer.h"

namespace kx {

// A nonzero bufferName belongs to an unfinished upload and is deleted. A finished one was already
// handed to its resource and the name set to 0, so it survives.
void GLResourceUploader::reset() {
    if (bufferName != 0) {
        glDeleteBuffers(1, &bufferName);
    }
    bufferName = 0;
    kind = KIND_NONE;
    offset = 0;
    state = IDLE;
    indexBuffer.reset();
    vertexBuffer.reset();
}

// The plain reset has to come first, as it would wipe the fields set below. A null buffer is
// accepted and goes straight to DONE at the next uploadFragment.
void GLResourceUploader::reset(const kxPointer<kxVertexBuffer>& buffer) {
    reset();
    vertexBuffer = buffer;
    kind = KIND_VERTEX;
    state = READY;
}

void GLResourceUploader::reset(const kxPointer<kxIndexBuffer>& buffer) {
    reset();
    indexBuffer = buffer;
    kind = KIND_INDEX;
    state = READY;
}

uint64_t GLResourceUploader::uploadFragment(uint64_t budget, bool* failure) {
    if (state == IDLE || state == DONE) {
        return 0;
    }
    const bool isIndex = kind == KIND_INDEX;
    kxDynamicLoadingResource* buffer =
        isIndex ? static_cast<kxDynamicLoadingResource*>(indexBuffer.get()) : vertexBuffer.get();
    if (buffer == nullptr) {
        state = DONE;
        return 0;
    }
    const GLenum target = isIndex ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER;
    const unsigned char* data =
        isIndex ? static_cast<const unsigned char*>(indexBuffer->GetRawData()) : vertexBuffer->GetData();
    const uint64_t total = isIndex ? indexBuffer->GetDataSize() : vertexBuffer->GetDataSize();
    // With 100 bytes and a budget of 40, successive calls send 40, 40 and 20. The buffer's size
    // must not change between them, or total - offset could wrap around.
    const uint64_t chunk = std::min(total - offset, budget);

    bool finished = false;
    if (bufferName == 0) {
        glGenBuffers(1, &bufferName);
        if (bufferName == 0) {
            // The state stays READY, so a later call tries again to create the buffer.
            if (failure != nullptr) {
                *failure = true;
            }
            return 0;
        }
        glBindBuffer(target, bufferName);
        if (budget >= total) {
            glBufferData(target, GLsizeiptr(total), data, GL_STATIC_DRAW);
            offset = total;
            finished = true;
        } else {
            // Reserves the full size without data, because glBufferSubData can fill storage but
            // not enlarge it.
            glBufferData(target, GLsizeiptr(total), nullptr, GL_STATIC_DRAW);
            state = PARTIAL;
        }
    } else {
        glBindBuffer(target, bufferName);
    }
    if (!finished) {
        glBufferSubData(target, GLintptr(offset), GLsizeiptr(chunk), data + offset);
        offset += chunk;
        finished = offset >= total;
    }
    if (finished) {
        state = DONE;
        buffer->setGPUBinding(isIndex ? &kxGLRenderer::ReleaseIBuffer : &kxGLRenderer::ReleaseVBuffer,
                              new kxResourceIdentifier(bufferName));
        // Ownership has passed to the binding; keeping the name would make the next reset delete a
        // live buffer.
        bufferName = 0;
    }
    return chunk;
}

void GeometryUploader::attachToGeometry(const kxPointer<kxGeometry>& attached) {
    detach();
    geometry = attached;
}

void GeometryUploader::detach() {
    geometry.reset();
    state = NOT_STARTED;
    uploader.reset();
}

// With a budget of 100, 60 vertex bytes and 80 index bytes, the first call sends 60 + 40 and the
// second the remaining 40, then sets DONE. If the last byte exactly uses up the budget, DONE is
// set by the next call, which returns 0.
uint64_t GeometryUploader::uploadFragment(uint64_t budget) {
    if (!geometry || state == DONE || budget == 0) {
        return 0;
    }
    uint64_t total = 0;
    bool failure = false;
    for (;;) {
        const int uploaderState = uploader.getState();
        if (uploaderState == GLResourceUploader::READY || uploaderState == GLResourceUploader::PARTIAL) {
            total += uploader.uploadFragment(budget - total, &failure);
        } else if (state == NOT_STARTED) {
            uploader.reset(geometry->VBuffer);
            state = VERTICES;
        } else if (state == VERTICES) {
            uploader.reset(geometry->IBuffer);
            state = INDICES;
        } else {
            uploader.reset();
            state = DONE;
            return total;
        }
        // On failure the states are left alone, so the next call resumes with the same buffer.
        if (total == budget || failure) {
            return total;
        }
    }
}

}  // namespace kx
