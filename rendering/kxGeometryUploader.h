#pragma once
// Upload of a geometry's vertex buffer, then its index buffer, into new GL buffers a bounded number
// of bytes per call, so that a large geometry can be spread over several frames.
//
// A completed buffer receives its GL name as its GPU binding with the GL renderer's release function
// (the buffer then owns the GL object); an unfinished GL buffer belongs to the uploader and is deleted
// by reset/detach. GL calls: the context thread only; the GL buffer is left bound after each call.

#include <cstdint>

#include "kxSceneGraph/kxGeometry.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxVertexBuffer.h"

namespace kx {

class GLResourceUploader {
public:
    enum Kind : int { KIND_NONE = 0, KIND_VERTEX = 1, KIND_INDEX = 2 };
    enum State : int { IDLE = 0, READY = 1, PARTIAL = 2, DONE = 3 };

    GLResourceUploader() = default;
    GLResourceUploader(const GLResourceUploader&) = delete;
    GLResourceUploader& operator=(const GLResourceUploader&) = delete;
    ~GLResourceUploader() { reset(); }

    // Back to idle; deletes an unfinished GL buffer and releases the buffers held.
    void reset();
    // Idle, then ready to upload the given buffer.
    void reset(const kxPointer<kxVertexBuffer>& buffer);
    void reset(const kxPointer<kxIndexBuffer>& buffer);
    int getState() const { return state; }

    // Sends at most budget bytes; the bytes sent. failure (may be null) is set when no GL buffer name
    // could be obtained (nothing is sent; a later call tries again). A null buffer completes empty.
    uint64_t uploadFragment(uint64_t budget, bool* failure);

private:
    kxPointer<kxIndexBuffer> indexBuffer;    // buffer being uploaded when kind is KIND_INDEX
    kxPointer<kxVertexBuffer> vertexBuffer;  // buffer being uploaded when kind is KIND_VERTEX
    int kind = KIND_NONE;
    uint64_t offset = 0;      // bytes uploaded so far
    uint32_t bufferName = 0;  // GL buffer under construction, 0 when none
    int state = IDLE;
};

class GeometryUploader {
public:
    enum State : int { NOT_STARTED = 0, VERTICES = 1, INDICES = 2, DONE = 3 };

    GeometryUploader() = default;
    GeometryUploader(const GeometryUploader&) = delete;
    GeometryUploader& operator=(const GeometryUploader&) = delete;

    // Detaches, then holds geometry (one reference).
    void attachToGeometry(const kxPointer<kxGeometry>& geometry);
    // Releases the geometry; an unfinished GL buffer is deleted.
    void detach();
    // Sends at most budget bytes of the vertex buffer, then of the index buffer; the bytes sent.
    // 0 without a geometry, once done, or for a budget of 0.
    uint64_t uploadFragment(uint64_t budget);
    kxGeometry* getGeometry() const { return geometry.get(); }
    // The geometry once both buffers are on the GPU, else null.
    kxGeometry* getDrawableGeometry() const { return state == DONE ? geometry.get() : nullptr; }
    int getState() const { return state; }

private:
    kxPointer<kxGeometry> geometry;  // attached geometry, or null
    GLResourceUploader uploader;     // uploads the current buffer
    int state = NOT_STARTED;
};

}  // namespace kx
