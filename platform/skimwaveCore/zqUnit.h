#pragma once
// Length units of models and conversions between them.
//
//   code  text    metres per unit
//   0     "mm"    0.001
//   1     "cm"    0.01
//   2     "dm"    0.1
//   3     "m"     1
//   4     "in"    0.0254
//   5     "ft"    0.3048
//   6     "auto"  unknown: to be deduced from the model; converts with the factor 1

#include <cstdint>
#include <string>

namespace zq {

class zqUnit {
public:
    enum Unit : uint32_t {
        Millimeter = 0,
        Centimeter = 1,
        Decimeter = 2,
        Meter = 3,
        Inch = 4,
        Foot = 5,
        Auto = 6
    };

    // The code of a text of the table (exact, case-sensitive); Auto for any other text.
    static uint32_t StringToUnit(const std::string& text);
    // The text of a code; "auto" for Auto and any code outside the table.
    static std::string UnitToString(uint32_t unit);
    // Metres per unit; 1 for Auto and unknown codes.
    static double GetUnitInMeters(uint32_t unit);
    // Factor f with value_in_to = f * value_in_from; 1 when either unit is Auto or unknown.
    static double GetMulFactorToConvertUnit(uint32_t from, uint32_t to);
    // value converted from one unit to the other.
    static double Convert(double value, uint32_t from, uint32_t to) {
        return value * GetMulFactorToConvertUnit(from, to);
    }
};

}  // namespace zq
