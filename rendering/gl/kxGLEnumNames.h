#pragma once
// Names of GL enumeration values, from a constant table generated out of the OpenGL registry
// (rendering/tools/gen_gl_enum_names.py). Pure: no GL call, callable from any thread.

#include <cstdint>
#include <string>

namespace kxGL {

// Registry names of value joined by "|" in ASCII order, or "UNKNOWN ENUM (0x" + at least four
// upper-case hexadecimal digits + ")".
std::string GetEnumName(uint32_t value);

// Size of the table (for tests of the generated data).
size_t GetEnumNameCount();

}  // namespace kxGL
