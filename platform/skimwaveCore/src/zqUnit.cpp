/*
 * Converts between unit texts, unit numbers and metres through one table, where a row's position
 * is the unit's number, so rows must stay in the order of the numbers callers use.
 */
#include "skimwaveCore/zqUnit.h"

namespace zq {

namespace {

struct UnitEntry {
    const char* text;
    double meters;
};
const UnitEntry kUnits[] = {{"mm", 0.001}, {"cm", 0.01},   {"dm", 0.1},
                            {"m", 1.0},    {"in", 0.0254}, {"ft", 0.3048}};
constexpr uint32_t kKnownUnits = sizeof(kUnits) / sizeof(kUnits[0]);

}  // namespace

uint32_t zqUnit::StringToUnit(const std::string& text) {
    for (uint32_t unit = 0; unit < kKnownUnits; ++unit) {
        if (text == kUnits[unit].text) {
            return unit;
        }
    }
    return Auto;
}

std::string zqUnit::UnitToString(uint32_t unit) { return unit < kKnownUnits ? kUnits[unit].text : "auto"; }

double zqUnit::GetUnitInMeters(uint32_t unit) { return unit < kKnownUnits ? kUnits[unit].meters : 1.0; }

// Multiply a length by the result to convert it: mm to cm gives 0.001 / 0.01 = 0.1. An unknown
// unit on either side gives 1.
double zqUnit::GetMulFactorToConvertUnit(uint32_t from, uint32_t to) {
    if (from >= kKnownUnits || to >= kKnownUnits || from == to) {
        return 1.0;
    }
    return kUnits[from].meters / kUnits[to].meters;
}

}  // namespace zq
