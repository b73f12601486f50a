#include "skimwaveCore/zqMirror.h"

#include <cstring>

namespace zq {
namespace zqMirror {

const char* const sUtf8HighResMirrorFileExt = ".brreb";

namespace {

void putF32(std::vector<uint8_t>& out, float value) {
    if (value == 0.0f) value = 0.0f;  // -0 -> +0
    uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(bits >> (8 * i)));
}

void putColor(std::vector<uint8_t>& out, const Wm4::ColorRGB& color) {
    putF32(out, color.R());
    putF32(out, color.G());
    putF32(out, color.B());
}

}  // namespace

void Material2Db(const kx::kxMaterialState* material, std::vector<uint8_t>& out) {
    out.clear();
    if (material == nullptr) {
        out.push_back(0);
        return;
    }
    out.reserve(kMaterialRecordSize);
    out.push_back(1);
    putColor(out, material->Emissive);
    putColor(out, material->Diffuse);
    putColor(out, material->Specular);
    putF32(out, material->SpecularLevel);
    putF32(out, material->Alpha);
    putF32(out, material->Shininess);
    out.push_back(material->Glow);
}

bool Db2Material(const uint8_t* bytes, size_t size, kx::kxMaterialState& material) {
    if (bytes == nullptr || size != kMaterialRecordSize || bytes[0] != 1) {
        return false;
    }
    auto f32 = [bytes](size_t at) {
        uint32_t bits = uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
                        uint32_t(bytes[at + 3]) << 24;
        float value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    };
    auto color = [&f32](size_t at) { return Wm4::ColorRGB(f32(at), f32(at + 4), f32(at + 8)); };
    material.Emissive = color(1);
    material.Diffuse = color(13);
    material.Specular = color(25);
    material.SpecularLevel = f32(37);
    material.Alpha = f32(41);
    material.Shininess = f32(45);
    material.Glow = bytes[49];
    return true;
}

std::string PreFixNameWithMaterialId(const std::string& name, uint32_t id) {
    return "#" + std::to_string(id) + "#" + name;
}

bool ExtractMaterialIdFromName(const std::string& name, uint32_t& id, std::string& rest) {
    if (name.size() < 3 || name[0] != '#') {
        return false;
    }
    uint64_t value = 0;
    size_t i = 1;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
        value = value * 10 + uint64_t(name[i] - '0');
        if (value > UINT32_MAX) {
            return false;
        }
    }
    if (i == 1 || i >= name.size() || name[i] != '#') {
        return false;
    }
    id = uint32_t(value);
    rest = name.substr(i + 1);
    return true;
}

}  // namespace zqMirror
}  // namespace zq
