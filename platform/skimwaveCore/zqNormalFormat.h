#pragma once
// Encodings of the normals of stored geometry.
//
//   code  text          encoding
//   0     "float"       three f32
//   1     "short"       three i16, unit length scaled to 32767
//   2     "byte"        three i8, unit length scaled to 127
//   3     "octahedral"  two i16 of the octahedral mapping
//   4                   no format (invalid, or "leave the normals as they are")

//
// Vertex buffers of a stored geometry (ConvertPositionAndNormal): three f32 position channels, then
// the normal as the format says: "float" three f32 normal channels; "short" user channel kind
// UC_INT16 unit 0 with 3 channels (2 bytes of padding); "byte" UC_INT8 unit 0 with 3 channels (1 byte
// of padding); "octahedral" UC_INT16 unit 0 with 2 channels. Quantised components are
// round(v · scale) clamped to [-scale, scale]; octahedral maps n / (|x| + |y| + |z|) onto the
// square, folding the lower half (z < 0) over the diagonals. A zero or non-finite normal is
// written as (0, 0, 0) (octahedral: (0, 0)).

#include <cstdint>
#include <string>

#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxVertexBuffer.h"

namespace zq {

enum NormalFormat : uint32_t {
    NormalFloat = 0,
    NormalShort = 1,
    NormalByte = 2,
    NormalOctahedral = 3,
    NormalFormatInvalid = 4,
};

// The code of a text of the table (exact); NormalFormatInvalid for any other text.
NormalFormat NormalFormatFromString(const std::string& text);
// The text of a code; "invalid" for 4 and any other value.
std::string NormalFormatToString(uint32_t format);

namespace normalformat {

// A new buffer of source's vertices in the layout of format to (other channels dropped) into out.
// Only from NormalFloat with three position and three normal channels is supported; false, with
// out untouched, otherwise (and for NormalFormatInvalid).
bool ConvertPositionAndNormal(const kx::kxVertexBuffer* source, uint32_t from, uint32_t to,
                              kx::kxPointer<kx::kxVertexBuffer>& out);
// The layout of format (false for an unknown one).
bool LayoutOfFormat(uint32_t format, kx::kxAttributes& layout);

}  // namespace normalformat

}  // namespace zq
