#pragma once
// Where each normal format (zqNormalFormat.h) sits in a vertex layout, and the conversion of normals
// between two layouts:
//   0 float        3 normal channels (f32)
//   1 short        user channels UC_INT16 unit 0, 3 channels (unit length = 32767; 2 bytes of padding)
//   2 byte         user channels UC_INT8 unit 0, 3 channels (unit length = 127; 1 byte of padding)
//   3 octahedral   user channels UC_INT16 unit 0, 2 channels (octahedral mapping, 32767 = 1)
// A stored geometry's vertex buffer (ConvertPositionAndNormal) holds three f32 position channels,
// then the normal of its format. Quantised components are round(v · scale) of v clamped to [-1, 1];
// octahedral maps n / (|x| + |y| + |z|) onto the square, folding the lower half (z < 0) over the
// diagonals. A zero or non-finite normal is written as (0, 0, 0) (octahedral: (0, 0)).

#include "kxSceneGraph/kxAttributes.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "skimwaveCore/zqNormalFormat.h"

namespace zq {
namespace normalformat {

// Converts the normal at source into the normal at target (both point at the normal's bytes).
using ConvertRoutine = void (*)(const unsigned char* source, unsigned char* target);

// Moves the normal of layout from format from to format to (the normal channels of from are
// removed, those of to added). False for a format beyond 3.
bool UpdateVertexAttribute(kx::kxAttributes& layout, uint32_t from, uint32_t to);

// The byte offsets of the normal in both layouts and the routine between the two formats. False
// when a format is beyond 3 or a layout lacks the channels of its format.
bool GetMethodAndOffsets(const kx::kxAttributes& sourceLayout, uint32_t sourceFormat,
                         const kx::kxAttributes& targetLayout, uint32_t targetFormat, int& sourceOffset,
                         int& targetOffset, ConvertRoutine& routine);

// A new buffer of source's positions and normals (normals of format from) in the stored layout of
// format to, other channels dropped, into out. False, with out untouched, for a format beyond 3 or a
// source without three position channels or the normal channels of from.
bool ConvertPositionAndNormal(const kx::kxVertexBuffer* source, uint32_t from, uint32_t to,
                              kx::kxPointer<kx::kxVertexBuffer>& out);

}  // namespace normalformat
}  // namespace zq
