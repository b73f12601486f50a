#include "skimwaveCore/zqMirror.h"

#include <cstring>

namespace zq {

namespace {

const char* const kMirrorErrors[] = {
    "ME_EmptyFile",       "ME_NoTimeStamp",   "ME_InputDataError", "ME_InputDataOutOfBound",
    "ME_ProcessingError", "ME_InternalError", "ME_EnumCount"};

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

std::string MirrorErrorToString(uint32_t error) {
    return kMirrorErrors[error < ME_EnumCount ? error : ME_EnumCount];
}

void zqMirror::Material2Db(const kx::kxMaterialState* material, std::vector<uint8_t>& out) {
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

std::string zqMirror::PreFixNameWithMaterialId(const std::string& name, uint32_t index) {
    return "m" + std::to_string(index) + "_" + name;
}

}  // namespace zq
