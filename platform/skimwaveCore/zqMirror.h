#pragma once
// Source-model encodings of the conversion: material records, material-prefixed geometry names and
// the error kinds of the source-model processing.
//
// Material record (Material2Db), little-endian, IEEE-754 single precision, 50 bytes:
//
//   offset  size  content
//   0       1     u8 1 (a material follows; a null material is the single byte 0)
//   1       36    emissive, diffuse, specular colours: 3 f32 each (r, g, b)
//   37      4     specular level f32
//   41      4     alpha f32
//   45      4     shininess f32
//   49      1     glow u8
//
// Equal states give equal bytes; -0 colour components are written as +0 so that equal values do.
//
// Geometry name with a material (PreFixNameWithMaterialId): "m" + decimal index + "_" + name
// (index 2, "body": "m2_body").

#include <cstdint>
#include <string>
#include <vector>

#include "kxSceneGraph/kxMaterialState.h"

namespace zq {

enum MirrorError : uint32_t {
    ME_EmptyFile = 0,
    ME_NoTimeStamp = 1,
    ME_InputDataError = 2,
    ME_InputDataOutOfBound = 3,
    ME_ProcessingError = 4,
    ME_InternalError = 5,
    ME_EnumCount = 6,
};

// The value's name ("ME_EmptyFile"); "ME_EnumCount" for any value outside the table.
std::string MirrorErrorToString(uint32_t error);

class zqMirror {
public:
    static constexpr size_t kMaterialRecordSize = 50;

    // Replaces out with the record of material (may be null).
    static void Material2Db(const kx::kxMaterialState* material, std::vector<uint8_t>& out);
    static std::string PreFixNameWithMaterialId(const std::string& name, uint32_t index);
};

}  // namespace zq
