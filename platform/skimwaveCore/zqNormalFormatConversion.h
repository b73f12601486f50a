#pragma once
// Where each normal format (zqNormalFormat.h) sits in a vertex layout, and the conversion of one
// normal between two layouts:
//   0 float        3 normal channels (f32)
//   1 short        user channels UC_INT16 unit 0, 3 channels (unit length = 32767)
//   2 byte         user channels UC_INT8 unit 0, 3 channels (unit length = 127)
//   3 octahedral   user channels UC_INT16 unit 0, 2 channels (octahedral mapping, 32767 = 1)

#include "kxSceneGraph/kxAttributes.h"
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

}  // namespace normalformat
}  // namespace zq
