#pragma once
// Encodings of the normals of stored geometry.
//
//   code  text          encoding
//   0     "float"       three f32
//   1     "short"       three i16, unit length scaled to 32767
//   2     "byte"        three i8, unit length scaled to 127
//   3     "octahedral"  two i16 of the octahedral mapping
//   4                   no format (invalid, or "leave the normals as they are")

#include <cstdint>
#include <string>

namespace zq {

enum NormalFormat : uint32_t {
    NormalFloat = 0,
    NormalShort = 1,
    NormalByte = 2,
    NormalOctahedral = 3,
    NormalFormatInvalid = 4,
};

// The code of a text of the table (exact), or NormalFloat for "xyz32" (the build properties' name of
// three f32); NormalFormatInvalid for any other text.
NormalFormat NormalFormatFromString(const std::string& text);
// The text of a code ("float" for 0); "invalid" for 4 and any other value.
std::string NormalFormatToString(uint32_t format);

}  // namespace zq
