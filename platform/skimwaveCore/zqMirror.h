#pragma once
// Source-model encodings of the conversion: material records and the material ids carried in the
// names of stored meshes.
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
// Mesh name with a material id (PreFixNameWithMaterialId): "#<id>#" in front of the rest of the
// name, the id in decimal without sign or padding ("#12#bolt", "#0#").

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kxSceneGraph/kxMaterialState.h"

namespace zq {
namespace zqMirror {

constexpr size_t kMaterialRecordSize = 50;

// The extension of a source model's high-definition geometry file ("<key hex>.brreb").
extern const char* const sUtf8HighResMirrorFileExt;

// Replaces out with the record of material (may be null).
void Material2Db(const kx::kxMaterialState* material, std::vector<uint8_t>& out);
// Decodes a record of Material2Db into material: false (material untouched) for the null record or
// a record that is not kMaterialRecordSize bytes starting with 1.
bool Db2Material(const uint8_t* bytes, size_t size, kx::kxMaterialState& material);

// name with the prefix of id in front.
std::string PreFixNameWithMaterialId(const std::string& name, uint32_t id);
// True when name starts with a prefix whose id fits 32 bits: id and rest receive it and the name
// after it. False, with id and rest unchanged, otherwise.
bool ExtractMaterialIdFromName(const std::string& name, uint32_t& id, std::string& rest);

}  // namespace zqMirror
}  // namespace zq
