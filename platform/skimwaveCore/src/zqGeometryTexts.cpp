// Texts of the normal formats, cull modes and sub-part levels.
#include <cstring>

#include "skimwaveCore/SourceModelPsMetadata.h"
#include "skimwaveCore/zqCullMode.h"
#include "skimwaveCore/zqNormalFormat.h"

namespace zq {

namespace {

const char* const kNormalFormats[] = {"float", "short", "byte", "octahedral"};
const char* const kCullModes[] = {"none", "cw", "ccw", "auto"};

struct LevelName {
    const char* text;
    int32_t bit;
};
const LevelName kLevels[] = {{"nogeometry", 0}, {"geometry", 1},      {"root", 2},
                             {"body", 4},       {"assembly", 8},      {"part", 16},
                             {"component", 32}, {"geometricset", 64}, {"geometryparent", 128}};

}  // namespace

NormalFormat NormalFormatFromString(const std::string& text) {
    // The build properties' name of three f32 (and their default).
    if (text == "xyz32") {
        return NormalFloat;
    }
    for (uint32_t i = 0; i < 4; ++i) {
        if (text == kNormalFormats[i]) {
            return NormalFormat(i);
        }
    }
    return NormalFormatInvalid;
}

std::string NormalFormatToString(uint32_t format) { return format < 4 ? kNormalFormats[format] : "invalid"; }

CullMode StringToCullMode(const std::string& text) {
    for (uint8_t i = 0; i < 4; ++i) {
        if (text == kCullModes[i]) {
            return CullMode(i);
        }
    }
    return CullAuto;
}

std::string CullModeToString(uint8_t mode) { return mode < 4 ? kCullModes[mode] : "auto"; }

bool SourceModelPsMetadata::SubPartLevelMaskFromVariant(const kx::kxVariant& value, int32_t& mask) {
    mask = 0;
    const kx::kxVariant::kxVariantListImpl* list = value.toList();
    if (list == nullptr) {
        return false;
    }
    for (const kx::kxVariant& entry : *list) {
        const std::string* name = entry.toStringPtr();
        const LevelName* found = nullptr;
        for (const LevelName& level : kLevels) {
            if (name != nullptr && *name == level.text) {
                found = &level;
                break;
            }
        }
        if (found == nullptr) {
            return false;
        }
        mask |= found->bit;
    }
    return true;
}

}  // namespace zq
