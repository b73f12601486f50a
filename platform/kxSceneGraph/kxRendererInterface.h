#pragma once
// What the renderer offers the CPU-side algorithms: loading released buffer data back from its
// resource file, and copies of vertex buffers with a transformation baked in.

#include "base/kxGenericTransformation.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxVertexBuffer.h"

namespace kx {

class kxRendererInterface {
public:
    // Loads the CPU data of a released buffer from its resource file (an object stream holding a
    // buffer of the same kind, layout and size). True when the data is loaded (also when it already
    // was); false for a null buffer, a missing resource file or a file that does not match.
    static bool LoadCPUData(kxVertexBuffer* buffer);
    static bool LoadCPUData(kxIndexBuffer* buffer);
};

// A new buffer (no reference taken) with the layout and data of source; null for a null source or
// one whose data is not loaded.
kxVertexBuffer* CloneVertexBuffer(const kxVertexBuffer* source);
// Applies transformation to the positions (as points) and normals (as surface normals) of buffer.
void BakeFromTransformation(kxVertexBuffer* buffer, const kxGenericTransformation<float>& transformation);

}  // namespace kx
