/*
 * Draws simple shapes from GL buffers that are built on first use and then kept. The curved shapes
 * and the unit quad have one slot each and stay unchanged once built, while the two positioned
 * quads hold a CPU copy of their vertices so that repeated draws can skip the upload. Drawing and
 * releaseGLBuffers need the GL context current. releaseGLBuffers has to run before the destructor,
 * which frees only the CPU records and not the GL buffers.
 */
#include "rendering/kxGLPrimitives.h"

#include <GL/glew.h>

#include <cmath>
#include <vector>

#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxStandardMesh.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "wm4/Wm4Math.h"

namespace kx {

namespace {

// Nothing here records the index width: the quads, including the unit quad, use 16-bit indices and
// the other meshes 32-bit, so each draw must pass the matching type.
struct MeshBuffers {
    GLuint names[2] = {0, 0};  // vertex buffer, index buffer
    int indexCount = 0;
};

struct QuadBuffers : MeshBuffers {
    float vertices[20] = {};  // CPU copy of the last upload: 12 floats (quad) or 20 (textured quad)
};

// Triangles 0-1-2 and 0-2-3 share a diagonal, so the four corners must be stored in order around
// the edge.
const uint16_t kQuadIndices[6] = {0, 1, 2, 0, 2, 3};

void upload(GLenum target, GLuint name, const void* data, size_t size) {
    glBindBuffer(target, name);
    glBufferData(target, GLsizeiptr(size), data, GL_STATIC_DRAW);
}

// With a buffer still bound, GL would read later client-memory pointers as offsets into it.
void unbind() {
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void bind(const MeshBuffers& mesh) {
    glBindBuffer(GL_ARRAY_BUFFER, mesh.names[0]);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.names[1]);
}

// Needs bind first: the null pointers mean offset 0 in the bound buffers. Stride 0 means tightly
// packed, here 3 floats per vertex.
void drawFixedFunction(GLsizei count, GLenum indexType) {
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, nullptr);
    glDrawElements(GL_TRIANGLES, count, indexType, nullptr);
    glDisableClientState(GL_VERTEX_ARRAY);
}

}  // namespace

struct kxGLPrimitives::Private {
    int subdivisions = 20;        // samples of every curved mesh
    MeshBuffers* meshes[6] = {};  // by Mesh, up to the unit quad; null until built
    QuadBuffers* quad = nullptr;  // positioned quad
    QuadBuffers* texturedQuad = nullptr;
    uint64_t vertexUploads = 0;  // vertex data uploads

    template <class T>
    T* make() {
        T* mesh = new T();
        glGenBuffers(2, mesh->names);
        return mesh;
    }
    // Vertex data goes through here to keep vertexUploads right; index data calls upload directly
    // and is not counted.
    void uploadVertices(GLuint name, const void* data, size_t size) {
        upload(GL_ARRAY_BUFFER, name, data, size);
        ++vertexUploads;
    }
    void uploadMesh(MeshBuffers* mesh, const std::vector<float>& vertices,
                    const std::vector<uint32_t>& indices) {
        uploadVertices(mesh->names[0], vertices.data(), vertices.size() * sizeof(float));
        upload(GL_ELEMENT_ARRAY_BUFFER, mesh->names[1], indices.data(), indices.size() * sizeof(uint32_t));
        mesh->indexCount = int(indices.size());
    }
    MeshBuffers* get(Mesh kind);
    // Not for MESH_UNIT_QUAD, whose indices are 16-bit; drawUnitQuad goes through drawPositions
    // instead.
    void drawMesh(Mesh kind) {
        MeshBuffers* mesh = get(kind);
        bind(*mesh);
        drawFixedFunction(mesh->indexCount, GL_UNSIGNED_INT);
        unbind();
    }
};

kxGLPrimitives::kxGLPrimitives() : d(new Private()) {}

kxGLPrimitives::~kxGLPrimitives() {
    for (MeshBuffers* mesh : d->meshes) {
        delete mesh;
    }
    delete d->quad;
    delete d->texturedQuad;
    delete d;
}

MeshBuffers* kxGLPrimitives::Private::get(Mesh kind) {
    // A reference, so that storing the finished mesh at the end makes later calls return early.
    MeshBuffers*& slot = meshes[kind];
    if (slot != nullptr) {
        return slot;
    }
    MeshBuffers* mesh = make<MeshBuffers>();
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    const int n = subdivisions;
    if (kind == MESH_UNIT_QUAD) {
        const float corners[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
        uploadVertices(mesh->names[0], corners, sizeof(corners));
        upload(GL_ELEMENT_ARRAY_BUFFER, mesh->names[1], kQuadIndices, sizeof(kQuadIndices));
        mesh->indexCount = 6;
    } else if (kind == MESH_CONE) {
        // The rim has n points at z = 1, followed by the cap centre as vertex n and the apex at
        // the origin as vertex n + 1. With n = 20 that is 22 vertices, the rim points 18 degrees
        // apart.
        const float step = 2.0f * Wm4::Math<float>::PI / float(n);
        for (int i = 0; i < n; ++i) {
            const double angle = double(float(i) * step);
            vertices.insert(vertices.end(), {float(std::cos(angle)), float(std::sin(angle)), 1.0f});
        }
        vertices.insert(vertices.end(), {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f});
        indices.resize(size_t(6 * n));
        for (int i = 0; i < n; ++i) {
            // The modulo closes the ring: for n = 20, segment 19 joins points 19 and 0. Side
            // triangles fill indices 0 to 59 and cap triangles 60 to 119, both counterclockwise
            // seen from outside.
            const uint32_t next = uint32_t((i + 1) % n);
            const uint32_t side[3] = {next, uint32_t(i), uint32_t(n + 1)};
            const uint32_t cap[3] = {uint32_t(n), uint32_t(i), next};
            for (int k = 0; k < 3; ++k) {
                indices[size_t(3 * i + k)] = side[k];
                indices[size_t(3 * n + 3 * i + k)] = cap[k];
            }
        }
        uploadMesh(mesh, vertices, indices);
    } else {
        kxAttributes layout;
        layout.SetPositionChannels(3);
        const kxStandardMesh maker(layout);
        // The shape is only a source: positions and indices are copied out below. A kind not named
        // in this chain becomes a half sphere.
        kxPointer<kxTriMesh> shape(kind == MESH_DISK       ? maker.Disk(n, n, 1.0f)
                                   : kind == MESH_CYLINDER ? maker.Cylinder(n, n, 1.0f, 1.0f, true)
                                   : kind == MESH_SPHERE   ? maker.Sphere(n, n, 1.0f)
                                                           : maker.HalfSphere(n, n, 1.0f));
        const kxVertexBuffer* buffer = shape->getVBuffer();
        // Raises the cylinder by half its height of 1, so one centred on the origin would span z
        // from 0 to 1.
        const float lift = kind == MESH_CYLINDER ? 0.5f : 0.0f;
        for (int v = 0; v < buffer->GetVertexQuantity(); ++v) {
            const Wm4::Vector3<float>& p = buffer->Position3(v);
            vertices.insert(vertices.end(), {p[0], p[1], p[2] + lift});
        }
        const kxIndexBuffer* index = shape->getIBuffer();
        indices.assign(index->GetData(), index->GetData() + index->GetIndexQuantity());
        uploadMesh(mesh, vertices, indices);
    }
    slot = mesh;
    return mesh;
}

void kxGLPrimitives::drawUnitDisk() { d->drawMesh(MESH_DISK); }
void kxGLPrimitives::drawUnitCylinder() { d->drawMesh(MESH_CYLINDER); }
void kxGLPrimitives::drawUnitCone() { d->drawMesh(MESH_CONE); }
void kxGLPrimitives::drawUnitSphere() { d->drawMesh(MESH_SPHERE); }
void kxGLPrimitives::drawUnitHalfSphere() { d->drawMesh(MESH_HALF_SPHERE); }

namespace {
// Location -1 selects the fixed-function vertex array; another value must be a valid attribute
// index. The stride of 12 is 3 floats. The attribute is switched off again so that later draws do
// not fetch from it.
void drawPositions(const MeshBuffers& mesh, int positionLocation) {
    bind(mesh);
    if (positionLocation == -1) {
        drawFixedFunction(6, GL_UNSIGNED_SHORT);
    } else {
        const GLuint location = GLuint(positionLocation);
        glEnableVertexAttribArray(location);
        glVertexAttribPointer(location, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
        glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
        glDisableVertexAttribArray(location);
    }
    unbind();
}
}  // namespace

void kxGLPrimitives::drawUnitQuad(int positionLocation) {
    drawPositions(*d->get(MESH_UNIT_QUAD), positionLocation);
}

void kxGLPrimitives::drawQuad(int positionLocation, float x0, float x1, float y0, float y1, float z) {
    QuadBuffers*& quad = d->quad;
    if (quad == nullptr) {
        quad = d->make<QuadBuffers>();
        // Corners run (x0,y0), (x1,y0), (x1,y1), (x0,y1), the order kQuadIndices expects, so x1
        // lands in element 3 and y1 in element 7.
        const float vertices[12] = {x0, y0, z, x1, y0, z, x1, y1, z, x0, y1, z};
        std::copy(vertices, vertices + 12, quad->vertices);
        d->uploadVertices(quad->names[0], quad->vertices, 12 * sizeof(float));
        upload(GL_ELEMENT_ARRAY_BUFFER, quad->names[1], kQuadIndices, sizeof(kQuadIndices));
        quad->indexCount = 6;
    } else {
        float* v = quad->vertices;
        if (!(v[0] == x0 && v[1] == y0 && v[3] == x1 && v[7] == y1)) {
            v[0] = x0, v[1] = y0;
            v[3] = x1, v[4] = y0;
            v[6] = x1, v[7] = y1;
            v[9] = x0, v[10] = y1;
            d->uploadVertices(quad->names[0], v, 12 * sizeof(float));
        }
    }
    drawPositions(*quad, positionLocation);
}

// Each vertex is 5 floats, position then texture coordinates, with z fixed at -1; hence the
// 20-byte stride and the texture coordinates at byte 12. One quad is cached, so alternating
// between two rectangles uploads on every call.
void kxGLPrimitives::drawTexturedQuad(int positionLocation, int texCoordLocation, float x0, float x1,
                                      float y0, float y1, float s0, float s1, float t0, float t1) {
    const float vertices[20] = {x0, y0, -1, s0, t0, x1, y0, -1, s1, t0,
                                x1, y1, -1, s1, t1, x0, y1, -1, s0, t1};
    QuadBuffers*& quad = d->texturedQuad;
    if (quad == nullptr) {
        quad = d->make<QuadBuffers>();
        std::copy(vertices, vertices + 20, quad->vertices);
        d->uploadVertices(quad->names[0], quad->vertices, sizeof(vertices));
        upload(GL_ELEMENT_ARRAY_BUFFER, quad->names[1], kQuadIndices, sizeof(kQuadIndices));
        quad->indexCount = 6;
    } else {
        bool same = true;
        // Stops at the first difference. A NaN never equals itself, so it forces an upload on each
        // call.
        for (int i = 0; i < 20 && same; ++i) {
            same = quad->vertices[i] == vertices[i];
        }
        if (!same) {
            std::copy(vertices, vertices + 20, quad->vertices);
            d->uploadVertices(quad->names[0], quad->vertices, sizeof(vertices));
        }
    }
    bind(*quad);
    // Unlike in drawPositions, -1 only skips the attribute; there is no fixed-function fallback.
    if (positionLocation != -1) {
        glEnableVertexAttribArray(GLuint(positionLocation));
        glVertexAttribPointer(GLuint(positionLocation), 3, GL_FLOAT, GL_TRUE, 20, nullptr);
    }
    if (texCoordLocation != -1) {
        glEnableVertexAttribArray(GLuint(texCoordLocation));
        glVertexAttribPointer(GLuint(texCoordLocation), 2, GL_FLOAT, GL_TRUE, 20,
                              reinterpret_cast<const void*>(intptr_t(12)));
    }
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
    if (positionLocation != -1) {
        glDisableVertexAttribArray(GLuint(positionLocation));
    }
    if (texCoordLocation != -1) {
        glDisableVertexAttribArray(GLuint(texCoordLocation));
    }
    unbind();
}

// Shows the whole texture over -1 to 1 in x and y, which fills the viewport if the vertex shader
// passes positions through unchanged.
void kxGLPrimitives::drawTexturedQuad(int positionLocation, int texCoordLocation) {
    drawTexturedQuad(positionLocation, texCoordLocation, -1.0f, 1.0f, -1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f);
}

// Setting each slot to null makes a second call do nothing and lets the next draw rebuild its
// buffers.
void kxGLPrimitives::releaseGLBuffers() {
    for (MeshBuffers*& mesh : d->meshes) {
        if (mesh != nullptr) {
            glDeleteBuffers(2, mesh->names);
            delete mesh;
            mesh = nullptr;
        }
    }
    for (QuadBuffers** quad : {&d->quad, &d->texturedQuad}) {
        if (*quad != nullptr) {
            glDeleteBuffers(2, (*quad)->names);
            delete *quad;
            *quad = nullptr;
        }
    }
}

// Builds nothing: a mesh not drawn since construction or the last releaseGLBuffers gives false and
// leaves the outputs untouched. The positioned quads live outside the meshes array, so they are
// picked out before the range check.
bool kxGLPrimitives::getBuffers(Mesh mesh, unsigned& vertexBuffer, unsigned& indexBuffer,
                                int& indexCount) const {
    const MeshBuffers* buffers = mesh == MESH_QUAD                     ? d->quad
                                 : mesh == MESH_TEXTURED_QUAD          ? d->texturedQuad
                                 : mesh >= 0 && mesh <= MESH_UNIT_QUAD ? d->meshes[mesh]
                                                                       : nullptr;
    if (buffers == nullptr) {
        return false;
    }
    vertexBuffer = buffers->names[0];
    indexBuffer = buffers->names[1];
    indexCount = buffers->indexCount;
    return true;
}

// Runs on from construction; releaseGLBuffers does not reset it, so rebuilt meshes add to it.
uint64_t kxGLPrimitives::getVertexUploadCount() const { return d->vertexUploads; }

}  // namespace kx
