#pragma once
// Material ids carried in the names of stored meshes: "#<id>#" in front of the rest of the name,
// the id in decimal without sign or padding ("#12#bolt", "#0#").

#include <cstdint>
#include <string>

namespace zq {
namespace zqMirror {

// name with the prefix of id in front.
std::string PreFixNameWithMaterialId(const std::string& name, uint32_t id);
// True when name starts with a prefix whose id fits 32 bits: id and rest receive it and the name
// after it. False, with id and rest unchanged, otherwise.
bool ExtractMaterialIdFromName(const std::string& name, uint32_t& id, std::string& rest);

}  // namespace zqMirror
}  // namespace zq
