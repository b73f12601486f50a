/*
 * Turns a GL value into its name by binary search in a constant included table, which must
 * therefore stay sorted by value; unlisted values get a hexadecimal text.
 */
#include "rendering/gl/kxGLEnumNames.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace kxGL {

namespace {
struct EnumName {
    uint32_t value;
    const char* text;
};
// Sorted by value, each value once.
const EnumName kEnumNames[] = {
#include "kxGLEnumNamesTable.inc"
};
}  // namespace

std::string GetEnumName(uint32_t value) {
    const EnumName* end = std::end(kEnumNames);
    const EnumName* found =
        std::lower_bound(std::begin(kEnumNames), end, value,
                         [](const EnumName& entry, uint32_t v) { return entry.value < v; });
    // lower_bound stops at the first entry not below value, which may be a larger one.
    if (found != end && found->value == value) {
        return found->text;
    }
    char digits[32];
    // Pads to four digits: 0x1 prints 0001, 0x12345 prints 12345.
    std::snprintf(digits, sizeof(digits), "%0*llX", 4, static_cast<unsigned long long>(value));
    return std::string("UNKNOWN ENUM (0x") + digits + ")";
}

size_t GetEnumNameCount() { return std::size(kEnumNames); }

}  // namespace kxGL
