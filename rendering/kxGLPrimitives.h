#pragma once
// Simple meshes drawn from GL buffers built on their first draw: unit disk, cylinder, cone, sphere
// and half sphere (fixed-function vertex array), unit quad, a positioned quad and a textured quad
// (attribute locations, or the fixed-function array for a position location of -1).
//
// The positioned and textured quads keep a CPU copy of their vertices and upload only when the
// rectangle changes. Every draw leaves GL_ARRAY_BUFFER and GL_ELEMENT_ARRAY_BUFFER bound to 0.
// Runs on the thread that owns the GL context; the buffers belong to that context and live until
// releaseGLBuffers (the destructor makes no GL call).

#include <cstdint>

namespace kx {

class kxGLPrimitives {
public:
    enum Mesh : int {
        MESH_DISK = 0,
        MESH_CYLINDER,
        MESH_SPHERE,
        MESH_HALF_SPHERE,
        MESH_CONE,
        MESH_UNIT_QUAD,
        MESH_QUAD,
        MESH_TEXTURED_QUAD
    };

    kxGLPrimitives();
    kxGLPrimitives(const kxGLPrimitives&) = delete;
    kxGLPrimitives& operator=(const kxGLPrimitives&) = delete;
    ~kxGLPrimitives();

    void drawUnitDisk();
    // Radius 1 around the z axis from z = 0 to 1, closed.
    void drawUnitCylinder();
    // Apex at the origin, base circle of radius 1 at z = 1, closed by a cap.
    void drawUnitCone();
    void drawUnitSphere();
    void drawUnitHalfSphere();
    void drawUnitQuad(int positionLocation);
    // The depth of the first call stays: later calls compare and rewrite only x and y.
    void drawQuad(int positionLocation, float x0, float x1, float y0, float y1, float z);
    void drawTexturedQuad(int positionLocation, int texCoordLocation, float x0, float x1, float y0, float y1,
                          float s0, float s1, float t0, float t1);
    // Full screen, texture coordinates 0 to 1.
    void drawTexturedQuad(int positionLocation, int texCoordLocation);

    // Deletes every GL buffer made so far (the meshes are built again on their next draw); needs the
    // context current.
    void releaseGLBuffers();

    // The buffers of a built mesh; false when it is not built.
    bool getBuffers(Mesh mesh, unsigned& vertexBuffer, unsigned& indexBuffer, int& indexCount) const;
    // Vertex data uploads so far (first builds included).
    uint64_t getVertexUploadCount() const;

private:
    struct Private;
    Private* d;  // owned
};

}  // namespace kx
