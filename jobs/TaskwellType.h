#pragma once
// tq::TaskwellType: the job kinds of the job service, and their names.
//
//   value  name            job
//   1      "export3d"      geometric export
//   2      "exportraster"  raster export (needs OpenGL)
//   3      "exportvector"  vector export (needs OpenGL)
//
// A type text may join several names with "|" (their values OR-ed, kx::parseEnumValueNames); the
// log form of a value is its name text, " (", the value and ")".

#include <cstdint>
#include <string>

#include "kxSystem/kxEnumNames.h"

namespace tq {

enum TaskwellType : uint8_t {
    TaskwellType_None = 0,
    TaskwellType_GeometricExport = 1,
    TaskwellType_RasterExport = 2,
    TaskwellType_VectorExport = 3,
};

extern const std::string __EnumTypeNameOf_TaskwellType;                     // "tq::TaskwellType"
extern const kx::EnumNameTable<uint32_t> __EnumToStringMapOf_TaskwellType;  // the table above

using TaskwellTypeHelper =
    kx::EnumHelperInterface<TaskwellType, __EnumTypeNameOf_TaskwellType, __EnumToStringMapOf_TaskwellType>;

// The value of a type text; false when a piece names no type.
bool TaskwellTypeFromString(const std::string& text, TaskwellType& type);
// "<name text> (<value>)", or the "Unknown enum value" text followed by " (<value>)".
std::string TaskwellTypeLogForm(TaskwellType type);

}  // namespace tq
