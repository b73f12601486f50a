#pragma once

// Column value types of the COPY writer and the dump, with their PostgreSQL identifiers. The
// numbers are those the table-writing code passes in its column declarations.

#include <cstdint>

namespace kx::pg {

enum PgType : int32_t {
    PgInt16 = 0,          // smallint
    PgInt32 = 1,          // integer
    PgInt64 = 2,          // bigint
    PgFloat32 = 3,        // real
    PgFloat64 = 4,        // double precision
    PgText = 5,           // text
    PgBytea = 6,          // bytea
    PgBool = 7,           // boolean
    PgInt32Array = 8,     // integer[]
    PgInt16Array = 9,     // smallint[]
    PgInt64Array = 10,    // bigint[]
    PgFloat32Array = 11,  // real[]
    PgFloat64Array = 12,  // double precision[]
    PgTextArray = 13,     // text[]
    PgBoolArray = 14,     // boolean[]
    PgByteaArray = 15,    // bytea[]
    PgJsonb = 16,         // jsonb
    PgOid = 17,           // oid
    PgJson = 18,          // json
    PgTypeCount = 19,
    PgNoType = -1,  // value of sPgArrayTypeFromPgType for types without an array form
};

// Type OID of each PgType.
inline constexpr uint32_t sPgTypeOid[PgTypeCount] = {21,   23,   20,   700,  701,  25,   17,   16, 1007, 1005,
                                                     1016, 1021, 1022, 1009, 1000, 1001, 3802, 26, 114};

// Size of one value in bytes; -1 for variable-length types.
inline constexpr int32_t sPgTypeSizeInByte[PgTypeCount] = {2,  4,  8,  4,  8,  -1, -1, 1, -1, -1,
                                                           -1, -1, -1, -1, -1, -1, -1, 4, -1};

// The array type whose elements are of the given type.
inline constexpr PgType sPgArrayTypeFromPgType[PgTypeCount] = {
    PgInt16Array, PgInt32Array, PgInt64Array, PgFloat32Array, PgFloat64Array, PgTextArray, PgByteaArray,
    PgBoolArray,  PgNoType,     PgNoType,     PgNoType,       PgNoType,       PgNoType,    PgNoType,
    PgNoType,     PgNoType,     PgNoType,     PgNoType,       PgNoType};

// The SQL name of each type, as a column declaration spells it ("integer[]").
inline constexpr const char* sPgTypeSqlName[PgTypeCount] = {
    "smallint",  "integer",    "bigint",   "real",   "double precision",   "text",   "bytea",     "boolean",
    "integer[]", "smallint[]", "bigint[]", "real[]", "double precision[]", "text[]", "boolean[]", "bytea[]",
    "jsonb",     "oid",        "json"};

}  // namespace kx::pg
