#pragma once

// Column value types of the COPY writer and their PostgreSQL identifiers.

#include <cstdint>

namespace kx::pg {

enum PgType : int32_t {
    PgBool = 0,
    PgInt32 = 1,
    PgInt64 = 2,
    PgFloat32 = 3,
    PgFloat64 = 4,
    PgInt16 = 5,
    PgText = 6,
    PgBoolArray = 7,
    PgInt32Array = 8,
    PgInt64Array = 9,
    PgFloat32Array = 10,
    PgFloat64Array = 11,
    PgInt16Array = 12,
    PgTextArray = 13,
    PgTypeCount = 14,
    PgNoType = -1,  // value of sPgArrayTypeFromPgType for types without an array form
};

// Type OID of each PgType (bool, int4, int8, float4, float8, int2, text and their arrays).
inline constexpr uint32_t sPgTypeOid[PgTypeCount] = {16,   23,   20,   700,  701,  21,   25,
                                                     1000, 1007, 1016, 1021, 1022, 1005, 1009};

// Size of one value in bytes; -1 for variable-length types.
inline constexpr int32_t sPgTypeSizeInByte[PgTypeCount] = {1, 4, 8, 4, 8, 2, -1, -1, -1, -1, -1, -1, -1, -1};

// The array type whose elements are of the given type.
inline constexpr PgType sPgArrayTypeFromPgType[PgTypeCount] = {
    PgBoolArray, PgInt32Array, PgInt64Array, PgFloat32Array, PgFloat64Array, PgInt16Array, PgTextArray,
    PgNoType,    PgNoType,     PgNoType,     PgNoType,       PgNoType,       PgNoType,     PgNoType};

}  // namespace kx::pg
